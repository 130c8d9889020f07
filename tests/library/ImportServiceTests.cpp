#include "library/ImportService.h"

#include "engine/SoundFontEngine.h"
#include "fixtures/CaseIgnoringDrive.h"
#include "fixtures/ChunkFiles.h"
#include "fixtures/SfzFixtures.h"
#include "fixtures/TempFolder.h"

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <string>
#include <sys/stat.h>

using namespace library;

namespace
{
const juce::String hexDigits ("0123456789abcdef");

juce::File makeFile (const juce::File& file, const juce::String& content)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText (content);
    return file;
}

// Every file and folder under a folder, by path relative to it, with the
// content of each file ("/" for a folder).
std::map<juce::String, juce::String> listTree (const juce::File& folder)
{
    std::map<juce::String, juce::String> tree;
    for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
        tree[entry.getRelativePathFrom (folder)] = entry.isDirectory() ? juce::String ("/") : entry.loadFileAsString();
    return tree;
}

CollectRequiredFiles listing (juce::Array<juce::File> files)
{
    return [files] (const juce::File&, juce::Array<juce::File>& out, juce::String&)
    {
        out = files;
        return true;
    };
}

bool looksLikeImportFolder (const juce::File& folder, const juce::String& cleanedName)
{
    const auto name = folder.getFileName();
    return isImportFolderName (name) && name.substring (33) == cleanedName;
}

// A real WAV file of four 16-bit mono frames; a chunk that no reader uses
// holds `note`.
std::string wavBytes (const std::string& note = "sample")
{
    return fixtures::wavBytes ({{"fmt ", fixtures::wavFormatBody (1, 1, 44100, 2, 16)},
                                {"note", note},
                                {"data", fixtures::pcm16Bytes ({0, 1000, -1000, 0})}});
}

juce::File makeWav (const juce::File& file, const std::string& note = "sample")
{
    fixtures::writeBytes (file, wavBytes (note));
    return file;
}

std::string bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return std::string (static_cast<const char*> (block.getData ()), block.getSize ());
}
} // namespace

TEST (ImportService, CleanedNamesKeepOnlyPortableCharacters)
{
    const std::pair<const char*, const char*> cases[] = {
        { "Concert Grand (Live).sf2", "Concert Grand Live" },
        { "a:b.sf2", "a-b" },
        { "a*b?c\"d<e>f|g\\h.sfz", "a-b-c-d-e-f-g-h" },
        { "my.piano.v2.sfz", "my.piano.v2" },
        { ".hidden.sf2", ".hidden" },
        { "[Strings], warm & soft.sf2", "Strings warm  soft" },
        { "Ümlaut Örgel.sf2", "mlaut rgel" },
        { "ÄÖÜ日本.sf2", "ImportedInstrument" },
        { "(((.sf2", "ImportedInstrument" },
        { "noextension", "noextension" },
        { "under_score-dash 1.sfz", "under_score-dash 1" },
    };
    for (const auto& [fileName, cleaned] : cases)
        EXPECT_EQ (makeCleanedInstrumentName (juce::File ("/src").getChildFile (juce::CharPointer_UTF8 (fileName))),
                   juce::String (cleaned))
            << fileName;
}

TEST (ImportService, ImportFoldersAreNamedByANewIdentifierAndTheCleanedNameWithinTheNameLimit)
{
    const juce::File storage ("/storage");
    const auto first = createImportFolder (storage, juce::File ("/src/Concert Grand (Live).sf2"));
    const auto second = createImportFolder (storage, juce::File ("/src/Concert Grand (Live).sf2"));

    EXPECT_EQ (first.getParentDirectory(), storage);
    EXPECT_TRUE (looksLikeImportFolder (first, "Concert Grand Live")) << first.getFileName();
    EXPECT_NE (first, second);
    EXPECT_FALSE (first.exists());

    const auto longName = juce::String::repeatedString ("Long", 100) + ".sf2";
    const auto cut = createImportFolder (storage, juce::File ("/src").getChildFile (longName)).getFileName();
    EXPECT_EQ (cut.getNumBytesAsUTF8(), static_cast<size_t> (maximumNameBytes));
    EXPECT_TRUE (isImportFolderName (cut));
    EXPECT_TRUE (cut.substring (33).startsWith ("LongLong"));

    const auto identifier = makeLibraryIdentifier();
    EXPECT_EQ (identifier.length(), 32);
    EXPECT_TRUE (identifier.containsOnly (hexDigits));
}

TEST (ImportService, NamesAreCutOnACharacterBoundary)
{
    struct Case
    {
        const char* name;
        int maxBytes;
        const char* expected;
    };
    const Case cases[] = {
        { "abcdef", 4, "abcd" }, { "abc", 3, "abc" }, { "ééé", 5, "éé" }, { "ééé", 6, "ééé" },
        { "a€", 3, "a" },        { "a€", 4, "a€" },   { "x😀", 4, "x" },  { "x😀", 5, "x😀" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (limitNameBytes (juce::CharPointer_UTF8 (c.name), c.maxBytes), juce::String (juce::CharPointer_UTF8 (c.expected)))
            << c.name << " " << c.maxBytes;
}

TEST (ImportService, ImportFolderNamesStartWith32LowerCaseHexDigitsAndAnUnderscore)
{
    const std::pair<const char*, bool> cases[] = {
        { "0123456789abcdef0123456789abcdef_Piano", true },
        { "0123456789abcdef0123456789abcdef_", false },
        { "0123456789ABCDEF0123456789ABCDEF_Piano", false },
        { "0123456789abcdef0123456789abcde_Piano", false },
        { "0123456789abcdef0123456789abcdefg_Piano", false },
        { "0123456789abcdef0123456789abcdef-Piano", false },
        { "Piano", false },
        { "", false },
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ (isImportFolderName (name), expected) << name;
}

TEST (ImportService, RelativePathsUseForwardSlashesWithoutLeadingDotSlash)
{
    const std::pair<const char*, const char*> cases[] = {
        { "Samples\\a.wav", "Samples/a.wav" }, { "./././a.wav", "a.wav" }, { ".\\b\\c.wav", "b/c.wav" },
        { "../up.wav", "../up.wav" },          { "", "" },                 { ".hidden/x", ".hidden/x" },
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ (normaliseRelativePath (path), juce::String (expected)) << path;
}

TEST (ImportService, CommonFolderIsTheDeepestFolderHoldingEveryFileWithLetterCaseCounting)
{
    struct Case
    {
        std::vector<const char*> files;
        const char* common;
    };
    const Case cases[] = {
        { {}, "" },
        { { "/a/b/x.sfz" }, "/a/b" },
        { { "/a/b/x.sfz", "/a/b/Samples/s.wav", "/a/b/Samples/deep/t.wav" }, "/a/b" },
        { { "/a/b/Patches/x.sfz", "/a/b/Samples/s.wav" }, "/a/b" },
        { { "/a/b/x.sfz", "/a/s.wav" }, "/a" },
        { { "/one/x.sfz", "/two/s.wav" }, "/" },
        { { "/Data/x.sfz", "/data/s.wav" }, "/" },
    };
    for (const auto& c : cases)
    {
        juce::Array<juce::File> files;
        for (const auto* path : c.files)
            files.add (juce::File (path));
        EXPECT_EQ (findCommonParentFolder (files).getFullPathName(), juce::String (c.common)) << c.common;
    }
}

TEST (ImportService, OnlyExistingSf2AndSfzFilesAreImportable)
{
    TempFolder temp;
    const std::pair<juce::File, bool> cases[] = {
        { makeFile (temp.file ("a.sf2"), "x"), true },    { makeFile (temp.file ("b.SFZ"), "x"), true },
        { makeFile (temp.file ("c.Sf2"), "x"), true },    { makeFile (temp.file ("d.txt"), "x"), false },
        { makeFile (temp.file ("e.sf2.bak"), "x"), false }, { temp.file ("missing.sf2"), false },
        { juce::File(), false },
    };
    for (const auto& [file, expected] : cases)
        EXPECT_EQ (isImportableInstrumentFile (file), expected) << file.getFullPathName();

    ASSERT_TRUE (temp.file ("folder.sf2").createDirectory().wasOk());
    EXPECT_FALSE (isImportableInstrumentFile (temp.file ("folder.sf2")));
}

TEST (ImportService, StorageFolderIsTheCustomOneWhenSetAndAbsoluteElseTheDefault)
{
    const auto home = juce::File (juce::SystemStats::getEnvironmentVariable ("HOME", {}));
    const auto defaultFolder = home.getChildFile (".config/Velmaro/ImportedSoundFonts");
    EXPECT_EQ (getDefaultLibraryStorageFolder(), defaultFolder);

    const std::pair<const char*, juce::File> cases[] = {
        { "", defaultFolder },
        { "   ", defaultFolder },
        { "/music/library", juce::File ("/music/library") },
        { "C:\\Users\\someone\\Music", defaultFolder },
        { "relative/folder", defaultFolder },
        { "~/elsewhere", defaultFolder },
        { "/music/../etc", defaultFolder },
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ (getLibraryStorageFolder (path), expected) << path;

    EXPECT_EQ (fileFromStoredPath ("D:\\Banks\\piano.sf2"), juce::File());
    EXPECT_EQ (fileFromStoredPath ("piano.sf2"), juce::File());
    EXPECT_EQ (fileFromStoredPath ("/banks/piano.sf2"), juce::File ("/banks/piano.sf2"));
}

TEST (ImportService, ChoosingAStorageFolderCreatesItOrSaysWhyNot)
{
    TempFolder temp;
    makeFile (temp.file ("plain-file"), "x");

    const auto none = chooseCustomStorageFolder (juce::File());
    EXPECT_FALSE (none.accepted);
    EXPECT_TRUE (none.status.isEmpty());

    const auto created = chooseCustomStorageFolder (temp.file ("new/deeper"));
    EXPECT_TRUE (created.accepted);
    EXPECT_EQ (created.customStoragePath, temp.file ("new/deeper").getFullPathName());
    EXPECT_EQ (created.status, ImportTexts::storageFolderUpdated);
    EXPECT_TRUE (temp.file ("new/deeper").isDirectory());

    const auto onAFile = chooseCustomStorageFolder (temp.file ("plain-file"));
    EXPECT_TRUE (onAFile.accepted);
    EXPECT_TRUE (temp.file ("plain-file").existsAsFile());

    const auto impossible = chooseCustomStorageFolder (temp.file ("plain-file/below"));
    EXPECT_FALSE (impossible.accepted);
    EXPECT_EQ (impossible.status, ImportTexts::cannotCreateStorageFolder);
}

// A project's storage path receives imports only when this user chose that
// folder on this machine: as the library state file records, or in this
// process; blank or the default folder itself means the default.
TEST (ImportService, AProjectsStoragePathIsChosenOnlyWhenTheUserChoseItHere)
{
    TempFolder temp;
    const auto recorded = temp.file ("recorded").getFullPathName ();
    const auto chosenInThisProcess = temp.file ("chosen now").getFullPathName ();
    rememberChosenStorageFolder (chosenInThisProcess);

    const std::pair<juce::String, bool> cases[] = {
        {"", true},
        {"   ", true},
        {getDefaultLibraryStorageFolder ().getFullPathName (), true},
        {recorded, true},
        {chosenInThisProcess, true},
        {temp.file ("never chosen").getFullPathName (), false},
        {"/dev/shm/Imports", false},
        {"/home/someone-else/.config/Velmaro/ImportedSoundFonts", false},
        {recorded + "/below", false},
        {recorded + "/../recorded", false},
        {"C:\\Users\\someone\\Library", false},
        {"recorded", false},
    };
    for (const auto& [path, chosen] : cases)
        EXPECT_EQ (isChosenStorageFolder (path, {recorded}), chosen) << path;
}

TEST (ImportService, StagingCopiesEveryFileKeepingTheLayoutBelowTheCommonFolder)
{
    TempFolder temp;
    const auto storage = temp.file ("storage");
    const auto source = temp.file ("source/Orchestra");
    const auto patch = makeFile (source.getChildFile ("Patches/Strings.sfz"), "sfz");
    const auto include = makeFile (source.getChildFile ("Patches/common/defs.sfz"), "include");
    const auto sample = makeFile (source.getChildFile ("Samples/violin/a4.wav"), "wave");
    const auto before = listTree (temp.getFolder());

    const auto staged = prepareImport (patch, storage, listing ({ patch, include, sample }));

    ASSERT_TRUE (staged.staged) << staged.status;
    EXPECT_TRUE (staged.status.isEmpty());
    EXPECT_TRUE (looksLikeImportFolder (staged.importFolder, "Strings"));
    EXPECT_EQ (staged.importFolder.getParentDirectory(), storage);
    EXPECT_EQ (staged.stagedFile, staged.importFolder.getChildFile ("Patches/Strings.sfz"));
    EXPECT_EQ (listTree (staged.importFolder), (std::map<juce::String, juce::String> {
                                                   { "Patches", "/" },
                                                   { "Patches/Strings.sfz", "sfz" },
                                                   { "Patches/common", "/" },
                                                   { "Patches/common/defs.sfz", "include" },
                                                   { "Samples", "/" },
                                                   { "Samples/violin", "/" },
                                                   { "Samples/violin/a4.wav", "wave" },
                                               }));
    auto after = listTree (temp.getFolder());
    for (const auto& [path, content] : before)
        EXPECT_EQ (after[path], content) << "the user's files stay as they were: " << path;

    const auto record = makeImportedLibraryRecord (patch, staged.stagedFile);
    EXPECT_EQ (record.displayName, "Strings");
    EXPECT_EQ (record.storedFilePath, staged.stagedFile.getFullPathName());
    EXPECT_TRUE (record.presets.empty());
    EXPECT_EQ (record.identifier.length(), 32);
    EXPECT_FALSE (staged.importFolder.getFileName().startsWith (record.identifier));
}

TEST (ImportService, AnSf2IsOneFileInItsImportFolderAndTheDisplayNameIsNotCleaned)
{
    TempFolder temp;
    const auto chosen = makeFile (temp.file ("in/Concert Grand (Live).sf2"), "riff");

    const auto staged = prepareImport (chosen, temp.file ("storage"), listing ({ chosen }));

    ASSERT_TRUE (staged.staged) << staged.status;
    EXPECT_TRUE (looksLikeImportFolder (staged.importFolder, "Concert Grand Live"));
    EXPECT_EQ (listTree (staged.importFolder), (std::map<juce::String, juce::String> { { "Concert Grand (Live).sf2", "riff" } }));
    EXPECT_EQ (makeImportedLibraryRecord (chosen, staged.stagedFile).displayName, "Concert Grand (Live)");
}

TEST (ImportService, FilesWithOnlyTheRootInCommonAreCopiedUnderTheirFullPath)
{
    TempFolder temp;
    const auto chosen = makeFile (temp.file ("inst/Solo.sfz"), "sfz");
    // A small file under another top-level folder than the temporary one, so
    // the two share only the root.
    const auto topLevel = temp.getFolder().getFullPathName().substring (1).upToFirstOccurrenceOf ("/", false, false);
    juce::File elsewhere;
    for (const auto* candidate : { "/etc/os-release", "/usr/lib/os-release", "/etc/hostname" })
        if (juce::File (candidate).existsAsFile() && ! juce::String (candidate).startsWith ("/" + topLevel + "/"))
            elsewhere = juce::File (candidate);
    ASSERT_TRUE (elsewhere.existsAsFile()) << "needs a file outside the temporary folder's top-level folder";

    const auto staged = prepareImport (chosen, temp.file ("storage"), listing ({ chosen, elsewhere }));

    ASSERT_TRUE (staged.staged) << staged.status;
    EXPECT_EQ (staged.stagedFile, staged.importFolder.getChildFile (chosen.getFullPathName().substring (1)));
    EXPECT_TRUE (staged.importFolder.getChildFile (elsewhere.getFullPathName().substring (1)).existsAsFile());
    EXPECT_TRUE (staged.stagedFile.isAChildOf (staged.importFolder));
}

TEST (ImportService, TheStagedFileIsTheChosenOneWithItsExactLetterCase)
{
    TempFolder temp;
    const auto chosen = makeFile (temp.file ("src/Piano.sfz"), "upper");
    const auto sibling = makeFile (temp.file ("src/piano.sfz"), "lower");

    const auto staged = prepareImport (chosen, temp.file ("storage"), listing ({ chosen, sibling }));

    ASSERT_TRUE (staged.staged) << staged.status;
    EXPECT_EQ (staged.stagedFile.getFileName(), "Piano.sfz");
    EXPECT_EQ (staged.stagedFile.loadFileAsString(), "upper");
    EXPECT_EQ (staged.importFolder.getChildFile ("piano.sfz").loadFileAsString(), "lower");
}

// Each failure sets its own text and leaves no import folder behind.
TEST (ImportService, FailedImportsSayWhyAndLeaveNothingBehind)
{
    TempFolder temp;
    const auto plainFile = makeFile (temp.file ("plain-file"), "x");
    const auto chosen = makeFile (temp.file ("src/Kit.sfz"), "sfz");
    const auto sample = makeFile (temp.file ("src/kick.wav"), "wave");
    const auto notes = makeFile (temp.file ("src/notes.txt"), "text");
    const auto storage = temp.file ("storage");

    const auto failingEngine = [] (const juce::File&, juce::Array<juce::File>&, juce::String& error)
    {
        error = "The engine could not read this file.";
        return false;
    };

    struct Case
    {
        const char* name;
        juce::File chosen;
        juce::File storage;
        CollectRequiredFiles collect;
        juce::String status;
    };
    const Case cases[] = {
        { "empty path", juce::File(), storage, listing ({}), ImportTexts::notImportable },
        { "missing file", temp.file ("src/gone.sfz"), storage, listing ({}), ImportTexts::notImportable },
        { "folder", temp.file ("src"), storage, listing ({}), ImportTexts::notImportable },
        { "other extension", notes, storage, listing ({ notes }), ImportTexts::notImportable },
        { "storage below a file", chosen, temp.file ("plain-file/storage"), listing ({ chosen }),
          ImportTexts::cannotCreateLibraryFolder },
        { "engine cannot list files", chosen, storage, failingEngine, "The engine could not read this file." },
        { "storage is a file", chosen, plainFile, listing ({ chosen }), ImportTexts::cannotCreateImportFolder },
        { "missing sample", chosen, storage, listing ({ chosen, temp.file ("src/snare.wav"), sample }), ImportTexts::cannotCopyFiles },
        { "sample below a file", chosen, storage, listing ({ chosen, sample, temp.file ("src/kick.wav/x/y.wav") }),
          ImportTexts::cannotCreateFolderStructure },
        { "chosen file not listed", chosen, storage, listing ({ sample }), ImportTexts::cannotStage },
        { "chosen file listed in other letter case", chosen, storage, listing ({ sample, temp.file ("src/kit.sfz") }),
          ImportTexts::cannotCopyFiles },
    };

    const auto before = listTree (temp.getFolder());
    for (const auto& c : cases)
    {
        const auto staged = prepareImport (c.chosen, c.storage, c.collect);
        EXPECT_FALSE (staged.staged) << c.name;
        EXPECT_EQ (staged.status, c.status) << c.name;

        auto after = listTree (temp.getFolder());
        after.erase ("storage"); // a storage folder created on the way stays, empty
        EXPECT_EQ (after, before) << c.name;
    }
}

namespace
{
// A fake home with the user's own files, a storage folder inside it with two
// import folders and other things a user may keep there, and an earlier
// storage folder elsewhere.
constexpr const char* pianoFolderName = "0123456789abcdef0123456789abcdef_Piano";
constexpr const char* stringsFolderName = "fedcba9876543210fedcba9876543210_Strings";

struct DeletionFixture
{
    TempFolder temp;
    juce::File home = temp.file ("home");
    juce::File storage = home.getChildFile ("Library");
    juce::String pianoName = pianoFolderName;
    juce::String stringsName = stringsFolderName;
    juce::File piano = storage.getChildFile (pianoName);
    juce::File strings = storage.getChildFile (stringsName);

    DeletionFixture()
    {
        makeFile (home.getChildFile ("song.sf2"), "user");
        makeFile (home.getChildFile ("Music/take.wav"), "user");
        makeFile (piano.getChildFile ("Piano.sf2"), "copy");
        makeFile (strings.getChildFile ("Patches/Strings.sfz"), "copy");
        makeFile (strings.getChildFile ("Samples/a.wav"), "copy");
        makeFile (storage.getChildFile ("loose.sf2"), "user");
        makeFile (storage.getChildFile ("Mine/own.sf2"), "user");
        makeFile (storage.getChildFile ("0123456789ABCDEF0123456789ABCDEF_Upper/u.sf2"), "user");
        makeFile (storage.getChildFile ("0123_Short/s.sf2"), "user");
        makeFile (temp.file ("old-storage/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa_Old/old.sf2"), "copy");
        EXPECT_TRUE (home.createSymbolicLink (storage.getChildFile ("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb_Link"), false));
        EXPECT_TRUE (home.createSymbolicLink (piano.getChildFile ("to-home"), false));
    }
};
} // namespace

TEST (ImportService, DeletionRemovesOnlyAnImportFolderDirectlyInsideTheStorageFolder)
{
    struct Case
    {
        const char* name;
        juce::String target;  // relative to the fixture's temp folder, or absolute when it starts with '/'
        juce::String storage; // likewise
        bool result;
        const char* removed; // the entry of the storage folder that goes, or nullptr
    };

    const auto piano = juce::String ("home/Library/") + pianoFolderName;
    const auto strings = juce::String ("home/Library/") + stringsFolderName;
    const Case cases[] = {
        { "stored sf2", piano + "/Piano.sf2", "home/Library", true, "0123456789abcdef0123456789abcdef_Piano" },
        { "stored sfz in a sub-folder", strings + "/Patches/Strings.sfz", "home/Library", true,
          "fedcba9876543210fedcba9876543210_Strings" },
        { "the import folder itself", piano, "home/Library", true, "0123456789abcdef0123456789abcdef_Piano" },
        { "symbolic link named like an import folder", "home/Library/bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb_Link/song.sf2",
          "home/Library", true, "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb_Link" },
        { "the storage folder", "home/Library", "home/Library", false, nullptr },
        { "loose file in the storage folder", "home/Library/loose.sf2", "home/Library", false, nullptr },
        { "user folder in the storage folder", "home/Library/Mine/own.sf2", "home/Library", false, nullptr },
        { "upper-case identifier", "home/Library/0123456789ABCDEF0123456789ABCDEF_Upper/u.sf2", "home/Library", false, nullptr },
        { "short identifier", "home/Library/0123_Short/s.sf2", "home/Library", false, nullptr },
        { "file in the home folder", "home/song.sf2", "home/Library", false, nullptr },
        { "home folder as storage", "home/song.sf2", "home", false, nullptr },
        { "home folder as target and storage", "home", "home", false, nullptr },
        { "storage folder below home as target", "home/Library", "home", false, nullptr },
        { "root as storage", "home/Music/take.wav", "/", false, nullptr },
        { "root as target", "/", "/", false, nullptr },
        { "import folder of an earlier storage folder", "old-storage/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa_Old/old.sf2", "home/Library",
          false, nullptr },
        { "dot-dot out of an import folder", piano + "/../Mine/own.sf2", "home/Library", false, nullptr },
        { "dot-dot to the home folder", piano + "/../..", "home/Library", false, nullptr },
        { "through a link inside an import folder", piano + "/to-home/song.sf2", "home", false, nullptr },
        { "import folder holding a link to home", piano + "/to-home/song.sf2", "home/Library", true,
          "0123456789abcdef0123456789abcdef_Piano" },
        { "missing file", piano + "/gone.sf2", "home/Library", true, nullptr },
        { "empty target", "", "home/Library", true, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DeletionFixture fixture;
        const auto resolve = [&fixture] (const juce::String& path)
        {
            if (path.isEmpty())
                return juce::File();
            return path.startsWithChar ('/') ? juce::File (path)
                                             : juce::File (fixture.temp.getFolder().getFullPathName() + "/" + path);
        };

        auto expected = listTree (fixture.temp.getFolder());
        if (c.removed != nullptr)
        {
            const juce::String prefix = juce::String ("home/Library/") + c.removed;
            for (auto it = expected.begin(); it != expected.end();)
                it = (it->first == prefix || it->first.startsWith (prefix + "/")) ? expected.erase (it) : std::next (it);
        }

        EXPECT_EQ (deleteFromLibraryStorage (resolve (c.target), resolve (c.storage)), c.result);
        EXPECT_EQ (listTree (fixture.temp.getFolder()), expected);
        EXPECT_EQ (fixture.home.getChildFile ("song.sf2").loadFileAsString(), "user");
    }
}

TEST (ImportService, StoredPathsFromOtherPlatformsDeleteNothing)
{
    DeletionFixture fixture;
    const auto before = listTree (fixture.temp.getFolder());
    const std::vector<juce::File> storage{fixture.storage};

    EXPECT_TRUE (deleteStoredInstrument ("C:\\Users\\someone\\Library\\" + fixture.pianoName + "\\Piano.sf2", storage, {}));
    EXPECT_TRUE (deleteStoredInstrument ("Library/" + fixture.pianoName + "/Piano.sf2", storage, {}));
    EXPECT_FALSE (deleteStoredInstrument (fixture.piano.getChildFile ("Piano.sf2").getFullPathName (), {juce::File ()}, {}));
    EXPECT_EQ (listTree (fixture.temp.getFolder()), before);

    EXPECT_TRUE (deleteStoredInstrument (fixture.piano.getChildFile ("Piano.sf2").getFullPathName (), storage, {}));
    EXPECT_FALSE (fixture.piano.exists());
}

// A removed record's import folder goes only when it lies in a storage folder
// chosen here and no remaining record's stored file lies in it.
TEST (ImportService, ARemovedRecordDeletesOnlyAnUnsharedImportFolderOfAChosenStorageFolder)
{
    struct Case
    {
        const char* name;
        std::vector<const char*> storageFolders; // relative to the fixture's temp folder
        std::vector<const char*> remaining;      // stored paths of the remaining records, likewise
        bool result;
        bool deleted;
    };
    const auto pianoFile = juce::String ("home/Library/") + pianoFolderName + "/Piano.sf2";
    const auto otherInPiano = juce::String ("home/Library/") + pianoFolderName + "/to-home/song.sf2";
    const auto stringsFile = juce::String ("home/Library/") + stringsFolderName + "/Patches/Strings.sfz";
    const Case cases[] = {
        {"nothing refers to it", {"home/Library"}, {stringsFile.toRawUTF8 ()}, true, true},
        {"another record names the same file",
         {"home/Library"},
         {stringsFile.toRawUTF8 (), pianoFile.toRawUTF8 ()},
         false,
         false},
        {"another record names a file in its folder", {"home/Library"}, {otherInPiano.toRawUTF8 ()}, false, false},
        {"the folder is not a chosen one", {"old-storage"}, {}, false, false},
        {"no folder chosen at all", {}, {}, false, false},
        {"one of several chosen folders", {"old-storage", "home/Library"}, {}, true, true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DeletionFixture fixture;
        const auto resolve = [&fixture] (const juce::String& path) { return fixture.temp.getFolder ().getChildFile (path); };
        std::vector<juce::File> folders;
        for (const auto* folder : c.storageFolders)
            folders.push_back (resolve (folder));
        std::vector<ImportedLibrary> remaining;
        for (const auto* path : c.remaining)
            remaining.push_back ({"other", "Other", resolve (path).getFullPathName (), {}});

        EXPECT_EQ (deleteStoredInstrument (resolve (pianoFile).getFullPathName (), folders, remaining), c.result);
        EXPECT_EQ (fixture.piano.exists (), !c.deleted);
        EXPECT_TRUE (fixture.strings.exists ());
        EXPECT_EQ (fixture.home.getChildFile ("song.sf2").loadFileAsString (), "user");
    }
}

// Whether a remaining record still uses an import folder is for the file
// system to say, however the paths spell it: a storage folder chosen both
// through a link and as its target, a link into the import folder from
// elsewhere, a link to the stored file. Two folders whose names differ only in
// letter case are two folders on a drive that tells them apart.
TEST (ImportService, ARemovedRecordKeepsAnImportFolderThatARemainingRecordReachesUnderAnotherSpelling)
{
    struct Case
    {
        const char* name;
        std::vector<const char*> storageFolders; // relative to the fixture's temp folder
        juce::String removed;                    // the removed record's stored path, likewise
        juce::String remaining;                  // the remaining record's stored path, likewise
        bool deleted;
    };
    const auto viaTarget = juce::String ("home/Library/") + pianoFolderName + "/Piano.sf2";
    const auto viaLink = juce::String ("library-link/") + pianoFolderName + "/Piano.sf2";
    const auto otherCase = juce::String ("home/Library/") + juce::String (pianoFolderName).toLowerCase () + "/Piano.sf2";
    const Case cases[] = {
        {"the user's import through the link, the twin through the target",
         {"library-link", "home/Library"},
         viaTarget,
         viaLink,
         false},
        {"the user's import through the target, the twin through the link",
         {"library-link", "home/Library"},
         viaLink,
         viaTarget,
         false},
        {"a link to the import folder", {"home/Library"}, viaTarget, "home/piano-link/Piano.sf2", false},
        {"a link to the stored file", {"home/Library"}, viaTarget, "home/piano-file.sf2", false},
        {"another folder whose name differs in letter case only", {"home/Library"}, viaTarget, otherCase, true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DeletionFixture fixture;
        const auto resolve = [&fixture] (const juce::String& path) { return fixture.temp.getFolder ().getChildFile (path); };
        ASSERT_TRUE (fixture.storage.createSymbolicLink (resolve ("library-link"), false));
        ASSERT_TRUE (fixture.piano.createSymbolicLink (fixture.home.getChildFile ("piano-link"), false));
        ASSERT_TRUE (
            fixture.piano.getChildFile ("Piano.sf2").createSymbolicLink (fixture.home.getChildFile ("piano-file.sf2"), false));
        makeFile (resolve (otherCase), "other copy");
        std::vector<juce::File> folders;
        for (const auto* folder : c.storageFolders)
            folders.push_back (resolve (folder));

        EXPECT_EQ (deleteStoredInstrument (resolve (c.removed).getFullPathName (), folders,
                                           {{"other", "Other", resolve (c.remaining).getFullPathName (), {}}}),
                   c.deleted);
        EXPECT_EQ (fixture.piano.getChildFile ("Piano.sf2").loadFileAsString (), juce::String (c.deleted ? "" : "copy"));
        EXPECT_EQ (resolve (c.remaining).loadFileAsString (), juce::String (c.deleted ? "other copy" : "copy"));
        EXPECT_TRUE (fixture.strings.exists ());
    }
}

// On a real drive that ignores letter case (exFAT, as shared between systems),
// a record may name the user's import folder, or the storage folder above it,
// in another letter case: removing it keeps the folder while the user's record
// remains, and an unshared import folder there still goes.
TEST (ImportService, ARemovedRecordKeepsAnImportFolderThatARemainingRecordNamesInAnotherLetterCase)
{
    TempFolder temp;
    const ScopedCaseIgnoringDrive drive (temp.getFolder ());
    if (!drive.isReady ())
        GTEST_SKIP () << "No drive that ignores letter case can be mounted here: " << drive.whyNot ()
                      << ". The link-and-target twins are tested all the same.";
    std::cout << "[ INFO     ] drive mounted by " << drive.describe () << std::endl;

    struct Case
    {
        const char* name;
        const char* removed;   // relative to the drive
        const char* remaining; // likewise; nullptr for none
        bool deleted;
    };
    const Case cases[] = {
        {"the import folder's name in lower case", "Library/0123456789abcdef0123456789abcdef_piano/Piano.sf2",
         "Library/0123456789abcdef0123456789abcdef_Piano/Piano.sf2", false},
        {"the user's record in lower case", "Library/0123456789abcdef0123456789abcdef_Piano/Piano.sf2",
         "Library/0123456789abcdef0123456789abcdef_piano/Piano.sf2", false},
        {"the storage folder's name in upper case", "Library/0123456789abcdef0123456789abcdef_Piano/Piano.sf2",
         "LIBRARY/0123456789abcdef0123456789abcdef_Piano/PIANO.SF2", false},
        {"no record left", "Library/0123456789abcdef0123456789abcdef_Piano/Piano.sf2", nullptr, true},
    };
    const auto storage = drive.getFolder ().getChildFile ("Library");
    const auto import = storage.getChildFile ("0123456789abcdef0123456789abcdef_Piano");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        makeFile (import.getChildFile ("Piano.sf2"), "copy");
        std::vector<ImportedLibrary> remaining;
        if (c.remaining != nullptr)
            remaining.push_back ({"user", "User", drive.getFolder ().getChildFile (c.remaining).getFullPathName (), {}});

        EXPECT_EQ (deleteStoredInstrument (drive.getFolder ().getChildFile (c.removed).getFullPathName (), {storage}, remaining),
                   c.deleted);
        // Read, not only looked up: a FUSE driver may still answer for a deleted file from its cache.
        EXPECT_EQ (import.getChildFile ("Piano.sf2").loadFileAsString (), juce::String (c.deleted ? "" : "copy"));
    }
}

// The copied text files of an SFZ name the copies of files they name by
// absolute path: the longest path that matches wins, a replacement is not
// searched again, bytes that are not UTF-8 stay as they are, and samples
// and an .sf2 import are copied unchanged.
TEST (ImportService, CopiedSfzTextNamesTheCopiesOfAbsolutelyNamedFiles)
{
    TempFolder temp;
    const auto chosen = temp.file ("inst/Piano.sfz");
    const auto include = makeFile (temp.file ("inst/common.sfzh"), "<control> sample=" + temp.file ("other/a.wav").getFullPathName());
    const auto sample = makeWav (temp.file ("other/a.wav"), temp.file ("other/a.wav").getFullPathName ().toStdString ());
    const auto longer = makeWav (temp.file ("other/a.wav.old/b.wav"));
    const std::string text = "// caf\xE9\n#include \"" + include.getFullPathName().toStdString() + "\"\n<region> sample="
                             + longer.getFullPathName().toStdString() + "\n<region> sample=../other/a.wav\n";
    ASSERT_TRUE (chosen.getParentDirectory().createDirectory());
    ASSERT_TRUE (chosen.replaceWithData (text.data(), text.size()));

    const auto staged = prepareImport (chosen, temp.file ("storage"), listing ({ chosen, include, sample, longer }));
    ASSERT_TRUE (staged.staged) << staged.status;

    const auto copyOf = [&] (const juce::File& file) { return staged.importFolder.getChildFile (file.getRelativePathFrom (temp.getFolder())); };
    juce::MemoryBlock copied;
    ASSERT_TRUE (staged.stagedFile.loadFileAsData (copied));
    const std::string expected = "// caf\xE9\n#include \"" + copyOf (include).getFullPathName().toStdString() + "\"\n<region> sample="
                                 + copyOf (longer).getFullPathName().toStdString() + "\n<region> sample=../other/a.wav\n";
    EXPECT_EQ (std::string (static_cast<const char*> (copied.getData()), copied.getSize()), expected);
    EXPECT_EQ (copyOf (include).loadFileAsString(), "<control> sample=" + copyOf (sample).getFullPathName());
    EXPECT_EQ (bytesOf (copyOf (sample)), bytesOf (sample)) << "samples are never rewritten";
}

namespace
{
// A private key as the usual tools write it.
const char* const privateKey = "-----BEGIN OPENSSH PRIVATE KEY-----\n"
                               "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\n"
                               "QyNTUxOQAAACDnZXRzIG5vdCBhIHJlYWwga2V5IGJ1dCBsb29rcyBsaWtlIG9uZQ==\n"
                               "-----END OPENSSH PRIVATE KEY-----\n";

void writeBytes (const juce::File& file, const std::string& bytes)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithData (bytes.data(), bytes.size());
}

// An import of the chosen SFZ, written with the text, into an emptied storage
// folder inside the home folder, and the home folder as it was before.
struct SfzImport
{
    StagedImport staged;
    std::map<juce::String, juce::String> before;
};

SfzImport importSfzText (const juce::File& home, const juce::File& storage, const juce::File& chosen, const std::string& text)
{
    storage.deleteRecursively();
    writeBytes (chosen, text);
    auto before = listTree (home);
    return { prepareImport (chosen, storage, &SoundFontEngine::collectRequiredFiles), std::move (before) };
}

// A refusal says why and leaves the home folder as it was.
void expectRefusedLeavingNothing (const SfzImport& import, const juce::String& status, const juce::String& statusText,
                                  const juce::File& home, const juce::File& storage)
{
    EXPECT_FALSE (import.staged.staged);
    EXPECT_EQ (import.staged.status, status);
    EXPECT_EQ (import.staged.status, statusText);
    auto after = listTree (home);
    after.erase (storage.getRelativePathFrom (home)); // the storage folder is created on the way and stays, empty
    EXPECT_EQ (after, import.before);
    EXPECT_EQ (storage.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}
} // namespace

// An SFZ's #include may name any file of the user's: only SFZ text is copied
// as an include. Each refusal names the file and leaves nothing in storage.
TEST (ImportService, IncludesAreCopiedOnlyWhenTheyAreSfzText)
{
    TempFolder temp;
    const auto home = temp.file ("home");
    const auto storage = home.getChildFile ("Library");
    const auto download = home.getChildFile ("Downloads/Upright");
    const auto chosen = download.getChildFile ("Upright.sfz");
    makeWav (download.getChildFile ("samples/c4.wav"));
    writeBytes (home.getChildFile (".ssh/id_rsa"), privateKey);
    writeBytes (home.getChildFile (".ssh/config"), "Host github.com\n    User git\n    IdentityFile ~/.ssh/id_rsa\n");
    writeBytes (home.getChildFile (".env"), "API_KEY=0123456789\nSECRET=abc\n");
    ASSERT_TRUE (home.getChildFile (".ssh/id_rsa").createSymbolicLink (download.getChildFile ("keys.sfzh"), true));
    // Settings whose lines read as opcodes, or as comments, reached through a link of an SFZ name.
    writeBytes (home.getChildFile (".npmrc"), "//registry.npmjs.org/:_authToken=npm_0123456789\n");
    ASSERT_TRUE (home.getChildFile (".env").createSymbolicLink (download.getChildFile ("settings.sfzh"), true));
    ASSERT_TRUE (home.getChildFile (".npmrc").createSymbolicLink (download.getChildFile ("registry.sfz"), true));
    // An include linked to SFZ text of the user's elsewhere is still SFZ text.
    writeBytes (home.getChildFile ("Shared/velocity.sfzh"), "amp_veltrack=80\n#include \"common/defines.sfzh\"\n");
    ASSERT_TRUE (home.getChildFile ("Shared/velocity.sfzh").createSymbolicLink (download.getChildFile ("velocity.sfzh"), true));
    std::string binary;
    for (int i = 0; i < 512; ++i)
        binary += static_cast<char> (1 + (i * 37) % 255);
    writeBytes (download.getChildFile ("blob.sfzh"), binary);
    writeBytes (download.getChildFile ("setup.sfzh"), "Host github.com\n    User git\n");

    // Headers, opcodes, #define and #include lines and both kinds of comments,
    // with Windows line ends, a byte-order mark and a Latin-1 comment.
    writeBytes (download.getChildFile ("common/defines.sfzh"), "\xEF\xBB\xBF/* Shared by every patch\r\n"
                                                               "   of this piano */\r\n"
                                                               "#define $RELEASE 0.4\r\n"
                                                               "#define $LOKEY 21\r\n"
                                                               "<global> ampeg_release=0.4 volume=-3 // quieter\r\n"
                                                               "#include \"envelope.sfz\"\r\n");
    writeBytes (download.getChildFile ("common/envelope.sfz"), "// caf\xE9\n\n<group>\n\tampeg_attack=0.001 ampeg_decay=1.5\n"
                                                               "lovel=1 hivel=127 /* full range */\n"
                                                               "<curve> curve_index=7 v000=0 v127=1\n");

    const auto sfzIncluding = [] (const juce::String& include)
    { return "// Upright piano\n#include \"" + include + "\"\n<region> sample=samples/c4.wav key=60\n"; };

    struct Case
    {
        const char* name;
        juce::String include; // as the .sfz writes it
        juce::File refused;   // the empty file when the import succeeds
    };
    const Case cases[] = {
        { "opcodes, headers and defines", "common/defines.sfzh", {} },
        { "a private key two folders up", "../../.ssh/id_rsa", home.getChildFile (".ssh/id_rsa") },
        { "a private key by its full path", home.getChildFile (".ssh/id_rsa").getFullPathName(), home.getChildFile (".ssh/id_rsa") },
        { "a link named .sfzh to a private key", "keys.sfzh", download.getChildFile ("keys.sfzh") },
        { "an ssh configuration", "../../.ssh/config", home.getChildFile (".ssh/config") },
        { "an ssh configuration named .sfzh", "setup.sfzh", download.getChildFile ("setup.sfzh") },
        { "opcode-like settings of another name", "../../.env", home.getChildFile (".env") },
        { "a binary file without zero bytes", "blob.sfzh", download.getChildFile ("blob.sfzh") },
        { "a link named .sfzh to opcode-like settings", "settings.sfzh", download.getChildFile ("settings.sfzh") },
        { "a link named .sfz to settings that read as a comment", "registry.sfz", download.getChildFile ("registry.sfz") },
        { "a link to SFZ text elsewhere", "velocity.sfzh", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto import = importSfzText (home, storage, chosen, sfzIncluding (c.include).toStdString());
        const auto& staged = import.staged;

        if (c.refused == juce::File())
        {
            ASSERT_TRUE (staged.staged) << staged.status;
            EXPECT_TRUE (staged.importFolder.getChildFile ("common/envelope.sfz").existsAsFile());
            continue;
        }
        expectRefusedLeavingNothing (import, ImportTexts::includeNotSfzText (c.refused.getFullPathName()),
                                     "The imported instrument includes a file that is not SFZ text (.sfz or .sfzh): "
                                         + c.refused.getFullPathName(),
                                     home, storage);
    }
}

// A region may name any file of the user's as its sample, directly or
// through a link: only a file that opens as audio, with the SFZ player's own
// formats, is copied as a sample. Each refusal names the file and leaves
// nothing in storage; every format the player plays imports.
TEST (ImportService, SamplesAreCopiedOnlyWhenTheyOpenAsAudio)
{
    TempFolder temp;
    const auto home = temp.file ("home");
    const auto storage = home.getChildFile ("Library");
    const auto download = home.getChildFile ("Downloads/Upright");
    const auto samples = download.getChildFile ("samples");
    const auto chosen = download.getChildFile ("Upright.sfz");
    writeBytes (home.getChildFile (".ssh/id_rsa"), privateKey);
    writeBytes (home.getChildFile ("notes.txt"), "Bank PIN 0000\n");

    const std::vector<float> tone = fixtures::makeSine (4410, 441.0, 44100.0);
    const std::pair<const char*, fixtures::AudioFileKind> written[] = {
        {"c4.wav", fixtures::AudioFileKind::Wav},
        {"c4.aiff", fixtures::AudioFileKind::Aiff},
        {"c4.flac", fixtures::AudioFileKind::Flac},
        {"c4.ogg", fixtures::AudioFileKind::OggVorbis},
    };
    for (const auto& [name, kind] : written)
        ASSERT_TRUE (fixtures::writeAudioFile (samples.getChildFile (name), kind, {tone}, 44100.0, 16)) << name;
    const bool haveMp3 = fixtures::encodeMp3WithLame (samples.getChildFile ("c4.wav"), samples.getChildFile ("c4.mp3"));

    ASSERT_TRUE (home.getChildFile (".ssh/id_rsa").createSymbolicLink (samples.getChildFile ("key.wav"), true));
    ASSERT_TRUE (home.getChildFile ("notes.txt").createSymbolicLink (samples.getChildFile ("notes.flac"), true));
    ASSERT_TRUE (home.getChildFile (".ssh").createSymbolicLink (samples.getChildFile ("kit"), true));
    writeBytes (home.getChildFile (".ssh/id_rsa.wav"), privateKey);
    writeBytes (samples.getChildFile ("text.wav"), "RIFF is not enough to be audio\n");
    for (const auto* name : {"key.aif", "key.ogg", "key.mp3"})
        writeBytes (samples.getChildFile (name), privateKey);
    fixtures::writeBytes (samples.getChildFile ("silent.wav"),
                          fixtures::wavBytes ({{"fmt ", fixtures::wavFormatBody (1, 1, 44100, 2, 16)}, {"data", ""}}));
    // A binary file of the user's (a keyring) through a link named .mp3:
    // MP3 readers find a frame header in almost any run of random bytes.
    juce::Random random (1234);
    std::string keyring;
    for (int i = 0; i < 16384; ++i)
        keyring += static_cast<char> (random.nextInt (256));
    writeBytes (home.getChildFile (".gnupg/pubring.kbx"), keyring);
    ASSERT_TRUE (home.getChildFile (".gnupg/pubring.kbx").createSymbolicLink (samples.getChildFile ("keyring.mp3"), true));
    // A sample linked to a recording of the user's elsewhere is still audio.
    ASSERT_TRUE (fixtures::writeAudioFile (home.getChildFile ("Recordings/c5.wav"), fixtures::AudioFileKind::Wav, {tone}, 44100.0, 16));
    ASSERT_TRUE (home.getChildFile ("Recordings/c5.wav").createSymbolicLink (samples.getChildFile ("c5.wav"), true));
    if (haveMp3)
    {
        ASSERT_TRUE (samples.getChildFile ("c4.mp3").createSymbolicLink (samples.getChildFile ("d4.mp3"), true));
    }

    struct Case
    {
        const char* name;
        juce::String sample; // as the region names it
        juce::File refused;  // the empty file when the import succeeds
        bool needsMp3 = false;
    };
    const Case cases[] = {
        {"a WAV file", "samples/c4.wav", {}},
        {"an AIFF file", "samples/c4.aiff", {}},
        {"a FLAC file", "samples/c4.flac", {}},
        {"an Ogg Vorbis file", "samples/c4.ogg", {}},
        {"an MP3 file", "samples/c4.mp3", {}, true},
        {"a link named .wav to a private key", "samples/key.wav", samples.getChildFile ("key.wav")},
        {"a link named .flac to a private note", "samples/notes.flac", samples.getChildFile ("notes.flac")},
        {"a private key through a linked folder", "samples/kit/id_rsa.wav", samples.getChildFile ("kit/id_rsa.wav")},
        {"a private key two folders up", "../../.ssh/id_rsa.wav", home.getChildFile (".ssh/id_rsa.wav")},
        {"a text file named .wav", "samples/text.wav", samples.getChildFile ("text.wav")},
        {"a private key named .aif", "samples/key.aif", samples.getChildFile ("key.aif")},
        {"a private key named .ogg", "samples/key.ogg", samples.getChildFile ("key.ogg")},
        {"a private key named .mp3", "samples/key.mp3", samples.getChildFile ("key.mp3")},
        {"a WAV file without a frame", "samples/silent.wav", samples.getChildFile ("silent.wav")},
        {"a link named .mp3 to a binary file", "samples/keyring.mp3", samples.getChildFile ("keyring.mp3")},
        {"a link to audio elsewhere", "samples/c5.wav", {}},
        {"a link to an MP3 file", "samples/d4.mp3", {}, true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        if (c.needsMp3 && !haveMp3)
        {
            ADD_FAILURE () << "lame is not installed: MP3 is not checked";
            continue;
        }
        // A real sample first, so a refusal comes after something was copied.
        const auto import = importSfzText (home, storage, chosen,
                                           ("<region> sample=samples/c4.wav key=59\n<region> sample=" + c.sample + " key=60\n").toStdString ());
        const auto& staged = import.staged;

        if (c.refused == juce::File ())
        {
            EXPECT_TRUE (staged.staged) << staged.status;
            EXPECT_EQ (bytesOf (staged.importFolder.getChildFile (c.sample)), bytesOf (download.getChildFile (c.sample)));
            continue;
        }
        expectRefusedLeavingNothing (import, ImportTexts::sampleNotAudio (c.refused.getFullPathName ()),
                                     "The imported instrument names a sample that is not audio (WAV, AIFF, FLAC, Ogg Vorbis or MP3): "
                                         + c.refused.getFullPathName (),
                                     home, storage);
    }
}

namespace
{
// Sets the process's file-creation mask for a scope: 0 lets every permission
// through, so a copy shows whatever the import asked for.
struct ScopedUmask
{
    explicit ScopedUmask (mode_t mask) : previous (::umask (mask)) {}
    ~ScopedUmask() { ::umask (previous); }
    const mode_t previous;
};

mode_t permissionsOf (const juce::File& file)
{
    struct stat status {};
    EXPECT_EQ (::stat (file.getFullPathName().toRawUTF8(), &status), 0) << file.getFullPathName();
    return status.st_mode & 07777;
}
} // namespace

// Copies, samples included, are readable by no more users than their
// sources, and the import's folders show their names to no one who cannot
// read every copy.
TEST (ImportService, CopiesAreReadableByNoMoreUsersThanTheirSources)
{
    const ScopedUmask umask (0);
    TempFolder temp;
    const auto chosen = makeFile (temp.file ("src/Private.sfz"), "<region> sample=samples/a.wav");
    const auto groupSample = makeWav (temp.file ("src/samples/a.wav"));
    const auto openSample = makeWav (temp.file ("src/samples/deep/b.wav"));
    const auto ownSample = makeWav (temp.file ("src/samples/deep/c.wav"));
    const std::pair<juce::File, mode_t> sources[] = { { chosen, 0600 }, { groupSample, 0640 }, { openSample, 0644 }, { ownSample, 0400 } };
    for (const auto& [file, mode] : sources)
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), mode), 0);

    const auto staged = prepareImport (chosen, temp.file ("storage"), listing ({ chosen, groupSample, openSample, ownSample }));
    ASSERT_TRUE (staged.staged) << staged.status;

    for (const auto& [file, mode] : sources)
    {
        const auto copy = staged.importFolder.getChildFile (file.getRelativePathFrom (temp.file ("src")));
        EXPECT_EQ (bytesOf (copy), bytesOf (file));
        EXPECT_EQ (permissionsOf (copy) & 0077 & ~mode, 0u) << copy.getFullPathName() << " is readable by more users than its source";
        EXPECT_EQ (permissionsOf (copy) & 0600, 0600u) << "the owner keeps reading and writing the copy";
    }
    for (const auto& folder : { staged.importFolder, staged.importFolder.getChildFile ("samples"),
                                staged.importFolder.getChildFile ("samples/deep") })
        EXPECT_EQ (permissionsOf (folder), 0700u) << folder.getFullPathName();

    // Sources every user may read keep their folders open as before.
    const auto shared = makeFile (temp.file ("shared/Open.sf2"), "riff");
    ASSERT_EQ (::chmod (shared.getFullPathName().toRawUTF8(), 0644), 0);
    const auto open = prepareImport (shared, temp.file ("storage"), listing ({ shared }));
    ASSERT_TRUE (open.staged) << open.status;
    EXPECT_EQ (permissionsOf (open.stagedFile), 0644u);
    EXPECT_EQ (permissionsOf (open.importFolder), 0755u);
}
