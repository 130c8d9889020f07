#include "processor/VelmaroAudioProcessor.h"

#include "library/EditorTheme.h"
#include "library/ImportService.h"
#include "library/LibraryStateFile.h"
#include "library/RegularFile.h"

#include "support/DebugLog.h"

#include <algorithm>
#include <map>
#include <set>

namespace
{
// A restore names the first few records it leaves out as no instruments and
// counts the rest in one line: a project may hold thousands, and a line each
// would fill the debug log and push out what the user may need from it.
constexpr int namedNotInstruments = 10;

std::set<juce::String> identifiersOf (const std::vector<ImportedLibrary>& libraries)
{
    std::set<juce::String> identifiers;
    for (const auto& library : libraries)
        identifiers.insert (library.identifier);
    return identifiers;
}
} // namespace

juce::File VelmaroAudioProcessor::getLibraryStateFile ()
{
    return library::getLibraryStateFile ();
}

// Constructor's thread. A missing or unreadable file leaves the empty lists
// and the theme as they are.
void VelmaroAudioProcessor::loadGlobalLibraryState ()
{
    const auto loaded = library::LibraryStateFile (getLibraryStateFile ()).load ();

    if (loaded.has_value () && loaded->editorTheme.has_value ())
        EditorTheme::set (*loaded->editorTheme);

    const juce::ScopedLock sl (libraryLock);
    if (loaded.has_value () && loaded->importedLibraries.has_value ())
        importedLibraries = std::move (*loaded->importedLibraries);
    if (loaded.has_value ())
        library::addStorageFolders (trustedStorageFolders, loaded->storageFolders);
    if (loaded.has_value () && loaded->favoriteInstruments.has_value ())
        favoriteInstruments = std::move (*loaded->favoriteInstruments);
    // The selection belongs to each instance's own state.
    selectedLibraryIndex = -1;
}

// Message thread or hydration thread. Other instances, in this process or
// another, write the same file: a save replays this instance's changes onto
// what the file holds now instead of writing this instance's lists over it,
// and this instance then shows the merged lists. With no readable file (none
// yet, or a damaged one kept aside) this instance's lists are all there is.
bool VelmaroAudioProcessor::saveGlobalLibraryState ()
{
    juce::String failure;
    if (saveLibraryState (failure) == SaveResult::saved)
        return true;

    // The changes stay pending: the next save tries them again.
    setStatusMessage ("Could not save the library: " + failure + ".");
    return false;
}

namespace
{
// An added record (a restored project's, or one this instance has not written
// yet) that the file does not hold is dropped when its stored file is gone:
// another instance removed it meanwhile, and a removal deletes the files
// before it lets go of the file's lock. File checks; no lock is held.
void dropAddsWhoseFilesAreGone (std::vector<library::LibraryChange>& changes, const std::vector<ImportedLibrary>& inFile)
{
    const auto identifiersInFile = identifiersOf (inFile);
    std::vector<library::LibraryChange> kept;
    kept.reserve (changes.size ());
    for (auto& change : changes)
    {
        if (change.kind == library::LibraryChange::Kind::addLibrary && identifiersInFile.count (change.library.identifier) == 0 &&
            !library::isRegularFile (library::fileFromStoredPath (change.library.storedFilePath)))
        {
            writeDebugLog ("Not saving the library " + change.library.identifier + ": it was removed meanwhile");
            continue;
        }
        kept.push_back (std::move (change));
    }
    changes = std::move (kept);
}
} // namespace

VelmaroAudioProcessor::SaveResult
VelmaroAudioProcessor::saveLibraryState (juce::String& failure, const juce::String& requiredLibrary, const AfterWrite& afterWrite)
{
    size_t applied = 0;
    bool libraryGone = false;
    const auto change = [this, &applied, &libraryGone, &requiredLibrary] (library::LibraryStateContents& contents, bool fileRead)
    {
        contents.editorTheme = EditorTheme::get ();
        if (fileRead && requiredLibrary.isNotEmpty () &&
            library::findLibrary (contents.importedLibraries, requiredLibrary, {}) < 0)
        {
            libraryGone = true;
            return false;
        }

        std::vector<library::LibraryChange> changes;
        {
            const juce::ScopedLock sl (libraryLock);
            library::addStorageFolders (contents.storageFolders, trustedStorageFolders);
            changes = pendingLibraryChanges;
            applied = changes.size ();
            if (!fileRead)
            {
                contents.importedLibraries = importedLibraries;
                contents.favoriteInstruments = favoriteInstruments;
            }
        }

        // Without a readable file the lists already hold the changes, and
        // applying them again changes nothing.
        if (fileRead)
            dropAddsWhoseFilesAreGone (changes, contents.importedLibraries);
        library::applyLibraryChanges (changes, contents.importedLibraries, contents.favoriteInstruments);
        return true;
    };

    bool listsChanged = false;
    const auto written = [this, &applied, &listsChanged, &afterWrite] (const library::LibraryStateContents& contents)
    {
        {
            const juce::ScopedLock sl (libraryLock);
            pendingLibraryChanges.erase (pendingLibraryChanges.begin (),
                                         pendingLibraryChanges.begin () + static_cast<std::ptrdiff_t> (applied));
            // Changes made on another thread while the file was written wait for the next save.
            auto libraries = contents.importedLibraries;
            auto favorites = contents.favoriteInstruments;
            library::applyLibraryChanges (pendingLibraryChanges, libraries, favorites);
            listsChanged = adoptLibraryLists (std::move (libraries), std::move (favorites));
            library::addStorageFolders (trustedStorageFolders, contents.storageFolders);
        }
        if (afterWrite)
            afterWrite (contents);
    };

    if (library::LibraryStateFile (getLibraryStateFile ()).update (change, written, failure))
    {
        // Another instance's imports, renames or removals came in.
        if (listsChanged)
            triggerAsyncUpdate ();
        return SaveResult::saved;
    }
    return libraryGone ? SaveResult::libraryGone : SaveResult::failed;
}

namespace
{
bool sameLists (const std::vector<ImportedLibrary>& a, const std::vector<FavoriteInstrument>& aFavorites,
                const std::vector<ImportedLibrary>& b, const std::vector<FavoriteInstrument>& bFavorites)
{
    const auto sameLibrary = [] (const ImportedLibrary& x, const ImportedLibrary& y)
    {
        return x.identifier == y.identifier && x.displayName == y.displayName && x.storedFilePath == y.storedFilePath &&
               x.presets.size () == y.presets.size ();
    };
    return std::equal (a.begin (), a.end (), b.begin (), b.end (), sameLibrary) &&
           std::equal (aFavorites.begin (), aFavorites.end (), bFavorites.begin (), bFavorites.end (), isSameFavorite);
}
} // namespace

bool VelmaroAudioProcessor::adoptLibraryLists (std::vector<ImportedLibrary> libraries, std::vector<FavoriteInstrument> favorites)
{
    const bool changed = !sameLists (importedLibraries, favoriteInstruments, libraries, favorites);

    juce::String selectedIdentifier;
    juce::String selectedPath;
    if (selectedLibraryIndex >= 0 && static_cast<size_t> (selectedLibraryIndex) < importedLibraries.size ())
    {
        selectedIdentifier = importedLibraries[static_cast<size_t> (selectedLibraryIndex)].identifier;
        selectedPath = importedLibraries[static_cast<size_t> (selectedLibraryIndex)].storedFilePath;
    }

    importedLibraries = std::move (libraries);
    favoriteInstruments = std::move (favorites);
    selectedLibraryIndex =
        selectedLibraryIndex < 0 ? -1 : library::findLibrary (importedLibraries, selectedIdentifier, selectedPath);
    return changed;
}

void VelmaroAudioProcessor::recordLibraryChange (library::LibraryChange::Kind kind, ImportedLibrary record,
                                                 FavoriteInstrument favorite)
{
    pendingLibraryChanges.push_back ({kind, std::move (record), std::move (favorite)});
}

void VelmaroAudioProcessor::erasePendingChange (library::LibraryChange::Kind kind, const ImportedLibrary& record,
                                                const FavoriteInstrument& favorite)
{
    for (auto change = pendingLibraryChanges.rbegin (); change != pendingLibraryChanges.rend (); ++change)
        if (change->kind == kind && change->library.identifier == record.identifier &&
            change->library.storedFilePath == record.storedFilePath && isSameFavorite (change->favorite, favorite))
        {
            pendingLibraryChanges.erase (std::next (change).base ());
            return;
        }
}

void VelmaroAudioProcessor::writeImportedLibraries (juce::ValueTree& root)
{
    std::vector<ImportedLibrary> libraries;
    {
        const juce::ScopedLock sl (libraryLock);
        libraries = importedLibraries;
    }
    library::writeImportedLibraries (root, libraries);
}

void VelmaroAudioProcessor::writeFavoriteInstruments (juce::ValueTree& root)
{
    std::vector<FavoriteInstrument> favorites;
    {
        const juce::ScopedLock sl (libraryLock);
        favorites = favoriteInstruments;
    }
    library::writeFavoriteInstruments (root, favorites);
}

// Host's thread. A project's list joins the library instead of replacing it:
// its records are added, or fill an empty preset cache, and nothing else is
// dropped. A record whose stored file is not there (a library removed since,
// or a project from another computer) is not added, so a removed library
// never comes back through an old project. Nor is one whose file is no
// instrument an import would take (a key, a document, a link named like a
// bank): it would stay in the user's library for good, and the next saved
// project would tell which of the files a project names exist here. The
// user's own records are left as they are. The saved selection names a
// record of the project's list; it follows that record by identifier.
// One restore adds at most one record per file: a project's record naming a
// file that an earlier one of its records names (under any spelling or link)
// stands for that earlier record, which takes its selection and favourites.
// Otherwise a small project naming one bank thousands of times would have the
// background scan store that bank's presets as often, past what the library
// state file can hold.
std::map<juce::String, juce::String> VelmaroAudioProcessor::readImportedLibraries (const juce::ValueTree& root)
{
    std::vector<ImportedLibrary> restored;
    int selection = -1;
    if (!library::readImportedLibraries (root, restored, selection))
        return {};

    juce::String selectedIdentifier;
    juce::String selectedPath;
    if (selection >= 0)
    {
        selectedIdentifier = restored[static_cast<size_t> (selection)].identifier;
        selectedPath = restored[static_cast<size_t> (selection)].storedFilePath;
    }

    // File checks before the lock: it is never held across file access.
    std::vector<std::pair<ImportedLibrary, library::FileIdentity>> usable;
    int notInstruments = 0;
    for (auto& record : restored)
    {
        if (record.identifier.isEmpty ())
            continue;
        const auto file = library::fileFromStoredPath (record.storedFilePath);
        const auto identity = library::identifyRegularFile (file);
        if (identity.has_value () && library::isRestorableInstrumentFile (file))
            usable.emplace_back (std::move (record), *identity);
        else if (file.exists () && ++notInstruments <= namedNotInstruments)
            writeDebugLog ("Not adding the project's library " + record.identifier + ": " + record.storedFilePath +
                           " is not an instrument file (.sf2 or .sfz)");
    }
    if (notInstruments > namedNotInstruments)
        writeDebugLog ("Not adding " + juce::String (notInstruments - namedNotInstruments) +
                       " more of the project's libraries: their files are not instrument files (.sf2 or .sfz)");

    std::map<juce::String, juce::String> standsFor;
    const juce::ScopedLock sl (libraryLock);
    // One look-up per record, so a project of thousands of libraries restores
    // in a time that grows with their number, not with its square.
    library::LibraryPositions positions (importedLibraries);
    std::map<library::FileIdentity, size_t> recordOfFile;
    for (auto& [record, file] : usable)
    {
        int index = positions.find (record.identifier, record.storedFilePath);
        if (index < 0)
        {
            const auto earlier = recordOfFile.find (file);
            if (earlier != recordOfFile.end ())
            {
                const auto& kept = importedLibraries[earlier->second];
                if (record.identifier != kept.identifier)
                    standsFor.emplace (record.identifier, kept.identifier);
                if (record.identifier == selectedIdentifier && record.storedFilePath == selectedPath)
                {
                    selectedIdentifier = kept.identifier;
                    selectedPath = kept.storedFilePath;
                }
                continue;
            }
            index = static_cast<int> (importedLibraries.size ());
            importedLibraries.push_back (record);
            positions.added ();
            recordLibraryChange (library::LibraryChange::Kind::addLibrary, std::move (record));
        }
        else if (importedLibraries[static_cast<size_t> (index)].presets.empty () && !record.presets.empty ())
        {
            importedLibraries[static_cast<size_t> (index)].presets = record.presets;
            recordLibraryChange (library::LibraryChange::Kind::storePresets, std::move (record));
        }
        recordOfFile.emplace (file, static_cast<size_t> (index));
    }

    selectedLibraryIndex =
        selectedIdentifier.isEmpty () ? -1 : library::findLibrary (importedLibraries, selectedIdentifier, selectedPath);
    return standsFor;
}

// Host's thread. The project's favourites of libraries in the library are
// added; none is dropped. A favourite of a record that stands for another
// becomes that other's.
void VelmaroAudioProcessor::readFavoriteInstruments (const juce::ValueTree& root,
                                                     const std::map<juce::String, juce::String>& standsFor)
{
    std::vector<FavoriteInstrument> restored;
    if (!library::readFavoriteInstruments (root, restored))
        return;

    const juce::ScopedLock sl (libraryLock);
    const auto libraries = identifiersOf (importedLibraries);
    std::set<juce::String> known;
    for (const auto& favorite : favoriteInstruments)
        known.insert (favoriteKey (favorite.libraryIdentifier, favorite.bank, favorite.program));
    for (auto& favorite : restored)
    {
        if (const auto kept = standsFor.find (favorite.libraryIdentifier); kept != standsFor.end ())
            favorite.libraryIdentifier = kept->second;
        if (libraries.count (favorite.libraryIdentifier) > 0 &&
            known.insert (favoriteKey (favorite.libraryIdentifier, favorite.bank, favorite.program)).second)
        {
            favoriteInstruments.push_back (favorite);
            recordLibraryChange (library::LibraryChange::Kind::addFavorite, {}, favorite);
        }
    }
}
