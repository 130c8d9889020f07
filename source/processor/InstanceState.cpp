#include "processor/VelmaroAudioProcessor.h"

#include "library/ImportService.h"
#include "library/SafeXml.h"
#include "support/DebugLog.h"

#include <cmath>
#include <memory>

// Host's thread. The chunk is the parameter tree "VelmaroState" with the
// instance's own properties and library lists, as XML in a memory block.
void VelmaroAudioProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    auto state = valueTreeState.copyState ();

    {
        const juce::ScopedLock sl (libraryLock);
        // What was asked for, not what the engine holds: during a load it
        // still holds the previous instrument, and nothing when the file is missing.
        state.setProperty ("sf2Path", currentInstrumentPath, nullptr);
        state.setProperty ("selectedBank", requestedBank, nullptr);
        state.setProperty ("selectedProgram", requestedProgram, nullptr);
        state.setProperty ("selectedLibraryIndex", selectedLibraryIndex, nullptr);
        state.setProperty ("customStoragePath", customStoragePath, nullptr);
    }

    // Present only while a background load runs or waits, so that a host can
    // poll its instance's state to learn when the instrument it named has
    // loaded. A tree restored from a state saved meanwhile may carry it.
    if (restoreInProgress.load ())
        state.setProperty ("restoreInProgress", true, nullptr);
    else
        state.removeProperty ("restoreInProgress", nullptr);

    writeImportedLibraries (state);
    writeFavoriteInstruments (state);

    if (const auto xml = state.createXml ())
        copyXmlToBinary (*xml, destination);
}

namespace
{
constexpr juce::uint32 stateMagicNumber = 0x21324356; // "VC2!" read little-endian
constexpr int stateHeaderSize = 8;

// The state's XML when the chunk is a whole state of this plug-in; otherwise
// nothing, with the reason in the debug log. Chunks come from project files,
// so every field is checked before it is believed.
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes)
{
    const auto reject = [] (const juce::String& reason)
    {
        writeDebugLog ("setStateInformation ignored: " + reason);
        return std::unique_ptr<juce::XmlElement> ();
    };

    if (data == nullptr || sizeInBytes <= stateHeaderSize)
        return reject ("chunk of " + juce::String (sizeInBytes) + " bytes is too short");

    const auto* bytes = static_cast<const juce::uint8*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != stateMagicNumber)
        return reject ("bad header");

    const auto length = static_cast<juce::int32> (juce::ByteOrder::littleEndianInt (bytes + 4));
    if (length <= 0 || length > sizeInBytes - stateHeaderSize)
        return reject ("text length " + juce::String (length) + " does not fit a chunk of " + juce::String (sizeInBytes) +
                       " bytes");

    // The writer ends the text with a zero byte, which a length field that
    // runs to the chunk's end takes in.
    const auto* text = reinterpret_cast<const char*> (bytes + stateHeaderSize);
    auto textLength = static_cast<size_t> (length);
    while (textLength > 0 && text[textLength - 1] == 0)
        --textLength;

    // Only one complete document of bounded depth reaches the parser.
    juce::String reason;
    auto xml = library::parseCompleteXml (text, textLength, reason);
    if (xml == nullptr)
        return reject ("text is not one complete XML document: " + reason);
    if (!xml->hasTagName ("VelmaroState"))
        return reject ("root element " + xml->getTagName () + " is not VelmaroState");
    return xml;
}
} // namespace

// A value that is not a number would pass every clamp unchanged, silence the
// instrument and be saved back: such a parameter takes its default instead.
void VelmaroAudioProcessor::restoreDefaultsForNonFiniteValues (juce::ValueTree& state) const
{
    for (auto child : state)
    {
        if (!child.hasType ("PARAM") || !child.hasProperty ("value"))
            continue;
        const auto value = static_cast<double> (child.getProperty ("value"));
        if (std::isfinite (value))
            continue;
        if (auto* parameter = valueTreeState.getParameter (child.getProperty ("id").toString ()))
            child.setProperty ("value", parameter->convertFrom0to1 (parameter->getDefaultValue ()), nullptr);
    }
}

// Host's thread. A chunk that is not a state of this plug-in changes nothing.
void VelmaroAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const ScopedLogTimer timer ("setStateInformation size=" + juce::String (sizeInBytes));

    const auto xml = readStateXml (data, sizeInBytes);
    if (xml == nullptr)
        return;

    auto state = juce::ValueTree::fromXml (*xml);
    restoreDefaultsForNonFiniteValues (state);
    valueTreeState.replaceState (state);

    const auto standsFor = readImportedLibraries (state);
    readFavoriteInstruments (state, standsFor);
    startBackgroundLibraryHydration ();

    const auto path = state.getProperty ("sf2Path").toString ();
    const int bank = state.getProperty ("selectedBank");
    const int program = state.getProperty ("selectedProgram");

    // A project names the storage folder its author used, perhaps a RAM
    // folder or another machine's home: the user's imports go there only when
    // this user chose it on this machine (or it is the default), and
    // otherwise stay where this instance's setting says.
    const auto projectStorage = state.getProperty ("customStoragePath").toString ();
    std::vector<juce::String> chosenFolders;
    {
        const juce::ScopedLock sl (libraryLock);
        chosenFolders = trustedStorageFolders;
    }
    const bool storageChosenHere = library::isChosenStorageFolder (projectStorage, chosenFolders);

    int libraryCount = 0;
    {
        // The editor reads and sets the storage folder on the message thread.
        const juce::ScopedLock sl (libraryLock);
        if (storageChosenHere)
            customStoragePath = projectStorage;
        libraryCount = static_cast<int> (importedLibraries.size ());
    }
    if (!storageChosenHere)
        writeDebugLog ("Not importing into the restored storage folder " + projectStorage +
                       ": it was not chosen on this machine; imports go to " + getStorageFolderPath ());
    writeDebugLog ("Restored state path=" + path + " bank=" + juce::String (bank) + " program=" + juce::String (program) +
                   " libraries=" + juce::String (libraryCount));

    {
        const juce::ScopedLock sl (libraryLock);
        currentInstrumentPath = path;
        requestedBank = bank;
        requestedProgram = program;
        if (selectedLibraryIndex < 0)
            selectedLibraryIndex = findLibraryIndexByStoredPath (path);
    }

    // An empty path unloads through the restore thread too, so a load queued
    // before this restore cannot install its instrument afterwards.
    startBackgroundRestore (path, bank, program);
}
