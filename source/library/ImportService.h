#pragma once

#include "library/LibraryRecords.h"

#include <functional>
#include <vector>

// The file-system side of importing an instrument: the storage folder, the
// folder of each import, copying an instrument's files into it, and deleting
// stored copies again. Runs on the calling thread and takes no lock.
namespace library
{
// Status texts of an import and of the storage-folder settings.
namespace ImportTexts
{
constexpr const char* notImportable = "Only .sf2 and .sfz files can be imported.";
constexpr const char* cannotCreateLibraryFolder = "Could not create the local instrument library folder.";
constexpr const char* cannotCreateImportFolder = "Could not create a local folder for the imported instrument.";
constexpr const char* cannotCreateFolderStructure = "Could not create the imported instrument folder structure.";
constexpr const char* cannotCopyFiles = "Could not copy the imported instrument files into the local library.";
constexpr const char* diskFull =
    "Could not copy the imported instrument files into the local library: there is not enough space on the disk.";
constexpr const char* cannotStage = "The imported instrument could not be staged into the local library.";
constexpr const char* notSelfContained = "The imported instrument names files that could not be copied into the local library.";
constexpr const char* cannotCreateStorageFolder = "Could not create the selected storage folder.";
constexpr const char* storageFolderUpdated = "Saved-bank storage folder updated for future imports.";
constexpr const char* storageFolderReset = "Saved-bank storage folder reset to the default location.";

juce::String importedAndLoaded (const juce::String& displayName);
juce::String importedWithoutLoading (const juce::String& displayName);
// An SFZ's #include named a file that is not SFZ text (by its full path).
juce::String includeNotSfzText (const juce::String& includedPath);
// An SFZ region named as its sample a file that does not open as audio (by its full path).
juce::String sampleNotAudio (const juce::String& samplePath);
} // namespace ImportTexts

// Longest file or folder name the file system takes, in bytes of UTF-8.
constexpr int maximumNameBytes = 255;

// True for a path that names a file on this platform by itself: it starts at
// the root and has no "." or ".." parts. Anything else (a Windows path from a
// project saved elsewhere, a relative path) is treated as missing rather than
// resolved against the working folder.
bool isAbsoluteLocalPath (const juce::String& path);

// The file at a stored or restored path; the empty file when the path is not absolute here.
juce::File fileFromStoredPath (const juce::String& path);

// "ImportedSoundFonts" in the folder "Velmaro" under the per-user application-data folder.
juce::File getDefaultLibraryStorageFolder();

// The custom storage folder when one is set (not blank and absolute), else the default.
juce::File getLibraryStorageFolder (const juce::String& customStoragePath);

// A new random identifier: 32 lower-case hexadecimal digits.
juce::String makeLibraryIdentifier();

// The file's name without extension, reduced to characters every file system
// accepts; "ImportedInstrument" when nothing is left.
juce::String makeCleanedInstrumentName (const juce::File& chosenFile);

// The name cut to at most maxBytes of UTF-8, never inside a character.
juce::String limitNameBytes (const juce::String& name, int maxBytes = maximumNameBytes);

// A new "<32 hex digits>_<cleaned name>" child of the storage folder, not created.
juce::File createImportFolder (const juce::File& storageFolder, const juce::File& chosenFile);

// True for a folder name of the form this system gives import folders.
bool isImportFolderName (const juce::String& name);

// The deepest folder that holds every file; the empty file for an empty list.
juce::File findCommonParentFolder (const juce::Array<juce::File>& files);

// Forward slashes and no leading "./".
juce::String normaliseRelativePath (juce::String path);

// The instrument files the library takes, as extensions in any letter case.
constexpr const char* instrumentExtensions = ".sf2;.sfz";

// A regular file (not a folder, FIFO or device) with the extension .sf2 or .sfz in any case.
bool isImportableInstrumentFile (const juce::File& file);

// An importable file whose name is .sf2 or .sfz at the end of its links too:
// what a restored project's record may add to the library, so that a link
// named like a bank does not bring in another of the user's files.
bool isRestorableInstrumentFile (const juce::File& file);

// Lists every file an instrument needs, the instrument file included; fills the
// error text on failure.
using CollectRequiredFiles = std::function<bool (const juce::File&, juce::Array<juce::File>&, juce::String&)>;

// Where an instrument's files were copied to, or why not.
struct StagedImport
{
    bool staged = false;
    juce::String status;     // the failure's status text; empty when staged
    juce::File importFolder; // the new folder; removed again on failure
    juce::File stagedFile;   // the copy of the chosen file
};

// Copies every listed file into a new import folder of the storage folder,
// keeping their layout relative to their common folder. In the copies of an
// SFZ instrument's own text files, absolute paths of the copied files are
// changed to the copies', so the import does not depend on its source. On failure the import
// folder is deleted again with what was already copied into it.
// An SFZ whose includes are not all SFZ text (.sfz or .sfzh files of headers,
// opcodes, #include and #define lines and comments), or whose samples do not
// all open as audio with the SFZ player's own formats, is refused, naming the
// file. An include, or a sample named .mp3, reached through a link is judged
// by the name of the file at the end of its links too. No copy, and no folder
// made for the copies, is readable by more users than its source.
StagedImport stageInstrumentFiles (const juce::File& chosenFile, const juce::Array<juce::File>& requiredFiles,
                                   const juce::File& storageFolder);

// The file-system part of an import: checks the chosen file, creates the
// storage folder when missing, lists the instrument's files and stages them.
StagedImport prepareImport (const juce::File& chosenFile, const juce::File& storageFolder,
                            const CollectRequiredFiles& collectRequiredFiles);

// The library record of a staged import, with a new identifier and no presets yet.
ImportedLibrary makeImportedLibraryRecord (const juce::File& chosenFile, const juce::File& stagedFile);

// Deletes the import folder that holds the target (or is the target), with
// everything in it: only a folder directly inside the storage folder whose name
// has the import form. Nothing else is ever deleted, whatever the target names.
// True when nothing existed to delete or the deletion succeeded.
bool deleteFromLibraryStorage (const juce::File& target, const juce::File& storageFolder);

// Why a removed record's stored files were not deleted, and where they are.
// Empty when they were deleted, when they were kept for a remaining record,
// when the record's path names no place here, or when no import of this
// system's was there to delete.
struct LeftInStorage
{
    enum class Reason
    {
        notDeleted,       // the deletion failed part-way: files lists what stayed
        storageNotChosen, // the import folder lies in a storage folder not recorded as chosen on this machine
        notFound,         // nothing is at the stored path (a drive not attached, files deleted by hand)
    };

    Reason reason = Reason::notDeleted;
    juce::File place;        // the import folder; the stored file when it was not found
    juce::StringArray files; // by path relative to the import folder, sorted

    bool isEmpty () const { return place.getFullPathName ().isEmpty (); }
};

// The same for a removed record, in any of the storage folders the user chose
// on this machine: the import folder stays when a remaining record's stored
// file lies in it (a project or a hand-edited file may point a second record
// at the same import), as the file system finds it, whatever the spelling of
// the paths (a link and its target, another letter case on a drive that
// ignores it). `left` says why the record's stored files stayed: the deletion
// failed part-way, they are in an import folder of a storage folder the
// library does not record as chosen, or they were not found.
bool deleteStoredInstrument (const juce::String& storedFilePath, const std::vector<juce::File>& storageFolders,
                             const std::vector<ImportedLibrary>& remainingLibraries, LeftInStorage* left = nullptr);

// Adds each folder that the list does not hold yet, at its end.
void addStorageFolders (std::vector<juce::String>& folders, const std::vector<juce::String>& added);

// Where removing a library may delete: the default storage folder and the
// folders the user chose on this machine.
std::vector<juce::File> getDeletableStorageFolders (const std::vector<juce::String>& chosenFolders);

// Outcome of choosing a custom storage folder.
struct StorageFolderChoice
{
    bool accepted = false;
    juce::String customStoragePath; // the folder's full path when accepted
    juce::String status;            // empty when the folder was the empty file
};

// Creates the chosen folder when nothing exists at its path.
StorageFolderChoice chooseCustomStorageFolder (const juce::File& folder);

// Keeps, for the life of the process, a folder the user chose as storage
// folder in any instance: the choice counts even when the library state file
// that records it could not be written, or was lost.
void rememberChosenStorageFolder (const juce::String& path);

// True when a storage path that a project names may receive the user's
// imports: blank (the default storage folder), the default folder itself, a
// folder chosen in this process, or one of chosenFolders (those the library
// state file records as chosen on this machine). A project's own path (a RAM
// folder, another machine's home) is none of these.
bool isChosenStorageFolder (const juce::String& path, const std::vector<juce::String>& chosenFolders);
} // namespace library
