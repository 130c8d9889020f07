/*
 * Drives a plug-in's editor from outside through X11, the way a user or desktop program would.
 * EditorWindow puts the editor in a desktop window of its own; dropFiles plays the sending side of
 * X drag and drop on a second display connection, handing over the files as a URI list when the
 * editor asks for them; click sends pointer motion and left-button events straight to the editor's
 * innermost drop-aware window. The editor runs in this same process, so each step pumps the
 * framework's message loop with runMessages, and runUntil interleaves that with draining the
 * second connection's events. countTopLevelWindows counts the root window's children whose
 * _NET_WM_PID is this process.
 */
#include "EditorSession.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <functional>
#include <unistd.h>

namespace editorsession
{
namespace
{
// A connection of our own to the display, beside the framework's, so the
// host can act as another program would (a file manager dragging files).
struct XConnection
{
    // XOpenDisplay with nullptr uses the DISPLAY variable; display is null when no server answers,
    // which every user checks.
    XConnection () : display (::XOpenDisplay (nullptr)) {}
    ~XConnection ()
    {
        if (display != nullptr)
            ::XCloseDisplay (display);
    }
    // Copying is deleted so the display is closed exactly once.
    XConnection (const XConnection&) = delete;
    XConnection& operator= (const XConnection&) = delete;

    // With only_if_exists False the atom is created if the server does not know it yet.
    Atom atom (const char* name) const { return ::XInternAtom (display, name, False); }

    ::Display* display;
};

bool hasProperty (::Display* display, Window window, Atom property)
{
    int count = 0;
    // XListProperties returns a list that must be freed with XFree.
    Atom* properties = ::XListProperties (display, window, &count);
    bool found = false;
    for (int i = 0; i < count; ++i)
        found = found || properties[i] == property;
    if (properties != nullptr)
        ::XFree (properties);
    return found;
}

// The deepest window below `window` that accepts drops: the plug-in's own
// window inside the host's.
Window findDropTarget (::Display* display, Window window, Atom xdndAware)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    // The search is depth first: a match in any child's subtree replaces the window's own, and
    // among children the last one in XQueryTree's bottom-to-top stacking order with a match wins.
    Window found = hasProperty (display, window, xdndAware) ? window : 0;
    // XQueryTree returns zero on failure, in which case only the window itself is considered.
    if (::XQueryTree (display, window, &root, &parent, &children, &count) != 0)
    {
        for (unsigned int i = 0; i < count; ++i)
            if (const auto deeper = findDropTarget (display, children[i], xdndAware))
                found = deeper;
        if (children != nullptr)
            ::XFree (children);
    }
    return found;
}

// The protocol version both sides speak.
constexpr long dragAndDropVersion = 3;

void sendClientMessage (::Display* display, Window target, Atom type, std::initializer_list<long> data)
{
    // Zero-initialising leaves unused data slots at 0; callers pass at most five values, the size
    // of data.l.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = type;
    // Format 32 makes the receiver read data as longs.
    event.xclient.format = 32;
    int i = 0;
    for (const auto value : data)
        event.xclient.data.l[i++] = value;
    ::XSendEvent (display, target, False, NoEventMask, &event);
    ::XFlush (display);
}

// Runs the messages and our display's events until the condition holds.
bool runUntil (::Display* display, const std::function<void (XEvent&)>& onEvent, const std::function<bool ()>& done,
               int timeoutMilliseconds)
{
    const auto deadline = juce::Time::getMillisecondCounter () + static_cast<juce::uint32> (timeoutMilliseconds);
    while (!done ())
    {
        if (juce::Time::getMillisecondCounter () > deadline)
            return false;
        // All pending events on our connection are handled first, so a reply is not left waiting
        // while the message loop runs.
        while (::XPending (display) > 0)
        {
            XEvent event;
            ::XNextEvent (display, &event);
            onEvent (event);
        }
        // The drop target lives in this process, so it only reacts to our messages while the
        // framework's message loop runs here.
        runMessages (5);
    }
    return true;
}

Window nativeWindowOf (juce::Component& component)
{
    auto* peer = component.getPeer ();
    // A component with no peer is not on the desktop and has no X window, reported as 0.
    return peer != nullptr ? reinterpret_cast<Window> (peer->getNativeHandle ()) : 0;
}
} // namespace

void runMessages (int milliseconds)
{
    juce::MessageManager::getInstance ()->runDispatchLoopUntil (milliseconds);
}

int countTopLevelWindows ()
{
    // A fresh connection sees the server's current window tree rather than the framework's cached
    // view.
    XConnection connection;
    if (connection.display == nullptr)
        return -1;

    // Only this process's windows: the display may serve other programs too.
    const auto pidProperty = connection.atom ("_NET_WM_PID");
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    ::XQueryTree (connection.display, DefaultRootWindow (connection.display), &root, &parent, &children, &count);
    int ours = 0;
    for (unsigned int i = 0; i < count; ++i)
    {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, bytesLeft = 0;
        unsigned char* data = nullptr;
        // A length of 1 asks for one 32-bit CARDINAL; Xlib returns format-32 data as an array of
        // unsigned long, which is why it is read that way below.
        if (::XGetWindowProperty (connection.display, children[i], pidProperty, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                  &bytesLeft, &data) == Success &&
            data != nullptr)
        {
            if (items == 1 && format == 32 &&
                *reinterpret_cast<unsigned long*> (data) == static_cast<unsigned long> (::getpid ()))
                ++ours;
            ::XFree (data);
        }
    }
    if (children != nullptr)
        ::XFree (children);
    return ours;
}

void ignoreXErrors ()
{
    ::XSetErrorHandler ([] (::Display*, XErrorEvent*) { return 0; });
}

EditorWindow::EditorWindow (juce::AudioPluginInstance& instance)
{
    // createEditorIfNeeded can return null for a plug-in without an editor; no window is then
    // shown and isOpen reports false.
    editor.reset (instance.createEditorIfNeeded ());
    if (editor == nullptr)
        return;
    window.setBounds (0, 0, editor->getWidth (), editor->getHeight ());
    window.addAndMakeVisible (*editor);
    window.addToDesktop (0);
    window.setVisible (true);
    // Gives the editor time to be mapped and painted before the caller drives it.
    runMessages (40);
}

EditorWindow::~EditorWindow ()
{
    // The editor is detached and destroyed before the window leaves the desktop, and the message
    // loop then runs so the X server sees the window go before countTopLevelWindows is called.
    window.removeAllChildren ();
    editor.reset ();
    window.removeFromDesktop ();
    runMessages (20);
}

unsigned long EditorWindow::nativeWindow ()
{
    return static_cast<unsigned long> (nativeWindowOf (window));
}

juce::Rectangle<int> EditorWindow::screenBounds () const
{
    // Editor bounds are relative to the host window, so the window's screen position is added;
    // this needs an open editor.
    return editor->getBounds () + window.getScreenPosition ();
}

bool EditorWindow::dropFiles (const juce::StringArray& paths, juce::String& error)
{
    XConnection source;
    if (source.display == nullptr)
        return (error = "no X display to drop files from"), false;

    const auto xdndAware = source.atom ("XdndAware");
    const auto target = findDropTarget (source.display, nativeWindowOf (window), xdndAware);
    if (target == 0)
        return (error = "the editor takes no drops"), false;

    const auto root = DefaultRootWindow (source.display);
    // A 1×1 unmapped window serves as the drag source's identity and as the selection's owner.
    const auto sourceWindow = ::XCreateSimpleWindow (source.display, root, 0, 0, 1, 1, 0, 0, 0);
    const auto selection = source.atom ("XdndSelection");
    const auto uriList = source.atom ("text/uri-list");
    ::XSetSelectionOwner (source.display, selection, sourceWindow, CurrentTime);

    juce::String uris;
    for (const auto& path : paths)
        uris << juce::URL (juce::File (path)).toString (false) << "\r\n";

    bool finished = false;
    const auto onEvent = [&] (XEvent& event)
    {
        if (event.type == SelectionRequest)
        {
            const auto& request = event.xselectionrequest;
            ::XChangeProperty (source.display, request.requestor, request.property, uriList, 8, PropModeReplace,
                               reinterpret_cast<const unsigned char*> (uris.toRawUTF8 ()),
                               static_cast<int> (uris.getNumBytesAsUTF8 ()));
            XEvent notify{};
            notify.xselection.type = SelectionNotify;
            notify.xselection.requestor = request.requestor;
            notify.xselection.selection = request.selection;
            notify.xselection.target = request.target;
            notify.xselection.property = request.property;
            notify.xselection.time = request.time;
            ::XSendEvent (source.display, request.requestor, False, NoEventMask, &notify);
            ::XFlush (source.display);
        }
        else if (event.type == ClientMessage && event.xclient.message_type == source.atom ("XdndFinished"))
            finished = true;
    };

    const auto centre = window.getScreenPosition () + editor->getBounds ().getCentre ();
    // X drag and drop packs the root position as x in the high 16 bits and y in the low: (300,
    // 200) gives 300 × 65536 + 200 = 19,661,000.
    const long position = (static_cast<long> (centre.x) << 16) | centre.y;
    const auto sourceId = static_cast<long> (sourceWindow);
    // The version sits in the top byte of the second long; its low bit stays clear, so the target
    // takes the offered types from the last three longs.
    sendClientMessage (source.display, target, source.atom ("XdndEnter"),
                       {sourceId, dragAndDropVersion << 24, static_cast<long> (uriList), 0, 0});
    // Enter and Position each get a fixed 200 ms with a condition that never holds, so the target
    // always has that long to react before the next message.
    runUntil (
        source.display, onEvent, [] { return false; }, 200);
    sendClientMessage (source.display, target, source.atom ("XdndPosition"),
                       {sourceId, 0, position, CurrentTime, static_cast<long> (source.atom ("XdndActionCopy"))});
    runUntil (
        source.display, onEvent, [] { return false; }, 200);
    sendClientMessage (source.display, target, source.atom ("XdndDrop"), {sourceId, 0, CurrentTime});
    // The drop succeeds only if the target fetches the data and answers XdndFinished within 5
    // seconds.
    const bool delivered = runUntil (
        source.display, onEvent, [&finished] { return finished; }, 5000);

    ::XDestroyWindow (source.display, sourceWindow);
    if (!delivered)
        error = "the editor did not take the drop";
    return delivered;
}

bool EditorWindow::click (juce::Point<int> position, juce::String& error)
{
    XConnection connection;
    if (connection.display == nullptr)
        return (error = "no X display to click on"), false;

    // The same search finds the editor's innermost window, which then receives the pointer events.
    const auto target = findDropTarget (connection.display, nativeWindowOf (window), connection.atom ("XdndAware"));
    if (target == 0)
        return (error = "the editor has no window"), false;

    // Root coordinates of the point: host window's screen position plus the editor's offset in it
    // plus the point inside the editor.
    const auto onScreen = window.getScreenPosition () + editor->getPosition () + position;
    const auto send = [&] (XEvent& event, long mask)
    {
        ::XSendEvent (connection.display, target, True, mask, &event);
        ::XFlush (connection.display);
        // Each event gets 30 ms of message loop so the editor handles it before the next arrives.
        runMessages (30);
    };

    // Motion and button events share their leading fields up to the pointer's place.
    const auto pointerEvent = [&] (int type)
    {
        XEvent event{};
        event.xbutton.type = type;
        event.xbutton.window = target;
        event.xbutton.root = DefaultRootWindow (connection.display);
        // The window-relative coordinates are the point inside the editor, taking the target
        // window's origin as the editor's own.
        event.xbutton.x = position.x;
        event.xbutton.y = position.y;
        event.xbutton.x_root = onScreen.x;
        event.xbutton.y_root = onScreen.y;
        return event;
    };

    auto motion = pointerEvent (MotionNotify);
    motion.xmotion.same_screen = True;
    send (motion, PointerMotionMask);

    for (const int type : {ButtonPress, ButtonRelease})
    {
        auto event = pointerEvent (type);
        event.xbutton.same_screen = True;
        event.xbutton.button = Button1;
        // X reports the state before the event, so the release carries Button1Mask while the press
        // carries none.
        event.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
        send (event, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask);
    }
    // True means the events were sent, not that the editor acted on them.
    return true;
}
} // namespace editorsession
