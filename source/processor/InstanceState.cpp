#include "processor/VelmaroAudioProcessor.h"

#include "support/DebugLog.h"

// Host's thread. The chunk is the parameter tree "VelmaroState" with the
// instance's own properties and library lists, as XML in a memory block.
void VelmaroAudioProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    auto state = valueTreeState.copyState ();

    {
        // Lock order: libraryLock, then the engine lock inside the two getters.
        const juce::ScopedLock sl (libraryLock);
        state.setProperty ("sf2Path", currentInstrumentPath, nullptr);
        state.setProperty ("selectedBank", engine.getCurrentBank (), nullptr);
        state.setProperty ("selectedProgram", engine.getCurrentProgram (), nullptr);
        state.setProperty ("selectedLibraryIndex", selectedLibraryIndex, nullptr);
        state.setProperty ("customStoragePath", customStoragePath, nullptr);
    }

    writeImportedLibraries (state);
    writeFavoriteInstruments (state);

    if (const auto xml = state.createXml ())
        copyXmlToBinary (*xml, destination);
}

// Host's thread. A chunk that is not ours, or not XML, changes nothing.
void VelmaroAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const ScopedLogTimer timer ("setStateInformation size=" + juce::String (sizeInBytes));

    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr)
        return;

    // Any root type is taken.
    const auto state = juce::ValueTree::fromXml (*xml);
    valueTreeState.replaceState (state);

    readImportedLibraries (state);
    readFavoriteInstruments (state);
    startBackgroundLibraryHydration ();

    const auto path = state.getProperty ("sf2Path").toString ();
    const int bank = state.getProperty ("selectedBank");
    const int program = state.getProperty ("selectedProgram");
    customStoragePath = state.getProperty ("customStoragePath").toString ();

    int libraryCount = 0;
    {
        const juce::ScopedLock sl (libraryLock);
        libraryCount = static_cast<int> (importedLibraries.size ());
    }
    writeDebugLog ("Restored state path=" + path + " bank=" + juce::String (bank) + " program=" + juce::String (program) +
                   " libraries=" + juce::String (libraryCount));

    {
        const juce::ScopedLock sl (libraryLock);
        currentInstrumentPath = path;
        if (selectedLibraryIndex < 0)
            selectedLibraryIndex = findLibraryIndexByStoredPath (path);
    }

    if (path.isNotEmpty ())
        startBackgroundRestore (path, bank, program);
    else
        unloadInstrument ();
}
