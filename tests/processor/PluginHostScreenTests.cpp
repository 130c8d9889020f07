// The plug-in's editor in a window of our VST 3 host, driven through the X
// server as a user drives it: real clicks and keys, then the pointer left
// still, and the window's pixels read back from the server. The tests run on
// an X server of their own (see CMakeLists.txt), where no other test's window
// or pointer stands in the way. It offers no shared memory for images, as a
// remote display does not: the framework then draws with plain image requests,
// which bring no event back that would wake it to an expose event it has
// already read.
#include "ScreenDriver.h"
#include "editor/ScreenReadback.h"
#include "fixtures/SineInstruments.h"
#include "fixtures/TempFolder.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace
{
using screendriver::ScreenArea;
using Pixels = std::vector<std::uint32_t>;

void pause (int milliseconds)
{
    std::this_thread::sleep_for (std::chrono::milliseconds (milliseconds));
}

// Polls the screen until the condition holds, for at most five seconds.
bool waitFor (const std::function<bool ()>& condition)
{
    for (int i = 0; i < 250; ++i)
    {
        if (condition ())
            return true;
        pause (20);
    }
    return condition ();
}

// What a window shows, by place on the screen.
struct ScreenReading
{
    ScreenArea area;
    Pixels pixels;

    bool isComplete () const { return area.width > 0 && pixels.size () == static_cast<size_t> (area.width * area.height); }
    juce::Rectangle<int> bounds () const { return {area.x, area.y, area.width, area.height}; }
    std::uint32_t at (int x, int y) const { return pixels[static_cast<size_t> ((y - area.y) * area.width + x - area.x)]; }
};

ScreenReading readScreenOf (unsigned long window)
{
    ScreenReading reading;
    reading.area = screendriver::areaOf (window);
    reading.pixels = screenreadback::readWindow (window, reading.area.width, reading.area.height);
    return reading;
}

// The host with the editor open after an instrument was dropped on it, kept
// open until the test ends. Its home folder is the test's own, so the import
// dialog opens there.
class HeldEditor
{
public:
    HeldEditor (const juce::File& home, const juce::File& instrument)
    {
        juce::StringArray command{"env", "HOME=" + home.getFullPathName (), QUORVANE_HOST_PATH, QUORVANE_BUNDLE_PATH};
        command.addArray ({"--drop", instrument.getFullPathName (), "--hold", "600"});
        // The drop only sets the scene. Like a click, it can wait unread in the
        // plug-in's queue of events until the next event comes, and no pointer
        // moves here: the host gives up on it then, and is started again.
        for (int attempt = 0; attempt < 3 && !isOpen (); ++attempt)
            if (host.start (command))
                readUntilHeld ();
    }

    ~HeldEditor () { host.kill (); }

    bool isOpen () const { return window != 0 && area.width > 0; }

    // A point of the editor on the screen.
    juce::Point<int> onScreen (juce::Point<int> point) const { return {area.x + point.x, area.y + point.y}; }

    ScreenReading read () const { return readScreenOf (window); }

    juce::String output;
    ScreenArea area;

private:
    void readUntilHeld ()
    {
        for (auto line = readLine (); line.isNotEmpty (); line = readLine ())
        {
            output << line << "\n";
            if (line.startsWith ("editor: holding window="))
            {
                const auto hostWindow = line.fromFirstOccurrenceOf ("window=", false, false).getLargeIntValue ();
                window = screendriver::deepestWindowIn (static_cast<unsigned long> (hostWindow));
                area = screendriver::areaOf (window);
                return;
            }
        }
    }

    juce::String readLine ()
    {
        juce::String line;
        char character = 0;
        while (host.readProcessOutput (&character, 1) == 1 && character != '\n')
            line += juce::String::charToString (static_cast<juce::juce_wchar> (static_cast<unsigned char> (character)));
        return line;
    }

    juce::ChildProcess host;
    unsigned long window = 0;
};

// Waits until the condition holds. A click or a key can wait unread in the
// plug-in's queue of events like the expose events do, until the next event
// reaches it; a hand on a mouse is seldom still that long, so the pointer
// trembles by a pixel once before the wait goes on.
bool waitForTrembling (const std::function<bool ()>& condition)
{
    for (int i = 0; i < 50; ++i)
    {
        if (condition ())
            return true;
        pause (20);
    }
    const auto at = screendriver::pointerPosition ();
    screendriver::movePointerTo (at.x + 1, at.y);
    screendriver::movePointerTo (at.x, at.y);
    return waitFor (condition);
}

// The window that a click or a key opened beside the editor, a menu or a dialog.
unsigned long windowOpenedBy (const std::function<void ()>& action)
{
    const auto before = screendriver::topLevelWindows ();
    action ();
    unsigned long opened = 0;
    waitForTrembling (
        [&]
        {
            for (const auto window : screendriver::topLevelWindows ())
                if (std::find (before.begin (), before.end (), window) == before.end ())
                    opened = window;
            return opened != 0;
        });
    return opened;
}

bool isOnScreen (unsigned long window)
{
    const auto windows = screendriver::topLevelWindows ();
    return std::find (windows.begin (), windows.end (), window) != windows.end ();
}

// The middle of a menu's row, its rows of one height.
juce::Point<int> rowOf (const ScreenArea& menu, int row, int rows)
{
    return {menu.x + menu.width / 2, menu.y + (2 * row + 1) * menu.height / (2 * rows)};
}

// The pixels where the editor, read after the window closed, still shows the
// window's picture that it no longer shows once the pointer crossed it.
int countLeftOver (const ScreenReading& closedWindow, const ScreenReading& afterClosing, const ScreenReading& fresh)
{
    const auto covered = closedWindow.bounds ().getIntersection (afterClosing.bounds ());
    int count = 0;
    for (int y = covered.getY (); y < covered.getBottom (); ++y)
        for (int x = covered.getX (); x < covered.getRight (); ++x)
        {
            const auto picture = closedWindow.at (x, y);
            count += afterClosing.at (x, y) == picture && fresh.at (x, y) != picture ? 1 : 0;
        }
    return count;
}

struct ClosingCase
{
    const char* name;
    juce::Point<int> opener; // in the editor
    std::function<void (const ScreenArea& opened)> close;
};

// Middles of the controls in the editor: the Library File and Bank boxes in the
// Main page's top band, the Glide Mode box among the sound parameters, and
// "Import SF2/SFZ" in the header.
const juce::Point<int> libraryFileBox{491, 193}, bankBox{780, 193}, glideModeBox{710, 557}, importButton{726, 105};
} // namespace

// A menu or a dialog that closes leaves nothing of its picture on the editor,
// though the pointer then rests: nothing else makes the editor draw again.
TEST (PluginHostEditorScreen, WhatAClosedMenuOrDialogCoveredIsDrawnAgainAtOnce)
{
    // Two banks, so the bank box lists two.
    TempFolder instruments;
    const auto instrument =
        sineinstruments::write (sineinstruments::build ({{"Piano", 0, 0}, {"Strings", 0, 48}, {"Drums", 128, 0}}),
                                instruments.getFolder (), "Two Banks.sf2");
    // The import dialog opens in the home folder, on the one file there, which is no sound font.
    TempFolder home;
    ASSERT_TRUE (home.file ("Not A Sound Font.sf2").replaceWithText ("These bytes are no RIFF file."));

    const HeldEditor editor (home.getFolder (), instrument);
    ASSERT_TRUE (editor.isOpen ()) << editor.output;

    const ClosingCase cases[] = {
        {"Library File menu, the same library chosen", libraryFileBox,
         [] (const ScreenArea& menu)
         {
             const auto row = rowOf (menu, 1, 2); // "None", then the library
             screendriver::clickAt (row.x, row.y);
         }},
        {"Bank menu, the same bank chosen", bankBox,
         [] (const ScreenArea& menu)
         {
             const auto row = rowOf (menu, 0, 2);
             screendriver::clickAt (row.x, row.y);
         }},
        {"Glide Mode menu, another mode chosen", glideModeBox,
         [] (const ScreenArea& menu)
         {
             const auto row = rowOf (menu, 1, 5);
             screendriver::clickAt (row.x, row.y);
         }},
        {"import dialog closed by Escape", importButton, [] (const ScreenArea&) { screendriver::pressKey ("Escape"); }},
        {"import dialog closed by Open on a file that fails", importButton,
         [] (const ScreenArea& dialog)
         {
             // The file list's one row, below the dialog's title and folder box.
             screendriver::clickAt (dialog.x + dialog.width / 2, dialog.y + 93);
             pause (300);
             screendriver::pressKey ("Return");
         }},
    };

    // Once with the editor as it was, once more after the first close changed it.
    constexpr int attempts = 2;
    for (const auto& closing : cases)
        for (int attempt = 0; attempt < attempts; ++attempt)
        {
            SCOPED_TRACE (juce::String (closing.name) + ", attempt " + juce::String (attempt + 1));
            // The user's pointer comes from elsewhere on the screen.
            screendriver::movePointerTo (editor.area.x + editor.area.width + 200, editor.area.y + editor.area.height + 200);
            pause (500);
            const auto opener = editor.onScreen (closing.opener);
            const auto opened = windowOpenedBy ([&] { screendriver::clickAt (opener.x, opener.y); });
            ASSERT_NE (opened, 0u);
            pause (800);
            const auto closedWindow = readScreenOf (opened);
            ASSERT_TRUE (closedWindow.isComplete ());

            closing.close (closedWindow.area);
            ASSERT_TRUE (waitForTrembling ([&] { return !isOnScreen (opened); }));
            pause (1500); // the pointer left still
            const auto afterClosing = editor.read ();

            // The pointer crosses the editor and comes back to rest where it was.
            const auto rest = screendriver::pointerPosition ();
            screendriver::movePointerTo (editor.area.x + 20, editor.area.y + 20);
            pause (100);
            screendriver::movePointerTo (editor.area.x + editor.area.width - 20, editor.area.y + editor.area.height - 20);
            pause (100);
            screendriver::movePointerTo (rest.x, rest.y);
            pause (1000);
            const auto fresh = editor.read ();

            ASSERT_TRUE (afterClosing.isComplete () && fresh.isComplete ());
            const auto covered = closedWindow.bounds ().getIntersection (fresh.bounds ());
            EXPECT_EQ (countLeftOver (closedWindow, afterClosing, fresh), 0)
                << "of " << covered.getWidth () * covered.getHeight () << " pixels covered";
        }
}
