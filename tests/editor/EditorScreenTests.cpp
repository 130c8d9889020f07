#include "editor/EditorTestSupport.h"

#include "editor/ScreenReadback.h"
#include "library/EditorTheme.h"

#include <functional>

#include <pwd.h>
#include <unistd.h>

using namespace editortests;

// What the user sees on the screen after an action: the X server's pixels of
// the window, where only what the action invalidated has been repainted. A
// component snapshot would paint everything afresh and hide a stale control.
namespace
{
struct EditorScreenTest : EditorFixture
{
    // "General" (loaded, selected, Violin a favourite) and "Other" imported.
    void arrangeTwoLibraries ()
    {
        import (writeBank ("General.sf2", generalMidiPresets ()), true);
        import (writeBank ("Other.sf2", otherBankPresets ()), false);
        processor->selectLibrary (0);
        processor->toggleFavorite (0, 0, 40);
        settle ();
    }

    // A new editor in the state the acted one shows, opened on the screen.
    juce::Image freshEditorShowing (const EditorTestAccess& acted)
    {
        const auto view = std::make_unique<VelmaroAudioProcessorEditor> (*processor);
        EditorTestAccess fresh (*view);
        deliverMessages ();
        acted.showSameViewIn (fresh);
        const ScreenWindow window (*view);
        return window.read ();
    }

    void expectSameScreen (const juce::Image& shown, const juce::Image& expected, const juce::String& name) const
    {
        juce::Rectangle<int> area;
        const int different = countDifferentPixels (shown, expected, area);
        EXPECT_EQ (different, 0) << name << ": differs in " << area.toString ();
        if (different != 0)
        {
            saveScreenshot (shown, "screen-" + name.replaceCharacter (' ', '-') + "-shown");
            saveScreenshot (expected, "screen-" + name.replaceCharacter (' ', '-') + "-expected");
        }
    }
};

struct ScreenScenario
{
    const char* name;
    int page;
    std::function<void (EditorScreenTest&, const EditorTestAccess&)> act;
};

// The window repaints between keystrokes, as it does while the user types.
void typeInto (const EditorTestAccess& a, const char* field, const juce::String& text)
{
    a.textEditor (field).setText (text, true);
    runMessagesFor (200);
}

void chooseRow (EditorScreenTest& t, const EditorTestAccess& a, const char* list, int row)
{
    a.listBox (list).selectRow (row);
    t.settle ();
}

// A key pressed as the window's peer receives it from the keyboard: offered to
// the focused control, then to each parent, Tab moving the focus last.
void pressKey (const EditorTestAccess& a, const juce::KeyPress& key)
{
    auto* peer = a->getPeer ();
    ASSERT_NE (peer, nullptr);
    peer->handleKeyPress (key);
    deliverMessages ();
}

// The control of the window that holds the keyboard focus, itself or in one of
// its parts (a slider's value box); "" when none does.
juce::String focusedControl (const EditorTestAccess& a)
{
    const auto* focused = juce::Component::getCurrentlyFocusedComponent ();
    for (const auto& [name, control] : a.controls ())
        if (focused != nullptr && (control == focused || control->isParentOf (focused)))
            return name;
    return {};
}

// The window takes the keyboard focus, and the first tab holds it. The window
// gives the focus to its first control once the X server has told it that it
// has the focus; that is waited for, so it comes before the test acts.
void focusWindow (const EditorTestAccess& a)
{
    a->toFront (true);
    for (int wait = 0; wait < 60 && focusedControl (a).isEmpty (); ++wait)
        runMessagesFor (50);
    a.control ("mainTabButton").grabKeyboardFocus ();
    deliverMessages ();
    ASSERT_EQ (focusedControl (a), "mainTabButton");
}

// A click of the left mouse button as the window's peer receives it.
void clickAt (const EditorTestAccess& a, juce::Point<float> position)
{
    auto* peer = a->getPeer ();
    ASSERT_NE (peer, nullptr);
    const auto time = juce::Time::currentTimeMillis ();
    for (const auto& [buttons, at] :
         {std::pair{juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), time}, {juce::ModifierKeys (), time + 50}})
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, buttons,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, at);
    deliverMessages ();
}

// Presses Tab until the control holds the focus; false when it never does.
bool tabTo (const EditorTestAccess& a, const juce::String& name)
{
    for (int presses = 0; presses < 40 && focusedControl (a) != name; ++presses)
        pressKey (a, juce::KeyPress (juce::KeyPress::tabKey));
    return focusedControl (a) == name;
}

bool isNear (juce::Colour shown, juce::Colour expected)
{
    return std::abs (shown.getRed () - expected.getRed ()) <= 8 && std::abs (shown.getGreen () - expected.getGreen ()) <= 8 &&
           std::abs (shown.getBlue () - expected.getBlue ()) <= 8;
}

// The middle of each side of the control, two pixels outside its bounds.
std::vector<juce::Point<int>> pointsAround (juce::Rectangle<int> bounds)
{
    return {{bounds.getX () - 2, bounds.getCentreY ()},
            {bounds.getRight () + 1, bounds.getCentreY ()},
            {bounds.getCentreX (), bounds.getY () - 2},
            {bounds.getCentreX (), bounds.getBottom () + 1}};
}
} // namespace

TEST_F (EditorScreenTest, AfterEachActionTheScreenShowsWhatAFreshlyOpenedEditorShows)
{
    const std::vector<ScreenScenario> scenarios{
        {"rename", EditorPage::libraryBrowser,
         [] (EditorScreenTest& t, const EditorTestAccess& a)
         {
             typeInto (a, "renameEditor", "Renamed Bank");
             a.click ("renameLibraryButton");
             t.settle ();
         }},
        {"rename by another instance", EditorPage::libraryBrowser,
         [] (EditorScreenTest& t, const EditorTestAccess&)
         {
             t.processor->renameLibrary (1, "Elsewhere");
             t.settle ();
         }},
        {"add favourite", EditorPage::main,
         [] (EditorScreenTest& t, const EditorTestAccess& a)
         {
             a.click ("mainFavoriteButton");
             t.settle ();
         }},
        {"remove favourite", EditorPage::main,
         [] (EditorScreenTest& t, const EditorTestAccess& a)
         {
             chooseRow (t, a, "mainPresetListBox", 3);
             a.click ("mainFavoriteButton");
             t.settle ();
         }},
        {"add to favourites", EditorPage::libraryBrowser,
         [] (EditorScreenTest& t, const EditorTestAccess& a)
         {
             a.click ("browserFavoriteButton");
             t.settle ();
         }},
        {"search that matches nothing", EditorPage::libraryBrowser,
         [] (EditorScreenTest&, const EditorTestAccess& a)
         {
             typeInto (a, "instrumentSearchEditor", "violin");
             typeInto (a, "instrumentSearchEditor", "violinz");
         }},
        {"bank search that matches nothing", EditorPage::main,
         [] (EditorScreenTest&, const EditorTestAccess& a)
         {
             typeInto (a, "presetSearchEditor", "violin");
             typeInto (a, "presetSearchEditor", "violinz");
         }},
        {"list filled again", EditorPage::main,
         [] (EditorScreenTest&, const EditorTestAccess& a)
         {
             typeInto (a, "presetSearchEditor", "zzz");
             typeInto (a, "presetSearchEditor", "violin");
         }},
        {"library filled by an import", EditorPage::libraryBrowser,
         [] (EditorScreenTest& t, const EditorTestAccess&)
         {
             t.processor->removeLibrary (1);
             t.processor->removeLibrary (0);
             t.settle ();
             t.import (t.writeBank ("Third.sf2", otherBankPresets ()), false);
         }},
    };

    for (const auto& scenario : scenarios)
    {
        SCOPED_TRACE (scenario.name);
        startAfresh ();
        arrangeTwoLibraries ();
        auto a = access ();
        editor->setPage (scenario.page);

        juce::Image shown;
        {
            const ScreenWindow window (*editor);
            window.read ();
            scenario.act (*this, a);
            shown = window.read ();
        }
        expectSameScreen (shown, freshEditorShowing (a), scenario.name);
    }
}

TEST_F (EditorScreenTest, TheDropOverlayShowsOverTheListsAndFields)
{
    arrangeTwoLibraries ();
    editor->setPage (EditorPage::libraryBrowser);
    const ScreenWindow window (*editor);
    const auto before = window.read ();

    const juce::StringArray paths{writeBank ("Dragged.sf2", otherBankPresets ()).getFullPathName ()};
    editor->fileDragEnter (paths, 400, 300);
    const auto dragging = window.read ();

    // The message runs across the middle of the window, over the result rows:
    // some of its letters, in the text colour, stand where the rows were.
    const auto& results = access ().listBox ("searchResultListBox").getBounds ();
    int newTextPixels = 0;
    for (int y = 330; y < 357; ++y)
        for (int x = results.getX (); x < results.getRight (); ++x)
            if (dragging.getPixelAt (x, y) == getTextColour () && before.getPixelAt (x, y) != getTextColour ())
                ++newTextPixels;
    EXPECT_GT (newTextPixels, 20);

    // The accent border runs 18 px inside the window's edges, over the controls too.
    for (const auto& [x, y] : {std::pair{17, 343}, {470, 17}, {922, 343}, {470, 668}})
        EXPECT_EQ (dragging.getPixelAt (x, y).getRed (), getAccentColour ().getRed ()) << x << "," << y;

    editor->fileDragExit (paths);
    juce::Rectangle<int> area;
    EXPECT_EQ (countDifferentPixels (window.read (), before, area), 0) << area.toString ();
}

TEST_F (EditorScreenTest, AfterAThemeChangeEveryPageLooksAsInAnEditorOpenedInThatTheme)
{
    arrangeTwoLibraries ();
    for (const auto& [from, to] :
         {std::pair{EditorTheme::classic, EditorTheme::modern}, {EditorTheme::modern, EditorTheme::classic}})
    {
        const juce::String change = juce::String (from) + " to " + juce::String (to);
        SCOPED_TRACE (change);
        EditorTheme::set (from);
        editor = std::make_unique<VelmaroAudioProcessorEditor> (*processor);
        auto a = access ();
        editor->setPage (EditorPage::settings);

        std::vector<juce::Image> shown;
        const int pages[] = {EditorPage::settings, EditorPage::main, EditorPage::libraryBrowser};
        {
            const ScreenWindow window (*editor);
            window.read ();
            a.combo ("themeCombo").setSelectedItemIndex (to == EditorTheme::modern ? 1 : 0, juce::sendNotificationSync);
            shown.push_back (window.read ());
            a.click ("mainTabButton");
            shown.push_back (window.read ());
            a.click ("libraryTabButton");
            shown.push_back (window.read ());
        }
        ASSERT_EQ (EditorTheme::get (), to);

        editor = std::make_unique<VelmaroAudioProcessorEditor> (*processor);
        const ScreenWindow window (*editor);
        for (size_t i = 0; i < shown.size (); ++i)
        {
            editor->setPage (pages[i]);
            expectSameScreen (shown[i], window.read (), change + " page " + juce::String (pages[i]));
        }
    }
}

TEST_F (EditorScreenTest, ATooltipShowsOnHoverInTheThemesColours)
{
    import (writeBank ("General.sf2", generalMidiPresets ()), true);
    for (const int theme : {EditorTheme::classic, EditorTheme::modern})
    {
        SCOPED_TRACE (theme);
        const ScopedTheme scoped (theme);
        editor = std::make_unique<VelmaroAudioProcessorEditor> (*processor);
        auto a = access ();
        const ScreenWindow window (*editor);
        window.read ();

        // The pointer rests on the current patch, a label that lets clicks through.
        const auto patch = a.label ("currentPatchValueLabel").getBounds ();
        screenreadback::movePointerTo (patch.getCentreX (), patch.getCentreY ());
        runMessagesFor (1500);

        auto& tip = a.tooltipWindow ();
        ASSERT_TRUE (tip.isShowing ());
        EXPECT_EQ (tip.getTipFor (*editor), "[0:0] Acoustic Grand Piano");
        const auto screen = window.read ();
        const auto inside = tip.getBounds ().getCentre ().withX (tip.getX () + 3);
        EXPECT_EQ (screen.getPixelAt (inside.x, inside.y), raisedCardColour ());

        screenreadback::movePointerTo (1279, 1023);
        runMessagesFor (300);
    }
}

TEST_F (EditorScreenTest, TheControlTabReachesShowsAnOutlineInTheThemesAccent)
{
    // Tabs, buttons, segments, menus, lists and sliders on every page.
    const std::pair<int, std::vector<const char*>> pages[] = {
        {EditorPage::main,
         {"libraryTabButton", "unloadButton", "libraryCombo", "mainFavoritesButton", "mainFavoriteButton", "mainPresetListBox",
          "polyphonySlider", "glideModeCombo"}},
        {EditorPage::libraryBrowser, {"libraryListBox", "removeLibraryButton", "browserAllButton"}},
        {EditorPage::settings, {"themeCombo", "downloadButton"}},
    };

    arrangeTwoLibraries ();
    for (const int theme : {EditorTheme::classic, EditorTheme::modern})
    {
        const ScopedTheme scoped (theme);
        editor = std::make_unique<VelmaroAudioProcessorEditor> (*processor);
        auto a = access ();
        deliverMessages ();
        const ScreenWindow window (*editor);
        for (const auto& [page, controls] : pages)
        {
            SCOPED_TRACE (juce::String (theme) + " page " + juce::String (page));
            editor->setPage (page);
            focusWindow (a);
            // The focus the window gave is not shown.
            const auto before = window.read ();

            for (const auto* control : controls)
            {
                SCOPED_TRACE (control);
                a.control ("mainTabButton").grabKeyboardFocus ();
                ASSERT_TRUE (tabTo (a, control));
                const auto focused = window.read ();
                for (const auto& point : pointsAround (a.control (control).getBounds ()))
                {
                    EXPECT_FALSE (isNear (before.getPixelAt (point.x, point.y), getAccentColour ())) << point.toString ();
                    EXPECT_TRUE (isNear (focused.getPixelAt (point.x, point.y), getAccentColour ()))
                        << point.toString () << " shows " << focused.getPixelAt (point.x, point.y).toDisplayString (false);
                }
            }

            // Once the mouse is pressed in the window, no outline is left behind.
            clickAt (a, {14.0f, 400.0f});
            expectSameScreen (window.read (), before, "mouse pressed on page " + juce::String (page));
        }
    }
}

TEST_F (EditorScreenTest, TheOutlineFollowsTheFocusHoweverItMoves)
{
    arrangeTwoLibraries ();
    auto a = access ();
    const ScreenWindow window (*editor);
    focusWindow (a);
    ASSERT_TRUE (tabTo (a, "mainFavoritesButton"));
    window.read ();

    // The focus moves without a key, as when the window gets it back.
    a.control ("mainPresetListBox").grabKeyboardFocus ();
    const auto shown = window.read ();
    for (const auto& point : pointsAround (a.control ("mainFavoritesButton").getBounds ()))
        EXPECT_FALSE (isNear (shown.getPixelAt (point.x, point.y), getAccentColour ())) << "left at " << point.toString ();
    for (const auto& point : pointsAround (a.control ("mainPresetListBox").getBounds ()))
        EXPECT_TRUE (isNear (shown.getPixelAt (point.x, point.y), getAccentColour ())) << "missing at " << point.toString ();
}

TEST_F (EditorScreenTest, TabFollowsEachPagesReadingOrder)
{
    const std::vector<juce::String> header{"mainTabButton", "libraryTabButton", "settingsTabButton", "importButton",
                                           "unloadButton"};
    const std::pair<int, std::vector<juce::String>> pages[] = {
        {EditorPage::main,
         {"libraryCombo", "bankCombo", "mainBankButton", "mainFavoritesButton", "mainFavoriteButton", "presetSearchEditor",
          "mainPresetListBox", "volumeSlider", "polyphonySlider", "transposeSlider", "pitchBendRangeSlider", "glissandoSlider",
          "glideModeCombo", "sweepOffsetSlider"}},
        {EditorPage::libraryBrowser,
         {"instrumentSearchEditor", "libraryListBox", "renameEditor", "renameLibraryButton", "removeLibraryButton",
          "browserAllButton", "browserFavoritesButton", "searchResultListBox", "browserFavoriteButton"}},
        {EditorPage::settings,
         {"storagePathEditor", "chooseStorageFolderButton", "useDefaultStorageButton", "themeCombo", "downloadButton"}},
    };

    arrangeTwoLibraries ();
    auto a = access ();
    const ScreenWindow window (*editor);
    for (const auto& [page, controls] : pages)
    {
        SCOPED_TRACE (page);
        editor->setPage (page);
        focusWindow (a);

        auto expected = header;
        expected.insert (expected.end (), controls.begin (), controls.end ());
        // Tab runs through the header and the page shown, then starts again.
        std::vector<juce::String> forwards{focusedControl (a)};
        for (size_t i = 0; i < expected.size (); ++i)
        {
            pressKey (a, juce::KeyPress (juce::KeyPress::tabKey));
            forwards.push_back (focusedControl (a));
        }
        auto wrapped = expected;
        wrapped.push_back (expected.front ());
        EXPECT_EQ (forwards, wrapped);

        // Shift-Tab runs the same way back.
        std::vector<juce::String> backwards{focusedControl (a)};
        for (size_t i = 0; i < expected.size (); ++i)
        {
            pressKey (a, juce::KeyPress (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0));
            backwards.push_back (focusedControl (a));
        }
        std::reverse (wrapped.begin (), wrapped.end ());
        EXPECT_EQ (backwards, wrapped);
    }
}

TEST_F (EditorScreenTest, ReturnInTheRenameFieldRenamesTheLibrary)
{
    // What the user typed, and the name the library and the field then show.
    const std::pair<const char*, const char*> rows[] = {{"Renamed By Return", "Renamed By Return"},
                                                        {"  Spaced Name  ", "Spaced Name"}};
    for (const auto& [typed, stored] : rows)
    {
        SCOPED_TRACE (typed);
        startAfresh ();
        arrangeTwoLibraries ();
        auto a = access ();
        editor->setPage (EditorPage::libraryBrowser);
        const auto list = a.listBox ("libraryListBox").getBounds ();
        juce::Image before, shown;
        {
            const ScreenWindow window (*editor);
            focusWindow (a);
            before = window.read ().getClippedImage (list);

            auto& field = a.textEditor ("renameEditor");
            field.grabKeyboardFocus ();
            field.setText (typed, true);
            pressKey (a, juce::KeyPress (juce::KeyPress::returnKey));
            settle ();
            shown = window.read ().getClippedImage (list);
            // The field keeps the focus, and shows the name as it was stored.
            EXPECT_TRUE (field.hasKeyboardFocus (true));
            EXPECT_EQ (field.getText (), stored);
        }

        EXPECT_EQ (processor->getEditorSnapshot ().libraries.front ().displayName, stored);
        juce::Rectangle<int> area;
        EXPECT_GT (countDifferentPixels (shown, before, area), 0) << "the row still shows the old name";
        expectSameScreen (shown, freshEditorShowing (a).getClippedImage (list), "library list after Return");
    }
}

TEST_F (EditorScreenTest, SpaceOrReturnPressesTheFocusedButton)
{
    struct Row
    {
        const char* name;
        int page;
        const char* button;
        int key;
        std::function<bool (const EditorTestAccess&)> pressed;
    };
    const std::vector<Row> rows{
        {"space on a tab", EditorPage::main, "settingsTabButton", juce::KeyPress::spaceKey,
         [] (const EditorTestAccess& a) { return a.currentPage () == EditorPage::settings; }},
        {"return on a tab", EditorPage::main, "libraryTabButton", juce::KeyPress::returnKey,
         [] (const EditorTestAccess& a) { return a.currentPage () == EditorPage::libraryBrowser; }},
        {"space on a segment", EditorPage::main, "mainFavoritesButton", juce::KeyPress::spaceKey,
         [] (const EditorTestAccess& a) { return a.mainShowsFavorites () == 1; }},
        {"space on a button", EditorPage::libraryBrowser, "browserFavoriteButton", juce::KeyPress::spaceKey,
         [] (const EditorTestAccess& a) { return a.button ("browserFavoriteButton").getButtonText () == "Remove Favourite"; }},
        {"return on a button", EditorPage::libraryBrowser, "browserFavoriteButton", juce::KeyPress::returnKey,
         [] (const EditorTestAccess& a) { return a.button ("browserFavoriteButton").getButtonText () == "Remove Favourite"; }},
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        startAfresh ();
        arrangeTwoLibraries ();
        auto a = access ();
        editor->setPage (row.page);
        juce::Image shown;
        {
            const ScreenWindow window (*editor);
            focusWindow (a);
            const auto before = window.read ();
            // Focus given directly, as a click gives it, shows no outline.
            a.control (row.button).grabKeyboardFocus ();
            pressKey (a, juce::KeyPress (row.key));
            settle ();
            shown = window.read ();
            EXPECT_TRUE (row.pressed (a));
            juce::Rectangle<int> area;
            EXPECT_GT (countDifferentPixels (shown, before, area), 0) << "the screen did not change";
        }
        expectSameScreen (shown, freshEditorShowing (a), row.name);
    }
}

// The README's pictures, as a user sees the window: Debian's General MIDI bank
// imported, a preset chosen and another marked as a favourite, the storage
// folder at its default place, each page in the theme an editor opens with.
// Run on demand: QUORVANE_README_SCREENSHOTS=<folder> writes main.png,
// library-browser.png and settings.png into that folder.
TEST_F (EditorScreenTest, ReadmeScreenshots)
{
    const auto folder = juce::SystemStats::getEnvironmentVariable ("QUORVANE_README_SCREENSHOTS", {});
    if (folder.isEmpty ())
        GTEST_SKIP () << "set QUORVANE_README_SCREENSHOTS to the folder that receives the README's screenshots";
    const juce::File generalMidi ("/usr/share/sounds/sf2/TimGM6mb.sf2");
    ASSERT_TRUE (generalMidi.existsAsFile ()) << "Debian's timgm6mb-soundfont is needed";

    import (generalMidi, true);
    processor->resetStorageFolderToDefault ();
    processor->toggleFavorite (0, 0, 0);
    processor->selectPreset (0, 4);
    settle ();

    // The tests run in a home folder of their own; the window shows the
    // default storage folder of the user who runs them. The refresh only reads it.
    const auto testHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    if (const auto* user = ::getpwuid (::getuid ()); user != nullptr && user->pw_dir != nullptr)
    {
        ::setenv ("HOME", user->pw_dir, 1);
        access ().refresh ();
        ::setenv ("HOME", testHome.toRawUTF8 (), 1);
    }

    const std::pair<int, const char*> pages[] = {
        {EditorPage::main, "main"}, {EditorPage::libraryBrowser, "library-browser"}, {EditorPage::settings, "settings"}};
    const ScreenWindow window (*editor);
    const auto showPage = [this, &window] (int page)
    {
        access ().click (page == EditorPage::main             ? "mainTabButton"
                         : page == EditorPage::libraryBrowser ? "libraryTabButton"
                                                              : "settingsTabButton");
        return window.read ();
    };
    for (const auto& [page, name] : pages)
    {
        const auto file = juce::File (folder).getChildFile (juce::String (name) + ".png");
        file.deleteFile ();
        juce::FileOutputStream stream (file);
        ASSERT_TRUE (juce::PNGImageFormat ().writeImageToStream (showPage (page), stream)) << file.getFullPathName ();
    }

    // The same window after the user switches to the other theme, for a look
    // at every page in it (into the test's screenshot folder, not the README's).
    access ().combo ("themeCombo").setSelectedItemIndex (1, juce::sendNotificationSync);
    for (const auto& [page, name] : pages)
        saveScreenshot (showPage (page), juce::String (name) + "-after-theme-change");
}
