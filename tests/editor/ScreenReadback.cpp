/*
 * Reads back what the X server shows for a window and moves the pointer, on one display connection
 * that is opened on first use and kept for the process. readWindow turns the server's image into
 * 0xAARRGGBB values, row by row. Both functions do nothing when no display could be opened.
 */
#include "editor/ScreenReadback.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace screenreadback
{
namespace
{
// A connection of the test's own: the framework's requests reach the server
// before it answers a later request from here.
Display* display ()
{
    static Display* const connection = XOpenDisplay (nullptr);
    return connection;
}
} // namespace

std::vector<std::uint32_t> readWindow (unsigned long window, int width, int height)
{
    std::vector<std::uint32_t> pixels;
    auto* connection = display ();
    if (connection == nullptr || window == 0 || width <= 0 || height <= 0)
        return pixels;

    // Waits until the server has handled every request sent on this connection, so the image
    // reflects the state after them.
    XSync (connection, False);
    XImage* image = XGetImage (connection, static_cast<Window> (window), 0, 0, static_cast<unsigned> (width),
                               static_cast<unsigned> (height), AllPlanes, ZPixmap);
    if (image == nullptr)
        return pixels;

    pixels.reserve (static_cast<size_t> (width) * static_cast<size_t> (height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const auto pixel = XGetPixel (image, x, y);
            // Each mask selects one channel and the shift brings it down to a byte. For example,
            // pixel 0x336699 with masks 0xff0000, 0xff00 and 0xff gives 0x33, 0x66 and 0x99, and
            // the result is 0xff336699.
            const auto red = (pixel & image->red_mask) >> 16;
            const auto green = (pixel & image->green_mask) >> 8;
            const auto blue = pixel & image->blue_mask;
            pixels.push_back (0xff000000u | static_cast<std::uint32_t> (red << 16 | green << 8 | blue));
        }
    XDestroyImage (image);
    return pixels;
}

void movePointerTo (int x, int y)
{
    auto* connection = display ();
    if (connection == nullptr)
        return;
    XWarpPointer (connection, 0, DefaultRootWindow (connection), 0, 0, 0, 0, x, y);
    // The sync returns only after the server has moved the pointer, so input that follows sees the
    // new position.
    XSync (connection, False);
}
} // namespace screenreadback
