/*
 * Drives the X display through a single connection, opened on first use and kept for the whole
 * run. It lists viewable top-level windows, finds a window's rectangle on screen, descends to the
 * largest nested window, reads the pointer, and fakes pointer motion, left clicks and key presses
 * with the XTest extension. Each faked event is followed by an XSync, so the server has handled it
 * before the test next reads the screen. When no display opens, deepestWindowIn returns the window
 * it was given and every other function returns an empty result or does nothing.
 */
#include "ScreenDriver.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace screendriver
{
namespace
{
Display* display ()
{
    // A static local is initialised once, so the error handler is installed and the display opened
    // a single time even if several threads call first.
    static Display* const connection = []
    {
        // A menu may close between the listing of the windows and a question
        // about one of them: that question then fails, where Xlib's own
        // handler of the error would end the whole test run.
        XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
        return XOpenDisplay (nullptr);
    }();
    return connection;
}

// Every request made and answered, so the next read of the screen sees its effect.
void send ()
{
    XSync (display (), False);
}
} // namespace

std::vector<unsigned long> topLevelWindows ()
{
    std::vector<unsigned long> mapped;
    auto* connection = display ();
    if (connection == nullptr)
        return mapped;

    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    // XQueryTree lists the root's children in stacking order, bottom first, which is the order
    // this function returns.
    if (XQueryTree (connection, DefaultRootWindow (connection), &root, &parent, &children, &count) == 0)
        return mapped;
    for (unsigned int i = 0; i < count; ++i)
    {
        XWindowAttributes attributes;
        // Only viewable windows are kept. A window whose attributes can no longer be read, such as
        // a menu that has just closed, is skipped.
        if (XGetWindowAttributes (connection, children[i], &attributes) != 0 && attributes.map_state == IsViewable)
            mapped.push_back (children[i]);
    }
    // Xlib allocated the list, so it is freed with XFree and may be null when the root has no
    // children.
    if (children != nullptr)
        XFree (children);
    return mapped;
}

ScreenArea areaOf (unsigned long window)
{
    auto* connection = display ();
    XWindowAttributes attributes;
    Window child = 0;
    int x = 0, y = 0;
    if (connection == nullptr || XGetWindowAttributes (connection, window, &attributes) == 0 ||
        !XTranslateCoordinates (connection, window, DefaultRootWindow (connection), 0, 0, &x, &y, &child))
        return {};
    return {x, y, attributes.width, attributes.height};
}

unsigned long deepestWindowIn (unsigned long window)
{
    auto* connection = display ();
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (connection == nullptr || XQueryTree (connection, window, &root, &parent, &children, &count) == 0)
        return window;

    // The largest child leads down; a framework's 1 x 1 helper windows do not.
    unsigned long deepest = window;
    // Starting at 1 means a child must cover more than one pixel to be followed. With strict
    // comparison, the first child of any equal size wins.
    long largest = 1;
    for (unsigned int i = 0; i < count; ++i)
    {
        const auto area = areaOf (children[i]);
        if (static_cast<long> (area.width) * area.height > largest)
        {
            largest = static_cast<long> (area.width) * area.height;
            // Descends into each new largest child, so the result is the bottom of the chain of
            // largest windows.
            deepest = deepestWindowIn (children[i]);
        }
    }
    if (children != nullptr)
        XFree (children);
    return deepest;
}

ScreenPoint pointerPosition ()
{
    auto* connection = display ();
    Window root = 0, child = 0;
    int x = 0, y = 0, windowX = 0, windowY = 0;
    unsigned int buttons = 0;
    if (connection == nullptr ||
        !XQueryPointer (connection, DefaultRootWindow (connection), &root, &child, &x, &y, &windowX, &windowY, &buttons))
        return {};
    return {x, y};
}

void movePointerTo (int x, int y)
{
    if (display () == nullptr)
        return;
    // Screen -1 makes XTest use the screen the pointer is on.
    XTestFakeMotionEvent (display (), -1, x, y, CurrentTime);
    send ();
}

void clickAt (int x, int y)
{
    movePointerTo (x, y);
    if (display () == nullptr)
        return;
    // Press and release are each synced, so the window sees two separate button events.
    XTestFakeButtonEvent (display (), Button1, True, CurrentTime);
    send ();
    XTestFakeButtonEvent (display (), Button1, False, CurrentTime);
    send ();
}

void pressKey (const std::string& keyName)
{
    auto* connection = display ();
    if (connection == nullptr)
        return;
    // An unknown name gives NoSymbol, which maps to keycode 0 and makes this return without
    // sending anything.
    const auto keyCode = XKeysymToKeycode (connection, XStringToKeysym (keyName.c_str ()));
    if (keyCode == 0)
        return;
    XTestFakeKeyEvent (connection, keyCode, True, CurrentTime);
    send ();
    XTestFakeKeyEvent (connection, keyCode, False, CurrentTime);
    send ();
}
} // namespace screendriver
