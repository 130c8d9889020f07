#include "library/ImportService.h"

#include "engine/sfz/SfzParser.h"
#include "library/RegularFile.h"
#include "support/DebugLog.h"
#include "support/Platform.h"

#include <algorithm>
#include <string>
#include <unordered_map>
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
    return file.getFullPathName().isNotEmpty() && isRegularFile (file) && file.hasFileExtension (".sf2;.sfz");
}

StagedImport stageInstrumentFiles (const juce::File& chosenFile, const juce::Array<juce::File>& requiredFiles,
                                   const juce::File& storageFolder)
{
    // A child of the empty file would land at the root of the file system.
    if (storageFolder.getFullPathName().isEmpty())
        return failedImport (ImportTexts::cannotCreateImportFolder);

    StagedImport result;
    result.importFolder = createImportFolder (storageFolder, chosenFile);
    if (! createFolderIfMissing (result.importFolder))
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

        if (! createFolderIfMissing (destination.getParentDirectory()))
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
        copies.emplace_back (file, destination);

        // Letter case counts, as it does for the file system here.
        if (file.getFullPathName() == chosenFile.getFullPathName())
            result.stagedFile = destination;
    }

    if (result.stagedFile.getFullPathName().isEmpty() || ! result.stagedFile.existsAsFile())
        return fail (ImportTexts::cannotStage);

    if (chosenFile.hasFileExtension (".sfz") && ! rewriteAbsolutePathsToCopies (std::move (copies)))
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
    LeftInStorage left{importFolder, {}};
    for (const auto& file : importFolder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
        left.files.add (file.getRelativePathFrom (importFolder));
    left.files.sortNatural ();
    return left;
}
} // namespace

bool deleteStoredInstrument (const juce::String& storedFilePath, const std::vector<juce::File>& storageFolders,
                             const std::vector<ImportedLibrary>& remainingLibraries, LeftInStorage* left)
{
    const auto target = fileFromStoredPath (storedFilePath);
    if (target.getFullPathName ().isEmpty () || !target.exists ())
        return true;

    for (const auto& storageFolder : storageFolders)
    {
        if (!isAbsoluteLocalPath (storageFolder.getFullPathName ()) || !storageFolder.isDirectory ())
            continue;
        const auto importFolder = findEnclosingStorageChild (target, storageFolder);
        if (!importFolder.isDirectory () || !isImportFolderName (importFolder.getFileName ()))
            continue;

        FolderUse use (importFolder);
        for (const auto& remaining : remainingLibraries)
        {
            if (use.holds (remaining.storedFilePath))
            {
                writeDebugLog ("Not deleting " + importFolder.getFullPathName () + ": the library " + remaining.identifier +
                               " still refers to it");
                return false;
            }
        }
        if (deleteFromLibraryStorage (importFolder, storageFolder) || !importFolder.exists ())
            return true;

        const auto stayed = whatStayedIn (importFolder);
        writeDebugLog ("Could not delete all of " + importFolder.getFullPathName () +
                       "; still there: " + stayed.files.joinIntoString (", "));
        if (left != nullptr)
            *left = stayed;
        return false;
    }

    writeDebugLog ("Not deleting " + target.getFullPathName () + ": not inside an import folder of a storage folder chosen here");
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
} // namespace library
