#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// What a menu or a dialog of the editor covered is drawn again as soon as it
// closes. On X11 the server asks for that drawing with expose events, and the
// framework reads them into Xlib's queue while it destroys the closed window;
// it handles them only when the next bytes reach its connection, so without a
// window manager the closed window's picture stays on the editor until the
// pointer moves.

// Watches a window of this process for as long as it lives: once it is hidden
// or deleted, every other window of the process's desktop repaints the part
// of it that the window covered.
void repaintWhatItCoversOnceClosed (juce::Component& window);
