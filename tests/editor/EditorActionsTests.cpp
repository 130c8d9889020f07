/*
 * Tests user actions in the editor against a live processor: dropping files, controls clicked with
 * a stale or missing selection, Remove and Rename after the library list shifts underneath,
 * closing the window while a question is open, the theme choice, and the storage-folder and import
 * dialogs. Each test reaches the editor's private controls through access () and judges the
 * outcome mostly by comparing the processor's editor snapshot before and after. Several tests are
 * tables of rows run in a loop under SCOPED_TRACE, so a failure names its row.
 */
#include "editor/EditorTestSupport.h"

#include "library/EditorTheme.h"
#include "library/LibraryStateFile.h"

using namespace editortests;

namespace
{
// Adds two readers of the processor's editor snapshot, so expectations compare what the processor
// holds rather than what the editor shows.
struct EditorActionsTest : EditorFixture
{
    // Names come in snapshot order; tests join them with "|" so one expectation checks both the
    // names and their order.
    juce::StringArray libraryNames () const
    {
        juce::StringArray names;
        for (const auto& library : processor->getEditorSnapshot ().libraries)
            names.add (library.displayName);
        return names;
    }

    // Only the file name is kept, and an empty loaded path gives an empty name, which is what rows
    // with "" for loaded expect.
    juce::String loadedFileName () const
    {
        return juce::File (processor->getEditorSnapshot ().loadedInstrumentPath).getFileName ();
    }
};
} // namespace

TEST_F (EditorActionsTest, DroppedFilesAreImportedAndOnlyTheLastAcceptableOneLoaded)
{
    struct Row
    {
        // interested is the expected answer of isInterestedInFileDrag, imported the library names
        // expected in order, and loaded the file name expected to be loaded, or "" for none.
        const char* name;
        std::vector<juce::String> files; // "-" before a name: not written; "/" after it: a folder
        bool interested;
        juce::StringArray imported;
        const char* loaded;
    };
    // In "missing last file", Gone.sf2 is never written, so only First and Second are imported and
    // Second, the last acceptable file, is loaded; in "only wav" the editor declines the drag, so
    // nothing is dropped.
    const std::vector<Row> rows{
        {"mixed files", {"First.sf2", "notes.txt", "Kit.sfz"}, true, {"First", "Kit"}, "Kit.sfz"},
        {"only wav", {"loop.wav", "hit.wav"}, false, {}, ""},
        {"upper-case extension", {"LOUD.SF2"}, true, {"LOUD"}, "LOUD.SF2"},
        {"missing last file", {"First.sf2", "Second.sf2", "-Gone.sf2"}, true, {"First", "Second"}, "Second.sf2"},
        {"folder named like an instrument", {"First.sf2", "x.sfz/"}, true, {"First"}, "First.sf2"},
        {"every import fails", {"Broken.sf2"}, true, {}, ""},
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Each row starts from an empty library, so names imported by an earlier row never appear
        // in a later row's list.
        startAfresh ();
        editor->setPage (EditorPage::libraryBrowser);

        // A folder named after the row keeps each row's files apart from the others.
        const auto folder = temp.file (row.name);
        folder.createDirectory ();
        juce::StringArray paths;
        for (auto name : row.files)
        {
            const bool missing = name.startsWith ("-");
            const bool isFolder = name.endsWith ("/");
            // The markers are stripped before the path is built, so a missing file's path and a
            // folder's path are still offered to the drag.
            name = name.trimCharactersAtStart ("-").trimCharactersAtEnd ("/");
            const auto file = folder.getChildFile (name);
            // Broken.sf2, .txt and .wav files get plain text, so any import of them fails; .sfz
            // files get a sine instrument, and other names a sine bank unless marked missing.
            if (isFolder)
                file.createDirectory ();
            else if (name == "Broken.sf2" || name.endsWith (".txt") || name.endsWith (".wav"))
                file.replaceWithText ("not an instrument");
            else if (name.endsWithIgnoreCase (".sfz"))
                processortests::writeSineSfz (folder, file.getFileNameWithoutExtension ());
            else if (!missing)
                sineinstruments::write (sineinstruments::single (), folder, name);
            paths.add (file.getFullPathName ());
        }

        EXPECT_EQ (editor->isInterestedInFileDrag (paths), row.interested);
        // A declined drag gets no enter or drop, so the remaining checks apply only to rows the
        // editor accepts.
        if (!row.interested)
            continue;
        // The drag flag must be set by entering and cleared again by the drop itself.
        editor->fileDragEnter (paths, 10, 10);
        EXPECT_TRUE (access ().fileDragActive ());
        editor->filesDropped (paths, 10, 10);
        EXPECT_FALSE (access ().fileDragActive ());
        settle ();

        EXPECT_EQ (libraryNames ().joinIntoString ("|"), row.imported.joinIntoString ("|"));
        EXPECT_EQ (loadedFileName (), row.loaded);
        // The editor's own library list must match the processor's count as well as its names.
        EXPECT_EQ (access ().libraries ().size (), static_cast<size_t> (row.imported.size ()));
    }
}

TEST_F (EditorActionsTest, ControlsWithAStaleOrMissingSelectionDoNothing)
{
    import (writeBank ("General.sf2", generalMidiPresets ()), true);
    import (writeBank ("Other.sf2", otherBankPresets ()), false);
    auto a = access ();
    // Any action that does something would replace this message, so an unchanged status shows the
    // row did nothing.
    processor->setStatusMessage ("untouched");
    settle ();

    struct Row
    {
        const char* name;
        std::function<void ()> act;
    };
    const std::vector<Row> rows{
        {"remove with no selection",
         [&]
         {
             // The stale selections are written straight into the editor's state, bypassing the
             // list boxes.
             a.selectedLibraryIndex () = -1;
             a.click ("removeLibraryButton");
         }},
        {"rename with no selection",
         [&]
         {
             a.selectedLibraryIndex () = -1;
             a.click ("renameLibraryButton");
         }},
        {"remove past the end",
         [&]
         {
             a.selectedLibraryIndex () = 5;
             a.click ("removeLibraryButton");
         }},
        {"favourite with no search row",
         [&]
         {
             a.selectedSearchRow () = -1;
             a.click ("browserFavoriteButton");
         }},
        {"favourite past the search rows",
         [&]
         {
             a.selectedSearchRow () = 999;
             a.click ("browserFavoriteButton");
         }},
        {"favourite of a row without library",
         [&]
         {
             // A row whose library index is -1 belongs to no library, so there is nothing to mark
             // as a favourite.
             a.mainRows () = {PresetListRow{-1, 0, 0, false, "Loose", "Program 0"}};
             a.selectedMainRow () = 0;
             a.click ("mainFavoriteButton");
         }},
        {"bank combo while a refresh fills it",
         [&]
         {
             // With the updating flag set, the selection change must be taken as part of a refresh
             // and ignored, not as a user's choice.
             a.updatingBankPresetCombos () = true;
             a.combo ("bankCombo").setSelectedItemIndex (1, juce::sendNotificationSync);
             a.updatingBankPresetCombos () = false;
         }},
        {"library combo while a refresh fills it",
         [&]
         {
             a.updatingLibraryCombo () = true;
             a.combo ("libraryCombo").setSelectedItemIndex (2, juce::sendNotificationSync);
             a.updatingLibraryCombo () = false;
         }},
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Every row must leave no dialog, the status, the library list, the favourites, the
        // selection, the bank and the program all as they were.
        const auto before = processor->getEditorSnapshot ();
        row.act ();
        deliverMessages ();
        const auto after = processor->getEditorSnapshot ();
        EXPECT_EQ (a.openDialog (), nullptr);
        EXPECT_EQ (after.statusMessage, "untouched");
        EXPECT_EQ (after.libraries.size (), before.libraries.size ());
        EXPECT_EQ (after.libraries[0].displayName, "General");
        EXPECT_EQ (after.favorites.size (), 0u);
        EXPECT_EQ (after.selectedLibraryIndex, before.selectedLibraryIndex);
        EXPECT_EQ (std::make_pair (after.bank, after.program), std::make_pair (before.bank, before.program));
        // The editor is reloaded from the processor after each row, so one row's forced indices
        // and rows do not carry over into the next.
        a.refresh ();
    }
}

TEST_F (EditorActionsTest, RemoveAndRenameActOnlyOnTheLibraryTheUserSaw)
{
    import (writeBank ("Alpha.sf2", otherBankPresets ()), false);
    import (writeBank ("Beta.sf2", otherBankPresets ()), false);
    processor->selectLibrary (1);
    settle ();
    auto a = access ();
    ASSERT_EQ (a.selectedLibraryIndex (), 1);

    // Underneath, before the editor hears of it, Alpha goes and Gamma comes:
    // index 1 now names Gamma.
    processor->removeLibrary (0);
    EXPECT_TRUE (processor->importSoundFont (writeBank ("Gamma.sf2", otherBankPresets ()), false));
    ASSERT_EQ (libraryNames ().joinIntoString ("|"), "Beta|Gamma");

    // The clicks come before the change messages reach the editor: Rename
    // takes nothing, and Remove asks about Beta, the library the user saw.
    a.textEditor ("renameEditor").setText ("Renamed", false);
    // Calling onClick directly runs the handlers before any change message is delivered.
    a.button ("renameLibraryButton").onClick ();
    a.button ("removeLibraryButton").onClick ();
    EXPECT_EQ (libraryNames ().joinIntoString ("|"), "Beta|Gamma");
    ASSERT_NE (a.openDialog (), nullptr);
    EXPECT_TRUE (a.openDialog ()->getDescription ().contains ("Beta")) << a.openDialog ()->getDescription ();

    // However the list moved meanwhile, the yes takes Beta and nothing else.
    a.answerDialog ("Remove");
    EXPECT_EQ (libraryNames ().joinIntoString ("|"), "Gamma");

    // A second yes before the editor hears of the first removal, to the
    // question about the library just removed, takes nothing more.
    EXPECT_TRUE (processor->importSoundFont (writeBank ("Delta.sf2", otherBankPresets ()), false));
    processor->selectLibrary (0);
    settle ();
    ASSERT_EQ (libraryNames ().joinIntoString ("|"), "Gamma|Delta");
    // With its listener removed, the editor never hears of the first removal, so the second click
    // asks about Gamma again even though Delta now sits at index 0; that second yes must leave
    // Delta.
    processor->removeChangeListener (editor.get ());
    for (int click = 0; click < 2; ++click)
    {
        a.button ("removeLibraryButton").onClick ();
        ASSERT_NE (a.openDialog (), nullptr);
        EXPECT_TRUE (a.openDialog ()->getDescription ().contains ("Gamma")) << a.openDialog ()->getDescription ();
        a.answerDialog ("Remove");
    }
    // The listener is added back so the editor hears of later changes again.
    processor->addChangeListener (editor.get ());
    EXPECT_EQ (libraryNames ().joinIntoString ("|"), "Delta");
}

TEST_F (EditorActionsTest, ClosingTheWindowWhileRemoveAsksRemovesNothing)
{
    import (writeBank ("General.sf2", generalMidiPresets ()), true);
    // The stored copy is recorded so the test can check that the file survives the closed window
    // and is deleted by a real removal.
    const juce::File stored (processor->getEditorSnapshot ().libraries[0].storedFilePath);
    access ().click ("removeLibraryButton");
    ASSERT_NE (access ().openDialog (), nullptr);

    // The editor is destroyed with the question still open; delivering messages afterwards runs
    // anything queued for it.
    editor.reset ();
    deliverMessages ();
    EXPECT_EQ (libraryNames ().joinIntoString ("|"), "General");
    EXPECT_TRUE (stored.existsAsFile ());

    // A window opened again asks afresh.
    editor = std::make_unique<VelmaroAudioProcessorEditor> (*processor);
    deliverMessages ();
    EXPECT_EQ (access ().openDialog (), nullptr);
    access ().click ("removeLibraryButton");
    access ().answerDialog ("Remove");
    EXPECT_TRUE (libraryNames ().isEmpty ());
    // Removing a library also deletes its stored file.
    EXPECT_FALSE (stored.existsAsFile ());
}

TEST_F (EditorActionsTest, ThemeChoiceIsSavedAndRepaintsTheSelectedTabInTheNewPalette)
{
    auto a = access ();
    EXPECT_EQ (a.combo ("themeCombo").getText (), "Classic (Metallic)");

    // Item 1 selects the modern theme, which is saved at once as editorTheme 1 in the library
    // state file.
    a.combo ("themeCombo").setSelectedItemIndex (1, juce::sendNotificationSync);
    EXPECT_TRUE (EditorTheme::isModern ());
    const auto saved = juce::XmlDocument::parse (library::getLibraryStateFile ());
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getIntAttribute ("editorTheme", -1), 1);
    // The selected tab and the active segments are recognised in the new palette.
    EXPECT_EQ (a.button ("mainTabButton").findColour (juce::TextButton::buttonColourId), getAccentColour ());
    EXPECT_EQ (a.button ("mainBankButton").findColour (juce::TextButton::buttonColourId), getAccentDarkColour ());
    EXPECT_EQ (a.button ("browserAllButton").findColour (juce::TextButton::buttonColourId), getAccentDarkColour ());

    a.combo ("themeCombo").setSelectedItemIndex (0, juce::sendNotificationSync);
    EXPECT_FALSE (EditorTheme::isModern ());
    EXPECT_EQ (a.button ("mainTabButton").findColour (juce::TextButton::buttonColourId), getAccentColour ());

    // A new editor shows the theme in force.
    const ScopedTheme modern (EditorTheme::modern);
    editor = std::make_unique<VelmaroAudioProcessorEditor> (*processor);
    EXPECT_EQ (access ().combo ("themeCombo").getText (), "Modern (Flat)");
}

TEST_F (EditorActionsTest, UseDefaultShowsTheDefaultFolderAndTheThemeWithoutSavingIt)
{
    auto a = access ();
    ASSERT_EQ (a.textEditor ("storagePathEditor").getText (), storage.getFullPathName ());
    const auto stateFile = library::getLibraryStateFile ();
    // The state file is deleted first, so its absence afterwards proves that resetting the folder
    // and refreshing the theme combo wrote nothing.
    stateFile.deleteFile ();
    EditorTheme::set (EditorTheme::modern);

    a.click ("useDefaultStorageButton");
    EXPECT_EQ (a.label ("statusMessageLabel").getText (), "Saved-bank storage folder reset to the default location.");
    EXPECT_EQ (a.textEditor ("storagePathEditor").getText (),
               VelmaroAudioProcessor::getDefaultLibraryStorageFolder ().getFullPathName ());
    EXPECT_EQ (a.combo ("themeCombo").getText (), "Modern (Flat)");
    EXPECT_FALSE (stateFile.exists ()); // the combo's update saved nothing
}

TEST_F (EditorActionsTest, AChosenStorageFolderIsShownOnlyWhenItCouldBeMade)
{
    auto a = access ();
    auto& field = a.textEditor ("storagePathEditor");

    // An empty file stands for a cancelled dialog and must leave the field unchanged.
    a.applyStorageFolder ({}); // the dialog was cancelled
    EXPECT_EQ (field.getText (), storage.getFullPathName ());

    const auto chosen = temp.file ("chosen/storage");
    // The nested folder and its missing parent are both created before the field shows it.
    a.applyStorageFolder (chosen);
    EXPECT_TRUE (chosen.isDirectory ());
    EXPECT_EQ (field.getText (), chosen.getFullPathName ());

    // Below a plain file no folder can be made.
    ASSERT_TRUE (temp.file ("plain").replaceWithText ("x"));
    // A failed folder keeps the previous choice in the field; the error reaches the status label
    // only once messages are delivered.
    a.applyStorageFolder (temp.file ("plain/storage"));
    EXPECT_EQ (field.getText (), chosen.getFullPathName ());
    deliverMessages ();
    EXPECT_EQ (a.label ("statusMessageLabel").getText (), "Could not create the selected storage folder.");
}

TEST_F (EditorActionsTest, TheImportDialogTakesEverySpellingAndLeavesTheWorkingFolderAlone)
{
    // Matching is case-sensitive here (ignoreCase is false), so the patterns themselves must admit
    // every mix of letter case.
    const auto patterns = juce::StringArray::fromTokens (EditorTestAccess::instrumentFilePatterns (), ";", "");
    for (const auto* name : {"a.sf2", "b.SF2", "c.Sfz", "d.sFZ"})
    {
        bool matched = false;
        for (const auto& pattern : patterns)
            matched = matched || juce::String (name).matchesWildcard (pattern, false);
        EXPECT_TRUE (matched) << name;
    }

    const auto workingFolder = juce::File::getCurrentWorkingDirectory ();
    // Both buttons open file dialogs, and neither may change the process's working folder.
    access ().click ("importButton");
    EXPECT_EQ (juce::File::getCurrentWorkingDirectory (), workingFolder);
    access ().click ("chooseStorageFolderButton");
    EXPECT_EQ (juce::File::getCurrentWorkingDirectory (), workingFolder);

    // Closing the window with a dialog open leaves nothing behind to call.
    editor.reset ();
    deliverMessages ();
    EXPECT_EQ (juce::File::getCurrentWorkingDirectory (), workingFolder);
}
