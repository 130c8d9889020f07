#pragma once

#include "ProcessorTestSupport.h"
#include "fixtures/SineInstruments.h"
#include "fixtures/TempFolder.h"
#include "library/LibraryStateFile.h"
#include "processor/VelmaroAudioProcessor.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace librarytests
{
// Each test starts from an empty per-user library, whatever earlier tests of
// the same process saved.
struct EmptyLibraryStateFile
{
    EmptyLibraryStateFile () { library::getLibraryStateFile ().deleteFile (); }
};

using processortests::restoreState;
using processortests::waitForRestore;

inline juce::String statusOf (const VelmaroAudioProcessor& processor)
{
    return processor.getEditorSnapshot ().statusMessage;
}

inline juce::MemoryBlock saveState (VelmaroAudioProcessor& processor)
{
    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);
    return chunk;
}

// A chunk in the host encoding around any XML element.
inline juce::MemoryBlock chunkOf (const juce::XmlElement& root)
{
    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (root, chunk);
    return chunk;
}

// Every file below a folder, by relative path, sorted; the 32 hexadecimal
// digits of an import folder's name read "<id>".
inline std::vector<juce::String> listFiles (const juce::File& folder)
{
    std::vector<juce::String> files;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
    {
        auto path = file.getRelativePathFrom (folder);
        if (path.indexOfChar ('_') == 32)
            path = "<id>" + path.substring (32);
        files.push_back (path);
    }
    std::sort (files.begin (), files.end ());
    return files;
}

// A processor with an empty library that imports into a temporary folder.
class LibraryProcessorTest : public ::testing::Test
{
protected:
    LibraryProcessorTest () { EXPECT_TRUE (processor->setCustomStorageFolder (storage)); }

    ~LibraryProcessorTest () override { waitForRestore (*processor); }

    // A sine instrument with the given presets, imported without loading; its index.
    int importSine (const juce::String& fileName, const std::vector<sineinstruments::PresetSpec>& presets)
    {
        temp.file ("sources").createDirectory ();
        const auto file = sineinstruments::write (sineinstruments::build (presets), temp.file ("sources"), fileName);
        EXPECT_TRUE (processor->importSoundFont (file, false)) << statusOf (*processor);
        return static_cast<int> (processor->getEditorSnapshot ().libraries.size ()) - 1;
    }

    EditorSnapshot snapshot () const { return processor->getEditorSnapshot (); }

    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    EmptyLibraryStateFile emptyLibrary;
    TempFolder temp;
    juce::File storage = temp.file ("storage");
    std::unique_ptr<VelmaroAudioProcessor> processor = std::make_unique<VelmaroAudioProcessor> ();
};
} // namespace librarytests
