#pragma once

#include "editor/EditorPalette.h"
#include "editor/VelmaroAudioProcessorEditor.h"
#include "fixtures/SineInstruments.h"
#include "fixtures/TempFolder.h"
#include "processor/LibraryTestSupport.h"
#include "processor/VelmaroAudioProcessor.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace juce
{
// Test failures show texts, not addresses.
inline void PrintTo (const String& text, std::ostream* stream)
{
    *stream << '"' << text.toStdString () << '"';
}
} // namespace juce

// Reaches the editor's private members, so tests drive it as a user would and
// read what it shows.
struct EditorTestAccess
{
    explicit EditorTestAccess (VelmaroAudioProcessorEditor& e) : editor (e) {}
    VelmaroAudioProcessorEditor& editor;

    VelmaroAudioProcessorEditor* operator->() const { return &editor; }

    // Every control with its member name, in declaration order.
    std::vector<std::pair<const char*, juce::Component*>> controls () const;
    juce::Component& control (const juce::String& name) const;
    juce::TextButton& button (const juce::String& name) const;
    juce::Label& label (const juce::String& name) const;
    juce::ComboBox& combo (const juce::String& name) const;
    juce::TextEditor& textEditor (const juce::String& name) const;
    juce::ListBox& listBox (const juce::String& name) const;
    juce::Slider& slider (const juce::String& name) const;

    // The controls every page shows.
    static const std::vector<juce::String>& headerControls ();
    // The controls each page shows besides the header, by page number.
    static const std::vector<juce::String>& pageControls (int page);

    int& currentPage () const { return editor.currentPage; }
    int& browserShowsFavorites () const { return editor.browserShowsFavorites; }
    int& mainShowsFavorites () const { return editor.mainShowsFavorites; }
    bool& fileDragActive () const { return editor.fileDragActive; }
    std::vector<PresetListRow>& mainRows () const { return editor.mainRows; }
    std::vector<PresetListRow>& searchRows () const { return editor.searchRows; }
    std::vector<ImportedLibrary>& libraries () const { return editor.libraries; }
    std::vector<int>& bankIds () const { return editor.bankIds; }
    std::vector<PresetEntry>& bankPresets () const { return editor.bankPresets; }
    int& selectedLibraryIndex () const { return editor.selectedLibraryIndex; }
    int& selectedMainRow () const { return editor.selectedMainRow; }
    int& selectedSearchRow () const { return editor.selectedSearchRow; }
    bool& updatingBankPresetCombos () const { return editor.updatingBankPresetCombos; }
    bool& updatingLibraryCombo () const { return editor.updatingLibraryCombo; }

    static juce::String instrumentFilePatterns () { return VelmaroAudioProcessorEditor::instrumentFilePatterns (); }

    // A click as the user makes it, delivered at once.
    void click (const juce::String& buttonName) const;

    // The question the editor shows over its page, if any.
    juce::AlertWindow* openDialog () const;
    // The button of the open question that reads buttonText, if any.
    juce::TextButton* dialogButton (const juce::String& buttonText) const;
    // A click on the button of the open question that reads buttonText, delivered at once.
    void answerDialog (const juce::String& buttonText) const;

    void importFiles (const juce::StringArray& paths) const { editor.importFiles (paths); }
    void applyStorageFolder (const juce::File& folder) const { editor.applyStorageFolder (folder); }
    void refresh () const { editor.refreshFromProcessor (); }
    juce::ListBoxModel& mainModel () const { return editor.mainPresetListModel; }
    juce::ListBoxModel& searchModel () const { return editor.searchListModel; }
    juce::ListBoxModel& libraryModel () const { return editor.libraryListModel; }
    juce::LookAndFeel_V4& lookAndFeel () const { return editor.editorLookAndFeel; }
    juce::TooltipWindow& tooltipWindow () const { return editor.tooltipWindow; }

    // Brings another editor to the view this one shows: page, list modes and search texts.
    void showSameViewIn (const EditorTestAccess& other) const;
};

namespace editortests
{
// Sets the process-wide theme for one test and puts the start-up value back after.
struct ScopedTheme
{
    explicit ScopedTheme (int theme);
    ~ScopedTheme ();
};

// Two General MIDI style banks (banks 0, 1 and 128) and one SFZ, as a user
// would import them.
const std::vector<sineinstruments::PresetSpec>& generalMidiPresets ();
const std::vector<sineinstruments::PresetSpec>& otherBankPresets ();

// A processor with an empty library that imports into a temporary folder, and
// its editor open, on the message thread of the test.
struct EditorFixture : ::testing::Test
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    librarytests::EmptyLibraryStateFile emptyLibrary;
    TempFolder temp;
    juce::File storage = temp.file ("storage");
    std::unique_ptr<VelmaroAudioProcessor> processor = std::make_unique<VelmaroAudioProcessor> ();
    std::unique_ptr<VelmaroAudioProcessorEditor> editor;

    void SetUp () override;
    void TearDown () override;
    EditorTestAccess access () const { return EditorTestAccess (*editor); }
    // A new processor and editor over an empty library, for each row of a table.
    void startAfresh ();

    // Instrument files written into the test's "sources" folder.
    juce::File writeBank (const juce::String& fileName, const std::vector<sineinstruments::PresetSpec>& presets) const;
    juce::File writeSfz (const juce::String& name) const;
    // Imports the file (loading it when asked) and lets the load finish.
    void import (const juce::File& file, bool load);

    // Delivers the processor's pending change messages (and any other queued
    // messages) to the editor.
    void deliverMessages () const;
    // Waits for background loads, then delivers their messages.
    void settle () const;
};

// Runs every queued message, including those the messages post.
void deliverMessages ();

// Runs the message loop for a while, as a user's event loop does: timers fire,
// and windows repaint what was invalidated.
void runMessagesFor (int milliseconds);

// The component in a window of its own at the screen's top-left corner, the
// pointer kept away from it. read() gives what the X server shows once the
// message loop has run: only what an action invalidated has been repainted.
class ScreenWindow
{
public:
    explicit ScreenWindow (juce::Component& shown);
    ~ScreenWindow ();
    juce::Image read () const;

private:
    juce::Component& component;
};

// What the X server shows of the component's own window (its own, or one the
// editor opened beside it, such as a menu or a dialog) once its pending
// repaints are done; a null image when it has no window.
juce::Image readWindowOf (juce::Component& window);

// Texts too long for any place of the window even at the smallest text size:
// a library name, and a status message that names a deep path.
juce::String longLibraryName ();
juce::String longStatusMessage ();

// Whether no channel of the two colours differs by more than the tolerance.
bool nearlySame (juce::Colour a, juce::Colour b, int tolerance = 2);

// The number of pixels whose colours differ by more than a few levels; bounds
// receives the area they cover.
int countDifferentPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int>& bounds);

// The colour of one pixel of an image.
juce::Colour pixelAt (const juce::Image& image, int x, int y);
// Writes the image as a PNG into the screenshot folder; returns the file.
juce::File saveScreenshot (const juce::Image& image, const juce::String& name);
} // namespace editortests
