/*
 * Paints the whole editor for each page and theme, saves each snapshot as a screenshot, and
 * compares pixels at fixed points with colours computed from the theme's palette. cardBody
 * reproduces a card's vertical gradient, so a probe's expected colour follows from where it sits
 * in its card. The editor is rebuilt after each theme switch, because controls take colours when
 * they are built. Further checks cover the drop overlay, the text shown in empty lists, and the
 * accent bar on the playing row.
 */
#include "editor/EditorTestSupport.h"

#include "library/EditorTheme.h"

#include <cmath>

using namespace editortests;

namespace
{
struct EditorPaintingTest : EditorFixture
{
    // Opens a fresh editor, so the colours the controls get when built follow the theme too.
    void reopenEditor ()
    {
        // The old editor is destroyed before the new one is built, so only one editor is attached
        // to the processor at a time.
        editor.reset ();
        editor = std::make_unique<VelmaroAudioProcessorEditor> (*processor);
        // Lets messages posted during construction run before the editor is painted.
        deliverMessages ();
    }

    juce::Image snapshot (int page, bool fileDrag = false) const
    {
        editor->setPage (page);
        // The drag flag is set only for this snapshot and cleared afterwards, so later snapshots
        // do not show the overlay.
        access ().fileDragActive () = fileDrag;
        // Scale 1 with children included, so image pixels map one to one onto editor coordinates.
        auto image = editor->createComponentSnapshot (editor->getLocalBounds (), true, 1.0f);
        access ().fileDragActive () = false;
        return image;
    }
};

const char* themeName (int theme)
{
    return theme == EditorTheme::modern ? "modern" : "classic";
}

const char* pageName (int page)
{
    return page == EditorPage::main ? "main" : page == EditorPage::libraryBrowser ? "library-browser" : "settings";
}

juce::String describe (juce::Colour c)
{
    return c.toDisplayString (true);
}

// A card's body colour at the fraction t of its height, away from its edges and gloss.
juce::Colour cardBody (juce::Colour fill, float t)
{
    // The fraction t runs from 0 at the card's top to 1 at its bottom. Modern blends from 0.04
    // brighter to 0.06 darker, and classic from the fill itself to 0.2 darker.
    if (EditorTheme::isModern ())
        return fill.brighter (0.04f).interpolatedWith (fill.darker (0.06f), t);
    return fill.interpolatedWith (fill.darker (0.2f), t);
}

// One sample point per card, with the extent needed to find its place in the gradient.
struct CardProbe
{
    int page;
    const char* card;
    int x, y;        // a point inside the card that no control covers
    int top, height; // the card's vertical extent
    bool raised;
};

// At 940 x 686 the body starts at y 144: cards of each page and points in
// their left margins, beside the controls.
const CardProbe cardProbes[] = {
    {EditorPage::main, "patch", 30, 181, 144, 74, true},
    {EditorPage::main, "selection", 294, 181, 144, 74, true},
    {EditorPage::main, "presets", 30, 447, 232, 430, true},
    {EditorPage::main, "parameters", 365, 447, 232, 430, false},
    {EditorPage::libraryBrowser, "search", 30, 192, 144, 96, true},
    {EditorPage::libraryBrowser, "imported files", 30, 458, 254, 408, true},
    {EditorPage::libraryBrowser, "results", 391, 458, 254, 408, true},
    {EditorPage::settings, "settings", 30, 481, 300, 362, false},
};
} // namespace

TEST_F (EditorPaintingTest, EachPageInEachThemeShowsTheWindowCardAndItsPageCards)
{
    for (const int theme : {EditorTheme::classic, EditorTheme::modern})
    {
        const ScopedTheme scopedTheme (theme);
        reopenEditor ();

        for (const int page : {EditorPage::main, EditorPage::libraryBrowser, EditorPage::settings})
        {
            const auto image = snapshot (page);
            const auto name = juce::String (pageName (page)) + "-" + themeName (theme);
            ASSERT_TRUE (saveScreenshot (image, name).existsAsFile ()) << name;

            // Outside the window card the background gradient shows; just inside it, the card.
            const auto background = pixelAt (image, 3, 343);
            // y 343 is half of the 686 px height, so the background gradient is sampled at its
            // midpoint.
            const auto backgroundExpected =
                windowBaseColour ().brighter (0.03f).interpolatedWith (windowBaseColour ().darker (0.08f), 0.5f);
            EXPECT_TRUE (nearlySame (background, backgroundExpected, 3)) << name << ": " << describe (background);
            const auto windowCard = pixelAt (image, 13, 343);
            // The window card starts at y 8 and is 670 px tall, so y 343 gives t = 335 / 670 =
            // 0.5.
            EXPECT_TRUE (nearlySame (windowCard, cardBody (sunkenCardColour (), (343.0f - 8.0f) / 670.0f), 3))
                << name << ": " << describe (windowCard);

            for (const auto& probe : cardProbes)
            {
                if (probe.page != page)
                    continue;
                const auto pixel = pixelAt (image, probe.x, probe.y);
                // Every probe sits midway down its card: presets gives (447 - 232) / 430 = 0.5.
                const auto t = static_cast<float> (probe.y - probe.top) / static_cast<float> (probe.height);
                EXPECT_TRUE (nearlySame (pixel, cardBody (probe.raised ? raisedCardColour () : sunkenCardColour (), t), 3))
                    << name << ", " << probe.card << " card: " << describe (pixel);
            }
        }
    }
}

TEST_F (EditorPaintingTest, SettingsPageHasNoCardAboveItsControls)
{
    const auto image = snapshot (EditorPage::settings);
    // Between the header and the Settings card the window card shows.
    const auto pixel = pixelAt (image, 30, 220);
    // t = 212 / 670, about 0.32, down the window card.
    EXPECT_TRUE (nearlySame (pixel, cardBody (sunkenCardColour (), (220.0f - 8.0f) / 670.0f), 3)) << describe (pixel);
}

// With a drag active, the library page shows the accent border at each window edge. Main and
// settings never show it, even with the flag set.
TEST_F (EditorPaintingTest, DropOverlayShowsOnlyOnTheLibraryBrowserPage)
{
    for (const int theme : {EditorTheme::classic, EditorTheme::modern})
    {
        const ScopedTheme scopedTheme (theme);
        reopenEditor ();

        // The overlay's accent border runs 18 px inside the window's edges.
        const std::pair<int, int> borderPoints[] = {{17, 343}, {470, 17}, {922, 343}, {470, 668}};

        const auto dropping = snapshot (EditorPage::libraryBrowser, true);
        saveScreenshot (dropping, juce::String ("library-browser-drop-overlay-") + themeName (theme));
        for (const auto& [x, y] : borderPoints)
            EXPECT_TRUE (nearlySame (pixelAt (dropping, x, y), getAccentColour (), 6))
                << themeName (theme) << " (" << x << ", " << y << "): " << describe (pixelAt (dropping, x, y));

        for (const int page : {EditorPage::main, EditorPage::libraryBrowser, EditorPage::settings})
        {
            // The flag is set on every page except the library page, which covers both the
            // wrong-page and the no-drag cases.
            const auto image = snapshot (page, page != EditorPage::libraryBrowser);
            for (const auto& [x, y] : borderPoints)
                EXPECT_FALSE (nearlySame (pixelAt (image, x, y), getAccentColour (), 40))
                    << pageName (page) << " " << themeName (theme) << " (" << x << ", " << y << ")";
        }
    }
}

TEST_F (EditorPaintingTest, EmptyListsSayWhyTheyAreEmpty)
{
    // Preconditions: both lists must start empty for the text check to mean anything.
    ASSERT_TRUE (access ().libraries ().empty ());
    ASSERT_TRUE (access ().searchRows ().empty ());
    const auto image = snapshot (EditorPage::libraryBrowser);

    // Some letters of the secondary text colour stand in each empty list's area.
    const auto hasMutedText = [&] (juce::Rectangle<int> area)
    {
        for (int y = area.getY (); y < area.getBottom (); ++y)
            for (int x = area.getX (); x < area.getRight (); ++x)
                if (nearlySame (pixelAt (image, x, y), getMutedTextColour (), 24))
                    return true;
        return false;
    };
    EXPECT_TRUE (hasMutedText (access ().listBox ("libraryListBox").getBounds ()));
    EXPECT_TRUE (hasMutedText (access ().listBox ("searchResultListBox").getBounds ()));
}

// Two banks are imported, only the first loaded, and favourites added, so both lists have rows.
TEST_F (EditorPaintingTest, PopulatedListsShowOneCardPerRowWithThePlayingRowMarked)
{
    import (writeBank ("General.sf2", generalMidiPresets ()), true);
    import (writeBank ("Other.sf2", otherBankPresets ()), false);
    processor->selectLibrary (0);
    processor->toggleFavorite (0, 0, 40);
    processor->toggleFavorite (1, 0, 42);
    settle ();

    for (const int theme : {EditorTheme::classic, EditorTheme::modern})
    {
        const ScopedTheme scopedTheme (theme);
        reopenEditor ();
        for (const int page : {EditorPage::main, EditorPage::libraryBrowser, EditorPage::settings})
        {
            const auto image = snapshot (page);
            const auto name = juce::String (pageName (page)) + "-populated-" + themeName (theme);
            ASSERT_TRUE (saveScreenshot (image, name).existsAsFile ()) << name;
            if (page == EditorPage::settings)
                continue;

            // The playing row carries the accent bar at its left; the row below it none.
            const auto& list = access ().listBox (page == EditorPage::main ? "mainPresetListBox" : "searchResultListBox");
            const int rowHeight = list.getRowHeight ();
            // The bar is sampled at the middle of the first row and the other point at the middle
            // of the second row. The bar's column is 8 px in on main and 9 px in on the library
            // page.
            const auto bar = pixelAt (image, list.getX () + (page == EditorPage::main ? 8 : 9), list.getY () + rowHeight / 2);
            const auto noBar =
                pixelAt (image, list.getX () + (page == EditorPage::main ? 8 : 9), list.getY () + rowHeight * 3 / 2);
            EXPECT_TRUE (nearlySame (bar, getAccentColour (), 8)) << name << ": " << describe (bar);
            EXPECT_FALSE (nearlySame (noBar, getAccentColour (), 40)) << name << ": " << describe (noBar);
        }
    }
}
