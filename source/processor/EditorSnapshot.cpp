#include "processor/VelmaroAudioProcessor.h"

#include "library/PresetNaming.h"
#include "support/Platform.h"

// Any thread. The engine lock is taken once per value and released before the
// library lock, so the copy is not atomic across the two.
EditorSnapshot VelmaroAudioProcessor::getEditorSnapshot () const
{
    EditorSnapshot snapshot;
    // One read of the path, so the name always belongs to it.
    snapshot.loadedInstrumentPath = engine.getLoadedPath ();
    snapshot.loadedFileName = platform::fileNameFromPath (snapshot.loadedInstrumentPath);
    snapshot.instrumentLoaded = engine.isLoaded ();
    snapshot.restoreInProgress = restoreInProgress.load ();
    snapshot.bank = engine.getCurrentBank ();
    snapshot.program = engine.getCurrentProgram ();
    snapshot.presets = engine.getPresets ();

    const juce::ScopedLock sl (libraryLock);
    snapshot.instrumentPath = currentInstrumentPath;
    snapshot.statusMessage = statusMessage;
    snapshot.selectedLibraryIndex = selectedLibraryIndex;
    snapshot.libraries = importedLibraries;
    snapshot.favorites = favoriteInstruments;
    return snapshot;
}

juce::String VelmaroAudioProcessor::getPresetLabel (int bank, int program) const
{
    return library::getPresetLabel (engine.getPresets (), bank, program);
}

juce::String VelmaroAudioProcessor::getPresetDisplayName (const PresetEntry& entry)
{
    return library::getPresetDisplayName (entry);
}

juce::String VelmaroAudioProcessor::getBankDisplayName (int bank)
{
    return library::getBankDisplayName (bank);
}

std::vector<PresetEntry> VelmaroAudioProcessor::getPresetsForBank (int bank) const
{
    return library::getPresetsForBank (engine.getPresets (), bank);
}

std::vector<int> VelmaroAudioProcessor::getBankNumbers () const
{
    return library::getBankNumbers (engine.getPresets ());
}

std::vector<FavoriteInstrument> VelmaroAudioProcessor::getFavoriteInstruments () const
{
    const juce::ScopedLock sl (libraryLock);
    return favoriteInstruments;
}
