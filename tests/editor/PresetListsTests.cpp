/*
 * Tests the preset lists in the main page and the browser. They cover search filtering in four
 * list modes, the headings, counts and favourite buttons that follow the rows, clicking rows to
 * load presets, rows of an instrument that failed to load, combo box picks delivered after a
 * refresh, equal programs in two libraries, and an instrument restored from outside the library.
 * Most tests share PresetListsTest's two imported banks; the last uses an empty fixture.
 */
#include "editor/EditorTestSupport.h"

using namespace editortests;

namespace
{
// "General" (loaded) and "Other" imported, with one favourite in each.
struct PresetListsTest : EditorFixture
{
    // Only General is imported with the loading flag. Library 0 is then selected, and one
    // favourite is set per library: General's 0:40 and Other's 0:42.
    void SetUp () override
    {
        EditorFixture::SetUp ();
        import (writeBank ("General.sf2", generalMidiPresets ()), true);
        import (writeBank ("Other.sf2", otherBankPresets ()), false);
        processor->selectLibrary (0);
        processor->toggleFavorite (0, 0, 40);
        processor->toggleFavorite (1, 0, 42);
        settle ();
    }

    // Collects row titles in order, so a mismatch prints the whole list.
    juce::StringArray titles (const std::vector<PresetListRow>& rows) const
    {
        juce::StringArray result;
        for (const auto& row : rows)
            result.add (row.title);
        return result;
    }

    // Settles after selecting, so any load the row starts has finished before the test reads the
    // processor.
    void chooseRow (const juce::String& listName, int row)
    {
        access ().listBox (listName).selectRow (row);
        settle ();
    }
};

// Which list a query goes to: the main page's Bank or Favourites segment, or the browser's All or
// Favourites segment.
enum class ListMode
{
    bank,
    mainFavourites,
    searchAll,
    searchFavourites
};
} // namespace

TEST_F (PresetListsTest, QueriesMatchOneContiguousPieceOfTitleAndSubtitle)
{
    struct Row
    {
        ListMode mode;
        const char* query;
        juce::StringArray expected;
    };
    const std::vector<Row> rows{
        {ListMode::bank, "", {"Acoustic Grand Piano", "Bright Piano", "Music Box", "Violin", "Trumpet", "Brightness"}},
        {ListMode::bank, "  VIOLIN ", {"Violin"}},
        {ListMode::bank, "program 1", {"Bright Piano", "Music Box", "Brightness"}},
        {ListMode::bank, "0:1", {}}, // Bank rows' subtitles hold no bank:program pair
        {ListMode::bank, "zzz", {}},
        {ListMode::mainFavourites, "", {"Violin", "Cello"}},
        {ListMode::mainFavourites, "0:4", {"Violin", "Cello"}},
        {ListMode::mainFavourites, " other ", {"Cello"}},
        {ListMode::mainFavourites, "program 1", {}},
        {ListMode::searchAll,
         "",
         {"Acoustic Grand Piano", "Bright Piano", "Music Box", "Violin", "Trumpet", "Brightness", "Piano Variation",
          "Standard Kit", "Church Organ", "Cello", "Brass Variation", "Room Kit"}},
        {ListMode::searchAll, "0:1", {"Bright Piano", "Music Box", "Brightness", "Church Organ"}},
        {ListMode::searchAll, "PIANO", {"Acoustic Grand Piano", "Bright Piano", "Piano Variation"}},
        {ListMode::searchAll, "program 1", {}},
        {ListMode::searchAll, "zzz", {}},
        {ListMode::searchFavourites, "", {"Violin", "Cello"}},
        {ListMode::searchFavourites, "cello", {"Cello"}},
        {ListMode::searchFavourites, "zzz", {}},
    };

    auto a = access ();
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String ("query \"") + row.query + "\" in mode " + juce::String (static_cast<int> (row.mode)));
        // The mode picks the segment to click and the search field to type into.
        const bool main = row.mode == ListMode::bank || row.mode == ListMode::mainFavourites;
        const bool favourites = row.mode == ListMode::mainFavourites || row.mode == ListMode::searchFavourites;
        a.click (main ? (favourites ? "mainFavoritesButton" : "mainBankButton")
                      : (favourites ? "browserFavoritesButton" : "browserAllButton"));
        a.textEditor (main ? "presetSearchEditor" : "instrumentSearchEditor").setText (row.query, true);
        deliverMessages ();
        EXPECT_EQ (titles (main ? a.mainRows () : a.searchRows ()).joinIntoString ("|"), row.expected.joinIntoString ("|"));

        // The browser summary counts the matching rows, out of the two imported files.
        if (!main)
        {
            EXPECT_EQ (a.label ("browserSummaryLabel").getText (),
                       "2 imported files, " + juce::String (row.expected.size ()) + " matching instruments");
        }
        // Clears the query so the next row starts from the unfiltered list.
        a.textEditor (main ? "presetSearchEditor" : "instrumentSearchEditor").setText ({}, true);
        deliverMessages ();
    }
}

TEST_F (PresetListsTest, HeadingsCountsAndTheFavouriteButtonsFollowTheRows)
{
    auto a = access ();
    // Bank 0 of the loaded instrument holds six presets.
    EXPECT_EQ (a.label ("presetListHeading").getText (), "Bank Presets  (6)");
    EXPECT_EQ (a.label ("findPresetHeading").getText (), "Find Preset");
    // The playing preset is the selected row, and it is no favourite yet.
    ASSERT_EQ (a.selectedMainRow (), 0);
    EXPECT_TRUE (a.button ("mainFavoriteButton").isEnabled ());
    EXPECT_EQ (a.button ("mainFavoriteButton").getButtonText (), "Add Favourite");

    // The Favourites segment lists the two favourites from both libraries.
    a.click ("mainFavoritesButton");
    EXPECT_EQ (a.label ("presetListHeading").getText (), "Favourites  (2)");
    EXPECT_EQ (a.label ("findPresetHeading").getText (), "Find Favourite");
    EXPECT_EQ (a.textEditor ("presetSearchEditor").getTextToShowWhenEmpty (), "Search favourite instruments");

    // The playing preset is the search list's selected row too.
    ASSERT_EQ (a.selectedSearchRow (), 0);
    EXPECT_TRUE (a.button ("browserFavoriteButton").isEnabled ());
    EXPECT_EQ (a.button ("browserFavoriteButton").getButtonText (), "Add To Favourites");

    // With nothing matching, nothing is selected and the button is off.
    a.textEditor ("instrumentSearchEditor").setText ("zzz", true);
    deliverMessages ();
    EXPECT_EQ (a.label ("browserSummaryLabel").getText (), "2 imported files, 0 matching instruments");
    EXPECT_FALSE (a.button ("browserFavoriteButton").isEnabled ());
    EXPECT_EQ (a.button ("browserFavoriteButton").getButtonText (), "Add To Favourites");
}

TEST_F (PresetListsTest, ClickingARowPlaysItsPreset)
{
    auto a = access ();

    // A Bank row of the loaded instrument switches in place.
    chooseRow ("mainPresetListBox", 3);
    auto snapshot = processor->getEditorSnapshot ();
    EXPECT_EQ (std::make_pair (snapshot.bank, snapshot.program), std::make_pair (0, 40));
    EXPECT_EQ (snapshot.selectedLibraryIndex, 0);
    EXPECT_EQ (a.button ("mainFavoriteButton").getButtonText (), "Remove Favourite");

    // A favourite of another instrument loads that instrument with the preset.
    a.click ("mainFavoritesButton");
    // Row 1 of the favourites is Cello from Other, so Other is loaded at 0:42.
    chooseRow ("mainPresetListBox", 1);
    snapshot = processor->getEditorSnapshot ();
    EXPECT_EQ (snapshot.selectedLibraryIndex, 1);
    EXPECT_TRUE (snapshot.loadedInstrumentPath.endsWith ("Other.sf2"));
    EXPECT_EQ (std::make_pair (snapshot.bank, snapshot.program), std::make_pair (0, 42));

    // A search row anywhere loads its instrument and preset.
    chooseRow ("searchResultListBox", 6);
    snapshot = processor->getEditorSnapshot ();
    EXPECT_EQ (snapshot.selectedLibraryIndex, 0);
    EXPECT_EQ (std::make_pair (snapshot.bank, snapshot.program), std::make_pair (1, 0));
    EXPECT_EQ (a.searchRows ()[static_cast<size_t> (a.selectedSearchRow ())].title, "Piano Variation");

    // A library row loads the library.
    chooseRow ("libraryListBox", 1);
    snapshot = processor->getEditorSnapshot ();
    EXPECT_EQ (snapshot.selectedLibraryIndex, 1);
    EXPECT_TRUE (snapshot.loadedInstrumentPath.endsWith ("Other.sf2"));
}

TEST_F (PresetListsTest, BankRowsOfAnInstrumentThatDoesNotPlayCarryNoLibrary)
{
    // "Other" is selected but its load failed: General still plays.
    const juce::File stored (processor->getEditorSnapshot ().libraries[1].storedFilePath);
    // Overwriting Other's stored file with plain text makes its load fail.
    ASSERT_TRUE (stored.replaceWithText ("not a SoundFont"));
    processor->selectLibrary (1);
    processor->loadImportedLibrary (1);
    settle ();

    auto a = access ();
    EXPECT_EQ (a.label ("statusLineLabel").getText (), "Loaded: General.sf2");
    ASSERT_FALSE (a.mainRows ().empty ());
    // A negative library index marks each row as belonging to no library record.
    for (const auto& row : a.mainRows ())
        EXPECT_LT (row.libraryIndex, 0) << row.title;

    // The playing row is selected, but "Add Favourite" cannot file it under "Other".
    ASSERT_GE (a.selectedMainRow (), 0);
    // With no library for the row, the favourite button is disabled, and clicking it adds nothing.
    EXPECT_FALSE (a.button ("mainFavoriteButton").isEnabled ());
    a.click ("mainFavoriteButton");
    EXPECT_FALSE (processor->isFavorite (1, 0, 0));

    // Choosing a row still switches the instrument that plays, in place.
    chooseRow ("mainPresetListBox", 1);
    const auto snapshot = processor->getEditorSnapshot ();
    EXPECT_EQ (std::make_pair (snapshot.bank, snapshot.program), std::make_pair (0, 1));
    EXPECT_TRUE (snapshot.loadedInstrumentPath.endsWith ("General.sf2"));
}

TEST_F (PresetListsTest, AComboChoiceDeliveredAfterARefreshActsOnThePickedItem)
{
    auto a = access ();
    auto& libraryCombo = a.combo ("libraryCombo");
    ASSERT_EQ (libraryCombo.getText (), "General");

    // The user picks "Other"; a change message refreshes the editor before the
    // combo box delivers the pick.
    libraryCombo.setSelectedItemIndex (2, juce::sendNotificationAsync);
    // The refresh runs while the pick is still queued, and the shown text returns to the selection
    // in force.
    a.refresh ();
    ASSERT_EQ (libraryCombo.getText (), "General");
    // Delivers the queued pick, which must still load Other.
    settle ();

    const auto snapshot = processor->getEditorSnapshot ();
    EXPECT_EQ (snapshot.selectedLibraryIndex, 1);
    EXPECT_TRUE (snapshot.loadedInstrumentPath.endsWith ("Other.sf2"));
    EXPECT_EQ (libraryCombo.getText (), "Other");

    // The same for a bank: the pick names the bank, not a position.
    auto& bankCombo = a.combo ("bankCombo");
    bankCombo.setSelectedItemIndex (1, juce::sendNotificationAsync); // Bank 1
    a.refresh ();
    settle ();
    EXPECT_EQ (processor->getEditorSnapshot ().bank, 1);
}

TEST_F (PresetListsTest, TwoLibrariesWithTheSameProgramKeepTheirRowsApart)
{
    // "Copy" holds General's presets, so every bank:program is in both.
    import (writeBank ("Copy.sf2", generalMidiPresets ()), false);
    auto a = access ();
    a.click ("libraryTabButton");
    // Finds a search row by library display name, bank and program, or returns -1.
    const auto rowOf = [&a] (const juce::String& library, int bank, int program)
    {
        for (size_t i = 0; i < a.searchRows ().size (); ++i)
        {
            const auto& row = a.searchRows ()[i];
            if (a.libraries ()[static_cast<size_t> (row.libraryIndex)].displayName == library && row.bank == bank &&
                row.program == program)
                return static_cast<int> (i);
        }
        return -1;
    };

    const int copyTrumpet = rowOf ("Copy", 0, 56);
    ASSERT_GE (copyTrumpet, 0);
    chooseRow ("searchResultListBox", copyTrumpet);
    // The selection stays on Copy's Trumpet row rather than moving to General's row with the same
    // program.
    ASSERT_EQ (a.selectedSearchRow (), rowOf ("Copy", 0, 56));
    EXPECT_EQ (a.listBox ("searchResultListBox").getSelectedRow (), rowOf ("Copy", 0, 56));

    a.click ("browserFavoriteButton");
    settle ();
    // The favourite is filed under library 2 only; General's 0:56 is unchanged.
    EXPECT_TRUE (processor->isFavorite (2, 0, 56));
    EXPECT_FALSE (processor->isFavorite (0, 0, 56));
    EXPECT_TRUE (a.searchRows ()[static_cast<size_t> (rowOf ("Copy", 0, 56))].isFavorite);
    EXPECT_FALSE (a.searchRows ()[static_cast<size_t> (rowOf ("General", 0, 56))].isFavorite);
    EXPECT_EQ (a.selectedSearchRow (), rowOf ("Copy", 0, 56));
    EXPECT_EQ (a.button ("browserFavoriteButton").getButtonText (), "Remove Favourite");
}

namespace
{
// Has no imports, so no library record names the restored instrument.
struct OutsideInstrumentTest : EditorFixture
{
};
} // namespace

TEST_F (OutsideInstrumentTest, AnInstrumentOutsideTheLibraryListsItsBankAndPlaysTheClickedPreset)
{
    // A project restores an instrument from a path that no library record names.
    processor->startBackgroundRestore (writeBank ("Loose.sf2", generalMidiPresets ()).getFullPathName (), 0, 0);
    settle ();
    auto a = access ();
    // No library is selected, because the restored path matches none.
    ASSERT_EQ (a.selectedLibraryIndex (), -1);

    juce::StringArray titles;
    for (const auto& row : a.mainRows ())
        titles.add (row.title);
    EXPECT_EQ (titles.joinIntoString ("|"), "Acoustic Grand Piano|Bright Piano|Music Box|Violin|Trumpet|Brightness");
    EXPECT_EQ (a.label ("presetListHeading").getText (), "Bank Presets  (6)");
    EXPECT_EQ (a.selectedMainRow (), 0);
    // The playing row is selected, but the favourite button stays off because there is no library
    // record.
    EXPECT_FALSE (a.button ("mainFavoriteButton").isEnabled ());

    // Row 3 is Violin at 0:40, and it loads from the same outside file.
    a.listBox ("mainPresetListBox").selectRow (3);
    settle ();
    const auto snapshot = processor->getEditorSnapshot ();
    EXPECT_EQ (std::make_pair (snapshot.bank, snapshot.program), std::make_pair (0, 40));
    EXPECT_TRUE (snapshot.loadedInstrumentPath.endsWith ("Loose.sf2"));
    EXPECT_EQ (a.selectedMainRow (), 3);
    EXPECT_EQ (a.label ("currentPatchValueLabel").getText (), "[0:40] Violin");

    // Favourites belong to library records: the button stays off and marks nothing.
    EXPECT_FALSE (a.button ("mainFavoriteButton").isEnabled ());
    a.click ("mainFavoriteButton");
    // The click marks nothing, so the favourites stay empty.
    EXPECT_TRUE (processor->getEditorSnapshot ().favorites.empty ());
}
