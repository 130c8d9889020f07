#include "editor/EditorTestSupport.h"

#include "editor/ScreenReadback.h"
#include "library/EditorTheme.h"

#include <functional>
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

namespace
{
bool nearColour (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed () - b.getRed ()) <= 8 && std::abs (a.getGreen () - b.getGreen ()) <= 8 &&
           std::abs (a.getBlue () - b.getBlue ()) <= 8;
}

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
        if (nearColour (screen.getPixelAt (list.getX () + barX, y), getAccentColour ()))
            marked.push_back (row);
    }
    return marked;
}

constexpr int mainBarX = 8;
constexpr int searchBarX = 9;

juce::TextButton* dialogButton (juce::AlertWindow& dialog, const juce::String& text)
{
    for (auto* child : dialog.getChildren ())
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText () == text)
            return button;
    return nullptr;
}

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
                same += nearColour (painted.getPixelAt (x, y), screen.getPixelAt (origin.x + x, origin.y + y)) ? 1 : 0;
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
        ASSERT_NE (dialogButton (*dialog, "Remove"), nullptr);
        ASSERT_NE (dialogButton (*dialog, "Cancel"), nullptr);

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
