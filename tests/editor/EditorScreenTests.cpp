#include "editor/EditorTestSupport.h"

#include "editor/ScreenReadback.h"
#include "library/EditorTheme.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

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

    // A fresh processor and editor with the two libraries, on the page.
    EditorTestAccess twoLibrariesAfreshOn (int page)
    {
        startAfresh ();
        arrangeTwoLibraries ();
        editor->setPage (page);
        return access ();
    }

    // A new editor over the processor, in the theme in force, its messages delivered.
    EditorTestAccess reopened ()
    {
        editor = std::make_unique<VelmaroAudioProcessorEditor> (*processor);
        deliverMessages ();
        return access ();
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

// What the X server shows of a window the editor opened beside its own, such
// as a menu or a dialog.
juce::Image readOwnWindow (juce::Component& window)
{
    runMessagesFor (300);
    return readWindowOf (window);
}

// The combo box's menu as its own window shows it on the screen, closed again
// once read; an invalid image when no menu opened.
juce::Image shownMenuOf (juce::Component& editor, juce::ComboBox& combo)
{
    const ScreenWindow window (editor);
    // A menu stays open only while a window of the process has the focus.
    editor.getPeer ()->grabFocus ();
    runMessagesFor (200);
    combo.showPopup ();
    auto* menu = juce::Component::getCurrentlyModalComponent ();
    if (menu == nullptr)
        return {};
    const auto shown = readOwnWindow (*menu);
    juce::PopupMenu::dismissAllActiveMenus ();
    runMessagesFor (200);
    return shown;
}

// The image's colours, the most frequent first, with their pixel counts.
std::vector<std::pair<juce::uint32, int>> coloursByFrequency (const juce::Image& image)
{
    std::map<juce::uint32, int> counts;
    for (int y = 0; y < image.getHeight (); ++y)
        for (int x = 0; x < image.getWidth (); ++x)
            ++counts[image.getPixelAt (x, y).getARGB () | 0xff000000u];
    std::vector<std::pair<juce::uint32, int>> sorted (counts.begin (), counts.end ());
    std::sort (sorted.begin (), sorted.end (), [] (const auto& a, const auto& b) { return a.second > b.second; });
    return sorted;
}

// The framework's own dark scheme: its slate window and widget colours, its
// teal fill and its dark highlight.
const juce::Colour frameworkDefaults[] = {juce::Colour (0xff323e44), juce::Colour (0xff263238), juce::Colour (0xff42a2c8),
                                          juce::Colour (0xff181f22)};

// Teal shows far more green and blue than red; the themes' colours do not.
bool isTeal (juce::Colour c)
{
    return c.getGreen () - c.getRed () > 25 && c.getBlue () - c.getRed () > 25;
}

// Whether the colour is one of the framework's own, which a themed surface never shows.
bool isFrameworksColour (juce::Colour c)
{
    return isTeal (c) || std::any_of (std::begin (frameworkDefaults), std::end (frameworkDefaults),
                                      [c] (juce::Colour framework) { return nearlySame (c, framework); });
}

// Whether the pixel is the theme's accent, as the focus outline and the playing rows' bars draw it.
bool isAccent (juce::Colour pixel)
{
    return nearlySame (pixel, getAccentColour (), 8);
}

// How many rows, from the first to the last, hold a pixel of light text.
int inkHeight (const juce::Image& image, juce::Rectangle<int> area)
{
    int first = -1, last = -1;
    for (int y = area.getY (); y < area.getBottom (); ++y)
        for (int x = area.getX (); x < area.getRight (); ++x)
            if (image.getPixelAt (x, y).getRed () > 140)
            {
                first = first < 0 ? y : first;
                last = y;
                break;
            }
    return first < 0 ? 0 : last - first + 1;
}

// The ink height of the text drawn in the font at the editor's smallest text height.
int inkHeightAtFloor (const juce::Font& font, const juce::String& text)
{
    juce::Image image (juce::Image::RGB, 4000, 40, true);
    {
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        g.setFont (font.withHeight (smallestTextHeight));
        g.drawSingleLineText (text, 2, 28);
    }
    return inkHeight (image, image.getBounds ());
}

// The tooltip the pointer brings up once it has rested on a point of the window.
juce::String tooltipAfterHoverAt (const EditorTestAccess& a, juce::Point<int> point)
{
    screenreadback::movePointerTo (point.x, point.y);
    runMessagesFor (1500);
    auto& tip = a.tooltipWindow ();
    auto* under = juce::Desktop::getInstance ().getMainMouseSource ().getComponentUnderMouse ();
    const auto text = tip.isShowing () && under != nullptr ? tip.getTipFor (*under) : juce::String ();
    screenreadback::movePointerTo (1279, 1023);
    runMessagesFor (300);
    return text;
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

// The middle of each side of the control, two pixels outside its bounds.
std::vector<juce::Point<int>> pointsAround (juce::Rectangle<int> bounds)
{
    return {{bounds.getX () - 2, bounds.getCentreY ()},
            {bounds.getRight () + 1, bounds.getCentreY ()},
            {bounds.getCentreX (), bounds.getY () - 2},
            {bounds.getCentreX (), bounds.getBottom () + 1}};
}

// The sides of the control where the focus shows nowhere: no pixel in the
// middle of the side, from the control's outer two pixels to three pixels
// outside it, turned to the accent since the screen before. The window's ring
// around a control and a field's own outline both count.
juce::String sidesShowingNoFocus (const juce::Image& before, const juce::Image& focused, juce::Rectangle<int> bounds)
{
    const auto centre = bounds.getCentre ();
    const struct
    {
        const char* name;
        juce::Point<int> edge, outwards;
    } sides[] = {{"left", {bounds.getX (), centre.y}, {-1, 0}},
                 {"right", {bounds.getRight () - 1, centre.y}, {1, 0}},
                 {"top", {centre.x, bounds.getY ()}, {0, -1}},
                 {"bottom", {centre.x, bounds.getBottom () - 1}, {0, 1}}};
    juce::StringArray missing;
    for (const auto& side : sides)
    {
        bool shown = false;
        for (int step = -1; step <= 3 && !shown; ++step)
        {
            const auto p = side.edge + side.outwards * step;
            shown = isAccent (focused.getPixelAt (p.x, p.y)) && !isAccent (before.getPixelAt (p.x, p.y));
        }
        if (!shown)
            missing.add (side.name);
    }
    return missing.joinIntoString (" ");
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
        auto a = twoLibrariesAfreshOn (scenario.page);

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

TEST_F (EditorScreenTest, ALongStatusMessageOrLibraryNameKeepsAReadableSizeAndShowsWholeOnHover)
{
    arrangeTwoLibraries ();
    const auto message = longStatusMessage ();
    const auto name = longLibraryName ();
    ASSERT_GE (name.length (), 90);

    struct Case
    {
        const char* what;
        int page;
        juce::String text;
        juce::Font font;
    };
    const Case cases[] = {
        {"status message", EditorPage::main, message, makeUiFont (13.0f, juce::Font::bold)},
        {"library name", EditorPage::libraryBrowser, name, makeUiFont (15.5f, juce::Font::bold)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        processor->renameLibrary (0, name);
        processor->setStatusMessage (message);
        settle ();
        auto a = access ();
        editor->setPage (c.page);
        const ScreenWindow window (*editor);

        const bool isStatus = c.page == EditorPage::main;
        const auto& list = a.listBox ("libraryListBox");
        const auto area = isStatus
                              ? a.label ("statusMessageLabel").getBounds ()
                              : juce::Rectangle<int> (list.getX () + 14, list.getY () + 6, list.getVisibleRowWidth () - 28, 25);
        // Shrunk no further than the editor's smallest text, and cut there.
        EXPECT_GE (inkHeight (window.read (), area), inkHeightAtFloor (c.font, c.text) - 1);
        EXPECT_EQ (tooltipAfterHoverAt (a, area.getCentre ()), c.text);
        // A text shown whole needs no tooltip.
        EXPECT_EQ (tooltipAfterHoverAt (a, a.label ("titleLabel").getBounds ().getCentre ()), juce::String ());
    }
}

TEST_F (EditorScreenTest, AFieldWithALongTextShowsItFromItsStartAndWholeOnHover)
{
    arrangeTwoLibraries ();
    const juce::String shortName = "Grand Piano Library";
    const auto longName = shortName + " Recorded In The Great Concert Hall With Every Dynamic Layer";
    const auto shortFolder = temp.file ("Saved Banks Of The Grand Piano Library");
    auto longFolder = shortFolder;
    for (const auto* part : {"Recorded In The Great Hall", "With Every Dynamic Layer", "And Pedal Noise"})
        longFolder = longFolder.getChildFile (part);

    struct Case
    {
        const char* field;
        int page;
        std::function<void (EditorScreenTest&, bool)> show; // the long text, or its start alone
        juce::String longText, startText;
    };
    const Case cases[] = {
        {"renameEditor", EditorPage::libraryBrowser,
         [&] (EditorScreenTest& t, bool whole)
         {
             t.processor->renameLibrary (0, whole ? longName : shortName);
             t.settle ();
         },
         longName, shortName},
        {"storagePathEditor", EditorPage::settings,
         [&] (EditorScreenTest& t, bool whole)
         {
             t.access ().applyStorageFolder (whole ? longFolder : shortFolder);
             t.settle ();
         },
         longFolder.getFullPathName (), shortFolder.getFullPathName ()},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.field);
        auto a = access ();
        editor->setPage (c.page);
        const ScreenWindow window (*editor);
        auto& field = a.textEditor (c.field);

        c.show (*this, false);
        const auto start = window.read ();
        c.show (*this, true);
        const auto shown = window.read ();
        ASSERT_EQ (field.getText (), c.longText);

        // Where the start of the text stands alone, the long text shows the same pixels.
        const auto startWidth = juce::roundToInt (field.getFont ().getStringWidthFloat (c.startText));
        const auto clip = field.getBounds ().withWidth (field.getLeftIndent () + startWidth).reduced (0, 4);
        juce::Rectangle<int> area;
        EXPECT_EQ (countDifferentPixels (shown.getClippedImage (clip), start.getClippedImage (clip), area), 0)
            << "differs in " << area.toString ();
        EXPECT_EQ (tooltipAfterHoverAt (a, field.getBounds ().getCentre ()), c.longText);
    }
}

TEST_F (EditorScreenTest, MenusTakeTheThemesColoursInBothThemes)
{
    arrangeTwoLibraries ();
    const std::pair<int, const char*> menus[] = {{EditorPage::main, "libraryCombo"},
                                                 {EditorPage::main, "bankCombo"},
                                                 {EditorPage::main, "glideModeCombo"},
                                                 {EditorPage::settings, "themeCombo"}};
    for (const int theme : {EditorTheme::classic, EditorTheme::modern})
    {
        const ScopedTheme scoped (theme);
        auto a = reopened ();
        for (const auto& [page, combo] : menus)
        {
            SCOPED_TRACE (juce::String (combo) + " in theme " + juce::String (theme));
            editor->setPage (page);
            const auto shown = shownMenuOf (*editor, a.combo (combo));
            ASSERT_TRUE (shown.isValid ());

            // The menu's body is the theme's card; the chosen item is marked in its dark accent.
            const auto colours = coloursByFrequency (shown);
            ASSERT_FALSE (colours.empty ());
            EXPECT_TRUE (nearlySame (juce::Colour (colours.front ().first), raisedCardColour ()))
                << juce::String::toHexString (static_cast<int> (colours.front ().first));
            int marked = 0, frameworks = 0;
            for (const auto& [colour, count] : colours)
            {
                if (nearlySame (juce::Colour (colour), getAccentDarkColour ()))
                    marked += count;
                if (isFrameworksColour (juce::Colour (colour)))
                    frameworks += count;
            }
            EXPECT_GT (marked, 100);
            EXPECT_EQ (frameworks, 0);
        }
    }
}

namespace
{
// The rows of a list that the screen shows marked as playing: the accent bar
// at the left of their card (barX inside the row), one row per row height.
std::vector<int> markedRowsOnScreen (const juce::Image& screen, juce::ListBox& list, int barX)
{
    std::vector<int> marked;
    const int rowHeight = list.getRowHeight ();
    const int scrolled = list.getViewport ()->getViewPositionY ();
    const int rows = list.getModel () != nullptr ? list.getModel ()->getNumRows () : 0;
    for (int row = scrolled / rowHeight; row < rows; ++row)
    {
        const int y = list.getY () + row * rowHeight - scrolled + rowHeight / 2;
        if (y >= list.getBottom ())
            break;
        if (isAccent (screen.getPixelAt (list.getX () + barX, y)))
            marked.push_back (row);
    }
    return marked;
}

constexpr int mainBarX = 8;
constexpr int searchBarX = 9;

// How many opaque pixels of the component's own paint the screen shows where the component stands.
double shareShownOnScreen (const juce::Image& screen, juce::Component& component)
{
    const auto painted = component.createComponentSnapshot (component.getLocalBounds (), true, 1.0f);
    const auto origin = component.getBounds ().getPosition ();
    int opaque = 0, same = 0;
    for (int y = 0; y < painted.getHeight (); ++y)
        for (int x = 0; x < painted.getWidth (); ++x)
            if (painted.getPixelAt (x, y).getAlpha () == 255)
            {
                ++opaque;
                same += nearlySame (painted.getPixelAt (x, y), screen.getPixelAt (origin.x + x, origin.y + y), 8) ? 1 : 0;
            }
    return opaque == 0 ? 0.0 : static_cast<double> (same) / opaque;
}
} // namespace

TEST_F (EditorScreenTest, WhileAnotherLibraryLoadsTheListsMarkOnlyWhatPlays)
{
    // "Copy" holds General's presets, so the preset General plays is one of its
    // rows too, and a favourite in both.
    arrangeTwoLibraries ();
    import (writeBank ("Copy.sf2", generalMidiPresets ()), false);
    processor->toggleFavorite (2, 0, 40);
    processor->selectLibrary (0);
    processor->selectPreset (0, 40);
    settle ();
    auto a = access ();
    auto& results = a.listBox ("searchResultListBox");
    auto& presets = a.listBox ("mainPresetListBox");
    const auto rowIs = [&a] (const PresetListRow& row, const juce::String& library, int bank, int program)
    {
        return a.libraries ()[static_cast<size_t> (row.libraryIndex)].displayName == library && row.bank == bank &&
               row.program == program;
    };

    editor->setPage (EditorPage::libraryBrowser);
    const ScreenWindow window (*editor);
    window.read ();
    {
        // The load of "Copy" waits for the audio callback's lock that the test holds.
        const juce::ScopedLock heldCallback (processor->getCallbackLock ());
        a.listBox ("libraryListBox").selectRow (2);
        deliverMessages ();
        ASSERT_TRUE (processor->getEditorSnapshot ().restoreInProgress);
        ASSERT_TRUE (processor->getEditorSnapshot ().loadedInstrumentPath.endsWith ("General.sf2"));

        // General still plays [0:40]: a result marked ACTIVE is that one, never Copy's.
        const auto browser = window.read ();
        for (const int row : markedRowsOnScreen (browser, results, searchBarX))
            EXPECT_TRUE (rowIs (a.searchRows ()[static_cast<size_t> (row)], "General", 0, 40))
                << "marked: " << a.searchRows ()[static_cast<size_t> (row)].subtitle;

        // Under the Library File "Copy", no row of General, and no LIVE mark.
        a.click ("mainTabButton");
        const auto main = window.read ();
        EXPECT_EQ (a.combo ("libraryCombo").getText (), "Copy");
        EXPECT_EQ (a.combo ("bankCombo").getNumItems (), 0);
        EXPECT_FALSE (a.combo ("bankCombo").isEnabled ());
        EXPECT_TRUE (markedRowsOnScreen (main, presets, mainBarX).empty ());
        for (const auto& row : a.mainRows ())
            EXPECT_EQ (row.libraryIndex, 2) << row.title;

        // Among the favourites, only General's own [0:40] plays.
        a.click ("mainFavoritesButton");
        const auto favourites = markedRowsOnScreen (window.read (), presets, mainBarX);
        EXPECT_EQ (favourites.size (), 1u);
        for (const int row : favourites)
            EXPECT_TRUE (rowIs (a.mainRows ()[static_cast<size_t> (row)], "General", 0, 40))
                << "marked: " << a.mainRows ()[static_cast<size_t> (row)].subtitle;
        a.click ("mainBankButton");
    }
    settle ();

    // Once Copy plays its first preset, both lists mark it.
    ASSERT_TRUE (processor->getEditorSnapshot ().loadedInstrumentPath.endsWith ("Copy.sf2"));
    EXPECT_EQ (markedRowsOnScreen (window.read (), presets, mainBarX), std::vector<int>{0});
    ASSERT_FALSE (a.mainRows ().empty ());
    EXPECT_EQ (a.mainRows ()[0].libraryIndex, 2);
    a.click ("libraryTabButton");
    const auto marked = markedRowsOnScreen (window.read (), results, searchBarX);
    ASSERT_EQ (marked.size (), 1u);
    EXPECT_TRUE (rowIs (a.searchRows ()[static_cast<size_t> (marked[0])], "Copy", 0, 0));
}

// While an instrument loads, its presets are not known yet: the empty Main
// list says that it loads, not that the bank has no presets.
TEST_F (EditorScreenTest, WhileAnInstrumentLoadsTheEmptyPresetListSaysSo)
{
    // What the list shows for a bank that really has no presets: nothing loaded.
    startAfresh ();
    import (writeBank ("General.sf2", generalMidiPresets ()), false);
    import (writeBank ("Other.sf2", otherBankPresets ()), false);
    auto a = access ();
    const auto list = a.listBox ("mainPresetListBox").getBounds ();
    juce::Image noPresets;
    {
        const ScreenWindow window (*editor);
        noPresets = window.read ().getClippedImage (list);
    }

    // A first load, and the load of another library over a playing one.
    for (const bool firstLoad : {true, false})
    {
        SCOPED_TRACE (firstLoad ? "first load" : "another library");
        if (!firstLoad)
        {
            processor->selectLibrary (0);
            processor->loadImportedLibrary (0);
            settle ();
        }
        const ScreenWindow window (*editor);
        window.read ();
        juce::Image loading;
        {
            const juce::ScopedLock heldCallback (processor->getCallbackLock ());
            a.listBox ("libraryListBox").selectRow (firstLoad ? 0 : 1);
            deliverMessages ();
            ASSERT_TRUE (processor->getEditorSnapshot ().restoreInProgress);
            ASSERT_TRUE (a.mainRows ().empty ());
            loading = window.read ().getClippedImage (list);
        }
        settle ();
        juce::Rectangle<int> area;
        EXPECT_GT (countDifferentPixels (loading, noPresets, area), 0) << "the loading list says the bank has no presets";
        EXPECT_GT (inkHeight (loading, loading.getBounds ().reduced (12)), 0) << "the loading list says nothing";
    }
}

TEST_F (EditorScreenTest, AFreshEditorShowsThePlayingRowOfEachList)
{
    // A bank long enough that its last preset lies far below either list's first screen.
    static const auto longBank = []
    {
        static std::vector<std::string> names;
        std::vector<sineinstruments::PresetSpec> specs;
        for (int program = 0; program < 30; ++program)
            names.push_back ("Long Preset " + std::to_string (program));
        for (int program = 0; program < 30; ++program)
            specs.push_back ({names[static_cast<size_t> (program)].c_str (), 0, program});
        return specs;
    }();
    import (writeBank ("General.sf2", generalMidiPresets ()), false);
    import (writeBank ("Long.sf2", longBank), false);
    processor->selectLibrary (1);
    processor->loadImportedPreset (1, 0, 29);
    settle ();

    editor = std::make_unique<VelmaroAudioProcessorEditor> (*processor);
    auto a = access ();
    deliverMessages ();
    const ScreenWindow window (*editor);
    EXPECT_EQ (markedRowsOnScreen (window.read (), a.listBox ("mainPresetListBox"), mainBarX), std::vector<int>{29});

    a.click ("libraryTabButton");
    const int playing = static_cast<int> (generalMidiPresets ().size ()) + 29;
    ASSERT_EQ (a.selectedSearchRow (), playing);
    EXPECT_EQ (markedRowsOnScreen (window.read (), a.listBox ("searchResultListBox"), searchBarX), std::vector<int>{playing});
}

TEST_F (EditorScreenTest, RemoveSelectedAsksFirstAndRemovesOnlyOnYes)
{
    arrangeTwoLibraries ();
    auto a = access ();
    editor->setPage (EditorPage::libraryBrowser);
    const juce::File stored (processor->getEditorSnapshot ().libraries[0].storedFilePath);
    ASSERT_TRUE (stored.existsAsFile ());
    const ScreenWindow window (*editor);
    const auto before = window.read ();

    struct Answer
    {
        const char* name;
        std::function<void (const EditorTestAccess&)> give;
        bool removes;
    };
    const std::vector<Answer> answers{
        {"Cancel", [] (const EditorTestAccess& shown) { shown.answerDialog ("Cancel"); }, false},
        {"Escape key",
         [] (const EditorTestAccess& shown) { shown->getPeer ()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey)); },
         false},
        {"Remove", [] (const EditorTestAccess& shown) { shown.answerDialog ("Remove"); }, true},
    };

    for (const auto& answer : answers)
    {
        SCOPED_TRACE (answer.name);
        a.click ("removeLibraryButton");
        auto* dialog = a.openDialog ();
        ASSERT_NE (dialog, nullptr) << "no question asked";
        const auto asking = window.read ();
        saveScreenshot (asking, "remove-question");

        // The question stands on the screen over the page, names the library
        // and says that its files go.
        EXPECT_GT (shareShownOnScreen (asking, *dialog), 0.98);
        juce::Rectangle<int> changed;
        EXPECT_GT (countDifferentPixels (asking, before, changed), 0);
        EXPECT_TRUE (dialog->getDescription ().contains ("General")) << dialog->getDescription ();
        EXPECT_TRUE (dialog->getDescription ().contains ("imported files will be deleted")) << dialog->getDescription ();
        ASSERT_NE (a.dialogButton ("Remove"), nullptr);
        ASSERT_NE (a.dialogButton ("Cancel"), nullptr);

        // Nothing is gone while it asks.
        EXPECT_EQ (processor->getEditorSnapshot ().libraries.size (), 2u);
        EXPECT_TRUE (stored.existsAsFile ());

        const auto dialogArea = dialog->getBounds ();
        answer.give (a);
        settle ();
        EXPECT_EQ (a.openDialog (), nullptr);
        const auto answered = window.read ();

        const auto libraries = processor->getEditorSnapshot ().libraries;
        if (answer.removes)
        {
            ASSERT_EQ (libraries.size (), 1u);
            EXPECT_EQ (libraries[0].displayName, "Other");
            EXPECT_FALSE (stored.existsAsFile ());
            EXPECT_EQ (a.libraries ().size (), 1u);
            // Answered without the keyboard, the list is not given the focus,
            // where a stray arrow key would load another library.
            EXPECT_NE (focusedControl (a), "libraryListBox");
        }
        else
        {
            EXPECT_EQ (libraries.size (), 2u);
            EXPECT_TRUE (stored.existsAsFile ());
            // Where the question stood, the page shows again as it was.
            const auto clip = [&dialogArea] (const juce::Image& image) { return image.getClippedImage (dialogArea); };
            EXPECT_EQ (countDifferentPixels (clip (answered), clip (before), changed), 0) << changed.toString ();
        }
    }
}

// The question answered from the keyboard alone: it opens with Cancel focused
// and outlined, Tab and Shift-Tab go round its two buttons, Space answers, and
// once it closes the focus is back on the page where Tab goes on from.
TEST_F (EditorScreenTest, TheRemoveQuestionCanBeAnsweredFromTheKeyboard)
{
    struct Row
    {
        const char* name;
        std::vector<int> tabs; // +1 Tab, -1 Shift-Tab, each followed by a check of the outlined button
        int answer;            // the key that answers
        bool removes;
        const char* focusedAfter;
    };
    const std::vector<Row> rows{
        {"space on cancel", {}, juce::KeyPress::spaceKey, false, "removeLibraryButton"},
        {"escape", {+1}, juce::KeyPress::escapeKey, false, "removeLibraryButton"},
        {"tab round to cancel, space", {+1, +1, -1, -1}, juce::KeyPress::spaceKey, false, "removeLibraryButton"},
        {"tab to remove, space", {+1}, juce::KeyPress::spaceKey, true, "libraryListBox"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto a = twoLibrariesAfreshOn (EditorPage::libraryBrowser);
        const ScreenWindow window (*editor);
        focusWindow (a);
        ASSERT_TRUE (tabTo (a, "removeLibraryButton"));
        pressKey (a, juce::KeyPress (juce::KeyPress::spaceKey));
        auto* dialog = a.openDialog ();
        ASSERT_NE (dialog, nullptr);

        // The button holding the focus is the one outlined in the accent, the other not.
        juce::String focused = "Cancel";
        const auto expectOutlined = [&] (const juce::String& text)
        {
            const auto screen = window.read ();
            for (const auto* button : {"Remove", "Cancel"})
            {
                auto* b = a.dialogButton (button);
                ASSERT_NE (b, nullptr);
                EXPECT_EQ (b->hasKeyboardFocus (false), text == button) << button;
                const auto bounds = a->getLocalArea (dialog, b->getBounds ());
                for (const auto& point : pointsAround (bounds))
                    EXPECT_EQ (isAccent (screen.getPixelAt (point.x, point.y)), text == button)
                        << button << " at " << point.toString ();
            }
        };
        expectOutlined (focused);
        for (const int step : row.tabs)
        {
            pressKey (a, juce::KeyPress (juce::KeyPress::tabKey, step < 0 ? juce::ModifierKeys::shiftModifier : 0, 0));
            focused = focused == "Cancel" ? "Remove" : "Cancel";
            expectOutlined (focused);
        }

        pressKey (a, juce::KeyPress (row.answer));
        settle ();
        EXPECT_EQ (a.openDialog (), nullptr);
        EXPECT_EQ (processor->getEditorSnapshot ().libraries.size (), row.removes ? 1u : 2u);
        EXPECT_EQ (focusedControl (a), row.focusedAfter);
        // Tab goes on from there.
        pressKey (a, juce::KeyPress (juce::KeyPress::tabKey));
        EXPECT_NE (focusedControl (a), "");
    }
}

// The question before a removal is drawn in the theme's colours, its icon too:
// none of the framework's slate or teal shows in it.
TEST_F (EditorScreenTest, TheRemoveQuestionTakesTheThemesColoursInBothThemes)
{
    arrangeTwoLibraries ();
    for (const int theme : {EditorTheme::classic, EditorTheme::modern})
    {
        SCOPED_TRACE (theme);
        const ScopedTheme scoped (theme);
        auto a = reopened ();
        editor->setPage (EditorPage::libraryBrowser);
        const ScreenWindow window (*editor);
        a.click ("removeLibraryButton");
        auto* dialog = a.openDialog ();
        ASSERT_NE (dialog, nullptr);
        // Inside its rounded edge, where the card blends with the page.
        const auto shown = window.read ().getClippedImage (dialog->getBounds ().reduced (8));
        a.answerDialog ("Cancel");
        settle ();

        int frameworks = 0, accent = 0;
        for (const auto& [colour, count] : coloursByFrequency (shown))
        {
            if (isFrameworksColour (juce::Colour (colour)))
                frameworks += count;
            if (nearlySame (juce::Colour (colour), raisedCardColour ().interpolatedWith (getAccentColour (), 0.4f), 8))
                accent += count;
        }
        EXPECT_EQ (frameworks, 0);
        // The icon: the accent, faded over the card.
        EXPECT_GT (accent, 500);
    }
}

namespace
{
// The dialog the import button opens; null when none opened.
juce::FileChooserDialogBox* importDialogOpenedBy (const EditorTestAccess& a)
{
    a.click ("importButton");
    return dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent ());
}
} // namespace

TEST_F (EditorScreenTest, TheImportDialogTakesTheThemesColoursInBothThemes)
{
    for (const int theme : {EditorTheme::classic, EditorTheme::modern})
    {
        SCOPED_TRACE (theme);
        const ScopedTheme scoped (theme);
        reopened ();
        const ScreenWindow window (*editor);
        auto* dialog = importDialogOpenedBy (access ());
        ASSERT_NE (dialog, nullptr);
        const auto shown = readOwnWindow (*dialog);
        dialog->exitModalState (0);
        runMessagesFor (200);

        // Its two largest surfaces, the window and the file list, are the theme's.
        const auto colours = coloursByFrequency (shown);
        ASSERT_GE (colours.size (), 2u);
        for (size_t i = 0; i < 2; ++i)
        {
            const juce::Colour colour (colours[i].first);
            EXPECT_TRUE (nearlySame (colour, sunkenCardColour ()) || nearlySame (colour, getFieldColour ()) ||
                         nearlySame (colour, raisedCardColour ()))
                << colour.toDisplayString (false);
        }
    }
}

namespace
{
// The relative luminance of an sRGB colour, as the web's contrast guidelines define it.
double relativeLuminance (juce::Colour colour)
{
    const auto linear = [] (juce::uint8 channel)
    {
        const auto value = channel / 255.0;
        return value <= 0.04045 ? value / 12.92 : std::pow ((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear (colour.getRed ()) + 0.7152 * linear (colour.getGreen ()) + 0.0722 * linear (colour.getBlue ());
}

double contrastRatio (juce::Colour a, juce::Colour b)
{
    const auto la = relativeLuminance (a), lb = relativeLuminance (b);
    return (std::max (la, lb) + 0.05) / (std::min (la, lb) + 0.05);
}

// The colour most pixels of the area show: the background of what is drawn there.
juce::Colour backgroundOf (const juce::Image& image, juce::Rectangle<int> area)
{
    return juce::Colour (coloursByFrequency (image.getClippedImage (area)).front ().first);
}

// How well the text drawn in the area reads on the background: the contrast of
// its most contrasting pixel, so the soft edges of the letters do not count;
// 1 where no text shows.
double textContrast (const juce::Image& image, juce::Rectangle<int> area, juce::Colour background)
{
    double best = 1.0;
    for (int y = area.getY (); y < area.getBottom (); ++y)
        for (int x = area.getX (); x < area.getRight (); ++x)
            best = std::max (best, contrastRatio (image.getPixelAt (x, y), background));
    return best;
}

template <typename Type> std::vector<Type*> showingDescendants (juce::Component& parent)
{
    std::vector<Type*> found;
    for (auto* child : parent.getChildren ())
    {
        if (auto* match = dynamic_cast<Type*> (child); match != nullptr && match->isShowing ())
            found.push_back (match);
        const auto deeper = showingDescendants<Type> (*child);
        found.insert (found.end (), deeper.begin (), deeper.end ());
    }
    return found;
}
} // namespace

// Every text of the import dialog reads at a contrast of at least 4.5:1, the
// size and date of the selected file too, in both themes.
TEST_F (EditorScreenTest, EveryTextOfTheImportDialogReadsInBothThemes)
{
    // A folder as a user keeps one: two instruments and a folder of more.
    const auto sf2 = writeBank ("General.sf2", generalMidiPresets ());
    const auto sfz = writeSfz ("Strings");
    const auto folder = sf2.getParentDirectory ();
    const auto subfolder = folder.getChildFile ("More banks");
    ASSERT_TRUE (subfolder.createDirectory ());

    for (const int theme : {EditorTheme::classic, EditorTheme::modern})
    {
        SCOPED_TRACE (theme);
        const ScopedTheme scoped (theme);
        reopened ();
        const ScreenWindow window (*editor);
        auto* dialog = importDialogOpenedBy (access ());
        ASSERT_NE (dialog, nullptr);
        const auto browsers = showingDescendants<juce::FileBrowserComponent> (*dialog);
        ASSERT_EQ (browsers.size (), 1u);
        browsers.front ()->setRoot (folder);
        auto* list = dynamic_cast<juce::FileListComponent*> (browsers.front ()->getDisplayComponent ());
        ASSERT_NE (list, nullptr);

        // The folder is read in the background; the file chosen last stays selected.
        std::map<juce::File, int> rows;
        for (int wait = 0; wait < 100 && rows.size () < 3; ++wait)
        {
            runMessagesFor (50);
            rows.clear ();
            for (const auto& file : {subfolder, sfz, sf2})
            {
                list->setSelectedFile (file);
                if (list->getSelectedRow () >= 0)
                    rows[file] = list->getSelectedRow ();
            }
        }
        ASSERT_EQ (rows.size (), 3u);
        const auto shown = readOwnWindow (*dialog);

        struct Text
        {
            juce::String name;
            juce::Rectangle<int> area;
            juce::Colour background;
        };
        std::vector<Text> texts;
        // A file's row: its name, then its size and its date in columns at the right.
        for (const auto& [file, label] : {std::pair{sf2, "selected"}, std::pair{sfz, "unselected"}})
        {
            const auto row = dialog->getLocalArea (list, list->getRowPosition (rows[file], true));
            const auto background = backgroundOf (shown, row);
            const auto sizeX = row.getX () + juce::roundToInt (row.getWidth () * 0.7f);
            const auto dateX = row.getX () + juce::roundToInt (row.getWidth () * 0.8f);
            texts.push_back (
                {juce::String (label) + " file's name", row.withLeft (row.getX () + 32).withRight (sizeX), background});
            texts.push_back ({juce::String (label) + " file's size", row.withLeft (sizeX).withRight (dateX), background});
            texts.push_back ({juce::String (label) + " file's date", row.withLeft (dateX), background});
        }
        const auto folderRow = dialog->getLocalArea (list, list->getRowPosition (rows[subfolder], true));
        texts.push_back ({"folder's name", folderRow.withLeft (folderRow.getX () + 32), backgroundOf (shown, folderRow)});

        // The heading, the path box, the file name field and its label, the buttons.
        auto& content = *dialog->getContentComponent ();
        const auto heading = dialog->getLocalArea (&content, content.getLocalBounds ().withBottom (browsers.front ()->getY ()));
        texts.push_back ({"heading", heading, backgroundOf (shown, heading)});
        const auto add = [&] (const juce::String& name, juce::Component& component, int inset)
        {
            const auto area = dialog->getLocalArea (component.getParentComponent (), component.getBounds ()).reduced (inset);
            texts.push_back ({name, area, backgroundOf (shown, area)});
        };
        for (auto* label : showingDescendants<juce::Label> (*dialog))
            add ("label " + label->getText (), *label, 0);
        for (auto* field : showingDescendants<juce::TextEditor> (*dialog))
            add ("field " + field->getText (), *field, 2);
        for (auto* button : showingDescendants<juce::TextButton> (*dialog))
            add ("button " + button->getButtonText (), *button, 3);
        dialog->exitModalState (0);
        runMessagesFor (200);

        bool unreadable = false;
        for (const auto& text : texts)
        {
            const auto contrast = textContrast (shown, text.area, text.background);
            EXPECT_GE (contrast, 4.5) << text.name << " in " << text.area.toString () << " on "
                                      << text.background.toDisplayString (false);
            unreadable = unreadable || contrast < 4.5;
        }
        if (unreadable)
            saveScreenshot (shown, "import-dialog-theme-" + juce::String (theme));
    }
}

// A menu opens with the chosen item highlighted in the dark accent: its text
// reads on it at a contrast of at least 4.5:1, in both themes. The import
// dialog's folder menu is drawn the same way.
TEST_F (EditorScreenTest, TheHighlightedItemOfAMenuReadsInBothThemes)
{
    arrangeTwoLibraries ();
    for (const int theme : {EditorTheme::classic, EditorTheme::modern})
    {
        SCOPED_TRACE (theme);
        const ScopedTheme scoped (theme);
        auto a = reopened ();
        editor->setPage (EditorPage::main);
        const auto shown = shownMenuOf (*editor, a.combo ("glideModeCombo"));
        ASSERT_TRUE (shown.isValid ());

        // The highlighted item is the run of rows filled with the dark accent.
        const auto highlight = getAccentDarkColour ();
        int top = -1, bottom = -1;
        for (int y = 0; y < shown.getHeight (); ++y)
            if (nearlySame (shown.getPixelAt (shown.getWidth () / 2, y), highlight))
                bottom = (top < 0 ? (top = y) : y);
        ASSERT_GE (top, 0);
        const auto item = juce::Rectangle<int> (0, top, shown.getWidth (), bottom - top + 1).reduced (2, 1);
        EXPECT_GE (textContrast (shown, item, highlight), 4.5) << item.toString ();
    }
}

TEST_F (EditorScreenTest, ASlidersValueBoxBeingEditedTakesTheThemesColoursInBothThemes)
{
    for (const int theme : {EditorTheme::classic, EditorTheme::modern})
    {
        SCOPED_TRACE (theme);
        const ScopedTheme scoped (theme);
        auto a = reopened ();
        const ScreenWindow window (*editor);
        auto& slider = a.slider ("volumeSlider");
        slider.showTextBox ();
        const auto shown = window.read ();

        // The value, selected for typing over, is marked in the accent, not in teal.
        const auto box = slider.getBounds ().removeFromRight (96);
        int teal = 0, accent = 0;
        for (int y = box.getY (); y < box.getBottom (); ++y)
            for (int x = box.getX (); x < box.getRight (); ++x)
            {
                const auto pixel = shown.getPixelAt (x, y);
                teal += isTeal (pixel) ? 1 : 0;
                accent += pixel.getRed () - pixel.getBlue () > 20 ? 1 : 0;
            }
        EXPECT_EQ (teal, 0);
        EXPECT_GT (accent, 100);
        slider.hideTextBox (true);
        runMessagesFor (100);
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
        auto a = reopened ();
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
                    EXPECT_FALSE (isAccent (before.getPixelAt (point.x, point.y))) << point.toString ();
                    EXPECT_TRUE (isAccent (focused.getPixelAt (point.x, point.y)))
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
        EXPECT_FALSE (isAccent (shown.getPixelAt (point.x, point.y))) << "left at " << point.toString ();
    for (const auto& point : pointsAround (a.control ("mainPresetListBox").getBounds ()))
        EXPECT_TRUE (isAccent (shown.getPixelAt (point.x, point.y))) << "missing at " << point.toString ();
}

// A button that its own press from the keyboard disables hands the focus on to
// the next control in reading order, outlined, so Tab goes on from there.
TEST_F (EditorScreenTest, AFocusedButtonThatGetsDisabledHandsTheFocusOn)
{
    struct Row
    {
        const char* name;
        int page;
        const char* button;
        const char* next; // by mouse: where the focus does not go
        bool byMouse;
    };
    const Row rows[] = {
        {"unload", EditorPage::main, "unloadButton", "libraryCombo", false},
        {"unload from the browser", EditorPage::libraryBrowser, "unloadButton", "instrumentSearchEditor", false},
        // A click is not the keyboard: no menu takes the focus, where a stray
        // arrow key would load another library.
        {"unload clicked", EditorPage::main, "unloadButton", "libraryCombo", true},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto a = twoLibrariesAfreshOn (row.page);
        const ScreenWindow window (*editor);
        focusWindow (a);
        ASSERT_TRUE (tabTo (a, row.button));
        if (row.byMouse)
            clickAt (a, a.control (row.button).getBounds ().getCentre ().toFloat ());
        else
            pressKey (a, juce::KeyPress (juce::KeyPress::spaceKey));
        settle ();
        runMessagesFor (100);
        ASSERT_FALSE (a.control (row.button).isEnabled ());
        if (row.byMouse)
        {
            EXPECT_NE (focusedControl (a), row.next);
            continue;
        }
        EXPECT_EQ (focusedControl (a), row.next);
        const auto screen = window.read ();
        if (a.control (row.next).isShowing () && dynamic_cast<juce::TextEditor*> (&a.control (row.next)) == nullptr)
        {
            for (const auto& point : pointsAround (a.control (row.next).getBounds ()))
                EXPECT_TRUE (isAccent (screen.getPixelAt (point.x, point.y))) << point.toString ();
        }
        pressKey (a, juce::KeyPress (juce::KeyPress::tabKey));
        EXPECT_NE (focusedControl (a), "");
    }
}

TEST_F (EditorScreenTest, TabFollowsEachPagesReadingOrderAndEveryStopShowsTheFocus)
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
    for (const int theme : {EditorTheme::classic, EditorTheme::modern})
    {
        const ScopedTheme scoped (theme);
        auto a = reopened ();
        const ScreenWindow window (*editor);
        for (const auto& [page, controls] : pages)
        {
            SCOPED_TRACE (juce::String (theme) + " page " + juce::String (page));
            editor->setPage (page);
            // The mouse hides the outline the last page's Tab showed, and the
            // focus the window then gives is not shown.
            clickAt (a, {14.0f, 400.0f});
            focusWindow (a);
            const auto before = window.read ();

            auto expected = header;
            expected.insert (expected.end (), controls.begin (), controls.end ());
            // Tab runs through the header and the page shown, then starts again,
            // and every stop shows on the screen that it holds the focus.
            std::vector<juce::String> forwards{focusedControl (a)};
            for (size_t i = 0; i < expected.size (); ++i)
            {
                pressKey (a, juce::KeyPress (juce::KeyPress::tabKey));
                forwards.push_back (focusedControl (a));
                if (forwards.back ().isNotEmpty ())
                {
                    EXPECT_EQ (sidesShowingNoFocus (before, window.read (), a.control (forwards.back ()).getBounds ()), "")
                        << forwards.back ();
                }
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
}

TEST_F (EditorScreenTest, ReturnInTheRenameFieldRenamesTheLibrary)
{
    // What the user typed, and the name the library and the field then show.
    const std::pair<const char*, const char*> rows[] = {{"Renamed By Return", "Renamed By Return"},
                                                        {"  Spaced Name  ", "Spaced Name"}};
    for (const auto& [typed, stored] : rows)
    {
        SCOPED_TRACE (typed);
        auto a = twoLibrariesAfreshOn (EditorPage::libraryBrowser);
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
        auto a = twoLibrariesAfreshOn (row.page);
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
