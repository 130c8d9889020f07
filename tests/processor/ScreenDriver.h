#pragma once

#include <string>
#include <vector>

// The display driven as a user drives it, from a connection of the test's own:
// the pointer and the keyboard through the X server's test extension (the
// events reach windows as a real mouse's and keyboard's do) and the windows on
// the screen. Plain types only, so the X headers stay out of the files that
// use the framework.
namespace screendriver
{
struct ScreenArea
{
    int x = 0, y = 0, width = 0, height = 0;
};

struct ScreenPoint
{
    int x = 0, y = 0;
};

// The windows mapped at the top of the screen, bottom first.
std::vector<unsigned long> topLevelWindows ();

// Where the window is on the screen; empty when it is gone.
ScreenArea areaOf (unsigned long window);

// The deepest window inside the window: a plug-in's own window in its host's.
unsigned long deepestWindowIn (unsigned long window);

ScreenPoint pointerPosition ();

void movePointerTo (int x, int y);

// Moves the pointer to the point and presses and releases the left button there.
void clickAt (int x, int y);

// Presses and releases a key, named as X names it ("Escape", "Down", "Return").
void pressKey (const std::string& keyName);
} // namespace screendriver
