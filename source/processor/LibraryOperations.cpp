#include "processor/VelmaroAudioProcessor.h"

#include "library/ImportService.h"
#include "library/LibraryStateFile.h"
#include "library/RegularFile.h"
#include "support/DebugLog.h"

// Every operation that takes a library index checks it and uses it under one
// hold of libraryLock: a state restore on the host's thread may replace the
// list between two holds.

namespace
{
bool isIndexInside (int index, const std::vector<ImportedLibrary>& libraries) noexcept
{
    return index >= 0 && index < static_cast<int> (libraries.size ());
}

// An empty identifier asks for no check (hosts and older callers name only the index).
bool namesLibrary (int index, const juce::String& expectedIdentifier, const std::vector<ImportedLibrary>& libraries) noexcept
{
    return isIndexInside (index, libraries)
           && (expectedIdentifier.isEmpty () || libraries[static_cast<size_t> (index)].identifier == expectedIdentifier);
}

// A copy of the library with its presets, scanned first when its cache is
// empty. An invalid index fails without a status text, any other failure with
// the scan's text.
bool copyLibraryWithPresets (VelmaroAudioProcessor& processor, int index, ImportedLibrary& library)
{
    if (!processor.isValidLibraryIndex (index))
        return false;

    juce::String error;
    if (processor.ensureImportedLibraryPresetsLoaded (index, library, error))
        return true;
    processor.setStatusMessage (error);
    return false;
}

// The status of a removal that left the record's stored files in place.
juce::String describeFilesLeftBehind (const juce::String& displayName, const library::LeftInStorage& left)
{
    using Reason = library::LeftInStorage::Reason;
    constexpr int namedFiles = 3;
    const auto start = "Removed " + displayName + " from the local library, but ";
    const auto place = left.place.getFullPathName ();
    if (left.reason == Reason::notFound)
        return start + "its stored file was not found at " + place + ", so nothing was deleted.";
    if (left.reason == Reason::storageNotChosen)
        return start +
               "its folder was left in place because its storage folder is not recorded as chosen on this machine: " + place +
               ".";
    if (left.files.isEmpty ())
        return start + "its folder could not be deleted: " + place + ".";

    juce::StringArray named;
    for (int i = 0; i < juce::jmin (namedFiles, left.files.size ()); ++i)
        named.add (left.files[i]);
    auto files = named.joinIntoString (", ");
    if (left.files.size () > namedFiles)
        files << " and " << (left.files.size () - namedFiles) << " more files";
    return start + "its files could not all be deleted: " + files + " stayed in " + place + ".";
}
} // namespace

// Message thread. Another instrument is handed to the restore thread; a preset
// of the instrument already asked for is selected here at once.
bool VelmaroAudioProcessor::loadImportedPreset (int index, int bank, int program)
{
    const ScopedLogTimer timer ("loadImportedPreset library=" + juce::String (index) + " bank=" + juce::String (bank) +
                                " program=" + juce::String (program));
    ImportedLibrary library;
    if (!copyLibraryWithPresets (*this, index, library))
        return false;

    // A path saved on another platform names nothing here.
    const auto storedFile = library::fileFromStoredPath (library.storedFilePath);
    if (storedFile.getFullPathName ().isEmpty () || !library::isRegularFile (storedFile))
    {
        setStatusMessage ("The imported instrument is missing from local storage: " + library.displayName);
        return false;
    }

    bool isCurrentInstrument = false;
    {
        const juce::ScopedLock sl (libraryLock);
        // While a load runs the engine still holds the previous instrument: a
        // preset of the instrument on its way in is applied when it is in place.
        isCurrentInstrument = currentInstrumentPath == library.storedFilePath && !restoreInProgress.load ();
        if (!isCurrentInstrument)
        {
            currentInstrumentPath = library.storedFilePath;
            requestedBank = bank;
            requestedProgram = program;
        }
    }

    if (!isCurrentInstrument)
    {
        setStatusMessage ("Loading " + library.displayName + "...");
        startBackgroundRestore (library.storedFilePath, bank, program);
        return true;
    }

    if (!selectPreset (bank, program))
    {
        setStatusMessage ("Could not load the selected patch from " + library.displayName + ".");
        return false;
    }
    setStatusMessage ("Loaded " + library.displayName + " - " + getPresetLabel (bank, program));
    return true;
}

bool VelmaroAudioProcessor::loadImportedLibrary (int index)
{
    writeDebugLog ("loadImportedLibrary index=" + juce::String (index));
    ImportedLibrary library;
    if (!copyLibraryWithPresets (*this, index, library) || library.presets.empty ())
        return false;

    const auto& first = library.presets.front ();
    return loadImportedPreset (index, first.bank, first.program);
}

bool VelmaroAudioProcessor::selectLibrary (int index)
{
    {
        const juce::ScopedLock sl (libraryLock);
        if (index != -1 && !isIndexInside (index, importedLibraries))
            return false;
        selectedLibraryIndex = index;
    }
    saveGlobalLibraryState ();
    triggerAsyncUpdate ();
    return true;
}

// Only the name changes: identifier, stored files and favourites stay. A
// library that another instance removed meanwhile is not renamed: the file is
// left as it is, as for a favourite.
bool VelmaroAudioProcessor::renameLibrary (int index, const juce::String& newName, const juce::String& expectedIdentifier)
{
    const auto trimmed = newName.trim ();
    ImportedLibrary renamed;
    juce::String previousName;
    {
        const juce::ScopedLock sl (libraryLock);
        if (!namesLibrary (index, expectedIdentifier, importedLibraries))
            return false;
        if (trimmed.isNotEmpty ())
        {
            auto& library = importedLibraries[static_cast<size_t> (index)];
            previousName = library.displayName;
            library.displayName = trimmed;
            renamed = {library.identifier, trimmed, library.storedFilePath, {}};
            recordLibraryChange (library::LibraryChange::Kind::renameLibrary, renamed);
        }
    }

    if (trimmed.isEmpty ())
    {
        setStatusMessage ("Library name cannot be empty.");
        return false;
    }

    juce::String failure;
    const auto saved = saveLibraryState (failure, renamed.identifier);
    if (saved == SaveResult::libraryGone)
    {
        {
            const juce::ScopedLock sl (libraryLock);
            erasePendingChange (library::LibraryChange::Kind::renameLibrary, renamed);
            const int current = library::findLibrary (importedLibraries, renamed.identifier, renamed.storedFilePath);
            if (current >= 0 && importedLibraries[static_cast<size_t> (current)].displayName == trimmed)
                importedLibraries[static_cast<size_t> (current)].displayName = previousName;
        }
        setStatusMessage ("Could not rename " + previousName + ": it is no longer in the local library.");
        return false;
    }
    if (saved == SaveResult::failed)
    {
        // The change stays pending: the next save tries it again.
        setStatusMessage ("Could not save the library: " + failure + ".");
        return true;
    }
    setStatusMessage ("Renamed imported library to " + trimmed + ".");
    return true;
}

// The record leaves the library state file first; its import folder is
// deleted only once that save succeeded, and before the file's lock is
// released, so no other instance's save can bring the record back in
// between. A failed save deletes nothing and keeps the record. Stored files
// that stay (not deletable, not found, or in a storage folder not recorded
// as chosen) make the removal return false, saying where and why; files
// kept for another record, or none stored by an import, are no failure.
bool VelmaroAudioProcessor::removeLibrary (int index, const juce::String& expectedIdentifier)
{
    ImportedLibrary removed;
    bool wasSelected = false;
    bool wasCurrentInstrument = false;
    {
        const juce::ScopedLock sl (libraryLock);
        if (!namesLibrary (index, expectedIdentifier, importedLibraries))
            return false;

        removed = importedLibraries[static_cast<size_t> (index)];
        removed.presets.clear ();
        recordLibraryChange (library::LibraryChange::Kind::removeLibrary, removed);
        wasSelected = selectedLibraryIndex == index;
        wasCurrentInstrument = removed.storedFilePath == currentInstrumentPath;
    }

    juce::String failure;
    library::LeftInStorage left;
    const auto deleteFiles = [&removed, &left] (const library::LibraryStateContents& written)
    {
        // Only folders chosen on this machine, never one a project named.
        library::deleteStoredInstrument (removed.storedFilePath, library::getDeletableStorageFolders (written.storageFolders),
                                         written.importedLibraries, &left);
    };
    if (saveLibraryState (failure, {}, deleteFiles) != SaveResult::saved)
    {
        {
            const juce::ScopedLock sl (libraryLock);
            erasePendingChange (library::LibraryChange::Kind::removeLibrary, removed);
        }
        setStatusMessage ("Could not remove " + removed.displayName + ": the library could not be saved (" + failure + ").");
        return false;
    }

    {
        // The save took the record out of this instance's list; the record
        // that moved into its place, or the new last one, is selected.
        const juce::ScopedLock sl (libraryLock);
        const int lastIndex = static_cast<int> (importedLibraries.size ()) - 1;
        if (wasSelected)
            selectedLibraryIndex = lastIndex < 0 ? -1 : juce::jmin (index, lastIndex);
    }

    if (wasCurrentInstrument)
    {
        unloadInstrument ();
        // A load of the removed instrument may still be running or waiting:
        // an unload queued behind it keeps the instrument from coming back.
        if (restoreInProgress.load ())
            startBackgroundRestore ({}, 0, 0);
    }

    triggerAsyncUpdate ();
    if (!left.isEmpty ())
    {
        // The record is gone from every instance's library by now, and what
        // was deleted may have broken the instrument: the user learns where
        // the files lie, to delete them or import them again.
        setStatusMessage (describeFilesLeftBehind (removed.displayName, left));
        return false;
    }
    setStatusMessage ("Removed " + removed.displayName + " from the local library.");
    return true;
}

// A favourite names its library by identifier, so removals of other libraries
// do not move it. A library that another instance removed meanwhile takes no
// new favourite: the file is left as it is.
bool VelmaroAudioProcessor::toggleFavorite (int index, int bank, int program)
{
    juce::String displayName;
    FavoriteInstrument toggled;
    bool added = false;
    {
        const juce::ScopedLock sl (libraryLock);
        if (!isIndexInside (index, importedLibraries))
            return false;

        const auto& library = importedLibraries[static_cast<size_t> (index)];
        displayName = library.displayName;
        toggled = {library.identifier, bank, program};
        const auto existing = std::find_if (favoriteInstruments.begin (), favoriteInstruments.end (),
                                            [&toggled] (const FavoriteInstrument& favorite)
                                            { return isSameFavorite (favorite, toggled); });
        added = existing == favoriteInstruments.end ();
        if (added)
            favoriteInstruments.push_back (toggled);
        else
            favoriteInstruments.erase (existing);
        recordLibraryChange (added ? library::LibraryChange::Kind::addFavorite : library::LibraryChange::Kind::removeFavorite, {},
                             toggled);
    }

    juce::String failure;
    const auto saved = saveLibraryState (failure, added ? toggled.libraryIdentifier : juce::String ());
    if (saved == SaveResult::libraryGone)
    {
        {
            const juce::ScopedLock sl (libraryLock);
            erasePendingChange (library::LibraryChange::Kind::addFavorite, {}, toggled);
            favoriteInstruments.erase (std::remove_if (favoriteInstruments.begin (), favoriteInstruments.end (),
                                                       [&toggled] (const FavoriteInstrument& favorite)
                                                       { return isSameFavorite (favorite, toggled); }),
                                       favoriteInstruments.end ());
        }
        setStatusMessage ("Could not add " + displayName + " to favourites: it is no longer in the local library.");
        return false;
    }
    if (saved == SaveResult::failed)
    {
        // The change stays pending: the next save tries it again.
        setStatusMessage ("Could not save the library: " + failure + ".");
        return true;
    }

    // The label comes from whatever instrument the engine holds.
    const auto label = getPresetLabel (bank, program);
    setStatusMessage (added ? "Added " + displayName + " - " + label + " to favourites."
                            : "Removed " + label + " from favourites.");
    return true;
}

bool VelmaroAudioProcessor::isFavorite (int index, int bank, int program) const
{
    const juce::ScopedLock sl (libraryLock);
    if (!isIndexInside (index, importedLibraries))
        return false;

    const FavoriteInstrument asked{importedLibraries[static_cast<size_t> (index)].identifier, bank, program};
    return std::any_of (favoriteInstruments.begin (), favoriteInstruments.end (),
                        [&asked] (const FavoriteInstrument& favorite) { return isSameFavorite (favorite, asked); });
}
