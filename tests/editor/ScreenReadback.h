#pragma once

#include <cstdint>
#include <vector>

// What the X server shows, read back from it: the pixels of a window as they
// are on the screen, not a fresh paint of its component. Plain types only, so
// the X headers stay out of the files that use the framework.
namespace screenreadback
{
// The window's pixels as 0xAARRGGBB, row by row; empty when they cannot be read.
std::vector<std::uint32_t> readWindow (unsigned long window, int width, int height);

// Moves the pointer as a user's mouse would, to a point of the screen.
void movePointerTo (int x, int y);
} // namespace screenreadback
