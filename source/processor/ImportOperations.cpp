#include "processor/VelmaroAudioProcessor.h"

#include "library/ImportService.h"
#include "library/LibraryChanges.h"
#include "support/DebugLog.h"

// Message thread. Copying and the preset scan run here; only the load of the
// new instrument goes to the restore thread.
bool VelmaroAudioProcessor::importSoundFont (const juce::File& file, bool loadAfterImport)
{
    const ScopedLogTimer timer ("importSoundFont " + file.getFullPathName ());

    const auto storageFolder = getLibraryStorageFolder ();
    const auto staged = library::prepareImport (file, storageFolder, &SoundFontEngine::collectRequiredFiles);
    if (!staged.staged)
    {
        setStatusMessage (staged.status);
        return false;
    }

    // The import must play after its source has gone: every file the stored
    // copy needs lies inside its import folder.
    juce::Array<juce::File> needed;
    juce::String collectError;
    if (SoundFontEngine::collectRequiredFiles (staged.stagedFile, needed, collectError))
        for (const auto& neededFile : needed)
            if (!neededFile.isAChildOf (staged.importFolder))
            {
                writeDebugLog ("Import needs a file outside its folder: " + neededFile.getFullPathName ());
                library::deleteFromLibraryStorage (staged.importFolder, storageFolder);
                setStatusMessage (library::ImportTexts::notSelfContained);
                return false;
            }

    auto record = library::makeImportedLibraryRecord (file, staged.stagedFile);
    juce::String error;
    if (!SoundFontEngine::scanSoundFontPresets (staged.stagedFile, record.presets, error))
    {
        library::deleteFromLibraryStorage (staged.importFolder, storageFolder);
        setStatusMessage (error);
        return false;
    }

    // The import happens when the library state file holds its record: a
    // save that fails takes the record and the copied files back again.
    const auto displayName = record.displayName;
    {
        const juce::ScopedLock sl (libraryLock);
        recordLibraryChange (library::LibraryChange::Kind::addLibrary, record);
    }
    juce::String failure;
    if (saveLibraryState (failure) != SaveResult::saved)
    {
        {
            const juce::ScopedLock sl (libraryLock);
            erasePendingChange (library::LibraryChange::Kind::addLibrary, record);
        }
        library::deleteFromLibraryStorage (staged.importFolder, storageFolder);
        setStatusMessage ("Could not import " + displayName + ": the library could not be saved (" + failure + ").");
        return false;
    }

    int index = -1;
    {
        const juce::ScopedLock sl (libraryLock);
        index = library::findLibrary (importedLibraries, record.identifier, record.storedFilePath);
        selectedLibraryIndex = index;
    }

    // A failed load keeps the record, its files and the load's own status.
    if (loadAfterImport)
    {
        if (!loadImportedLibrary (index))
            return false;
        setStatusMessage (library::ImportTexts::importedAndLoaded (displayName));
        return true;
    }

    setStatusMessage (library::ImportTexts::importedWithoutLoading (displayName));
    triggerAsyncUpdate ();
    return true;
}

// The custom path is copied under libraryLock: a state restore on the host's
// thread may replace it at any time.
juce::File VelmaroAudioProcessor::getLibraryStorageFolder () const
{
    juce::String custom;
    {
        const juce::ScopedLock sl (libraryLock);
        custom = customStoragePath;
    }
    return library::getLibraryStorageFolder (custom);
}

juce::File VelmaroAudioProcessor::getDefaultLibraryStorageFolder ()
{
    return library::getDefaultLibraryStorageFolder ();
}

juce::String VelmaroAudioProcessor::getStorageFolderPath () const
{
    return getLibraryStorageFolder ().getFullPathName ();
}

// Later imports go to the new folder; instruments already stored stay where they are.
bool VelmaroAudioProcessor::setCustomStorageFolder (const juce::File& folder)
{
    const auto choice = library::chooseCustomStorageFolder (folder);
    if (!choice.accepted)
    {
        // The empty file is refused without a word.
        if (choice.status.isNotEmpty ())
            setStatusMessage (choice.status);
        return false;
    }

    {
        // Chosen by the user here, so removing a library may delete inside
        // it; the save keeps that for later sessions, whose projects may name
        // the folder too.
        const juce::ScopedLock sl (libraryLock);
        customStoragePath = choice.customStoragePath;
        library::addStorageFolders (trustedStorageFolders, {choice.customStoragePath});
    }
    library::rememberChosenStorageFolder (choice.customStoragePath);
    juce::String ignoredFailure;
    saveLibraryState (ignoredFailure);
    setStatusMessage (choice.status);
    triggerAsyncUpdate ();
    return true;
}

void VelmaroAudioProcessor::resetStorageFolderToDefault ()
{
    {
        const juce::ScopedLock sl (libraryLock);
        customStoragePath.clear ();
    }
    setStatusMessage (library::ImportTexts::storageFolderReset);
    triggerAsyncUpdate ();
}

juce::File VelmaroAudioProcessor::createImportFolder (const juce::File& chosenFile) const
{
    return library::createImportFolder (getLibraryStorageFolder (), chosenFile);
}

juce::File VelmaroAudioProcessor::findCommonParentFolder (const juce::Array<juce::File>& files)
{
    return library::findCommonParentFolder (files);
}

juce::String VelmaroAudioProcessor::normaliseRelativePath (const juce::String& path)
{
    return library::normaliseRelativePath (path);
}

bool VelmaroAudioProcessor::deleteFromLibraryStorage (const juce::File& target, const juce::File& storageFolder)
{
    return library::deleteFromLibraryStorage (target, storageFolder);
}

bool VelmaroAudioProcessor::isImportableInstrumentFile (const juce::File& file)
{
    return library::isImportableInstrumentFile (file);
}
