#include "library/LibraryStateFile.h"

#include "library/RegularFile.h"
#include "library/SafeXml.h"
#include "support/DebugLog.h"
#include "support/Platform.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>

namespace library
{
namespace
{
const juce::Identifier rootType ("VelmaroState");
const juce::Identifier editorThemeProperty ("editorTheme");
const juce::Identifier selectedLibraryIndexProperty ("selectedLibraryIndex");

const juce::Identifier importedLibrariesType ("ImportedLibraries");
const juce::Identifier importedLibraryType ("ImportedLibrary");
const juce::Identifier identifierProperty ("identifier");
const juce::Identifier displayNameProperty ("displayName");
const juce::Identifier storedFilePathProperty ("storedFilePath");

const juce::Identifier presetListType ("PresetList");
const juce::Identifier presetType ("Preset");
const juce::Identifier selectedBankProperty ("selectedBank");
const juce::Identifier selectedProgramProperty ("selectedProgram");
const juce::Identifier presetIndexProperty ("presetIndex");
const juce::Identifier presetNameProperty ("presetName");

const juce::Identifier favoriteInstrumentsType ("FavoriteInstruments");
const juce::Identifier favoriteInstrumentType ("FavoriteInstrument");
const juce::Identifier libraryIdentifierProperty ("libraryIdentifier");

const juce::Identifier storageFoldersType ("StorageFolders");
const juce::Identifier storageFolderType ("StorageFolder");
const juce::Identifier pathProperty ("path");

// Process-wide and never destroyed, so a save from a static destructor or a
// late background thread still finds it.
std::mutex& stateFileLock()
{
    static auto* lock = new std::mutex();
    return *lock;
}

void removeChildrenOfType (juce::ValueTree& target, const juce::Identifier& type)
{
    for (int i = target.getNumChildren(); --i >= 0;)
        if (target.getChild (i).hasType (type))
            target.removeChild (i, nullptr);
}

// Replaces the target's list element of that type by a new one, appended last;
// other children stay where they are.
template <typename Record, typename MakeElement>
void replaceList (juce::ValueTree& target, const juce::Identifier& listType, const std::vector<Record>& records,
                  MakeElement makeElement)
{
    removeChildrenOfType (target, listType);

    juce::ValueTree list (listType);
    for (const auto& record : records)
        list.appendChild (makeElement (record), nullptr);
    target.appendChild (list, nullptr);
}

// The list element that replaces the target's first one of its type, in its
// place (appended when there is none): the old element's attributes and the
// children that are not records stay, and each record starts from the old
// element found for it, so what this version does not know survives.
template <typename Record, typename RecordKey, typename ElementKey, typename MakeElement>
void mergeList (juce::ValueTree& target, const juce::Identifier& listType, const juce::Identifier& recordType,
                const std::vector<Record>& records, RecordKey keyOfRecord, ElementKey keyOfElement, MakeElement makeElement)
{
    const auto old = target.getChildWithName (listType);
    const int position = target.indexOf (old);

    juce::ValueTree list (listType);
    std::map<juce::String, juce::ValueTree> oldRecords;
    std::vector<juce::ValueTree> others;
    if (old.isValid ())
    {
        list.copyPropertiesFrom (old, nullptr);
        for (const auto& child : old)
        {
            if (child.hasType (recordType))
                oldRecords.emplace (keyOfElement (child), child);
            else
                others.push_back (child.createCopy ());
        }
    }

    for (const auto& record : records)
    {
        const auto found = oldRecords.find (keyOfRecord (record));
        auto element = found != oldRecords.end () ? found->second.createCopy () : juce::ValueTree (recordType);
        makeElement (element, record);
        list.appendChild (element, nullptr);
    }
    for (auto& other : others)
        list.appendChild (other, nullptr);

    removeChildrenOfType (target, listType);
    target.addChild (list, position < 0 ? -1 : juce::jmin (position, target.getNumChildren ()), nullptr);
}

void setLibraryProperties (juce::ValueTree& element, const ImportedLibrary& library);
void setFavoriteProperties (juce::ValueTree& element, const FavoriteInstrument& favorite)
{
    element.setProperty (libraryIdentifierProperty, favorite.libraryIdentifier, nullptr);
    element.setProperty (selectedBankProperty, favorite.bank, nullptr);
    element.setProperty (selectedProgramProperty, favorite.program, nullptr);
}

// A record is known by its identifier and stored path (a favourite by favoriteKey).
juce::String keyOfLibrary (const juce::String& identifier, const juce::String& storedFilePath)
{
    return identifier + "\n" + storedFilePath;
}

// Missing properties read as 0; text that does not start with a number reads as 0.
int readInteger (const juce::ValueTree& element, const juce::Identifier& property)
{
    return static_cast<int> (element.getProperty (property, 0));
}

juce::String readText (const juce::ValueTree& element, const juce::Identifier& property)
{
    return element.getProperty (property).toString();
}

// How long a save waits for another process's save before it gives up.
constexpr auto otherProcessLockWait = std::chrono::seconds (5);

// A "VelmaroState" root with each list at most once. Other children are a
// later version's and are kept as they are.
bool isLibraryStateLayout (const juce::XmlElement& root)
{
    if (! root.hasTagName (rootType.toString()))
        return false;

    int libraryLists = 0;
    int favoriteLists = 0;
    int folderLists = 0;
    for (const auto* child : root.getChildIterator())
    {
        if (child->hasTagName (importedLibrariesType.toString()))
            ++libraryLists;
        else if (child->hasTagName (favoriteInstrumentsType.toString()))
            ++favoriteLists;
        else if (child->hasTagName (storageFoldersType.toString ()))
            ++folderLists;
    }
    return libraryLists <= 1 && favoriteLists <= 1 && folderLists <= 1;
}

// What reading the file found.
struct ParsedStateFile
{
    enum class Outcome
    {
        parsed,
        missing,
        notRegular, // a folder, FIFO or device: never opened, never replaced
        damaged,    // unreadable, incomplete or of another layout: kept aside
        failed      // could not be read at all (no permission)
    };

    Outcome outcome = Outcome::failed;
    std::unique_ptr<juce::XmlElement> xml;
    juce::String reason;
};

// A document cut off anywhere, nested too deep or written in a layout this
// version does not know has lost, or would lose, part of the user's library.
ParsedStateFile parseStateFile (const juce::File& stateFile, size_t maximumBytes)
{
    ParsedStateFile parsed;
    const auto content = readRegularFile (stateFile, maximumBytes);
    switch (content.outcome)
    {
        case RegularFileContent::Outcome::missing:
            parsed.outcome = ParsedStateFile::Outcome::missing;
            return parsed;
        case RegularFileContent::Outcome::notRegular:
            parsed.outcome = ParsedStateFile::Outcome::notRegular;
            parsed.reason = stateFile.getFullPathName() + " is not a regular file";
            return parsed;
        case RegularFileContent::Outcome::tooLarge:
            parsed.outcome = ParsedStateFile::Outcome::damaged;
            parsed.reason = "it is larger than " + juce::String (static_cast<juce::int64> (maximumBytes)) + " bytes";
            return parsed;
        case RegularFileContent::Outcome::failed:
            parsed.outcome = ParsedStateFile::Outcome::failed;
            parsed.reason = "cannot read " + stateFile.getFullPathName() + " (" + content.error + ")";
            return parsed;
        case RegularFileContent::Outcome::read:
            break;
    }

    parsed.xml = parseCompleteXml (content.bytes.data(), content.bytes.size(), parsed.reason);
    if (parsed.xml == nullptr)
    {
        parsed.outcome = ParsedStateFile::Outcome::damaged;
        return parsed;
    }

    if (! isLibraryStateLayout (*parsed.xml))
    {
        parsed.xml.reset();
        parsed.outcome = ParsedStateFile::Outcome::damaged;
        parsed.reason = "it is in another layout";
        return parsed;
    }

    parsed.outcome = ParsedStateFile::Outcome::parsed;
    return parsed;
}

bool moveAside (const juce::File& stateFile, const juce::String& reason)
{
    const auto keptFile = getMovedAsideFile (stateFile);
    if (stateFile.moveFileTo (keptFile))
    {
        writeDebugLog ("Library state file could not be used (" + reason + "); kept as " + keptFile.getFullPathName());
        return true;
    }

    writeDebugLog ("Library state file could not be used (" + reason + ") and could not be moved aside: "
                   + stateFile.getFullPathName());
    return false;
}

std::vector<juce::String> readStorageFolders (const juce::ValueTree& root)
{
    std::vector<juce::String> folders;
    for (const auto& element : root.getChildWithName (storageFoldersType))
        if (element.hasType (storageFolderType) && readText (element, pathProperty).isNotEmpty ())
            folders.push_back (readText (element, pathProperty));
    return folders;
}

LoadedLibraryState readContents (const juce::ValueTree& root)
{
    LoadedLibraryState loaded;
    loaded.storageFolders = readStorageFolders (root);
    if (root.hasProperty (editorThemeProperty))
        loaded.editorTheme = static_cast<int> (root.getProperty (editorThemeProperty));

    std::vector<ImportedLibrary> libraries;
    int ignoredSelection = -1;
    if (readImportedLibraries (root, libraries, ignoredSelection))
        loaded.importedLibraries = std::move (libraries);

    std::vector<FavoriteInstrument> favorites;
    if (readFavoriteInstruments (root, favorites))
        loaded.favoriteInstruments = std::move (favorites);

    return loaded;
}

// The advisory lock that orders this process's loads and saves against those
// of other processes. It lives on a sibling file that is never replaced: the
// state file itself is replaced by a rename, which would leave a lock on the
// old file behind.
class OtherProcessLock
{
public:
    OtherProcessLock (const juce::File& stateFile, bool createFile)
        : lockFile (stateFile.getSiblingFile (stateFile.getFileName() + ".lock")),
          lock (lockFile, otherProcessLockWait, createFile)
    {
    }

    bool isHeld() const noexcept { return lock.isHeld(); }

    // Why the lock is not held, as a save's failure reason.
    juce::String getFailure() const
    {
        const auto lockPath = lockFile.getFullPathName();
        switch (lock.getOutcome())
        {
            case platform::ScopedFileLock::Outcome::held:
                break;
            case platform::ScopedFileLock::Outcome::cannotOpen:
                return "cannot open " + lockPath + " (" + lock.getOpenError() + ")";
            case platform::ScopedFileLock::Outcome::notRegularFile:
                return lockPath + " is not a regular file";
            case platform::ScopedFileLock::Outcome::heldElsewhere:
                return "another program holds " + lockPath;
        }
        return {};
    }

private:
    const juce::File lockFile;
    const platform::ScopedFileLock lock;
};

// The text with every line end as "\r\n", whatever the XML writer produced;
// linear, since the file of a large library is long.
std::string withWindowsLineEnds (const juce::String& text)
{
    const auto* utf8 = text.toRawUTF8();
    std::string converted;
    converted.reserve (text.getNumBytesAsUTF8() + text.getNumBytesAsUTF8() / 16);
    for (size_t i = 0; utf8[i] != 0; ++i)
    {
        if (utf8[i] == '\n' && (i == 0 || utf8[i - 1] != '\r'))
            converted += '\r';
        converted += utf8[i];
    }
    return converted;
}

// The file whose place a save takes: the file itself, or, when it is a
// symbolic link (users keep their settings in a linked folder of their own),
// the regular file at the end of its chain of links, so that the link stays.
// Empty, with the reason, when the chain ends nowhere, loops or ends at
// something other than a regular file: then nothing may replace the link.
juce::File findReplacedFile (const juce::File& stateFile, juce::String& failure)
{
    const auto path = stateFile.getFullPathName ();
    struct stat status {};
    if (::lstat (path.toRawUTF8 (), &status) != 0 || ! S_ISLNK (status.st_mode))
        return stateFile;

    // The whole chain, relative links included.
    const auto target = platform::resolveExistingPath (stateFile);
    if (target.getFullPathName ().isEmpty ())
    {
        failure = path + " is a symbolic link that leads to no file (" + juce::String (std::strerror (errno)) + ")";
        return {};
    }
    if (! isRegularFile (target))
    {
        failure = path + " is a symbolic link to " + target.getFullPathName () + ", which is not a regular file";
        return {};
    }
    return target;
}

// Every save writes a hidden "<name>_temp<hex><extension>" beside the file it
// replaces first; one that was killed on the way leaves it behind, a full copy
// of the library. Called with both locks held, when no other save can be writing one.
void removeStaleTemporaryFilesBeside (const juce::File& stateFile)
{
    const auto prefix = "." + stateFile.getFileNameWithoutExtension () + "_temp";
    const auto extension = stateFile.getFileExtension ();
    for (const auto& entry :
         juce::RangedDirectoryIterator (stateFile.getParentDirectory (), false, prefix + "*" + extension, juce::File::findFiles))
    {
        const auto& leftover = entry.getFile ();
        const auto name = leftover.getFileName ();
        if (name.startsWith (prefix) && name.endsWith (extension) && !leftover.isSymbolicLink () && isRegularFile (leftover))
        {
            if (leftover.deleteFile ())
                writeDebugLog ("Removed the leftover of an interrupted save: " + leftover.getFullPathName ());
        }
    }
}

// Writes the whole text to a hidden file beside the target (the file that
// findReplacedFile gave) and only then puts it in the target's place, so a
// reader never sees a part-written file and a failed write leaves the
// previous file as it was.
bool replaceFileContents (const juce::File& target, const std::string& bytes, juce::String& failure)
{
    const juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    const auto byteCount = bytes.size();

    {
        juce::FileOutputStream output (temporary.getFile());
        if (! output.failedToOpen())
        {
            output.write (bytes.data(), byteCount);
            output.flush();
        }
        // A stream that failed to open reports it through the same status.
        if (output.getStatus().failed())
        {
            failure = "cannot write in " + target.getParentDirectory().getFullPathName() + " ("
                      + output.getStatus().getErrorMessage() + ")";
            return false;
        }
    }

    // The stream does not report a short write; the size on disk does.
    if (temporary.getFile().getSize() != static_cast<juce::int64> (byteCount))
    {
        failure = "only " + juce::String (temporary.getFile().getSize()) + " of " + juce::String (byteCount)
                  + " bytes could be written in " + target.getParentDirectory().getFullPathName() + " (is the disk full?)";
        return false;
    }

    // The file keeps the permissions its user gave it, and stays theirs to read and write.
    struct stat targetStatus {};
    if (::stat (target.getFullPathName ().toRawUTF8 (), &targetStatus) == 0)
        ::chmod (temporary.getFile ().getFullPathName ().toRawUTF8 (), (targetStatus.st_mode & 0777) | S_IRUSR | S_IWUSR);

    if (! temporary.overwriteTargetFileWithTemporary())
    {
        failure = "cannot replace " + target.getFullPathName();
        return false;
    }
    return true;
}
} // namespace

void writePresetList (juce::ValueTree& libraryElement, const std::vector<PresetEntry>& presets)
{
    replaceList (libraryElement, presetListType, presets, [] (const PresetEntry& preset)
    {
        juce::ValueTree element (presetType);
        element.setProperty (selectedBankProperty, preset.bank, nullptr);
        element.setProperty (selectedProgramProperty, preset.program, nullptr);
        element.setProperty (presetIndexProperty, preset.presetIndex, nullptr);
        element.setProperty (presetNameProperty, preset.presetName, nullptr);
        return element;
    });
}

namespace
{
void setLibraryProperties (juce::ValueTree& element, const ImportedLibrary& library)
{
    element.setProperty (identifierProperty, library.identifier, nullptr);
    element.setProperty (displayNameProperty, library.displayName, nullptr);
    element.setProperty (storedFilePathProperty, library.storedFilePath, nullptr);
    writePresetList (element, library.presets);
}
} // namespace

void writeImportedLibraries (juce::ValueTree& root, const std::vector<ImportedLibrary>& libraries)
{
    replaceList (root, importedLibrariesType, libraries, [] (const ImportedLibrary& library)
    {
        juce::ValueTree element (importedLibraryType);
        setLibraryProperties (element, library);
        return element;
    });
}

void writeFavoriteInstruments (juce::ValueTree& root, const std::vector<FavoriteInstrument>& favorites)
{
    replaceList (root, favoriteInstrumentsType, favorites, [] (const FavoriteInstrument& favorite)
    {
        juce::ValueTree element (favoriteInstrumentType);
        setFavoriteProperties (element, favorite);
        return element;
    });
}

std::vector<PresetEntry> readPresetList (const juce::ValueTree& libraryElement)
{
    std::vector<PresetEntry> presets;
    const auto list = libraryElement.getChildWithName (presetListType);
    if (! list.isValid())
        return presets;

    presets.reserve (static_cast<size_t> (list.getNumChildren()));
    for (const auto& element : list)
        presets.push_back ({ readInteger (element, selectedBankProperty), readInteger (element, selectedProgramProperty),
                             readInteger (element, presetIndexProperty), readText (element, presetNameProperty) });
    return presets;
}

bool readImportedLibraries (const juce::ValueTree& root, std::vector<ImportedLibrary>& libraries, int& selectedLibraryIndex)
{
    const auto list = root.getChildWithName (importedLibrariesType);
    if (! list.isValid())
        return false;

    std::vector<ImportedLibrary> read;
    read.reserve (static_cast<size_t> (list.getNumChildren()));
    for (const auto& element : list)
        if (element.hasType (importedLibraryType))
            read.push_back ({readText (element, identifierProperty), readText (element, displayNameProperty),
                             readText (element, storedFilePathProperty), readPresetList (element)});

    int index = static_cast<int> (root.getProperty (selectedLibraryIndexProperty, -1));
    if (index < 0 || index >= static_cast<int> (read.size()))
        index = -1;

    libraries = std::move (read);
    selectedLibraryIndex = index;
    return true;
}

bool readFavoriteInstruments (const juce::ValueTree& root, std::vector<FavoriteInstrument>& favorites)
{
    const auto list = root.getChildWithName (favoriteInstrumentsType);
    if (! list.isValid())
        return false;

    std::vector<FavoriteInstrument> read;
    for (const auto& element : list)
    {
        FavoriteInstrument favorite { readText (element, libraryIdentifierProperty), readInteger (element, selectedBankProperty),
                                      readInteger (element, selectedProgramProperty) };
        if (favorite.libraryIdentifier.isNotEmpty())
            read.push_back (std::move (favorite));
    }

    favorites = std::move (read);
    return true;
}

juce::File getLibraryStateFile()
{
    return platform::getUserApplicationDataDirectory().getChildFile ("Quorvane").getChildFile ("library_state.xml");
}

juce::ValueTree createLibraryStateTree (const LibraryStateContents& contents)
{
    auto root = contents.readTree.isValid () ? contents.readTree.createCopy () : juce::ValueTree (rootType);
    root.setProperty (editorThemeProperty, contents.editorTheme, nullptr);

    mergeList (
        root, importedLibrariesType, importedLibraryType, contents.importedLibraries,
        [] (const ImportedLibrary& library) { return keyOfLibrary (library.identifier, library.storedFilePath); },
        [] (const juce::ValueTree& element)
        { return keyOfLibrary (readText (element, identifierProperty), readText (element, storedFilePathProperty)); },
        setLibraryProperties);

    mergeList (
        root, favoriteInstrumentsType, favoriteInstrumentType, contents.favoriteInstruments,
        [] (const FavoriteInstrument& favorite)
        { return favoriteKey (favorite.libraryIdentifier, favorite.bank, favorite.program); },
        [] (const juce::ValueTree& element)
        {
            return favoriteKey (readText (element, libraryIdentifierProperty), readInteger (element, selectedBankProperty),
                                readInteger (element, selectedProgramProperty));
        },
        setFavoriteProperties);

    // Files of users who never chose a folder keep their layout.
    if (!contents.storageFolders.empty () || root.getChildWithName (storageFoldersType).isValid ())
        mergeList (
            root, storageFoldersType, storageFolderType, contents.storageFolders, [] (const juce::String& path) { return path; },
            [] (const juce::ValueTree& element) { return readText (element, pathProperty); },
            [] (juce::ValueTree& element, const juce::String& path) { element.setProperty (pathProperty, path, nullptr); });
    return root;
}

juce::File getMovedAsideFile (const juce::File& stateFile)
{
    auto kept = stateFile.getSiblingFile (stateFile.getFileName() + ".bad");
    for (int number = 2; kept.exists(); ++number)
        kept = stateFile.getSiblingFile (stateFile.getFileName() + ".bad" + juce::String (number));
    return kept;
}

LibraryStateFile::LibraryStateFile() : LibraryStateFile (getLibraryStateFile()) {}

LibraryStateFile::LibraryStateFile (juce::File stateFile, size_t maximumFileBytes)
    : file (std::move (stateFile)), maximumBytes (maximumFileBytes)
{
}

bool LibraryStateFile::save (const LibraryStateContents& contents, juce::String* failure) const
{
    return save ([&contents] { return contents; }, failure);
}

bool LibraryStateFile::save (const std::function<LibraryStateContents()>& takeContents, juce::String* failure) const
{
    juce::String reason;
    const bool saved = update (
        [&takeContents] (LibraryStateContents& contents, bool)
        {
            contents = takeContents ();
            return true;
        },
        {}, reason);
    if (failure != nullptr)
        *failure = reason;
    return saved;
}

bool LibraryStateFile::update (const Change& change, const Written& written, juce::String& failure) const
{
    const std::lock_guard<std::mutex> guard (stateFileLock());

    const auto fail = [&failure] (const juce::String& reason)
    {
        failure = reason;
        writeDebugLog ("Library state file not saved: " + reason);
        return false;
    };

    const auto folder = file.getParentDirectory();
    if (file.getFullPathName().isEmpty() || folder.getFullPathName().isEmpty())
        return fail ("there is no folder for it");
    if (! folder.isDirectory() && ! folder.createDirectory())
        return fail ("cannot create the folder " + folder.getFullPathName());

    const OtherProcessLock otherProcesses (file, true);
    if (! otherProcesses.isHeld())
        return fail (otherProcesses.getFailure());

    // Leftovers of interrupted saves lie beside the file and beside the file
    // at the end of its links. That one is found before anything moves: a
    // damaged file there is kept aside beside itself and the save takes its
    // place, so the links stay.
    removeStaleTemporaryFilesBeside (file);
    juce::String linkFailure;
    const auto replaced = findReplacedFile (file, linkFailure);
    if (replaced != juce::File () && replaced != file)
        removeStaleTemporaryFilesBeside (replaced);

    auto parsed = parseStateFile (file, maximumBytes);
    LibraryStateContents contents;
    bool fileRead = false;
    switch (parsed.outcome)
    {
        case ParsedStateFile::Outcome::parsed:
        {
            contents.readTree = juce::ValueTree::fromXml (*parsed.xml);
            auto loaded = readContents (contents.readTree);
            contents.editorTheme = loaded.editorTheme.value_or (0);
            if (loaded.importedLibraries.has_value())
                contents.importedLibraries = std::move (*loaded.importedLibraries);
            if (loaded.favoriteInstruments.has_value())
                contents.favoriteInstruments = std::move (*loaded.favoriteInstruments);
            contents.storageFolders = std::move (loaded.storageFolders);
            fileRead = true;
            break;
        }
        case ParsedStateFile::Outcome::missing:
            break;
        case ParsedStateFile::Outcome::damaged:
            // The user's library may still be in it: keep it.
            if (replaced == juce::File () || !moveAside (replaced, parsed.reason))
                return fail ("cannot move the unreadable " + file.getFullPathName() + " aside");
            break;
        case ParsedStateFile::Outcome::notRegular:
        case ParsedStateFile::Outcome::failed:
            return fail (parsed.reason);
    }

    if (!change (contents, fileRead))
    {
        failure.clear ();
        return false;
    }

    const auto xml = createLibraryStateTree (contents).createXml();
    if (xml == nullptr)
        return fail ("its contents could not be put into XML");

    const auto bytes = withWindowsLineEnds (xml->toString ());
    if (bytes.size () > maximumBytes)
        return fail ("it would take " + juce::String (static_cast<juce::int64> (bytes.size ())) + " bytes, more than the " +
                     juce::String (static_cast<juce::int64> (maximumBytes)) + " bytes a library state file may hold");

    if (replaced == juce::File ())
        return fail (linkFailure);
    if (!replaceFileContents (replaced, bytes, failure))
        return fail (failure);

    if (written)
        written (contents);
    return true;
}

std::optional<LoadedLibraryState> LibraryStateFile::load() const
{
    const ScopedLogTimer timer ("loadGlobalLibraryState");
    const std::lock_guard<std::mutex> guard (stateFileLock());

    if (file.getFullPathName().isEmpty() || ! file.getParentDirectory().isDirectory())
        return std::nullopt;

    // Replacing is atomic, so reading needs neither the other processes' lock
    // nor its file. A file found missing or damaged is read again under the
    // lock: another process may be between moving a damaged file aside and
    // writing its successor, and only what is still damaged under the lock
    // is moved aside. Without a lock file no process has saved here, so a
    // missing file has nothing to wait for.
    auto parsed = parseStateFile (file, maximumBytes);
    const bool missing = parsed.outcome == ParsedStateFile::Outcome::missing;
    if (missing || parsed.outcome == ParsedStateFile::Outcome::damaged)
    {
        const OtherProcessLock otherProcesses (file, ! missing);
        if (otherProcesses.isHeld())
        {
            parsed = parseStateFile (file, maximumBytes);
            // Moved now, a linked file would leave its link leading nowhere:
            // it stays until a save keeps it aside and takes its place.
            if (parsed.outcome == ParsedStateFile::Outcome::damaged && !file.isSymbolicLink ())
                moveAside (file, parsed.reason);
            else if (parsed.outcome == ParsedStateFile::Outcome::damaged)
                writeDebugLog ("Library state file could not be used (" + parsed.reason + "); it is a link, kept until a save");
        }
    }

    if (parsed.outcome != ParsedStateFile::Outcome::parsed)
    {
        if (parsed.outcome == ParsedStateFile::Outcome::notRegular || parsed.outcome == ParsedStateFile::Outcome::failed)
            writeDebugLog ("Library state file not read: " + parsed.reason);
        return std::nullopt;
    }

    return readContents (juce::ValueTree::fromXml (*parsed.xml));
}
} // namespace library
