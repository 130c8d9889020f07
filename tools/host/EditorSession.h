#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// The plug-in's editor in a window of the host's own, driven from outside as
// a user would: files dropped on it through the desktop's drag and drop, and
// mouse clicks at points of the editor. Needs an X display (Xvfb in tests).
namespace editorsession
{
// Lets the plug-in and the host run their messages for a while.
void runMessages (int milliseconds);

// This process's X windows at the top of the screen: a window left behind by
// a closed editor shows here.
int countTopLevelWindows ();

// A plug-in leaves X error handling to its host; without a window manager
// some window properties are refused, and Xlib's default handler would end
// the process.
void ignoreXErrors ();

class EditorWindow
{
public:
    explicit EditorWindow (juce::AudioPluginInstance& instance);
    ~EditorWindow ();

    bool isOpen () const noexcept { return editor != nullptr; }

    // Drops the files on the middle of the editor; true when the drop was delivered.
    bool dropFiles (const juce::StringArray& paths, juce::String& error);

    // Presses and releases the left button at a point of the editor.
    bool click (juce::Point<int> position, juce::String& error);

private:
    juce::Component window;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
} // namespace editorsession
