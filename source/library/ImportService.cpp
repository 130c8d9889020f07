#include "library/ImportService.h"

#include "engine/samples/SampleFormats.h"
#include "engine/sfz/SfzParser.h"
#include "library/RegularFile.h"
#include "support/DebugLog.h"
#include "support/Platform.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace library
{
namespace ImportTexts
{
juce::String importedAndLoaded (const juce::String& displayName)
{
    return "Imported and loaded " + displayName + ".";
}

juce::String importedWithoutLoading (const juce::String& displayName)
{
    return "Imported " + displayName + " into the local library.";
}

juce::String includeNotSfzText (const juce::String& includedPath)
{
    return "The imported instrument includes a file that is not SFZ text (.sfz or .sfzh): " + includedPath;
}

juce::String sampleNotAudio (const juce::String& samplePath)
{
    return "The imported instrument names a sample that is not audio (WAV, AIFF, FLAC, Ogg Vorbis or MP3): " + samplePath;
}
} // namespace ImportTexts

namespace
{
constexpr int identifierLength = 32;

bool createFolderIfMissing (const juce::File& folder)
{
    if (folder.getFullPathName().isNotEmpty() && folder.exists())
        return true;
    return folder.createDirectory().wasOk();
}

StagedImport failedImport (const juce::String& status)
{
    StagedImport result;
    result.status = status;
    return result;
}

// The folder directly inside the storage folder that holds the target, or is
// the target; the empty file when there is none.
juce::File findEnclosingStorageChild (const juce::File& target, const juce::File& storageFolder)
{
    for (auto candidate = target;;)
    {
        const auto parent = candidate.getParentDirectory();
        if (parent == candidate)
            return {};
        if (parent == storageFolder)
            return candidate;
        candidate = parent;
    }
}

// An include is far smaller than this; anything larger is left as it is.
constexpr juce::int64 maximumRewrittenBytes = 16 * 1024 * 1024;

// The copies of an SFZ instrument keep their layout, so its relative paths
// name the copies; an absolute path still names the original, which may move
// away. Every absolute path of a copied file, as the copied text files spell
// it, is replaced by the absolute path of its copy. Longer paths go first, so
// a path that another one begins with does not break it.
bool rewriteAbsolutePathsToCopies (std::vector<std::pair<juce::File, juce::File>> copies)
{
    std::sort (copies.begin(), copies.end(), [] (const auto& a, const auto& b)
               { return a.first.getFullPathName().length() > b.first.getFullPathName().length(); });

    std::vector<std::pair<std::string, std::string>> paths;
    for (const auto& [original, copy] : copies)
        paths.emplace_back (original.getFullPathName().toStdString(), copy.getFullPathName().toStdString());

    for (const auto& [original, copy] : copies)
    {
        juce::ignoreUnused (original);
        // Only the instrument and its includes are text that may name other
        // files; samples are never rewritten.
        if (isSupportedSampleFile (copy) || copy.getSize() > maximumRewrittenBytes)
            continue;

        juce::MemoryBlock block;
        if (! copy.loadFileAsData (block))
            return false;
        // Bytes, not text: an SFZ file need not be UTF-8.
        const std::string before (static_cast<const char*> (block.getData()), block.getSize());

        // One pass, so a replacement is never searched again.
        std::string text;
        text.reserve (before.size());
        for (size_t at = 0; at < before.size();)
        {
            // Every absolute path here starts at the root.
            const auto match = before[at] != '/' ? paths.end()
                                                 : std::find_if (paths.begin(), paths.end(), [&before, at] (const auto& path)
                                                                 { return before.compare (at, path.first.size(), path.first) == 0; });
            if (match == paths.end())
            {
                text += before[at++];
                continue;
            }
            text += match->second;
            at += match->first.size();
        }

        if (text != before && !platform::writeWholeFile (copy, text.data (), text.size ()).ok ())
            return false;
    }
    return true;
}

// The parser reads no more text than this for one instrument.
constexpr size_t maximumIncludeBytes = 64 * 1024 * 1024;

// A zero character ends the parser's text: such a file is no text. UTF-16
// with a byte-order mark is checked by code unit, as the parser reads it.
bool holdsZeroCharacter (const std::string& bytes)
{
    const auto byte = [&bytes] (size_t at) { return static_cast<unsigned char> (bytes[at]); };
    const bool utf16 = bytes.size() >= 2 && ((byte (0) == 0xFF && byte (1) == 0xFE) || (byte (0) == 0xFE && byte (1) == 0xFF));
    if (! utf16)
        return bytes.find ('\0') != std::string::npos;
    for (size_t at = 2; at + 1 < bytes.size(); at += 2)
        if (byte (at) == 0 && byte (at + 1) == 0)
            return true;
    return false;
}

bool isIdentifierCharacter (juce::juce_wchar character)
{
    return juce::CharacterFunctions::isLetterOrDigit (character) || character == '_' || character == '$';
}

// What an SFZ line may begin with: a header ("<region>"), an opcode
// ("lokey=" or "amp_velcurve_$VEL="), "#include" or "#define".
bool startsAsSfz (const juce::String& text)
{
    if (text.startsWithChar ('<'))
    {
        const auto name = text.substring (1).upToFirstOccurrenceOf (">", false, false).trim();
        return text.contains (">") && name.isNotEmpty() && name.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_");
    }
    if (text.startsWithIgnoreCase ("#include"))
    {
        const auto next = text[8];
        return next == '"' || next == '\'' || juce::CharacterFunctions::isWhitespace (next);
    }
    if (text.startsWithIgnoreCase ("#define"))
        return juce::CharacterFunctions::isWhitespace (text[7]) && text.substring (7).trim().isNotEmpty();

    auto pointer = text.getCharPointer();
    int length = 0;
    while (isIdentifierCharacter (pointer.getAndAdvance()))
        ++length;
    return length > 0 && text[length] == '=';
}

// True when every line of the text, its comments aside, begins as SFZ does.
// Line comments ("//") and block comments ("/* */", which may span lines)
// are skipped; quotes keep a "//" or "/*" inside a value.
bool readsAsSfz (const juce::String& text)
{
    bool insideBlockComment = false;
    for (const auto& line : juce::StringArray::fromLines (text))
    {
        const auto characters = line.toUTF32();
        const int length = line.length();
        bool begun = false;
        bool insideQuotes = false;
        for (int at = 0; at < length; ++at)
        {
            const bool slashFollows = at + 1 < length && characters[at + 1] == '/';
            const bool starFollows = at + 1 < length && characters[at + 1] == '*';
            if (insideBlockComment)
            {
                if (characters[at] == '*' && slashFollows)
                {
                    insideBlockComment = false;
                    ++at;
                }
                continue;
            }
            if (! insideQuotes && characters[at] == '/' && slashFollows)
                break;
            if (! insideQuotes && characters[at] == '/' && starFollows)
            {
                insideBlockComment = true;
                ++at;
                continue;
            }
            if (! begun && ! juce::CharacterFunctions::isWhitespace (characters[at]))
            {
                if (! startsAsSfz (line.substring (at)))
                    return false;
                begun = true;
            }
            if (characters[at] == '"')
                insideQuotes = ! insideQuotes;
        }
    }
    return true;
}

// An include is copied only when it is SFZ text: named .sfz or .sfzh, also
// at the end of its links, text without a zero character (as the parser reads
// it), every line of it a header, an opcode, an #include, a #define or a
// comment. Private keys, configuration files and binary files fail at their
// name or their first line; settings whose lines read as opcodes or comments
// (".env", ".npmrc") fail at their real name when a link gives them an SFZ one.
bool isSfzText (const juce::File& file)
{
    const auto* sfzNames = ".sfz;.sfzh";
    if (!file.hasFileExtension (sfzNames) || !platform::resolveRealPath (file).hasFileExtension (sfzNames))
        return false;

    const auto content = readRegularFile (file, maximumIncludeBytes);
    if (content.outcome != RegularFileContent::Outcome::read || holdsZeroCharacter (content.bytes))
        return false;

    return readsAsSfz (juce::String::createStringFromData (content.bytes.data(), static_cast<int> (content.bytes.size())));
}

// MP3 readers find a frame header in almost any binary file (a keyring, a
// password database): a sample named .mp3 is a link to another file of the
// user's when the file at the end of its links is not named .mp3. The other
// formats open only what really holds their header.
bool isMp3NameOfAnotherFile (const juce::File& sample)
{
    return sample.hasFileExtension (".mp3") && !platform::resolveRealPath (sample).hasFileExtension (".mp3");
}

// A file of an SFZ instrument that the import does not copy, and why.
struct RefusedFile
{
    juce::File file; // the empty file when every file may be copied
    bool isSample = false;
};

// The first file that the SFZ includes (directly or through its includes)
// and that is not SFZ text, else the first sample that does not open as
// audio. Only a file that parses has includes and samples to check: one that
// does not fails at its preset scan. The samples are the files that regions
// name; their headers alone are read, so thousands of them are checked fast.
RefusedFile findFileThatIsNotToBeCopied (const juce::File& sfzFile)
{
    SfzParseResult parsed;
    juce::String error;
    if (! parseSfzFile (sfzFile, parsed, error))
        return {};

    std::unordered_set<juce::String> samples;
    for (const auto& region : parsed.regions)
        samples.insert (region.samplePath);

    for (const auto& path : parsed.requiredFiles)
        if (path != sfzFile.getFullPathName() && samples.count (path) == 0 && ! isSfzText (juce::File (path)))
            return {juce::File (path), false};
    // A link or a file of another kind named like a sample would bring any
    // file of the user's into storage; the player could not play it anyway.
    for (const auto& path : parsed.requiredFiles)
        if (samples.count (path) != 0 && (!opensAsSample (juce::File (path)) || isMp3NameOfAnotherFile (juce::File (path))))
            return {juce::File (path), true};
    return {};
}

juce::String describeRefusal (const RefusedFile& refused, const juce::File& named)
{
    return refused.isSample ? ImportTexts::sampleNotAudio (named.getFullPathName ())
                            : ImportTexts::includeNotSfzText (named.getFullPathName ());
}

// Creates the folder and its missing parents, each open to the owner alone
// (until the import is complete), and lists those it created.
bool createPrivateFolder (const juce::File& folder, std::vector<juce::File>& created)
{
    if (folder.getFullPathName().isEmpty())
        return false;
    if (folder.exists())
        return true;

    const auto parent = folder.getParentDirectory();
    if (parent != folder && ! createPrivateFolder (parent, created))
        return false;
    if (::mkdir (folder.getFullPathName().toRawUTF8(), S_IRWXU) == 0)
    {
        created.push_back (folder);
        return true;
    }
    return errno == EEXIST;
}

// A copy is readable by no more users than its source: the owner (the user
// who has just read the source) keeps reading and writing it; the group keeps
// the source's group permissions only when it is the source's group, and
// otherwise gets only what others had. No bit is added to the copy's own.
bool limitPermissionsToSource (const juce::File& source, const juce::File& copy)
{
    struct stat sourceStatus {};
    struct stat copyStatus {};
    if (::stat (source.getFullPathName().toRawUTF8(), &sourceStatus) != 0
        || ::stat (copy.getFullPathName().toRawUTF8(), &copyStatus) != 0)
        return false;

    const auto others = sourceStatus.st_mode & (S_IROTH | S_IWOTH);
    const auto group = copyStatus.st_gid == sourceStatus.st_gid ? sourceStatus.st_mode & (S_IRGRP | S_IWGRP) : others << 3;
    const auto mode = copyStatus.st_mode & (S_IRUSR | S_IWUSR | group | others);
    if (mode == (copyStatus.st_mode & 07777))
        return true;
    return ::chmod (copy.getFullPathName().toRawUTF8(), mode) == 0;
}

// The folders of an import show the names in them to the group or to others
// only when every copy is readable by them.
bool openFoldersAsFarAsTheCopies (const std::vector<juce::File>& folders, const std::vector<std::pair<juce::File, juce::File>>& copies)
{
    mode_t readable = S_IRGRP | S_IROTH;
    for (const auto& copy : copies)
    {
        struct stat status {};
        if (::stat (copy.second.getFullPathName().toRawUTF8(), &status) != 0)
            return false;
        readable &= status.st_mode;
    }

    const mode_t mode = S_IRWXU | ((readable & S_IRGRP) != 0 ? S_IRGRP | S_IXGRP : 0)
                        | ((readable & S_IROTH) != 0 ? S_IROTH | S_IXOTH : 0);
    for (const auto& folder : folders)
        if (::chmod (folder.getFullPathName().toRawUTF8(), mode) != 0)
            return false;
    return true;
}

int utf8Length (juce::juce_wchar character) noexcept
{
    return character < 0x80 ? 1 : character < 0x800 ? 2 : character < 0x10000 ? 3 : 4;
}
} // namespace

bool isAbsoluteLocalPath (const juce::String& path)
{
    if (! path.startsWithChar ('/'))
        return false;

    for (const auto& part : juce::StringArray::fromTokens (path, "/", {}))
        if (part == "." || part == "..")
            return false;
    return true;
}

juce::File fileFromStoredPath (const juce::String& path)
{
    return isAbsoluteLocalPath (path) ? juce::File (path) : juce::File();
}

juce::File getDefaultLibraryStorageFolder()
{
    return platform::getUserApplicationDataDirectory().getChildFile ("Velmaro").getChildFile ("ImportedSoundFonts");
}

juce::File getLibraryStorageFolder (const juce::String& customStoragePath)
{
    if (customStoragePath.trim().isEmpty() || ! isAbsoluteLocalPath (customStoragePath))
        return getDefaultLibraryStorageFolder();
    return juce::File (customStoragePath);
}

juce::String makeLibraryIdentifier()
{
    return juce::Uuid().toString();
}

juce::String makeCleanedInstrumentName (const juce::File& chosenFile)
{
    const auto cleaned = chosenFile.getFileNameWithoutExtension()
                             .replaceCharacters ("\\/?:*\"<>|", "---------")
                             .retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_ .");
    return cleaned.isEmpty() ? juce::String ("ImportedInstrument") : cleaned;
}

juce::String limitNameBytes (const juce::String& name, int maxBytes)
{
    if (static_cast<int> (name.getNumBytesAsUTF8()) <= maxBytes)
        return name;

    int bytes = 0;
    int characters = 0;
    for (auto pointer = name.getCharPointer(); ! pointer.isEmpty(); ++pointer, ++characters)
    {
        bytes += utf8Length (*pointer);
        if (bytes > maxBytes)
            break;
    }
    return name.substring (0, characters);
}

juce::File createImportFolder (const juce::File& storageFolder, const juce::File& chosenFile)
{
    return storageFolder.getChildFile (limitNameBytes (makeLibraryIdentifier() + "_" + makeCleanedInstrumentName (chosenFile)));
}

bool isImportFolderName (const juce::String& name)
{
    return name.length() > identifierLength + 1 && name[identifierLength] == '_'
           && name.substring (0, identifierLength).containsOnly ("0123456789abcdef");
}

juce::File findCommonParentFolder (const juce::Array<juce::File>& files)
{
    if (files.isEmpty())
        return {};

    auto common = files.getFirst().getParentDirectory();
    for (const auto& file : files)
    {
        const auto folder = file.getParentDirectory();
        while (! (folder == common || folder.isAChildOf (common)))
        {
            const auto parent = common.getParentDirectory();
            if (parent == common)
                return common;
            common = parent;
        }
    }
    return common;
}

juce::String normaliseRelativePath (juce::String path)
{
    path = path.replaceCharacter ('\\', '/');
    while (path.startsWith ("./"))
        path = path.substring (2);
    return path;
}

bool isImportableInstrumentFile (const juce::File& file)
{
    // A FIFO or device with such a name would block the first read forever.
    return file.getFullPathName().isNotEmpty() && isRegularFile (file) && file.hasFileExtension (instrumentExtensions);
}

bool isRestorableInstrumentFile (const juce::File& file)
{
    return isImportableInstrumentFile (file) && platform::resolveRealPath (file).hasFileExtension (instrumentExtensions);
}

StagedImport stageInstrumentFiles (const juce::File& chosenFile, const juce::Array<juce::File>& requiredFiles,
                                   const juce::File& storageFolder)
{
    // A child of the empty file would land at the root of the file system.
    if (storageFolder.getFullPathName().isEmpty())
        return failedImport (ImportTexts::cannotCreateImportFolder);

    // An SFZ may include or name as a sample any file by its path: nothing but
    // SFZ text is ever copied as an include, and nothing but audio as a
    // sample. Checked here so that nothing else reaches the disk, and again
    // on the copies, which are what the library keeps.
    const bool isSfz = chosenFile.hasFileExtension (".sfz");
    if (const auto refused = isSfz ? findFileThatIsNotToBeCopied (chosenFile) : RefusedFile (); refused.file != juce::File ())
        return failedImport (describeRefusal (refused, refused.file));

    // Until every copy holds its final permissions, only the owner may enter the import folder.
    StagedImport result;
    result.importFolder = createImportFolder (storageFolder, chosenFile);
    std::vector<juce::File> createdFolders;
    if (! createFolderIfMissing (storageFolder) || ! createPrivateFolder (result.importFolder, createdFolders))
        return failedImport (ImportTexts::cannotCreateImportFolder);

    const auto fail = [&result, &storageFolder] (const char* status)
    {
        deleteFromLibraryStorage (result.importFolder, storageFolder);
        result.status = status;
        result.stagedFile = juce::File();
        return result;
    };

    const auto commonFolder = findCommonParentFolder (requiredFiles);
    std::vector<std::pair<juce::File, juce::File>> copies;
    for (const auto& file : requiredFiles)
    {
        // With only the root in common the relative path comes back absolute;
        // it still names a place inside the import folder, never the original.
        auto relativePath = normaliseRelativePath (file.getRelativePathFrom (commonFolder)).trimCharactersAtStart ("/");
        if (relativePath.isEmpty() || relativePath.startsWith ("../"))
            relativePath = file.getFileName();

        auto destination = result.importFolder.getChildFile (relativePath);
        if (! destination.isAChildOf (result.importFolder))
            destination = result.importFolder.getChildFile (file.getFileName());

        if (! createPrivateFolder (destination.getParentDirectory(), createdFolders))
            return fail (ImportTexts::cannotCreateFolderStructure);

        // Copying a FIFO would wait for a writer forever.
        if (!isRegularFile (file))
            return fail (ImportTexts::cannotCopyFiles);
        // The framework's copy counts the bytes it read, not those the disk took.
        const auto copied = platform::copyRegularFile (file, destination);
        if (!copied.ok ())
        {
            writeDebugLog ("Could not copy " + file.getFullPathName () + " to " + destination.getFullPathName () + ": " +
                           copied.error);
            return fail (copied.result == platform::WriteOutcome::Result::noSpace ? ImportTexts::diskFull
                                                                                  : ImportTexts::cannotCopyFiles);
        }
        if (! limitPermissionsToSource (file, destination))
            return fail (ImportTexts::cannotCopyFiles);
        copies.emplace_back (file, destination);

        // Letter case counts, as it does for the file system here.
        if (file.getFullPathName() == chosenFile.getFullPathName())
            result.stagedFile = destination;
    }

    if (result.stagedFile.getFullPathName().isEmpty() || ! result.stagedFile.existsAsFile())
        return fail (ImportTexts::cannotStage);

    if (isSfz && ! rewriteAbsolutePathsToCopies (copies))
        return fail (ImportTexts::cannotCopyFiles);

    if (const auto refused = isSfz ? findFileThatIsNotToBeCopied (result.stagedFile) : RefusedFile ();
        refused.file != juce::File ())
    {
        const auto original =
            std::find_if (copies.begin (), copies.end (), [&refused] (const auto& copy) { return copy.second == refused.file; });
        const auto status = describeRefusal (refused, original != copies.end () ? original->first : refused.file);
        deleteFromLibraryStorage (result.importFolder, storageFolder);
        return failedImport (status);
    }

    if (! openFoldersAsFarAsTheCopies (createdFolders, copies))
        return fail (ImportTexts::cannotCopyFiles);

    result.staged = true;
    return result;
}

StagedImport prepareImport (const juce::File& chosenFile, const juce::File& storageFolder,
                            const CollectRequiredFiles& collectRequiredFiles)
{
    if (! isImportableInstrumentFile (chosenFile))
        return failedImport (ImportTexts::notImportable);

    if (! createFolderIfMissing (storageFolder))
        return failedImport (ImportTexts::cannotCreateLibraryFolder);

    juce::Array<juce::File> requiredFiles;
    juce::String error;
    if (! collectRequiredFiles (chosenFile, requiredFiles, error))
        return failedImport (error);

    return stageInstrumentFiles (chosenFile, requiredFiles, storageFolder);
}

ImportedLibrary makeImportedLibraryRecord (const juce::File& chosenFile, const juce::File& stagedFile)
{
    return { makeLibraryIdentifier(), chosenFile.getFileNameWithoutExtension(), stagedFile.getFullPathName(), {} };
}

bool deleteFromLibraryStorage (const juce::File& target, const juce::File& storageFolder)
{
    const auto targetPath = target.getFullPathName();
    if (targetPath.isEmpty() || ! target.exists())
        return true;

    const auto storagePath = storageFolder.getFullPathName();
    if (isAbsoluteLocalPath (targetPath) && isAbsoluteLocalPath (storagePath) && storageFolder.isDirectory())
    {
        const auto importFolder = findEnclosingStorageChild (target, storageFolder);
        if (importFolder.isDirectory() && isImportFolderName (importFolder.getFileName()))
            return importFolder.deleteRecursively();
    }

    writeDebugLog ("Not deleting " + targetPath + ": not inside an import folder of " + storagePath);
    return false;
}

namespace
{
// Tells whether stored files lie in one folder, or are it, as the file system
// finds them: spelled otherwise, reached through a link, or a link themselves
// that leads into it. The text of a path counts as well, for a file that is
// gone. Folders already found not to be it are remembered with whether a link
// lies on their path, so thousands of records that share a storage folder
// cost a few calls each, and a path is resolved only when it holds a link.
class FolderUse
{
public:
    explicit FolderUse (const juce::File& folderToFind) : folder (folderToFind) {}

    bool holds (const juce::String& storedFilePath)
    {
        const auto stored = fileFromStoredPath (storedFilePath);
        if (stored.getFullPathName ().isEmpty ())
            return false;
        if (stored == folder || stored.isAChildOf (folder))
            return true;

        bool throughLink = false;
        if (reaches (stored, throughLink))
            return true;
        return throughLink && reaches (platform::resolveRealPath (stored), throughLink);
    }

private:
    // True when the path or one of the folders above it is the folder.
    bool reaches (juce::File candidate, bool& throughLink)
    {
        std::vector<std::pair<std::string, bool>> visited; // path, and whether it is a link
        bool linkAbove = false;
        for (;; candidate = candidate.getParentDirectory ())
        {
            auto path = candidate.getFullPathName ().toStdString ();
            const auto known = checked.find (path);
            if (known != checked.end ())
            {
                linkAbove = known->second;
                break;
            }
            // A folder that holds the folder is not the folder.
            if (!folder.isAChildOf (candidate) && platform::isSameFileSystemEntry (candidate, folder))
                return true;
            visited.emplace_back (std::move (path), candidate.isSymbolicLink ());
            if (candidate.getParentDirectory () == candidate)
                break;
        }
        for (auto entry = visited.rbegin (); entry != visited.rend (); ++entry)
        {
            linkAbove = linkAbove || entry->second;
            checked.emplace (std::move (entry->first), linkAbove);
        }
        throughLink = linkAbove;
        return false;
    }

    juce::File folder;
    // Paths that neither are the folder nor lie in it, and whether a link lies on them.
    std::unordered_map<std::string, bool> checked;
};

LeftInStorage whatStayedIn (const juce::File& importFolder)
{
    LeftInStorage left{LeftInStorage::Reason::notDeleted, importFolder, {}};
    for (const auto& file : importFolder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
        left.files.add (file.getRelativePathFrom (importFolder));
    left.files.sortNatural ();
    return left;
}

// True, with a log line, when a remaining record's stored file lies in the import folder.
bool isStillUsed (const juce::File& importFolder, const std::vector<ImportedLibrary>& remainingLibraries)
{
    FolderUse use (importFolder);
    for (const auto& remaining : remainingLibraries)
    {
        if (use.holds (remaining.storedFilePath))
        {
            writeDebugLog ("Not deleting " + importFolder.getFullPathName () + ": the library " + remaining.identifier +
                           " still refers to it");
            return true;
        }
    }
    return false;
}

// The nearest folder above the target named as an import folder; the empty
// file when there is none.
juce::File findEnclosingImportFolder (const juce::File& target)
{
    for (auto folder = target; folder.getParentDirectory () != folder; folder = folder.getParentDirectory ())
        if (isImportFolderName (folder.getFileName ()) && folder.isDirectory ())
            return folder;
    return {};
}
} // namespace

bool deleteStoredInstrument (const juce::String& storedFilePath, const std::vector<juce::File>& storageFolders,
                             const std::vector<ImportedLibrary>& remainingLibraries, LeftInStorage* left)
{
    const auto report = [left] (LeftInStorage stayed)
    {
        if (left != nullptr)
            *left = std::move (stayed);
    };

    // A path from another platform names no place here: nothing was stored here for it.
    const auto target = fileFromStoredPath (storedFilePath);
    if (target.getFullPathName ().isEmpty ())
        return true;
    if (!target.exists ())
    {
        // Its drive may be away: whatever is stored there stays.
        writeDebugLog ("Not deleting anything for " + target.getFullPathName () + ": it was not found");
        report ({LeftInStorage::Reason::notFound, target, {}});
        return true;
    }

    for (const auto& storageFolder : storageFolders)
    {
        if (!isAbsoluteLocalPath (storageFolder.getFullPathName ()) || !storageFolder.isDirectory ())
            continue;
        const auto importFolder = findEnclosingStorageChild (target, storageFolder);
        if (!importFolder.isDirectory () || !isImportFolderName (importFolder.getFileName ()))
            continue;

        if (isStillUsed (importFolder, remainingLibraries))
            return false;
        if (deleteFromLibraryStorage (importFolder, storageFolder) || !importFolder.exists ())
            return true;

        const auto stayed = whatStayedIn (importFolder);
        writeDebugLog ("Could not delete all of " + importFolder.getFullPathName () +
                       "; still there: " + stayed.files.joinIntoString (", "));
        report (stayed);
        return false;
    }

    writeDebugLog ("Not deleting " + target.getFullPathName () + ": not inside an import folder of a storage folder chosen here");
    // An import folder in a storage folder the library does not record as
    // chosen: a project may have named it, or the record of the user's own
    // choice was lost with a damaged library file. Neither can be told from
    // the other, so it is not deleted, and the user learns that it stayed.
    if (const auto importFolder = findEnclosingImportFolder (target);
        importFolder != juce::File () && !isStillUsed (importFolder, remainingLibraries))
        report ({LeftInStorage::Reason::storageNotChosen, importFolder, {}});
    return false;
}

void addStorageFolders (std::vector<juce::String>& folders, const std::vector<juce::String>& added)
{
    for (const auto& folder : added)
        if (folder.isNotEmpty () && std::find (folders.begin (), folders.end (), folder) == folders.end ())
            folders.push_back (folder);
}

std::vector<juce::File> getDeletableStorageFolders (const std::vector<juce::String>& chosenFolders)
{
    std::vector<juce::File> folders{getDefaultLibraryStorageFolder ()};
    for (const auto& path : chosenFolders)
        if (isAbsoluteLocalPath (path))
            folders.push_back (juce::File (path));
    return folders;
}

StorageFolderChoice chooseCustomStorageFolder (const juce::File& folder)
{
    StorageFolderChoice choice;
    if (folder == juce::File())
        return choice;

    if (! folder.exists() && ! folder.createDirectory().wasOk())
    {
        choice.status = ImportTexts::cannotCreateStorageFolder;
        return choice;
    }

    choice.accepted = true;
    choice.customStoragePath = folder.getFullPathName();
    choice.status = ImportTexts::storageFolderUpdated;
    return choice;
}

namespace
{
// Process-wide and never destroyed, like the other per-process state.
std::mutex& chosenInThisProcessLock ()
{
    static auto* lock = new std::mutex ();
    return *lock;
}

std::vector<juce::String>& chosenInThisProcess ()
{
    static auto* folders = new std::vector<juce::String> ();
    return *folders;
}
} // namespace

void rememberChosenStorageFolder (const juce::String& path)
{
    const std::lock_guard<std::mutex> guard (chosenInThisProcessLock ());
    addStorageFolders (chosenInThisProcess (), {path});
}

bool isChosenStorageFolder (const juce::String& path, const std::vector<juce::String>& chosenFolders)
{
    if (path.trim ().isEmpty ())
        return true;
    if (!isAbsoluteLocalPath (path))
        return false;

    const juce::File folder (path);
    if (folder == getDefaultLibraryStorageFolder ())
        return true;

    const auto namesFolder = [&folder] (const juce::String& chosen)
    { return isAbsoluteLocalPath (chosen) && juce::File (chosen) == folder; };
    if (std::any_of (chosenFolders.begin (), chosenFolders.end (), namesFolder))
        return true;

    const std::lock_guard<std::mutex> guard (chosenInThisProcessLock ());
    return std::any_of (chosenInThisProcess ().begin (), chosenInThisProcess ().end (), namesFolder);
}
} // namespace library
