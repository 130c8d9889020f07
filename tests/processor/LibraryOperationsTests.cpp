#include "LibraryTestSupport.h"
#include "fixtures/CaseIgnoringDrive.h"
#include "fixtures/ScopedFileSizeLimit.h"
#include "fixtures/UndeletableFile.h"

#include <csignal>
#include <functional>
#include <iostream>
#include <sys/resource.h>

using namespace librarytests;

namespace
{
class LibraryOperationsTest : public LibraryProcessorTest
{
protected:
    // Three instruments "A", "B", "C", each with two presets; the status is then cleared.
    void importThree ()
    {
        for (const char* name : {"A", "B", "C"})
            importSine (juce::String (name) + ".sf2", {{"Low", 0, 0}, {"High", 0, 1, 48}});
        processor->setStatusMessage ("before");
    }

    std::vector<juce::String> names () const
    {
        std::vector<juce::String> result;
        for (const auto& library : snapshot ().libraries)
            result.push_back (library.displayName);
        return result;
    }
};
} // namespace

TEST_F (LibraryOperationsTest, InvalidIndexesChangeNothingAndSetNoStatus)
{
    importThree ();
    const auto before = snapshot ();

    for (const int index : {-2, -1, 3, 1000})
    {
        SCOPED_TRACE (index);
        EXPECT_FALSE (processor->loadImportedPreset (index, 0, 0));
        EXPECT_FALSE (processor->loadImportedLibrary (index));
        EXPECT_FALSE (processor->renameLibrary (index, "X"));
        EXPECT_FALSE (processor->removeLibrary (index));
        EXPECT_FALSE (processor->toggleFavorite (index, 0, 0));
        EXPECT_FALSE (processor->isFavorite (index, 0, 0));
        if (index != -1)
        {
            EXPECT_FALSE (processor->selectLibrary (index));
        }
    }

    const auto after = snapshot ();
    EXPECT_EQ (after.statusMessage, "before");
    EXPECT_EQ (names (), (std::vector<juce::String>{"A", "B", "C"}));
    EXPECT_EQ (after.selectedLibraryIndex, before.selectedLibraryIndex);
    EXPECT_TRUE (after.favorites.empty ());
}

TEST_F (LibraryOperationsTest, SelectingSetsOrClearsTheSelectionWithoutStatus)
{
    importThree ();
    for (const int index : {0, 2, -1, 1})
    {
        EXPECT_TRUE (processor->selectLibrary (index));
        EXPECT_EQ (snapshot ().selectedLibraryIndex, index);
    }
    EXPECT_EQ (statusOf (*processor), "before");
}

TEST_F (LibraryOperationsTest, RenamingTrimsTheNameAndRefusesBlanks)
{
    importThree ();
    const auto before = snapshot ().libraries.at (1);

    EXPECT_TRUE (processor->renameLibrary (1, "  Grand Piano \t"));
    EXPECT_EQ (statusOf (*processor), "Renamed imported library to Grand Piano.");
    const auto renamed = snapshot ().libraries.at (1);
    EXPECT_EQ (renamed.displayName, "Grand Piano");
    EXPECT_EQ (renamed.identifier, before.identifier);
    EXPECT_EQ (renamed.storedFilePath, before.storedFilePath);

    for (const char* blank : {"", "   ", "\t\n"})
    {
        EXPECT_FALSE (processor->renameLibrary (1, blank));
        EXPECT_EQ (statusOf (*processor), "Library name cannot be empty.");
        EXPECT_EQ (snapshot ().libraries.at (1).displayName, "Grand Piano");
    }
}

// The selection keeps naming the same library, or its neighbour when it was the one removed.
TEST_F (LibraryOperationsTest, RemovingAdjustsTheSelection)
{
    const struct
    {
        int libraries;
        int selected;
        int removed;
        int selectedAfter;
    } cases[] = {
        {3, 1, 1, 1}, {3, 2, 2, 1}, {3, 2, 0, 1}, {3, 0, 2, 0}, {3, -1, 1, -1}, {1, 0, 0, -1}, {2, 1, 0, 0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message () << c.libraries << " libraries, selected " << c.selected << ", removed " << c.removed);
        while (!snapshot ().libraries.empty ())
            ASSERT_TRUE (processor->removeLibrary (0));
        for (int index = 0; index < c.libraries; ++index)
            importSine ("L" + juce::String (index) + ".sf2", {{"Sine", 0, 0}});
        ASSERT_TRUE (processor->selectLibrary (c.selected));

        const auto removedName = snapshot ().libraries.at (static_cast<size_t> (c.removed)).displayName;
        EXPECT_TRUE (processor->removeLibrary (c.removed));
        EXPECT_EQ (statusOf (*processor), "Removed " + removedName + " from the local library.");
        EXPECT_EQ (snapshot ().selectedLibraryIndex, c.selectedAfter);
        EXPECT_EQ (snapshot ().libraries.size (), static_cast<size_t> (c.libraries - 1));
    }
}

TEST_F (LibraryOperationsTest, RemovingDeletesTheImportFolderAndTheLibrarysFavouritesOnly)
{
    importThree ();
    const auto libraries = snapshot ().libraries;
    ASSERT_TRUE (processor->toggleFavorite (0, 0, 1));
    ASSERT_TRUE (processor->toggleFavorite (1, 0, 0));
    ASSERT_TRUE (processor->toggleFavorite (2, 0, 1));
    ASSERT_TRUE (processor->toggleFavorite (1, 0, 1));

    ASSERT_TRUE (processor->removeLibrary (1));
    EXPECT_EQ (names (), (std::vector<juce::String>{"A", "C"}));
    EXPECT_FALSE (juce::File (libraries[1].storedFilePath).getParentDirectory ().exists ());
    EXPECT_TRUE (juce::File (libraries[0].storedFilePath).existsAsFile ());
    EXPECT_TRUE (juce::File (libraries[2].storedFilePath).existsAsFile ());
    EXPECT_EQ (listFiles (storage), (std::vector<juce::String>{"<id>_A/A.sf2", "<id>_C/C.sf2"}));
    EXPECT_TRUE (temp.file ("sources/B.sf2").existsAsFile ());

    const auto favorites = snapshot ().favorites;
    ASSERT_EQ (favorites.size (), 2u);
    EXPECT_EQ (favorites[0].libraryIdentifier, libraries[0].identifier);
    EXPECT_EQ (favorites[1].libraryIdentifier, libraries[2].identifier);
    EXPECT_TRUE (processor->isFavorite (1, 0, 1)); // "C" moved down, its favourite with it
}

// Records from a project may name any file: only an import folder this system
// created is ever deleted, and the record goes regardless.
TEST_F (LibraryOperationsTest, RemovingARecordThatNamesAnotherFileDeletesNothing)
{
    const auto userFile = temp.file ("home/Music/mine.sf2");
    userFile.getParentDirectory ().createDirectory ();
    ASSERT_TRUE (sineinstruments::single ().writeTo (userFile));
    const auto loose = storage.getChildFile ("loose.sf2");
    ASSERT_TRUE (loose.replaceWithText ("user"));

    const juce::String storedPaths[] = {
        userFile.getFullPathName (),
        loose.getFullPathName (),
        storage.getFullPathName (),
        temp.file ("home").getFullPathName (),
        "/",
        "C:\\Users\\someone\\Library\\0123456789abcdef0123456789abcdef_A\\A.sf2",
        "Library/0123456789abcdef0123456789abcdef_A/A.sf2",
    };

    std::vector<ImportedLibrary> records;
    for (const auto& path : storedPaths)
        records.push_back ({juce::Uuid ().toString (), "Record", path, {}});
    processortests::installLibraries (*processor, records);
    ASSERT_EQ (snapshot ().libraries.size (), std::size (storedPaths));

    for (const auto& path : storedPaths)
    {
        SCOPED_TRACE (path);
        EXPECT_TRUE (processor->removeLibrary (0));
        EXPECT_EQ (statusOf (*processor), "Removed Record from the local library.");
    }
    EXPECT_TRUE (snapshot ().libraries.empty ());
    EXPECT_TRUE (userFile.existsAsFile ());
    EXPECT_EQ (loose.loadFileAsString (), "user");
}

TEST_F (LibraryOperationsTest, FavouritesAreAddedRemovedAndTestedByLibraryBankAndProgram)
{
    importThree ();
    const auto identifier = snapshot ().libraries.at (1).identifier;

    EXPECT_FALSE (processor->isFavorite (1, 0, 1));
    EXPECT_TRUE (processor->toggleFavorite (1, 0, 1));
    // Nothing is loaded, so the label is the bare bank and program.
    EXPECT_EQ (statusOf (*processor), "Added B - [0:1] to favourites.");
    EXPECT_TRUE (processor->isFavorite (1, 0, 1));
    EXPECT_FALSE (processor->isFavorite (1, 0, 0));
    EXPECT_FALSE (processor->isFavorite (0, 0, 1));

    EXPECT_TRUE (processor->toggleFavorite (1, 0, 1));
    EXPECT_EQ (statusOf (*processor), "Removed [0:1] from favourites.");
    EXPECT_FALSE (processor->isFavorite (1, 0, 1));
    EXPECT_TRUE (snapshot ().favorites.empty ());

    // Toggling an existing favourite twice moves it to the end.
    ASSERT_TRUE (processor->toggleFavorite (1, 0, 0));
    ASSERT_TRUE (processor->toggleFavorite (2, 5, 9));
    ASSERT_TRUE (processor->toggleFavorite (1, 0, 0));
    ASSERT_TRUE (processor->toggleFavorite (1, 0, 0));
    const auto favorites = snapshot ().favorites;
    ASSERT_EQ (favorites.size (), 2u);
    EXPECT_EQ (favorites[0].bank, 5);
    EXPECT_EQ (favorites[1].libraryIdentifier, identifier);
    EXPECT_EQ (favorites[1].program, 0);
}

TEST_F (LibraryOperationsTest, LoadingAnotherLibraryGoesToTheRestoreThreadAndALoadedOneSelectsAtOnce)
{
    importThree ();
    ASSERT_TRUE (processor->loadImportedPreset (1, 0, 1));
    EXPECT_EQ (statusOf (*processor), "Loading B...");
    EXPECT_EQ (snapshot ().instrumentPath, snapshot ().libraries.at (1).storedFilePath);
    ASSERT_TRUE (waitForRestore (*processor));
    EXPECT_EQ (statusOf (*processor), "Restored B.sf2");
    EXPECT_EQ (snapshot ().program, 1);

    EXPECT_TRUE (processor->loadImportedPreset (1, 0, 0));
    EXPECT_EQ (statusOf (*processor), "Loaded B - [0:0] Low");
    EXPECT_FALSE (snapshot ().restoreInProgress);
    EXPECT_EQ (snapshot ().program, 0);

    EXPECT_FALSE (processor->loadImportedPreset (1, 3, 3));
    EXPECT_EQ (statusOf (*processor), "Could not load the selected patch from B.");

    // Favourites of another library show the label of the engine's preset.
    EXPECT_TRUE (processor->toggleFavorite (2, 0, 1));
    EXPECT_EQ (statusOf (*processor), "Added C - [0:1] High to favourites.");
}

// A preset chosen while its instrument still loads is what plays once the load
// ends: the engine still holds the previous instrument, so choosing it there
// would report a preset that never sounds and lose the choice.
TEST_F (LibraryOperationsTest, APresetChosenWhileItsInstrumentLoadsPlaysOnceTheLoadEnds)
{
    importThree ();
    {
        const juce::ScopedLock holdLoads (processor->getCallbackLock ());
        ASSERT_TRUE (processor->loadImportedPreset (1, 0, 0));
        ASSERT_TRUE (snapshot ().restoreInProgress);
        EXPECT_TRUE (processor->loadImportedPreset (1, 0, 1));
        EXPECT_EQ (statusOf (*processor), "Loading B...");
    }
    ASSERT_TRUE (waitForRestore (*processor));

    const auto state = snapshot ();
    EXPECT_EQ (state.loadedInstrumentPath, state.libraries.at (1).storedFilePath);
    EXPECT_EQ (state.bank, 0);
    EXPECT_EQ (state.program, 1);
    EXPECT_EQ (state.statusMessage, "Restored B.sf2");
}

TEST_F (LibraryOperationsTest, LoadingALibraryWhoseStoredFileIsGoneSaysSo)
{
    importThree ();
    ASSERT_TRUE (juce::File (snapshot ().libraries.at (2).storedFilePath).deleteFile ());

    EXPECT_FALSE (processor->loadImportedLibrary (2));
    EXPECT_EQ (statusOf (*processor), "The imported instrument is missing from local storage: C");
    EXPECT_FALSE (processor->loadImportedPreset (2, 0, 0));
    EXPECT_EQ (statusOf (*processor), "The imported instrument is missing from local storage: C");
}

TEST_F (LibraryOperationsTest, RemovingTheLoadedLibraryUnloadsIt)
{
    importThree ();
    ASSERT_TRUE (processor->loadImportedLibrary (0));
    ASSERT_TRUE (waitForRestore (*processor));
    ASSERT_TRUE (snapshot ().instrumentLoaded);

    ASSERT_TRUE (processor->removeLibrary (1));
    EXPECT_TRUE (snapshot ().instrumentLoaded);

    ASSERT_TRUE (processor->removeLibrary (0));
    const auto state = snapshot ();
    EXPECT_FALSE (state.instrumentLoaded);
    EXPECT_TRUE (state.instrumentPath.isEmpty ());
    EXPECT_EQ (state.selectedLibraryIndex, -1);
    EXPECT_EQ (state.statusMessage, "Removed A from the local library.");
}

// A load of the removed instrument that is still running must not bring it
// back: the removal's unload waits behind it. The load is held back until the
// removal has happened (it waits for the callback lock in its suspension of
// audio processing); its file lies outside the storage folder, so the removal
// leaves it and the load succeeds.
TEST_F (LibraryOperationsTest, RemovingAnInstrumentWhileItLoadsLeavesNothingLoaded)
{
    const processortests::FreshDebugLog freshLog;
    const auto instrument = sineinstruments::write (sineinstruments::single (), temp.getFolder (), "Outside.sf2");
    processortests::installLibraries (*processor, {processortests::makeLibrary ("outside", instrument, {{0, 0, 0, "Sine"}})});

    {
        const juce::ScopedLock holdLoads (processor->getCallbackLock ());
        ASSERT_TRUE (processor->loadImportedLibrary (0));
        ASSERT_TRUE (snapshot ().restoreInProgress);
        // The callback lock is re-entered by the removal's own unload.
        ASSERT_TRUE (processor->removeLibrary (0));
        EXPECT_TRUE (snapshot ().restoreInProgress);
    }
    ASSERT_TRUE (waitForRestore (*processor));

    const auto state = snapshot ();
    EXPECT_FALSE (state.instrumentLoaded);
    EXPECT_TRUE (state.instrumentPath.isEmpty ());
    EXPECT_EQ (state.selectedLibraryIndex, -1);
    EXPECT_TRUE (instrument.existsAsFile ());
    // The load did run to its end, and the unload behind it.
    EXPECT_EQ (processortests::debugLogLinesContaining ("status: Restored Outside.sf2").size (), 1);
    EXPECT_EQ (processortests::debugLogLinesContaining ("Processing queued background restore request path=").size (), 1);
}

// Every change reaches the library state file at once: the file, deleted just
// before each operation, is written again and holds the change.
TEST_F (LibraryOperationsTest, EveryChangeIsSavedToTheLibraryStateFile)
{
    importThree ();
    const auto libraries = snapshot ().libraries;
    temp.file ("sources").createDirectory ();
    const auto source = sineinstruments::write (sineinstruments::single (), temp.file ("sources"), "New.sf2");
    const auto stateFile = library::getLibraryStateFile ();

    struct Case
    {
        const char* name;
        std::function<bool ()> operation;
        std::function<void (const std::vector<ImportedLibrary>&, const std::vector<FavoriteInstrument>&)> check;
    };
    const Case cases[] = {
        {"import without loading", [this, &source] { return processor->importSoundFont (source, false); },
         [] (const auto& saved, const auto&)
         {
             ASSERT_EQ (saved.size (), 4u);
             EXPECT_EQ (saved.back ().displayName, "New");
         }},
        {"import with loading",
         [this, &source] { return processor->importSoundFont (source, true) && waitForRestore (*processor); },
         [] (const auto& saved, const auto&) { EXPECT_EQ (saved.size (), 5u); }},
        {"rename", [this] { return processor->renameLibrary (0, "Renamed"); },
         [] (const auto& saved, const auto&) { EXPECT_EQ (saved.front ().displayName, "Renamed"); }},
        {"favourite", [this] { return processor->toggleFavorite (1, 0, 1); },
         [&libraries] (const auto&, const auto& favorites)
         {
             ASSERT_EQ (favorites.size (), 1u);
             EXPECT_EQ (favorites.front ().libraryIdentifier, libraries[1].identifier);
         }},
        {"selection", [this] { return processor->selectLibrary (2); },
         [] (const auto& saved, const auto&) { EXPECT_EQ (saved.size (), 5u); }},
        {"removal", [this, &libraries] { return processor->removeLibrary (1, libraries[1].identifier); },
         [&libraries] (const auto& saved, const auto& favorites)
         {
             EXPECT_EQ (saved.size (), 4u);
             for (const auto& record : saved)
                 EXPECT_NE (record.identifier, libraries[1].identifier);
             EXPECT_TRUE (favorites.empty ());
         }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (stateFile.deleteFile ());
        ASSERT_TRUE (c.operation ()) << statusOf (*processor);
        // Each case on its own: one that is not saved does not hide the others.
        const auto loaded = library::LibraryStateFile (stateFile).load ();
        if (loaded.has_value () && loaded->importedLibraries.has_value () && loaded->favoriteInstruments.has_value ())
            c.check (*loaded->importedLibraries, *loaded->favoriteInstruments);
        else
            ADD_FAILURE () << "the library state file was not written";
    }
}

// A removal or rename names the library it means by identifier: when the list
// changed underneath (another instance's removal came in with a save), the
// index no longer names it and nothing happens; a second removal of a removed
// library does nothing either.
TEST_F (LibraryOperationsTest, RemoveAndRenameActOnlyOnTheLibraryTheyName)
{
    importThree ();
    const auto libraries = snapshot ().libraries;

    // Another instance removes "A": this one's list moves up with its next save.
    {
        VelmaroAudioProcessor other;
        ASSERT_TRUE (other.removeLibrary (0, libraries[0].identifier));
    }
    ASSERT_TRUE (processor->selectLibrary (-1));
    ASSERT_EQ (names (), (std::vector<juce::String>{"B", "C"}));

    processor->setStatusMessage ("before");
    EXPECT_FALSE (processor->removeLibrary (0, libraries[0].identifier));
    EXPECT_FALSE (processor->renameLibrary (1, "X", libraries[1].identifier));
    EXPECT_FALSE (processor->removeLibrary (2, libraries[2].identifier));
    EXPECT_EQ (names (), (std::vector<juce::String>{"B", "C"}));
    EXPECT_EQ (statusOf (*processor), "before");

    EXPECT_TRUE (processor->renameLibrary (0, "B2", libraries[1].identifier));
    EXPECT_TRUE (processor->removeLibrary (1, libraries[2].identifier));
    EXPECT_FALSE (processor->removeLibrary (1, libraries[2].identifier));
    EXPECT_FALSE (processor->removeLibrary (0, libraries[2].identifier));
    EXPECT_EQ (names (), (std::vector<juce::String>{"B2"}));
}

// The editor refreshes when the selection changes: selecting sends a change
// message of its own (the save sends none while no other instance changed
// the file).
TEST_F (LibraryOperationsTest, SelectingSendsAChangeMessage)
{
    importThree ();
    EXPECT_EQ (processortests::countChangeMessages (*processor, [this] { processor->selectLibrary (1); }), 1);
    EXPECT_EQ (processortests::countChangeMessages (*processor, [this] { processor->selectLibrary (-1); }), 1);
}

// With the disk full no change is reported as saved: the status says that the
// library could not be saved and why, and the file keeps what it held. An
// import or a removal whose save fails has not happened: the import's copy
// is gone again, the removed library and its files stay.
TEST_F (LibraryOperationsTest, AFailedSaveSaysSoInsteadOfReportingSuccess)
{
    importThree ();
    // A library file far larger than the limit; the instrument copies stay below it.
    std::vector<ImportedLibrary> many = snapshot ().libraries;
    for (int i = 0; i < 3000; ++i)
        many.push_back (processortests::makeLibrary ("filler" + juce::String (i), temp.file ("nowhere.sf2")));
    processortests::installLibraries (*processor, many);
    temp.file ("sources").createDirectory ();
    const auto source = sineinstruments::write (sineinstruments::single (), temp.file ("sources"), "New.sf2");
    const auto stateFile = library::getLibraryStateFile ();
    const auto before = stateFile.loadFileAsString ();
    ASSERT_GT (before.length (), 200000);
    const auto storedFiles = listFiles (storage);

    struct Case
    {
        const char* name;
        std::function<bool ()> operation;
        bool result;
        const char* statusStart;
    };
    const Case cases[] = {
        {"import", [&] { return processor->importSoundFont (source, false); }, false,
         "Could not import New: the library could not be saved ("},
        {"import and load", [&] { return processor->importSoundFont (source, true); }, false,
         "Could not import New: the library could not be saved ("},
        {"removal", [&] { return processor->removeLibrary (1); }, false, "Could not remove B: the library could not be saved ("},
        {"rename", [&] { return processor->renameLibrary (0, "Renamed"); }, true, "Could not save the library: "},
        {"favourite", [&] { return processor->toggleFavorite (0, 0, 0); }, true, "Could not save the library: "},
        {"selection", [&] { return processor->selectLibrary (2); }, true, "Could not save the library: "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        processor->setStatusMessage ("before");
        bool result = !c.result;
        {
            ScopedFileSizeLimit limit (100000);
            ASSERT_TRUE (limit.applied);
            result = c.operation ();
        }
        EXPECT_EQ (result, c.result);
        const auto status = statusOf (*processor);
        EXPECT_TRUE (status.startsWith (c.statusStart)) << status;
        // The stream or the size on disk tells of the short write.
        EXPECT_TRUE (status.contains ("only ") || status.contains ("cannot write in ")) << status;
        EXPECT_EQ (stateFile.loadFileAsString (), before);
        EXPECT_EQ (listFiles (storage), storedFiles);
        EXPECT_EQ (snapshot ().libraries.size (), many.size ());
        ASSERT_TRUE (waitForRestore (*processor));
        EXPECT_FALSE (snapshot ().instrumentPath.endsWith ("New.sf2")) << "a failed import loads nothing";
    }

    // Nothing else was lost meanwhile: the next save writes the changes that stayed pending.
    ASSERT_TRUE (processor->saveGlobalLibraryState ());
    const auto loaded = library::LibraryStateFile (stateFile).load ();
    ASSERT_TRUE (loaded.has_value () && loaded->importedLibraries.has_value ());
    EXPECT_EQ (loaded->importedLibraries->size (), many.size ());
    EXPECT_EQ (loaded->importedLibraries->front ().displayName, "Renamed");
    EXPECT_EQ (loaded->importedLibraries->at (1).displayName, "B");
    EXPECT_EQ (loaded->importedLibraries->back ().identifier, many.back ().identifier);
}

namespace
{
// A project's state that names a storage folder and carries these records.
juce::MemoryBlock projectWith (const juce::File& storageFolder, const std::vector<ImportedLibrary>& libraries)
{
    juce::ValueTree state ("VelmaroState");
    state.setProperty ("customStoragePath", storageFolder.getFullPathName (), nullptr);
    library::writeImportedLibraries (state, libraries);
    return chunkOf (*state.createXml ());
}

int indexOf (const EditorSnapshot& snapshot, const juce::String& identifier)
{
    for (size_t i = 0; i < snapshot.libraries.size (); ++i)
        if (snapshot.libraries[i].identifier == identifier)
            return static_cast<int> (i);
    return -1;
}
} // namespace

// A project (or a hand-edited file) may add a record that names the user's own
// import, a file inside its folder, or a folder of the project's choosing:
// removing that record deletes none of them. Only an unshared import folder
// of a storage folder the user chose (here or in an earlier session) goes.
TEST_F (LibraryOperationsTest, RemovingARecordFromAProjectDeletesOnlyWhatTheUserStoredForIt)
{
    importThree ();
    const auto own = snapshot ().libraries;
    const auto ownFolder = juce::File (own[0].storedFilePath).getParentDirectory ();
    ASSERT_TRUE (sineinstruments::single ().writeTo (ownFolder.getChildFile ("Other.sf2")));

    const auto elsewhere = temp.file ("elsewhere");
    const auto victim = elsewhere.getChildFile ("0123456789abcdef0123456789abcdef_Victim");
    ASSERT_TRUE (victim.createDirectory ());
    ASSERT_TRUE (sineinstruments::single ().writeTo (victim.getChildFile ("Victim.sf2")));
    ASSERT_TRUE (victim.getChildFile ("notes.txt").replaceWithText ("mine"));

    // Another instance, in a later session, whose projects name the folder
    // this user chose: its imports there are deleted as ever.
    const auto laterImport = juce::File (own[2].storedFilePath);

    struct Case
    {
        const char* name;
        juce::File storageFolder; // what the project names
        juce::String storedPath;
        bool deleted;
        juce::File folder;
        // False when an import folder stays that no remaining record uses:
        // the removal says so instead of claiming success.
        bool succeeds;
    };
    const Case cases[] = {
        {"second record naming the import's file", storage, own[0].storedFilePath, false, ownFolder, true},
        {"record naming another file in the import's folder", storage, ownFolder.getChildFile ("Other.sf2").getFullPathName (),
         false, ownFolder, true},
        {"record in a folder the project names as storage", elsewhere, victim.getChildFile ("Victim.sf2").getFullPathName (),
         false, victim, false},
        {"the user's own import, in a folder the user chose", storage, own[2].storedFilePath, true,
         laterImport.getParentDirectory (), true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VelmaroAudioProcessor later;
        const ImportedLibrary record{c.deleted ? own[2].identifier : juce::Uuid ().toString (), "Project", c.storedPath, {}};
        restoreState (later, projectWith (c.storageFolder, {record}));
        ASSERT_TRUE (waitForRestore (later));
        const int index = indexOf (later.getEditorSnapshot (), record.identifier);
        ASSERT_GE (index, 0);

        EXPECT_EQ (later.removeLibrary (index), c.succeeds) << statusOf (later);
        EXPECT_EQ (indexOf (later.getEditorSnapshot (), record.identifier), -1);
        EXPECT_EQ (c.folder.exists (), !c.deleted);
    }

    EXPECT_TRUE (juce::File (own[0].storedFilePath).existsAsFile ());
    EXPECT_TRUE (ownFolder.getChildFile ("Other.sf2").existsAsFile ());
    EXPECT_TRUE (victim.getChildFile ("Victim.sf2").existsAsFile ());
    EXPECT_EQ (victim.getChildFile ("notes.txt").loadFileAsString (), "mine");
    EXPECT_TRUE (processor->loadImportedLibrary (0)) << statusOf (*processor);
}

// Another instance removes a library that this one took from a project: the
// next save here does not bring it back, and this instance lets it go too.
TEST_F (LibraryOperationsTest, ASaveNeverBringsBackALibraryAnotherInstanceRemoved)
{
    VelmaroAudioProcessor earlier; // read the file before the import
    const int index = importSine ("X.sf2", {{"Sine", 0, 0}});
    const auto removed = snapshot ().libraries.at (static_cast<size_t> (index));
    restoreState (earlier, processortests::stateWithLibraries ({removed}));
    ASSERT_TRUE (waitForRestore (earlier));
    ASSERT_EQ (indexOf (earlier.getEditorSnapshot (), removed.identifier), 0);

    ASSERT_TRUE (processor->removeLibrary (index));
    ASSERT_TRUE (earlier.saveGlobalLibraryState ());

    const auto saved = library::LibraryStateFile (library::getLibraryStateFile ()).load ();
    ASSERT_TRUE (saved.has_value () && saved->importedLibraries.has_value ());
    EXPECT_TRUE (saved->importedLibraries->empty ());
    EXPECT_EQ (indexOf (earlier.getEditorSnapshot (), removed.identifier), -1);
}

// An instance that still lists a library another instance removed cannot make
// a favourite of it: it says so and writes nothing.
TEST_F (LibraryOperationsTest, AFavouriteOfALibraryRemovedElsewhereIsRefusedAndNothingIsWritten)
{
    importThree ();
    VelmaroAudioProcessor stale;
    ASSERT_TRUE (processor->removeLibrary (1));
    const auto stateFile = library::getLibraryStateFile ();
    const auto before = stateFile.loadFileAsString ();

    EXPECT_FALSE (stale.toggleFavorite (1, 0, 1));
    EXPECT_EQ (stale.getEditorSnapshot ().statusMessage, "Could not add B to favourites: it is no longer in the local library.");
    EXPECT_TRUE (stale.getFavoriteInstruments ().empty ());
    EXPECT_EQ (stateFile.loadFileAsString (), before);

    // A library still there takes its favourite as ever.
    EXPECT_TRUE (stale.toggleFavorite (2, 0, 1));
    EXPECT_EQ (stale.getFavoriteInstruments ().size (), 1u);
}

// When another instance's removal of an earlier library comes in with a save,
// the selection stays on its library, which has moved up.
TEST_F (LibraryOperationsTest, TheSelectionFollowsItsLibraryWhenAnotherInstanceRemovesAnEarlierOne)
{
    importThree ();
    const auto libraries = snapshot ().libraries;
    ASSERT_TRUE (processor->selectLibrary (1));
    {
        VelmaroAudioProcessor other;
        ASSERT_TRUE (other.removeLibrary (0, libraries[0].identifier));
    }

    ASSERT_TRUE (processor->saveGlobalLibraryState ());
    EXPECT_EQ (names (), (std::vector<juce::String>{"B", "C"}));
    EXPECT_EQ (snapshot ().selectedLibraryIndex, 0);
}

namespace
{
// The user imports Piano into one spelling of a storage folder and chooses the
// other spelling too (a link and its target, or another letter case on a drive
// that ignores it); a second record then names the import under that other
// spelling, as a project's records or a hand-edited library file may. Removing
// that record keeps the import, and the user's record still loads it.
void expectRemovingATwinKeepsTheUsersImport (VelmaroAudioProcessor& processor, const juce::File& sources,
                                             const juce::File& userStorage, const juce::File& twinStorage, bool twinInLowerCase)
{
    ASSERT_TRUE (processor.setCustomStorageFolder (userStorage));
    ASSERT_TRUE (sources.createDirectory ());
    ASSERT_TRUE (processor.importSoundFont (sineinstruments::write (sineinstruments::single (), sources, "Piano.sf2"), false))
        << statusOf (processor);
    const auto own = processor.getEditorSnapshot ().libraries.back ();
    const auto ownFile = juce::File (own.storedFilePath);
    juce::MemoryBlock ownBytes;
    ASSERT_TRUE (ownFile.loadFileAsData (ownBytes));
    ASSERT_TRUE (processor.setCustomStorageFolder (twinStorage));

    const auto folderName = ownFile.getParentDirectory ().getFileName ();
    const auto twinFile =
        twinStorage.getChildFile (twinInLowerCase ? folderName.toLowerCase () : folderName).getChildFile ("Piano.sf2");
    ASSERT_NE (twinFile.getFullPathName (), ownFile.getFullPathName ());
    const ImportedLibrary twin{juce::Uuid ().toString (), "Twin", twinFile.getFullPathName (), {}};
    auto libraries = processor.getEditorSnapshot ().libraries;
    libraries.push_back (twin);
    processortests::installLibraries (processor, libraries);
    const int twinIndex = indexOf (processor.getEditorSnapshot (), twin.identifier);
    ASSERT_GE (twinIndex, 0);

    EXPECT_TRUE (processor.removeLibrary (twinIndex, twin.identifier));
    EXPECT_EQ (statusOf (processor), "Removed Twin from the local library.");
    // Read, not only looked up: a FUSE driver may still answer for a deleted file from its cache.
    juce::MemoryBlock bytesAfter;
    EXPECT_TRUE (ownFile.loadFileAsData (bytesAfter));
    EXPECT_EQ (bytesAfter, ownBytes);
    const int ownIndex = indexOf (processor.getEditorSnapshot (), own.identifier);
    ASSERT_GE (ownIndex, 0);
    EXPECT_TRUE (processor.loadImportedLibrary (ownIndex)) << statusOf (processor);
    ASSERT_TRUE (waitForRestore (processor));
    EXPECT_TRUE (processor.getEditorSnapshot ().instrumentLoaded) << statusOf (processor);
}
} // namespace

TEST_F (LibraryOperationsTest, RemovingATwinThroughALinkToTheStorageFolderKeepsTheUsersImport)
{
    const auto link = temp.file ("storage-link");
    ASSERT_TRUE (storage.createDirectory ());
    ASSERT_TRUE (storage.createSymbolicLink (link, false));
    const struct
    {
        const char* name;
        juce::File userStorage;
        juce::File twinStorage;
    } cases[] = {
        {"imported through the link", link, storage},
        {"imported into the target", storage, link},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        expectRemovingATwinKeepsTheUsersImport (*processor, temp.file ("sources"), c.userStorage, c.twinStorage, false);
    }
}

TEST_F (LibraryOperationsTest, RemovingATwinInAnotherLetterCaseOnADriveThatIgnoresItKeepsTheUsersImport)
{
    const ScopedCaseIgnoringDrive drive (temp.getFolder ());
    if (!drive.isReady ())
        GTEST_SKIP () << "No drive that ignores letter case can be mounted here: " << drive.whyNot ()
                      << ". The link-and-target twin is tested all the same.";
    std::cout << "[ INFO     ] drive mounted by " << drive.describe () << std::endl;

    expectRemovingATwinKeepsTheUsersImport (*processor, temp.file ("sources"), drive.getFolder (), drive.getFolder (), true);
    // Nothing of the drive stays in use when it goes.
    processor->unloadInstrument ();
    ASSERT_TRUE (processor->setCustomStorageFolder (storage));
}

// An instance that still lists a library another instance removed cannot
// rename it, as it cannot make a favourite of it: it says so and writes
// nothing, and its next save does not bring the name back.
TEST_F (LibraryOperationsTest, RenamingALibraryRemovedElsewhereIsRefusedAndNothingIsWritten)
{
    importThree ();
    const auto libraries = snapshot ().libraries;
    VelmaroAudioProcessor stale;
    ASSERT_TRUE (processor->removeLibrary (1));
    const auto stateFile = library::getLibraryStateFile ();
    const auto before = stateFile.loadFileAsString ();

    stale.setStatusMessage ("before");
    EXPECT_FALSE (stale.renameLibrary (1, "Renamed", libraries[1].identifier));
    EXPECT_EQ (stale.getEditorSnapshot ().statusMessage,
               juce::String ("Could not rename B: it is no longer in the local library."));
    EXPECT_EQ (stateFile.loadFileAsString (), before);
    EXPECT_EQ (stale.getEditorSnapshot ().libraries.at (1).displayName, juce::String ("B"));

    // A library still there is renamed as ever; the removed one stays removed.
    EXPECT_TRUE (stale.renameLibrary (2, "C2", libraries[2].identifier));
    EXPECT_EQ (stale.getEditorSnapshot ().statusMessage, juce::String ("Renamed imported library to C2."));
    const auto saved = library::LibraryStateFile (stateFile).load ();
    ASSERT_TRUE (saved.has_value () && saved->importedLibraries.has_value ());
    std::vector<juce::String> savedNames;
    for (const auto& record : *saved->importedLibraries)
        savedNames.push_back (record.displayName);
    EXPECT_EQ (savedNames, (std::vector<juce::String>{"A", "C2"}));
}

// Stored files that cannot be deleted are no success: the record goes (it
// left the library file before any deletion, and what was deleted may have
// broken the instrument), the result is false, and the status names the files
// that stayed and the folder they stayed in.
TEST_F (LibraryOperationsTest, ARemovalWhoseFilesCannotBeDeletedSaysWhichStayedAndWhere)
{
    const struct
    {
        const char* name;
        ScopedUndeletableFile::Way way;
        bool storageFolderKept; // else the stored file
        const char* statusEnd;  // after "Removed Piano from the local library, but "; <folder> for the import folder
    } cases[] = {
        {"an immutable file", ScopedUndeletableFile::Way::immutableFile, false,
         "its files could not all be deleted: Piano.sf2 stayed in <folder>."},
        {"a read-only folder", ScopedUndeletableFile::Way::readOnlyFolder, false,
         "its files could not all be deleted: Notes 1.txt, Notes 2.txt, Notes 3.txt and 2 more files stayed in <folder>."},
        {"an immutable storage folder", ScopedUndeletableFile::Way::immutableFile, true,
         "its folder could not be deleted: <folder>."},
    };
    juce::StringArray unavailable;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int index = importSine ("Piano.sf2", {{"Sine", 0, 0}});
        const auto record = snapshot ().libraries.at (static_cast<size_t> (index));
        const auto stored = juce::File (record.storedFilePath);
        const auto folder = stored.getParentDirectory ();
        for (const char* name : {"Read Me.txt", "Notes 1.txt", "Notes 2.txt", "Notes 3.txt"})
            ASSERT_TRUE (folder.getChildFile (name).replaceWithText ("notes"));
        {
            const ScopedUndeletableFile undeletable (c.storageFolderKept ? storage : stored, c.way);
            if (!undeletable.isReady ())
            {
                unavailable.add (juce::String (c.name) + ": " + undeletable.whyNot ());
                continue;
            }
            processor->setStatusMessage ("before");
            EXPECT_FALSE (processor->removeLibrary (index, record.identifier));
            EXPECT_EQ (statusOf (*processor), "Removed Piano from the local library, but " +
                                                  juce::String (c.statusEnd).replace ("<folder>", folder.getFullPathName ()));
            EXPECT_EQ (indexOf (snapshot (), record.identifier), -1);
            EXPECT_TRUE (folder.isDirectory ());
            EXPECT_EQ (stored.existsAsFile (), !c.storageFolderKept);
        }
        EXPECT_TRUE (folder.deleteRecursively ());
    }
    if (unavailable.size () == static_cast<int> (std::size (cases)))
        GTEST_SKIP () << "Nothing here stops root from deleting a file: " << unavailable.joinIntoString ("; ");
    for (const auto& reason : unavailable)
        std::cout << "[ INFO     ] not tested: " << reason << std::endl;
}

// A removal that deletes nothing of the record's import is no success either:
// the record goes all the same, the result is false, and the status names the
// place and why nothing was deleted there. The import folder lies on a drive
// that is away when X is removed (and is there again afterwards), was
// deleted by hand, or lies in a storage folder the user chose whose choice the
// library lost with a damaged library state file: a project restored
// afterwards brings X back but does not make the folder deletable.
TEST_F (LibraryOperationsTest, ARemovalThatDeletesNothingOfTheImportSaysWhereAndWhy)
{
    const auto stateFile = library::getLibraryStateFile ();
    const auto drive = temp.file ("drive");
    std::unique_ptr<VelmaroAudioProcessor> later;
    const auto importX = [this] (VelmaroAudioProcessor& instance)
    {
        temp.file ("sources").createDirectory ();
        const auto source = sineinstruments::write (sineinstruments::single (), temp.file ("sources"), "X.sf2");
        EXPECT_TRUE (instance.importSoundFont (source, false)) << statusOf (instance);
    };

    struct Case
    {
        const char* name;
        // Imports X and does to it what the case says; returns the instance that removes it.
        std::function<VelmaroAudioProcessor&()> prepare;
        std::function<void ()> afterwards;
        // After "Removed X from the local library, but "; <folder> is X's import folder, <file> its stored file.
        const char* statusEnd;
        bool folderStays;
    };
    const Case cases[] = {
        {"a drive that is away",
         [&] () -> VelmaroAudioProcessor&
         {
             EXPECT_TRUE (processor->setCustomStorageFolder (drive.getChildFile ("Library")));
             importX (*processor);
             EXPECT_TRUE (drive.moveFileTo (temp.file ("unplugged")));
             return *processor;
         },
         [&] { EXPECT_TRUE (temp.file ("unplugged").moveFileTo (drive)); },
         "its stored file was not found at <file>, so nothing was deleted.", true},
        {"files deleted by hand",
         [&] () -> VelmaroAudioProcessor&
         {
             importX (*processor);
             EXPECT_TRUE (juce::File (snapshot ().libraries.back ().storedFilePath).getParentDirectory ().deleteRecursively ());
             return *processor;
         },
         [] {}, "its stored file was not found at <file>, so nothing was deleted.", false},
        {"a storage folder whose choice the damaged library state file took along",
         [&] () -> VelmaroAudioProcessor&
         {
             juce::MemoryBlock project;
             {
                 VelmaroAudioProcessor first;
                 EXPECT_TRUE (first.setCustomStorageFolder (temp.file ("MyLib")));
                 importX (first);
                 project = saveState (first);
             }
             const auto text = stateFile.loadFileAsString ();
             EXPECT_TRUE (stateFile.replaceWithText (text.substring (0, text.length () / 2)));
             stateFile.getSiblingFile ("library_state.xml.bad").deleteFile ();
             later = std::make_unique<VelmaroAudioProcessor> ();
             EXPECT_TRUE (stateFile.getSiblingFile ("library_state.xml.bad").existsAsFile ());
             restoreState (*later, project);
             EXPECT_TRUE (waitForRestore (*later));
             return *later;
         },
         [&] { stateFile.getSiblingFile ("library_state.xml.bad").deleteFile (); },
         "its folder was left in place because its storage folder is not recorded as chosen on this machine: <folder>.", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& instance = c.prepare ();
        const auto libraries = instance.getEditorSnapshot ().libraries;
        ASSERT_FALSE (libraries.empty ());
        const auto record = libraries.back ();
        ASSERT_EQ (record.displayName, "X");
        const auto stored = juce::File (record.storedFilePath);

        instance.setStatusMessage ("before");
        EXPECT_FALSE (instance.removeLibrary (static_cast<int> (libraries.size ()) - 1, record.identifier));
        EXPECT_EQ (statusOf (instance), "Removed X from the local library, but " +
                                            juce::String (c.statusEnd)
                                                .replace ("<folder>", stored.getParentDirectory ().getFullPathName ())
                                                .replace ("<file>", stored.getFullPathName ()));
        c.afterwards ();

        EXPECT_EQ (stored.existsAsFile (), c.folderStays);
        EXPECT_EQ (indexOf (instance.getEditorSnapshot (), record.identifier), -1);
        const auto saved = library::LibraryStateFile (stateFile).load ();
        ASSERT_TRUE (saved.has_value () && saved->importedLibraries.has_value ());
        for (const auto& kept : *saved->importedLibraries)
            EXPECT_NE (kept.identifier, record.identifier);
    }
}
