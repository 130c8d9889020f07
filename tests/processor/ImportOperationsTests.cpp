#include "LibraryTestSupport.h"

#include "fixtures/SfzFixtures.h"
#include "fixtures/SmallFilesystem.h"
#include "library/ImportService.h"

#include <functional>
#include <sys/stat.h>

using namespace librarytests;

namespace
{
class ImportOperationsTest : public LibraryProcessorTest
{
protected:
    juce::File source (const juce::String& relativePath) const { return temp.file ("source/" + relativePath); }

    // Written under a short name and renamed: a safe replace would need a
    // temporary name longer than the file system allows.
    juce::File writeSine (const juce::String& relativePath) const
    {
        const auto file = source (relativePath);
        const auto written = file.getSiblingFile ("writing.sf2");
        file.getParentDirectory ().createDirectory ();
        sineinstruments::single ().writeTo (written);
        written.moveFileTo (file);
        return file;
    }

    juce::File writeSample (const juce::String& relativePath) const
    {
        return fixtures::writeFloatWav (source (relativePath), {fixtures::makeSine (4410, 441.0, 44100.0)}, 44100.0)
                   ? source (relativePath)
                   : juce::File ();
    }
};
} // namespace

// Each import adds to one storage folder: what it reports, and what lies in
// the storage folder afterwards.
TEST_F (ImportOperationsTest, ImportOutcomes)
{
    struct Case
    {
        const char* name;
        std::function<juce::File ()> makeChosenFile;
        bool imported;
        juce::String status;                  // "$SOURCE" stands for the source folder's path
        std::vector<juce::String> addedFiles; // relative to the storage folder
        const char* displayName;              // of the new record, when imported
    };

    std::vector<PresetEntry> unreadableScan;
    juce::String unreadableText;
    {
        const auto probe = source ("probe/NotReally.sf2");
        fixtures::writeTextFile (probe, "just text");
        SoundFontEngine::scanSoundFontPresets (probe, unreadableScan, unreadableText);
        ASSERT_TRUE (unreadableText.isNotEmpty ());
    }

    const Case cases[] = {
        {"SoundFont 2",
         [this] { return writeSine ("Concert Grand (Live).sf2"); },
         true,
         "Imported Concert Grand (Live) into the local library.",
         {"<id>_Concert Grand Live/Concert Grand (Live).sf2"},
         "Concert Grand (Live)"},
        {"SFZ with an include and samples in sub-folders",
         [this]
         {
             writeSample ("Kit/Samples/sine.wav");
             writeSample ("Kit/Samples/deep/low.wav");
             fixtures::writeTextFile (source ("Kit/Patches/parts/regions.sfzh"),
                                      "<region> sample=../Samples/sine.wav key=60\n"
                                      "<region> sample=../Samples/deep/low.wav key=48\n");
             fixtures::writeTextFile (source ("Kit/Patches/Kit.sfz"), "#include \"parts/regions.sfzh\"\n");
             return source ("Kit/Patches/Kit.sfz");
         },
         true,
         "Imported Kit into the local library.",
         {"<id>_Kit/Patches/Kit.sfz", "<id>_Kit/Patches/parts/regions.sfzh", "<id>_Kit/Samples/deep/low.wav",
          "<id>_Kit/Samples/sine.wav"},
         "Kit"},
        {"SFZ with a missing sample",
         [this]
         {
             fixtures::writeTextFile (source ("Broken/Broken.sfz"), "<region> sample=gone.wav\n");
             return source ("Broken/Broken.sfz");
         },
         false,
         "Missing sample referenced by Broken.sfz: $SOURCE/Broken/gone.wav",
         {},
         nullptr},
        {"unsupported file",
         [this]
         {
             fixtures::writeTextFile (source ("notes.txt"), "text");
             return source ("notes.txt");
         },
         false,
         "Only .sf2 and .sfz files can be imported.",
         {},
         nullptr},
        {"text with the SoundFont 2 extension",
         [this]
         {
             fixtures::writeTextFile (source ("Fake.sf2"), "just text");
             return source ("Fake.sf2");
         },
         false,
         unreadableText,
         {},
         nullptr},
        {"same name from another folder",
         [this] { return writeSine ("elsewhere/Concert Grand (Live).sf2"); },
         true,
         "Imported Concert Grand (Live) into the local library.",
         {"<id>_Concert Grand Live/Concert Grand (Live).sf2"},
         "Concert Grand (Live)"},
        {"name as long as the file system allows",
         [this] { return writeSine (juce::String::repeatedString ("x", 250) + ".sf2"); },
         true,
         "Imported " + juce::String::repeatedString ("x", 250) + " into the local library.",
         {"<id>_" + juce::String::repeatedString ("x", 255 - 33) + "/" + juce::String::repeatedString ("x", 250) + ".sf2"},
         nullptr},
        {"name made only of letters outside ASCII",
         [this] { return writeSine (juce::CharPointer_UTF8 ("\xd0\x9f\xd0\xb8.sf2")); },
         true,
         juce::CharPointer_UTF8 ("Imported \xd0\x9f\xd0\xb8 into the local library."),
         {juce::CharPointer_UTF8 ("<id>_ImportedInstrument/\xd0\x9f\xd0\xb8.sf2")},
         "\xd0\x9f\xd0\xb8"},
    };

    std::vector<juce::String> expectedFiles;
    size_t expectedLibraries = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto chosen = c.makeChosenFile ();
        EXPECT_EQ (processor->importSoundFont (chosen, false), c.imported);
        EXPECT_EQ (statusOf (*processor), c.status.replace ("$SOURCE", temp.file ("source").getFullPathName ()));

        expectedFiles.insert (expectedFiles.end (), c.addedFiles.begin (), c.addedFiles.end ());
        std::sort (expectedFiles.begin (), expectedFiles.end ());
        EXPECT_EQ (listFiles (storage), expectedFiles);

        const auto state = snapshot ();
        expectedLibraries += c.imported ? 1 : 0;
        ASSERT_EQ (state.libraries.size (), expectedLibraries);
        if (!c.imported)
            continue;

        const auto& record = state.libraries.back ();
        if (c.displayName != nullptr)
        {
            EXPECT_EQ (record.displayName, juce::String (juce::CharPointer_UTF8 (c.displayName)));
        }
        EXPECT_EQ (state.selectedLibraryIndex, static_cast<int> (expectedLibraries) - 1);
        EXPECT_TRUE (library::isImportFolderName (juce::File (record.storedFilePath).getParentDirectory ().getFileName ()) ||
                     library::isImportFolderName (
                         juce::File (record.storedFilePath).getParentDirectory ().getParentDirectory ().getFileName ()));
        EXPECT_TRUE (juce::File (record.storedFilePath).isAChildOf (storage));
        EXPECT_EQ (juce::File (record.storedFilePath).getFileName (), chosen.getFileName ());
        EXPECT_FALSE (record.presets.empty ());
        EXPECT_EQ (record.identifier.length (), 32);
        EXPECT_FALSE (juce::File (record.storedFilePath).getFullPathName ().contains (record.identifier));
    }

    // The user's own files are untouched, and two imports of one name are two records.
    EXPECT_TRUE (source ("Concert Grand (Live).sf2").existsAsFile ());
    const auto libraries = snapshot ().libraries;
    EXPECT_NE (libraries[0].identifier, libraries[2].identifier);
    EXPECT_NE (libraries[0].storedFilePath, libraries[2].storedFilePath);
}

TEST_F (ImportOperationsTest, AnSfzWhoseSamplesLieBesideItsFolderIsStoredInASubFolder)
{
    writeSample ("Piano/Samples/a.wav");
    fixtures::writeTextFile (source ("Piano/Patches/Piano.sfz"), "<region> sample=../Samples/a.wav\n");
    ASSERT_TRUE (processor->importSoundFont (source ("Piano/Patches/Piano.sfz"), false));

    const auto stored = juce::File (snapshot ().libraries.at (0).storedFilePath);
    EXPECT_EQ (stored.getParentDirectory ().getFileName (), "Patches");
    EXPECT_TRUE (stored.getParentDirectory ().getSiblingFile ("Samples").getChildFile ("a.wav").existsAsFile ());
}

// An import is self-contained: an SFZ that names its samples by absolute
// path, also one in a folder of its own, plays from its import folder after
// its source folders are gone.
TEST_F (ImportOperationsTest, AnSfzNamingSamplesByAbsolutePathPlaysAfterItsSourceIsGone)
{
    const auto beside = writeSample ("Piano/Samples/a.wav");
    const auto elsewhere = writeSample ("Elsewhere/b.wav");
    fixtures::writeTextFile (source ("Piano/Patches/Piano.sfz"), "<region> key=60 sample=" + beside.getFullPathName () +
                                                                     "\n<region> key=62 sample=" + elsewhere.getFullPathName () +
                                                                     "\n<region> key=64 sample=../Samples/a.wav\n");
    ASSERT_TRUE (processor->importSoundFont (source ("Piano/Patches/Piano.sfz"), false)) << statusOf (*processor);

    const auto stored = juce::File (snapshot ().libraries.at (0).storedFilePath);
    const auto importFolder = stored.getParentDirectory ().getParentDirectory ().getParentDirectory ();
    const auto text = stored.loadFileAsString ();
    EXPECT_FALSE (text.contains (source ("").getFullPathName ())) << text;
    EXPECT_TRUE (text.contains ("sample=../Samples/a.wav")) << "relative paths already name the copies";

    ASSERT_TRUE (temp.file ("source").deleteRecursively ());
    juce::Array<juce::File> needed;
    juce::String error;
    ASSERT_TRUE (SoundFontEngine::collectRequiredFiles (stored, needed, error)) << error;
    EXPECT_EQ (needed.size (), 3);
    for (const auto& file : needed)
        EXPECT_TRUE (file.isAChildOf (importFolder)) << file.getFullPathName ();

    ASSERT_TRUE (processor->loadImportedLibrary (0));
    ASSERT_TRUE (waitForRestore (*processor));
    EXPECT_EQ (statusOf (*processor), "Restored Piano.sfz");
    EXPECT_TRUE (snapshot ().instrumentLoaded);
}

// A downloaded instrument that includes the user's private key is refused,
// naming the key, and nothing reaches storage or the library; the same
// instrument with SFZ text in its include imports, and plays from copies
// readable by no more users than their sources.
TEST_F (ImportOperationsTest, AnSfzIncludingAPrivateFileIsRefusedAndOnlySfzTextIsCopiedAsAnInclude)
{
    writeSample ("Piano/Samples/c4.wav");
    const auto key = temp.file (".ssh/id_rsa");
    fixtures::writeTextFile (key, "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ==\n"
                                  "-----END OPENSSH PRIVATE KEY-----\n");
    ASSERT_EQ (::chmod (key.getFullPathName ().toRawUTF8 (), 0600), 0);
    const auto chosen = source ("Piano/Piano.sfz");
    fixtures::writeTextFile (chosen, "#include \"../../.ssh/id_rsa\"\n<region> sample=Samples/c4.wav key=60\n");

    EXPECT_FALSE (processor->importSoundFont (chosen, false));
    EXPECT_EQ (statusOf (*processor),
               "The imported instrument includes a file that is not SFZ text (.sfz or .sfzh): " + key.getFullPathName ());
    EXPECT_TRUE (listFiles (storage).empty ());
    EXPECT_TRUE (snapshot ().libraries.empty ());
    EXPECT_FALSE (library::getLibraryStateFile ().loadFileAsString ().contains ("Piano"));

    fixtures::writeTextFile (source ("Piano/common.sfzh"), "#define $KEY 60\n<global> ampeg_release=0.3 // soft\n");
    fixtures::writeTextFile (chosen, "#include \"common.sfzh\"\n<region> sample=Samples/c4.wav key=60\n");
    ASSERT_EQ (::chmod (chosen.getFullPathName ().toRawUTF8 (), 0600), 0);
    ASSERT_TRUE (processor->importSoundFont (chosen, false)) << statusOf (*processor);
    EXPECT_EQ (listFiles (storage), (std::vector<juce::String>{"<id>_Piano/Piano.sfz", "<id>_Piano/Samples/c4.wav",
                                                               "<id>_Piano/common.sfzh"}));
    struct stat status
    {
    };
    ASSERT_EQ (::stat (snapshot ().libraries.at (0).storedFilePath.toRawUTF8 (), &status), 0);
    EXPECT_EQ (status.st_mode & 0077, 0u) << "the copy of a private .sfz is private too";

    ASSERT_TRUE (processor->loadImportedLibrary (0));
    ASSERT_TRUE (waitForRestore (*processor));
    EXPECT_EQ (statusOf (*processor), "Restored Piano.sfz");
}

// A downloaded instrument whose sample is a link to the user's private key
// is refused, naming the sample, and nothing reaches storage or the library;
// with a real recording in its place the same instrument imports and plays.
TEST_F (ImportOperationsTest, AnSfzNamingAPrivateFileAsItsSampleIsRefusedAndOnlyAudioIsCopiedAsASample)
{
    const auto key = temp.file (".ssh/id_rsa");
    fixtures::writeTextFile (key, "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ==\n"
                                  "-----END OPENSSH PRIVATE KEY-----\n");
    ASSERT_EQ (::chmod (key.getFullPathName ().toRawUTF8 (), 0600), 0);
    const auto sample = source ("Piano/Samples/c4.wav");
    ASSERT_TRUE (sample.getParentDirectory ().createDirectory ());
    ASSERT_TRUE (key.createSymbolicLink (sample, true));
    writeSample ("Piano/Samples/b3.wav");
    const auto chosen = source ("Piano/Piano.sfz");
    fixtures::writeTextFile (chosen, "<region> sample=Samples/b3.wav key=59\n<region> sample=Samples/c4.wav key=60\n");

    EXPECT_FALSE (processor->importSoundFont (chosen, true));
    EXPECT_EQ (statusOf (*processor),
               "The imported instrument names a sample that is not audio (WAV, AIFF, FLAC, Ogg Vorbis or MP3): " +
                   sample.getFullPathName ());
    EXPECT_TRUE (listFiles (storage).empty ());
    EXPECT_TRUE (snapshot ().libraries.empty ());
    EXPECT_FALSE (library::getLibraryStateFile ().loadFileAsString ().contains ("Piano"));

    ASSERT_TRUE (sample.deleteFile ());
    writeSample ("Piano/Samples/c4.wav");
    ASSERT_TRUE (processor->importSoundFont (chosen, false)) << statusOf (*processor);
    EXPECT_EQ (listFiles (storage),
               (std::vector<juce::String>{"<id>_Piano/Piano.sfz", "<id>_Piano/Samples/b3.wav", "<id>_Piano/Samples/c4.wav"}));
    ASSERT_TRUE (processor->loadImportedLibrary (0));
    ASSERT_TRUE (waitForRestore (*processor));
    EXPECT_EQ (statusOf (*processor), "Restored Piano.sfz");
}

// Storage folders that cannot take an import: nothing is added anywhere.
TEST_F (ImportOperationsTest, UnwritableStorageFoldersSayWhyAndKeepNothing)
{
    const auto chosen = writeSine ("Piano.sf2");
    const auto plainFile = temp.file ("plain-file");
    ASSERT_TRUE (plainFile.replaceWithText ("x"));

    // A storage folder that was chosen and then replaced by a file on the way.
    const auto blocked = temp.file ("blocked/library");
    ASSERT_TRUE (processor->setCustomStorageFolder (blocked));
    ASSERT_TRUE (blocked.getParentDirectory ().deleteRecursively ());
    ASSERT_TRUE (blocked.getParentDirectory ().replaceWithText ("x"));
    EXPECT_FALSE (processor->importSoundFont (chosen, false));
    EXPECT_EQ (statusOf (*processor), "Could not create the local instrument library folder.");

    // A regular file counts as present, so the failure comes with the import folder.
    ASSERT_TRUE (processor->setCustomStorageFolder (plainFile));
    EXPECT_FALSE (processor->importSoundFont (chosen, false));
    EXPECT_EQ (statusOf (*processor), "Could not create a local folder for the imported instrument.");

    EXPECT_TRUE (snapshot ().libraries.empty ());
    EXPECT_EQ (plainFile.loadFileAsString (), "x");
    EXPECT_EQ (blocked.getParentDirectory ().loadFileAsString (), "x");
}

// A copy that the disk could not take whole is no import: the framework's own
// copy reports success for it. The import says that the disk is full (not
// that the file is invalid), records nothing and leaves no partial copy.
TEST_F (ImportOperationsTest, AnImportOntoAFullDiskSaysSoAndKeepsNothing)
{
    constexpr size_t room = 64 * 1024;
    const auto sfz = processortests::writeSineSfz (source ("Kit"), "Kit");
    std::vector<sineinstruments::PresetSpec> presets;
    for (int program = 0; program < 128; ++program)
        presets.push_back ({"Sine", program / 64, program % 64});
    const auto sf2 = sineinstruments::write (sineinstruments::build (presets), source ("Bank").getParentDirectory (), "Bank.sf2");
    ASSERT_GT (sf2.getSize (), static_cast<juce::int64> (room));
    ASSERT_GT (sfz.getSiblingFile ("Kit.wav").getSize (), static_cast<juce::int64> (room));

    const auto small = temp.file ("small");
    const auto smallStorage = small.getChildFile ("storage");
    for (const auto& chosen : {sfz, sf2})
    {
        SCOPED_TRACE (chosen.getFileName ());
        bool imported = true;
        {
            ScopedSmallFilesystem disk (small, room);
            ASSERT_TRUE (disk.isReady ());
            std::cout << "[ INFO     ] full disk through " << disk.describe () << std::endl;
            ASSERT_TRUE (processor->setCustomStorageFolder (smallStorage));
            imported = processor->importSoundFont (chosen, true);
            EXPECT_TRUE (smallStorage.findChildFiles (juce::File::findFilesAndDirectories, false).isEmpty ())
                << "no partial copy is left";
        }
        EXPECT_FALSE (imported);
        EXPECT_EQ (statusOf (*processor), "Could not copy the imported instrument files into the local library: there is not "
                                          "enough space on the disk.");
        EXPECT_TRUE (snapshot ().libraries.empty ());
        const auto saved = library::LibraryStateFile (library::getLibraryStateFile ()).load ();
        EXPECT_TRUE (!saved.has_value () || !saved->importedLibraries.has_value () || saved->importedLibraries->empty ());
    }
}

TEST_F (ImportOperationsTest, ImportingWithLoadingLoadsTheCopyOnTheRestoreThread)
{
    const auto chosen = writeSine ("Piano.sf2");
    ASSERT_TRUE (processor->importSoundFont (chosen, true)) << statusOf (*processor);
    ASSERT_TRUE (waitForRestore (*processor));

    const auto state = snapshot ();
    ASSERT_EQ (state.libraries.size (), 1u);
    EXPECT_EQ (state.instrumentPath, state.libraries[0].storedFilePath);
    EXPECT_TRUE (state.instrumentLoaded);
    EXPECT_EQ (state.loadedFileName, "Piano.sf2");
    EXPECT_EQ (state.selectedLibraryIndex, 0);
}

TEST_F (ImportOperationsTest, StorageFolderSettings)
{
    const auto defaultFolder = VelmaroAudioProcessor::getDefaultLibraryStorageFolder ();
    EXPECT_EQ (
        defaultFolder,
        juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Velmaro/ImportedSoundFonts"));
    EXPECT_EQ (processor->getStorageFolderPath (), storage.getFullPathName ());
    EXPECT_EQ (statusOf (*processor), "Saved-bank storage folder updated for future imports.");

    // The empty file is refused without a word.
    processor->setStatusMessage ("unchanged");
    EXPECT_FALSE (processor->setCustomStorageFolder (juce::File ()));
    EXPECT_EQ (statusOf (*processor), "unchanged");
    EXPECT_EQ (processor->getLibraryStorageFolder (), storage);

    const auto plainFile = temp.file ("plain-file");
    ASSERT_TRUE (plainFile.replaceWithText ("x"));
    EXPECT_FALSE (processor->setCustomStorageFolder (plainFile.getChildFile ("below")));
    EXPECT_EQ (statusOf (*processor), "Could not create the selected storage folder.");
    EXPECT_EQ (processor->getLibraryStorageFolder (), storage);

    const auto nested = temp.file ("a/b/c");
    EXPECT_TRUE (processor->setCustomStorageFolder (nested));
    EXPECT_TRUE (nested.isDirectory ());
    EXPECT_EQ (processor->getLibraryStorageFolder (), nested);

    for (int repeat = 0; repeat < 2; ++repeat)
    {
        processor->resetStorageFolderToDefault ();
        EXPECT_EQ (statusOf (*processor), "Saved-bank storage folder reset to the default location.");
        EXPECT_EQ (processor->getLibraryStorageFolder (), defaultFolder);
    }
    EXPECT_FALSE (defaultFolder.exists ());
}

// A project names the storage folder of whoever saved it: a temporary folder
// this user never chose, or another machine's home folder. The user's imports
// stay in the user's folder and succeed, and the state saved afterwards names
// that folder; a folder the user chose here is taken from a project as ever.
TEST_F (ImportOperationsTest, AProjectsStorageFolderTakesImportsOnlyWhenTheUserChoseItHere)
{
    const auto chosenEarlier = temp.file ("chosen earlier");
    ASSERT_TRUE (processor->setCustomStorageFolder (chosenEarlier));
    const auto otherHome = juce::File ("/home/quorvane-other-machine-" + juce::Uuid ().toString ());

    const struct
    {
        const char* name;
        juce::File projectFolder;
        juce::File importsGoTo;
    } cases[] = {
        {"Temporary", temp.file ("tmp/Imports"), storage},
        {"OtherHome", otherHome.getChildFile (".config/Velmaro/ImportedSoundFonts"), storage},
        {"ChosenEarlier", chosenEarlier, chosenEarlier},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (processor->setCustomStorageFolder (storage));
        juce::XmlElement root ("VelmaroState");
        root.setAttribute ("customStoragePath", c.projectFolder.getFullPathName ());
        restoreState (*processor, chunkOf (root));
        ASSERT_TRUE (waitForRestore (*processor));
        EXPECT_EQ (processor->getStorageFolderPath (), c.importsGoTo.getFullPathName ());

        const auto name = juce::String (c.name);
        EXPECT_TRUE (processor->importSoundFont (writeSine (name + ".sf2"), false)) << statusOf (*processor);
        EXPECT_EQ (statusOf (*processor), "Imported " + name + " into the local library.");
        EXPECT_TRUE (juce::File (snapshot ().libraries.back ().storedFilePath).isAChildOf (c.importsGoTo))
            << snapshot ().libraries.back ().storedFilePath;

        const auto chunk = saveState (*processor);
        const auto saved = juce::AudioProcessor::getXmlFromBinary (chunk.getData (), static_cast<int> (chunk.getSize ()));
        ASSERT_NE (saved, nullptr);
        EXPECT_EQ (saved->getStringAttribute ("customStoragePath"), c.importsGoTo.getFullPathName ());
    }
    EXPECT_FALSE (temp.file ("tmp").exists ());
    EXPECT_FALSE (otherHome.exists ());
    otherHome.deleteRecursively (); // run as root, an unguarded import creates it
}

// Storage paths from a project: blank or from another platform mean the default.
TEST_F (ImportOperationsTest, RestoredStoragePathsThatNameNoFolderHereMeanTheDefault)
{
    const juce::String paths[] = {"   ", "C:\\Users\\someone\\Library", "Library/Imports", ""};
    for (const auto& path : paths)
    {
        juce::XmlElement root ("VelmaroState");
        root.setAttribute ("customStoragePath", path);
        restoreState (*processor, chunkOf (root));
        ASSERT_TRUE (waitForRestore (*processor));
        EXPECT_EQ (processor->getLibraryStorageFolder (), VelmaroAudioProcessor::getDefaultLibraryStorageFolder ()) << path;
    }
}

TEST_F (ImportOperationsTest, FileSystemHelpersFollowTheImportRules)
{
    const auto chosen = writeSine ("Pad [Soft], v2.sf2");
    const auto folder = processor->createImportFolder (chosen);
    EXPECT_EQ (folder.getParentDirectory (), storage);
    EXPECT_TRUE (library::isImportFolderName (folder.getFileName ()));
    EXPECT_EQ (folder.getFileName ().substring (33), "Pad Soft v2");
    EXPECT_FALSE (folder.exists ());
    EXPECT_NE (processor->createImportFolder (chosen), folder);

    EXPECT_EQ (VelmaroAudioProcessor::normaliseRelativePath (".\\./Samples\\a.wav"), "Samples/a.wav");
    EXPECT_EQ (VelmaroAudioProcessor::findCommonParentFolder ({temp.file ("x/a/1.wav"), temp.file ("x/b/2.wav")}),
               temp.file ("x"));
    EXPECT_TRUE (VelmaroAudioProcessor::isImportableInstrumentFile (chosen));
    EXPECT_FALSE (VelmaroAudioProcessor::isImportableInstrumentFile (temp.file ("source")));
    EXPECT_FALSE (VelmaroAudioProcessor::deleteFromLibraryStorage (chosen, temp.file ("source")));
    EXPECT_TRUE (chosen.existsAsFile ());
}
