#include "fixtures/TempFolder.h"
#include "library/EditorTheme.h"
#include "library/LibraryStateFile.h"
#include "processor/VelmaroAudioProcessor.h"

#include <gtest/gtest.h>

namespace
{
class LibraryStateTest : public ::testing::Test
{
protected:
    ~LibraryStateTest () override { EditorTheme::set (EditorTheme::classic); }

    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const juce::File stateFile = VelmaroAudioProcessor::getLibraryStateFile ();
};

library::LibraryStateContents someLibrary ()
{
    library::LibraryStateContents contents;
    contents.editorTheme = EditorTheme::modern;
    contents.importedLibraries = {
        {"0123456789abcdef0123456789abcdef", "Strings", "/nowhere/Strings.sf2", {{0, 48, 3, "Strings"}}},
        {"fedcba9876543210fedcba9876543210", "Kit", "/nowhere/Kit.sfz", {{0, 0, 0, "Kit"}}}};
    contents.favoriteInstruments = {{"fedcba9876543210fedcba9876543210", 0, 0}};
    return contents;
}
} // namespace

TEST_F (LibraryStateTest, IsTheUsersQuorvaneLibraryStateFile)
{
    EXPECT_EQ (stateFile, juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                              .getChildFile ("Quorvane")
                              .getChildFile ("library_state.xml"));
}

TEST_F (LibraryStateTest, AProcessorReadsTheFileAndWritesTheSameBytesBack)
{
    ASSERT_TRUE (library::LibraryStateFile (stateFile).save (someLibrary ()));
    juce::MemoryBlock written;
    ASSERT_TRUE (stateFile.loadFileAsData (written));

    VelmaroAudioProcessor processor;
    EXPECT_EQ (EditorTheme::get (), EditorTheme::modern);
    const auto snapshot = processor.getEditorSnapshot ();
    ASSERT_EQ (snapshot.libraries.size (), 2u);
    EXPECT_EQ (snapshot.libraries[1].storedFilePath, "/nowhere/Kit.sfz");
    EXPECT_EQ (snapshot.libraries[0].presets[0].program, 48);
    ASSERT_EQ (snapshot.favorites.size (), 1u);
    EXPECT_EQ (snapshot.selectedLibraryIndex, -1);

    ASSERT_TRUE (stateFile.deleteFile ());
    processor.saveGlobalLibraryState ();
    juce::MemoryBlock saved;
    ASSERT_TRUE (stateFile.loadFileAsData (saved));
    EXPECT_EQ (saved, written);
    EXPECT_TRUE (saved.toString ().startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_TRUE (saved.toString ().contains ("<VelmaroState editorTheme=\"1\">\r\n"));
}

TEST_F (LibraryStateTest, InstanceStateListsReachTheFileWithTheNextSave)
{
    VelmaroAudioProcessor processor;

    const auto state = library::createLibraryStateTree (someLibrary ());
    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (*state.createXml (), chunk);
    processor.setStateInformation (chunk.getData (), static_cast<int> (chunk.getSize ()));

    processor.saveGlobalLibraryState ();
    const auto loaded = library::LibraryStateFile (stateFile).load ();
    ASSERT_TRUE (loaded.has_value ());
    ASSERT_TRUE (loaded->importedLibraries.has_value ());
    EXPECT_EQ (loaded->importedLibraries->size (), 2u);
    ASSERT_TRUE (loaded->favoriteInstruments.has_value ());
    EXPECT_EQ (loaded->favoriteInstruments->front ().libraryIdentifier, "fedcba9876543210fedcba9876543210");
}

TEST_F (LibraryStateTest, AnUnreadableFileLeavesTheLibraryEmptyAndIsKeptAside)
{
    ASSERT_TRUE (stateFile.getParentDirectory ().createDirectory ());
    ASSERT_TRUE (stateFile.replaceWithText ("<VelmaroState><ImportedLibraries><ImportedLib"));

    VelmaroAudioProcessor processor;
    EXPECT_TRUE (processor.getEditorSnapshot ().libraries.empty ());
    EXPECT_TRUE (stateFile.getSiblingFile ("library_state.xml.bad").existsAsFile ());
}
