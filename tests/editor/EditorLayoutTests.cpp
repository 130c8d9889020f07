/*
 * Checks the editor's fixed layout: on each of its three pages, every header and page control must
 * sit at the exact rectangle listed in placements. A few controls must keep empty bounds whatever
 * page is shown, and moving from the main page to settings and back must leave the main and header
 * controls where they were. The table is kept complete by counting its entries against the
 * editor's own lists of header and page controls.
 */
#include "editor/EditorTestSupport.h"

#include <map>

using namespace editortests;

namespace juce
{
// Failure messages show rectangles as x, y, width, height.
static void PrintTo (const Rectangle<int>& rectangle, std::ostream* stream)
{
    *stream << rectangle.toString ();
}
} // namespace juce

namespace
{
// allBounds maps every control name the editor lists to its current bounds, so whole layouts can
// be compared before and after a page change.
struct EditorLayoutTest : EditorFixture
{
    std::map<juce::String, juce::Rectangle<int>> allBounds () const
    {
        std::map<juce::String, juce::Rectangle<int>> bounds;
        for (const auto& [name, component] : access ().controls ())
            bounds[name] = component->getBounds ();
        return bounds;
    }
};

// One row of the expected layout: page -1 marks a header control, checked on every page.
struct Placement
{
    int page; // -1: the header, on every page
    const char* control;
    int x, y, width, height;
};

// The window is always 940 x 686, so the layout is these rectangles.
const Placement placements[] = {
    {-1, "mainTabButton", 384, 26, 170, 52},
    {-1, "libraryTabButton", 566, 26, 192, 52},
    {-1, "settingsTabButton", 770, 26, 144, 52},
    {-1, "titleLabel", 24, 36, 330, 76},
    {-1, "importButton", 652, 91, 148, 28},
    {-1, "unloadButton", 810, 91, 106, 28},
    {-1, "statusLineLabel", 24, 108, 612, 22},
    {-1, "statusMessageLabel", 24, 130, 892, 14},

    {EditorPage::main, "currentPatchHeading", 42, 158, 214, 20},
    {EditorPage::main, "currentPatchValueLabel", 42, 178, 214, 26},
    {EditorPage::main, "libraryFileHeading", 306, 158, 370, 20},
    {EditorPage::main, "libraryCombo", 306, 182, 370, 22},
    {EditorPage::main, "bankLabel", 690, 158, 180, 20},
    {EditorPage::main, "bankCombo", 690, 182, 180, 22},
    {EditorPage::main, "presetListHeading", 42, 248, 91, 28},
    {EditorPage::main, "mainBankButton", 133, 250, 72, 24},
    {EditorPage::main, "mainFavoritesButton", 205, 250, 122, 24},
    {EditorPage::main, "findPresetHeading", 42, 284, 137, 24},
    {EditorPage::main, "mainFavoriteButton", 189, 285, 138, 22},
    {EditorPage::main, "presetSearchEditor", 42, 314, 285, 30},
    {EditorPage::main, "mainPresetListBox", 42, 354, 285, 292},
    {EditorPage::main, "volumeLabel", 377, 264, 146, 32},
    {EditorPage::main, "volumeSlider", 535, 259, 351, 46},
    {EditorPage::main, "polyphonyLabel", 377, 319, 146, 32},
    {EditorPage::main, "polyphonySlider", 535, 314, 351, 46},
    {EditorPage::main, "transposeLabel", 377, 374, 146, 32},
    {EditorPage::main, "transposeSlider", 535, 369, 351, 46},
    {EditorPage::main, "pitchBendRangeLabel", 377, 429, 146, 32},
    {EditorPage::main, "pitchBendRangeSlider", 535, 424, 351, 46},
    {EditorPage::main, "glissandoLabel", 377, 484, 146, 32},
    {EditorPage::main, "glissandoSlider", 535, 479, 351, 46},
    {EditorPage::main, "glideModeLabel", 377, 539, 146, 32},
    {EditorPage::main, "glideModeCombo", 535, 534, 351, 46},
    {EditorPage::main, "sweepOffsetLabel", 377, 594, 146, 32},
    {EditorPage::main, "sweepOffsetSlider", 535, 589, 351, 46},

    {EditorPage::libraryBrowser, "searchInstrumentsHeading", 40, 156, 860, 18},
    {EditorPage::libraryBrowser, "instrumentSearchEditor", 40, 182, 860, 26},
    {EditorPage::libraryBrowser, "browserSummaryLabel", 40, 208, 860, 20},
    {EditorPage::libraryBrowser, "importedFilesHeading", 42, 270, 311, 20},
    {EditorPage::libraryBrowser, "libraryListBox", 42, 300, 311, 242},
    {EditorPage::libraryBrowser, "renameLibraryHeading", 42, 554, 311, 18},
    {EditorPage::libraryBrowser, "renameEditor", 42, 578, 207, 30},
    {EditorPage::libraryBrowser, "renameLibraryButton", 257, 580, 96, 26},
    {EditorPage::libraryBrowser, "removeLibraryButton", 42, 618, 311, 28},
    {EditorPage::libraryBrowser, "instrumentResultsHeading", 403, 270, 170, 34},
    {EditorPage::libraryBrowser, "browserAllButton", 704, 272, 74, 30},
    {EditorPage::libraryBrowser, "browserFavoritesButton", 778, 272, 120, 30},
    {EditorPage::libraryBrowser, "searchResultListBox", 403, 312, 495, 286},
    {EditorPage::libraryBrowser, "browserFavoriteButton", 403, 608, 495, 38},

    {EditorPage::settings, "storageFolderHeading", 58, 314, 824, 22},
    {EditorPage::settings, "storagePathEditor", 58, 346, 554, 34},
    {EditorPage::settings, "chooseStorageFolderButton", 622, 346, 134, 34},
    {EditorPage::settings, "useDefaultStorageButton", 764, 346, 118, 34},
    {EditorPage::settings, "themeHeading", 58, 402, 824, 22},
    {EditorPage::settings, "themeCombo", 58, 434, 200, 34},
    {EditorPage::settings, "versionHeading", 58, 490, 824, 22},
    {EditorPage::settings, "versionValueLabel", 58, 522, 132, 34},
    {EditorPage::settings, "downloadButton", 706, 522, 176, 34},
};

// Built and kept up to date but never shown, and the note the layout leaves unplaced.
const char* const unplacedControls[] = {"loadedFileHeading",       "loadedFileValueLabel", "libraryStatusHeading",
                                        "libraryStatusValueLabel", "presetLabel",          "presetCombo",
                                        "storageNoteLabel"};
} // namespace

TEST_F (EditorLayoutTest, EveryControlOfEachPageStandsAtItsPlace)
{
    for (const int page : {EditorPage::main, EditorPage::libraryBrowser, EditorPage::settings})
    {
        editor->setPage (page);
        // The layout below holds only for this exact window size, so a different size stops the
        // page's checks at once.
        ASSERT_EQ (editor->getBounds (), juce::Rectangle<int> (0, 0, 940, 686));

        int checked = 0;
        for (const auto& placement : placements)
        {
            // Only header rows and rows of the current page are checked; controls of hidden pages
            // are left to the round-trip test.
            if (placement.page != -1 && placement.page != page)
                continue;
            EXPECT_EQ (access ().control (placement.control).getBounds (),
                       juce::Rectangle<int> (placement.x, placement.y, placement.width, placement.height))
                << placement.control << " on page " << page;
            ++checked;
        }
        // The table covers the header and every control the page shows but the note.
        const auto shownOnPage = EditorTestAccess::headerControls ().size () + EditorTestAccess::pageControls (page).size ();
        // On settings, 8 header rows plus 9 settings rows give 17 checked, and one more for the
        // note makes 18, the size of the header and settings lists together; a control missing
        // from the table or listed twice breaks the count.
        EXPECT_EQ (static_cast<size_t> (checked) + (page == EditorPage::settings ? 1 : 0), shownOnPage);
    }
}

TEST_F (EditorLayoutTest, ControlsNeverPlacedKeepEmptyBounds)
{
    // Main is visited again at the end, so returning to a page must not place these controls
    // either.
    for (const int page : {EditorPage::main, EditorPage::libraryBrowser, EditorPage::settings, EditorPage::main})
    {
        editor->setPage (page);
        for (const auto* name : unplacedControls)
            EXPECT_TRUE (access ().control (name).getBounds ().isEmpty ()) << name << " after page " << page;
    }
}

TEST_F (EditorLayoutTest, ARoundTripThroughSettingsGivesTheMainControlsTheSameBounds)
{
    editor->setPage (EditorPage::main);
    const auto onMain = allBounds ();

    editor->setPage (EditorPage::settings);
    const auto onSettings = allBounds ();
    // Main controls hidden on the settings page must keep their bounds; at () throws for a name
    // with no bounds, which fails the test.
    for (const auto& name : EditorTestAccess::pageControls (EditorPage::main))
        EXPECT_EQ (onSettings.at (name), onMain.at (name)) << name << " moved while hidden";

    editor->setPage (EditorPage::main);
    const auto back = allBounds ();
    // After returning, the header keeps its bounds too, not only the main page's controls.
    for (const auto& names : {EditorTestAccess::headerControls (), EditorTestAccess::pageControls (EditorPage::main)})
        for (const auto& name : names)
            EXPECT_EQ (back.at (name), onMain.at (name)) << name;
}
