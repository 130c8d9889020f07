#include "processor/VelmaroAudioProcessor.h"

#include "library/ImportService.h"
#include "library/RegularFile.h"
#include "support/DebugLog.h"

#include <algorithm>
#include <exception>
#include <map>
#include <utility>

// Message thread or the host's state thread. The test of the in-progress flag,
// the join and the start all happen under the request lock, so two callers
// never both start a thread: the second finds the flag set and queues.
void VelmaroAudioProcessor::startBackgroundRestore (juce::String path, int bank, int program)
{
    writeDebugLog ("startBackgroundRestore path=" + path + " bank=" + juce::String (bank) + " program=" + juce::String (program));

    const juce::ScopedLock sl (restoreRequestLock);
    if (restoreInProgress.load ())
    {
        // The running thread looks at the slot again before it ends.
        pendingRestorePath = std::move (path);
        pendingRestoreBank = bank;
        pendingRestoreProgram = program;
        restoreRequestPending = true;
        writeDebugLog ("Queued pending background restore request");
        return;
    }

    // A finished thread no longer needs the request lock, so joining it here
    // cannot deadlock.
    if (restoreThread.joinable ())
    {
        writeDebugLog ("Joining previous restore thread");
        restoreThread.join ();
    }

    pendingRestorePath.clear ();
    pendingRestoreBank = 0;
    pendingRestoreProgram = 0;
    restoreRequestPending = false;
    restoreInProgress.exchange (true);

    try
    {
        restoreThread = std::thread ([this, threadPath = std::move (path), bank, program] () mutable
                                     { restoreSoundFontInBackground (std::move (threadPath), bank, program); });
    }
    catch (const std::exception& failure)
    {
        // Nothing may reach the host's or the editor's callback; the next
        // request tries again.
        restoreInProgress.exchange (false);
        writeDebugLog ("Could not start the restore thread: " + juce::String (failure.what ()));
    }
}

// Restore thread.
void VelmaroAudioProcessor::restoreSoundFontInBackground (juce::String path, int bank, int program)
{
    for (;;)
    {
        // The scope keeps its own copy of the name: its END line names this load.
        const ScopedLogTimer timer ("restoreSoundFontInBackground path=" + path);

        juce::String statusText;
        const bool loaded = restoreSoundFontFromPath (path, bank, program, statusText);
        if (loaded || path.isNotEmpty ())
        {
            if (statusText.isNotEmpty ())
                setStatusMessage (statusText);
        }
        else
        {
            unloadInstrument ();
        }

        if (!takePendingRestoreRequest (path, bank, program))
        {
            // The editor shows the load as running until it hears it ended.
            triggerAsyncUpdate ();
            return;
        }
        writeDebugLog ("Processing queued background restore request path=" + path);
    }
}

bool VelmaroAudioProcessor::takePendingRestoreRequest (juce::String& path, int& bank, int& program)
{
    const juce::ScopedLock sl (restoreRequestLock);
    if (! restoreRequestPending)
    {
        restoreInProgress.exchange (false);
        return false;
    }

    restoreRequestPending = false;
    path = std::move (pendingRestorePath);
    pendingRestorePath.clear ();
    bank = std::exchange (pendingRestoreBank, 0);
    program = std::exchange (pendingRestoreProgram, 0);
    return true;
}

// Constructor's thread or the host's state thread.
void VelmaroAudioProcessor::startBackgroundLibraryHydration ()
{
    writeDebugLog ("startBackgroundLibraryHydration requested");
    if (hydrationInProgress.exchange (true))
    {
        writeDebugLog ("startBackgroundLibraryHydration skipped: already in progress");
        return;
    }

    // A run can end and a second caller pass the flag while the first caller
    // is still assigning the thread object.
    const std::lock_guard<std::mutex> guard (hydrationStartLock);
    if (hydrationThread.joinable ())
    {
        writeDebugLog ("Joining previous library hydration thread");
        hydrationThread.join ();
    }

    try
    {
        hydrationThread = std::thread ([this] { hydrateImportedLibrariesInBackground (); });
    }
    catch (const std::exception& failure)
    {
        hydrationInProgress.exchange (false);
        writeDebugLog ("Could not start the library hydration thread: " + juce::String (failure.what ()));
    }
}

// Hydration thread. Scans hold no lock; results go to the library with the
// same identifier, and only into a cache that is still empty.
void VelmaroAudioProcessor::hydrateImportedLibrariesInBackground ()
{
    const ScopedLogTimer timer ("hydrateImportedLibrariesInBackground");

    std::vector<HydrationJob> jobs;
    {
        const juce::ScopedLock sl (libraryLock);
        for (const auto& library : importedLibraries)
            if (library.presets.empty () && library.storedFilePath.isNotEmpty ())
                jobs.push_back ({library.identifier, library::fileFromStoredPath (library.storedFilePath)});
    }

    if (jobs.empty ())
    {
        writeDebugLog ("No library hydration work pending");
        hydrationInProgress.exchange (false);
        return;
    }

    writeDebugLog ("Hydrating " + juce::String (static_cast<int> (jobs.size ())) + " library preset caches");

    std::vector<LibraryPresetCache> caches;
    for (const auto& job : jobs)
    {
        // Closing does not wait for thousands of scans: what was scanned is
        // kept, and the next run takes up the rest.
        if (hydrationStopRequested.load ())
        {
            writeDebugLog ("Library hydration stopped: the processor is closing");
            break;
        }
        const auto path = job.instrumentFile.getFullPathName ();
        writeDebugLog ("Hydrating library presets for " + job.libraryIdentifier + " from " + path);

        // The scan opens only regular files, so a FIFO cannot hold it (nor the destructor).
        std::vector<PresetEntry> presets;
        juce::String error;
        const bool scanned = SoundFontEngine::scanSoundFontPresets (job.instrumentFile, presets, error);
        if (scanned && !presets.empty ())
            caches.push_back ({job.libraryIdentifier, std::move (presets)});
        else
            writeDebugLog ("Library hydration scan failed for " + path + ": " + error);
    }

    bool anyStored = false;
    {
        const juce::ScopedLock sl (libraryLock);
        // The first library of each identifier, found once for all caches.
        std::map<juce::String, ImportedLibrary*> firstWithIdentifier;
        for (auto& library : importedLibraries)
            firstWithIdentifier.emplace (library.identifier, &library);
        for (auto& cache : caches)
        {
            const auto found = firstWithIdentifier.find (cache.libraryIdentifier);
            auto* library = found != firstWithIdentifier.end () ? found->second : nullptr;
            if (library != nullptr && library->presets.empty ())
            {
                library->presets = std::move (cache.presets);
                recordLibraryChange (library::LibraryChange::Kind::storePresets,
                                     {library->identifier, {}, library->storedFilePath, library->presets});
                anyStored = true;
            }
        }
    }

    if (anyStored)
        saveGlobalLibraryState ();

    hydrationInProgress.exchange (false);
    triggerAsyncUpdate ();
}

// Message thread.
bool VelmaroAudioProcessor::ensureImportedLibraryPresetsLoaded (int index, ImportedLibrary& library, juce::String& error)
{
    const ScopedLogTimer timer ("ensureImportedLibraryPresetsLoaded index=" + juce::String (index));

    {
        const juce::ScopedLock sl (libraryLock);
        if (index < 0 || static_cast<size_t> (index) >= importedLibraries.size ())
        {
            error = "That imported library is no longer available.";
            return false;
        }
        library = importedLibraries[static_cast<size_t> (index)];
    }

    if (!library.presets.empty ())
        return true;

    const auto file = library::fileFromStoredPath (library.storedFilePath);
    if (library.storedFilePath.isEmpty () || !library::isRegularFile (file))
    {
        error = "The imported instrument is missing from local storage: " + library.displayName;
        return false;
    }

    std::vector<PresetEntry> presets;
    if (!SoundFontEngine::scanSoundFontPresets (file, presets, error) || presets.empty ())
    {
        if (error.isEmpty ())
            error = "No presets were found in " + library.displayName + ".";
        return false;
    }

    {
        // The list may have changed during the scan: the result belongs to
        // the library it was taken from, wherever that now stands.
        const juce::ScopedLock sl (libraryLock);
        auto stored = importedLibraries.end ();
        if (static_cast<size_t> (index) < importedLibraries.size () &&
            importedLibraries[static_cast<size_t> (index)].identifier == library.identifier)
            stored = importedLibraries.begin () + index;
        else
            stored = std::find_if (importedLibraries.begin (), importedLibraries.end (),
                                   [&library] (const ImportedLibrary& candidate)
                                   { return candidate.identifier == library.identifier; });

        if (stored == importedLibraries.end ())
        {
            error = "That imported library changed while it was loading.";
            return false;
        }
        stored->presets = std::move (presets);
        library = *stored;
        recordLibraryChange (library::LibraryChange::Kind::storePresets,
                             {library.identifier, {}, library.storedFilePath, library.presets});
    }

    saveGlobalLibraryState ();
    triggerAsyncUpdate ();
    return true;
}
