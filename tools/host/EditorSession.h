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

    // The X window that holds the editor and the editor's place on the screen,
    // for a program that drives or reads the screen from outside.
    unsigned long nativeWindow ();
    juce::Rectangle<int> screenBounds () const;

private:
    // Opaque, as a DAW's plug-in window is: the X server then keeps no copy of
    // the editor's pixels, and the editor itself draws what another window uncovers.
    struct HostWindow : juce::Component
    {
        HostWindow () { setOpaque (true); }
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
    };

    HostWindow window;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
} // namespace editorsession
