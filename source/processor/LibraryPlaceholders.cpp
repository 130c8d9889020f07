// Placeholder so the processor builds before the instrument library exists;
// the library replaces it.
#include "processor/VelmaroAudioProcessor.h"

#include "library/PresetNaming.h"

// These state members have empty bodies, so nothing is read from or written to the state file or
// the project's ValueTree, and no hydration runs.
void VelmaroAudioProcessor::loadGlobalLibraryState () {}
void VelmaroAudioProcessor::saveGlobalLibraryState () {}
void VelmaroAudioProcessor::startBackgroundLibraryHydration () {}
void VelmaroAudioProcessor::writeImportedLibraries (juce::ValueTree&) {}
void VelmaroAudioProcessor::writeFavoriteInstruments (juce::ValueTree&) {}
void VelmaroAudioProcessor::readImportedLibraries (const juce::ValueTree&) {}
void VelmaroAudioProcessor::readFavoriteInstruments (const juce::ValueTree&) {}

// Scans in order and returns the first record whose stored path matches exactly, or -1. Unlike
// isValidLibraryIndex, it takes no libraryLock itself.
int VelmaroAudioProcessor::findLibraryIndexByStoredPath (const juce::String& path) const
{
    for (size_t index = 0; index < importedLibraries.size (); ++index)
        if (importedLibraries[index].storedFilePath == path)
            return static_cast<int> (index);
    return -1;
}

// The answer may be stale once the lock is released, so callers that index the list check again
// under their own hold.
bool VelmaroAudioProcessor::isValidLibraryIndex (int index) const
{
    const juce::ScopedLock sl (libraryLock);
    return index >= 0 && index < static_cast<int> (importedLibraries.size ());
}

// The swap moves the new text in under the lock and leaves the old text in the parameter, to be
// destroyed after the lock is released. The async update then lets the editor pick it up.
void VelmaroAudioProcessor::setStatusMessage (juce::String text)
{
    {
        const juce::ScopedLock sl (libraryLock);
        std::swap (statusMessage, text);
    }
    triggerAsyncUpdate ();
}

bool VelmaroAudioProcessor::selectPreset (int bank, int program)
{
    if (!engine.selectPreset (bank, program))
        return false;
    setStatusMessage ("Ready: " + getPresetLabel (bank, program));
    return true;
}

// Clearing the path and selection means a later loadImportedPreset of the same file no longer
// counts as the current instrument and goes through startBackgroundRestore.
void VelmaroAudioProcessor::unloadInstrument ()
{
    engine.unload ();
    {
        const juce::ScopedLock sl (libraryLock);
        currentInstrumentPath.clear ();
        selectedLibraryIndex = -1;
    }
    setStatusMessage ("Import an SF2 or SFZ to get started.");
}

// Only an empty path, as removeLibrary queues, has an effect: it unloads at once. Bank and program
// are not used here.
void VelmaroAudioProcessor::startBackgroundRestore (juce::String path, int, int)
{
    if (path.isEmpty ())
        unloadInstrument ();
}

// The record is copied under the lock and scanned outside it. Scanned presets go only into the
// copy, so importedLibraries keeps an empty cache and each later call scans again.
bool VelmaroAudioProcessor::ensureImportedLibraryPresetsLoaded (int index, ImportedLibrary& library, juce::String& error)
{
    {
        const juce::ScopedLock sl (libraryLock);
        if (index < 0 || index >= static_cast<int> (importedLibraries.size ()))
        {
            error = "That imported library is no longer available.";
            return false;
        }
        library = importedLibraries[static_cast<size_t> (index)];
    }
    if (library.presets.empty () &&
        !SoundFontEngine::scanSoundFontPresets (juce::File (library.storedFilePath), library.presets, error))
        return false;
    return true;
}

// Engine fields are read before the lock and library fields under one hold, so the lists,
// selection and status agree with each other but not necessarily with the engine fields.
EditorSnapshot VelmaroAudioProcessor::getEditorSnapshot () const
{
    EditorSnapshot snapshot;
    snapshot.loadedFileName = engine.getLoadedFileName ();
    snapshot.bank = engine.getCurrentBank ();
    snapshot.program = engine.getCurrentProgram ();
    snapshot.instrumentLoaded = engine.isLoaded ();
    snapshot.presets = engine.getPresets ();
    snapshot.restoreInProgress = restoreInProgress.load ();

    const juce::ScopedLock sl (libraryLock);
    snapshot.instrumentPath = currentInstrumentPath;
    snapshot.statusMessage = statusMessage;
    snapshot.selectedLibraryIndex = selectedLibraryIndex;
    snapshot.libraries = importedLibraries;
    snapshot.favorites = favoriteInstruments;
    return snapshot;
}

// The label comes from the presets of the instrument the engine holds, not from any library
// record.
juce::String VelmaroAudioProcessor::getPresetLabel (int bank, int program) const
{
    return library::getPresetLabel (engine.getPresets (), bank, program);
}
