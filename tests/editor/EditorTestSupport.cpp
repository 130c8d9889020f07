/*
 * Helpers that let tests drive the plug-in editor as a user would and read back what it shows.
 * EditorTestAccess maps member names to the editor's controls, so a test can find a control by
 * string, cast it to the type it expects, click buttons and answer an open AlertWindow. Each click
 * is followed by draining the message queue, so the editor has reacted before the test checks
 * anything. The editortests functions run the message loop, either until it is idle or for a fixed
 * time, put a component in a desktop window, read its pixels from the X server, compare images and
 * write instrument files. EditorFixture owns one processor and its editor per test: SetUp points
 * storage at a temporary folder before it creates the editor, and TearDown destroys the editor
 * before it waits for background restores and destroys the processor.
 */
#include "editor/EditorTestSupport.h"

#include "editor/ScreenReadback.h"

#include "library/EditorTheme.h"
#include "processor/ProcessorTestSupport.h"

#include <dlfcn.h>

// The names here are the strings that control(), headerControls() and pageControls() use, so a
// control left out of this list cannot be reached by name. The list is built again on each call,
// and each pointer refers to a member of the same editor.
std::vector<std::pair<const char*, juce::Component*>> EditorTestAccess::controls () const
{
    auto& e = editor;
    return {
        {"titleLabel", &e.titleLabel},
        {"statusLineLabel", &e.statusLineLabel},
        {"statusMessageLabel", &e.statusMessageLabel},
        {"currentPatchHeading", &e.currentPatchHeading},
        {"currentPatchValueLabel", &e.currentPatchValueLabel},
        {"loadedFileHeading", &e.loadedFileHeading},
        {"loadedFileValueLabel", &e.loadedFileValueLabel},
        {"libraryStatusHeading", &e.libraryStatusHeading},
        {"libraryStatusValueLabel", &e.libraryStatusValueLabel},
        {"searchInstrumentsHeading", &e.searchInstrumentsHeading},
        {"browserSummaryLabel", &e.browserSummaryLabel},
        {"importedFilesHeading", &e.importedFilesHeading},
        {"renameLibraryHeading", &e.renameLibraryHeading},
        {"instrumentResultsHeading", &e.instrumentResultsHeading},
        {"bankLabel", &e.bankLabel},
        {"presetLabel", &e.presetLabel},
        {"volumeLabel", &e.volumeLabel},
        {"polyphonyLabel", &e.polyphonyLabel},
        {"transposeLabel", &e.transposeLabel},
        {"pitchBendRangeLabel", &e.pitchBendRangeLabel},
        {"glissandoLabel", &e.glissandoLabel},
        {"glideModeLabel", &e.glideModeLabel},
        {"sweepOffsetLabel", &e.sweepOffsetLabel},
        {"libraryFileHeading", &e.libraryFileHeading},
        {"findPresetHeading", &e.findPresetHeading},
        {"presetListHeading", &e.presetListHeading},
        {"storageFolderHeading", &e.storageFolderHeading},
        {"storageNoteLabel", &e.storageNoteLabel},
        {"themeHeading", &e.themeHeading},
        {"versionHeading", &e.versionHeading},
        {"versionValueLabel", &e.versionValueLabel},
        {"mainTabButton", &e.mainTabButton},
        {"libraryTabButton", &e.libraryTabButton},
        {"settingsTabButton", &e.settingsTabButton},
        {"importButton", &e.importButton},
        {"unloadButton", &e.unloadButton},
        {"removeLibraryButton", &e.removeLibraryButton},
        {"renameLibraryButton", &e.renameLibraryButton},
        {"browserAllButton", &e.browserAllButton},
        {"browserFavoritesButton", &e.browserFavoritesButton},
        {"browserFavoriteButton", &e.browserFavoriteButton},
        {"mainBankButton", &e.mainBankButton},
        {"mainFavoritesButton", &e.mainFavoritesButton},
        {"mainFavoriteButton", &e.mainFavoriteButton},
        {"downloadButton", &e.downloadButton},
        {"chooseStorageFolderButton", &e.chooseStorageFolderButton},
        {"useDefaultStorageButton", &e.useDefaultStorageButton},
        {"bankCombo", &e.bankCombo},
        {"presetCombo", &e.presetCombo},
        {"libraryCombo", &e.libraryCombo},
        {"glideModeCombo", &e.glideModeCombo},
        {"instrumentSearchEditor", &e.instrumentSearchEditor},
        {"renameEditor", &e.renameEditor},
        {"presetSearchEditor", &e.presetSearchEditor},
        {"storagePathEditor", &e.storagePathEditor},
        {"themeCombo", &e.themeCombo},
        {"libraryListBox", &e.libraryListBox},
        {"searchResultListBox", &e.searchResultListBox},
        {"mainPresetListBox", &e.mainPresetListBox},
        {"volumeSlider", &e.volumeSlider},
        {"polyphonySlider", &e.polyphonySlider},
        {"transposeSlider", &e.transposeSlider},
        {"pitchBendRangeSlider", &e.pitchBendRangeSlider},
        {"glissandoSlider", &e.glissandoSlider},
        {"sweepOffsetSlider", &e.sweepOffsetSlider},
    };
}

// Searches the pairs in order and returns the first whose name matches. If none matches, it
// records a non-fatal gtest failure and returns the editor itself, so the caller still gets a
// valid reference and the test goes on to report more.
juce::Component& EditorTestAccess::control (const juce::String& name) const
{
    for (const auto& [controlName, component] : controls ())
        if (name == controlName)
            return *component;
    ADD_FAILURE () << "no control " << name;
    return editor;
}

// When control() fell back to the editor, or the name belongs to another kind of control, the
// dynamic_cast fails and this throws, so the test ends instead of going on with a reference of the
// wrong type.
template <typename Control> static Control& controlAs (const EditorTestAccess& access, const juce::String& name)
{
    auto* typed = dynamic_cast<Control*> (&access.control (name));
    if (typed == nullptr)
        throw std::logic_error (("control of another type: " + name).toStdString ());
    return *typed;
}

juce::TextButton& EditorTestAccess::button (const juce::String& name) const
{
    return controlAs<juce::TextButton> (*this, name);
}
juce::Label& EditorTestAccess::label (const juce::String& name) const
{
    return controlAs<juce::Label> (*this, name);
}
juce::ComboBox& EditorTestAccess::combo (const juce::String& name) const
{
    return controlAs<juce::ComboBox> (*this, name);
}
juce::TextEditor& EditorTestAccess::textEditor (const juce::String& name) const
{
    return controlAs<juce::TextEditor> (*this, name);
}
juce::ListBox& EditorTestAccess::listBox (const juce::String& name) const
{
    return controlAs<juce::ListBox> (*this, name);
}
juce::Slider& EditorTestAccess::slider (const juce::String& name) const
{
    return controlAs<juce::Slider> (*this, name);
}

// triggerClick only queues the click as a message, so deliverMessages runs it and everything it
// posts in turn. The editor's state is therefore up to date when click returns.
void EditorTestAccess::click (const juce::String& buttonName) const
{
    button (buttonName).triggerClick ();
    editortests::deliverMessages ();
}

// Looks only at the editor's direct children and returns the first visible AlertWindow. A dialog
// placed on the desktop by itself, or one that is hidden, yields nullptr.
juce::AlertWindow* EditorTestAccess::openDialog () const
{
    for (auto* child : editor.getChildren ())
        if (auto* dialog = dynamic_cast<juce::AlertWindow*> (child); dialog != nullptr && dialog->isVisible ())
            return dialog;
    return nullptr;
}

// The match on the button text is exact, and only the dialog's direct children are checked. The
// result is nullptr when no dialog is open or no button has that text.
juce::TextButton* EditorTestAccess::dialogButton (const juce::String& buttonText) const
{
    if (auto* dialog = openDialog ())
        for (auto* child : dialog->getChildren ())
            if (auto* button = dynamic_cast<juce::TextButton*> (child);
                button != nullptr && button->getButtonText () == buttonText)
                return button;
    return nullptr;
}

// The two checks give separate failure messages for a missing dialog and a missing button. Both
// failures are non-fatal and return without clicking anything.
void EditorTestAccess::answerDialog (const juce::String& buttonText) const
{
    if (openDialog () == nullptr)
    {
        ADD_FAILURE () << "no question to answer";
        return;
    }
    auto* answer = dialogButton (buttonText);
    if (answer == nullptr)
    {
        ADD_FAILURE () << "the question has no button " << buttonText;
        return;
    }
    answer->triggerClick ();
    editortests::deliverMessages ();
}

// The list modes are copied by clicking the matching buttons in the other editor, so its own click
// handlers run instead of a flag being set. A mode of 1 picks the favourites button, and any other
// value picks the all or bank button.
void EditorTestAccess::showSameViewIn (const EditorTestAccess& other) const
{
    other.click (editor.browserShowsFavorites == 1 ? "browserFavoritesButton" : "browserAllButton");
    other.click (editor.mainShowsFavorites == 1 ? "mainFavoritesButton" : "mainBankButton");
    for (const auto* field : {"instrumentSearchEditor", "presetSearchEditor", "renameEditor"})
        other.textEditor (field).setText (textEditor (field).getText (), true);
    // Sets the page last, through the other access's operator->, after the clicks and texts have
    // been applied.
    other->setPage (editor.currentPage);
    editortests::deliverMessages ();
}

// Built once on first use. Every name must also appear in controls(), or looking it up records a
// failure.
const std::vector<juce::String>& EditorTestAccess::headerControls ()
{
    static const std::vector<juce::String> names{"titleLabel",       "statusLineLabel",   "statusMessageLabel", "mainTabButton",
                                                 "libraryTabButton", "settingsTabButton", "importButton",       "unloadButton"};
    return names;
}

// The lists are built once and returned by reference, so callers must not expect a copy.
const std::vector<juce::String>& EditorTestAccess::pageControls (int page)
{
    static const std::vector<juce::String> mainPage{"currentPatchHeading",
                                                    "currentPatchValueLabel",
                                                    "libraryFileHeading",
                                                    "libraryCombo",
                                                    "bankLabel",
                                                    "bankCombo",
                                                    "presetListHeading",
                                                    "mainBankButton",
                                                    "mainFavoritesButton",
                                                    "findPresetHeading",
                                                    "mainFavoriteButton",
                                                    "presetSearchEditor",
                                                    "mainPresetListBox",
                                                    "volumeLabel",
                                                    "volumeSlider",
                                                    "polyphonyLabel",
                                                    "polyphonySlider",
                                                    "transposeLabel",
                                                    "transposeSlider",
                                                    "pitchBendRangeLabel",
                                                    "pitchBendRangeSlider",
                                                    "glissandoLabel",
                                                    "glissandoSlider",
                                                    "glideModeLabel",
                                                    "glideModeCombo",
                                                    "sweepOffsetLabel",
                                                    "sweepOffsetSlider"};
    static const std::vector<juce::String> libraryPage{
        "searchInstrumentsHeading", "instrumentSearchEditor",   "browserSummaryLabel", "importedFilesHeading",
        "libraryListBox",           "renameLibraryHeading",     "renameEditor",        "renameLibraryButton",
        "removeLibraryButton",      "instrumentResultsHeading", "browserAllButton",    "browserFavoritesButton",
        "searchResultListBox",      "browserFavoriteButton"};
    static const std::vector<juce::String> settingsPage{
        "storageFolderHeading", "storageNoteLabel", "storagePathEditor", "chooseStorageFolderButton", "useDefaultStorageButton",
        "themeHeading",         "themeCombo",       "versionHeading",    "versionValueLabel",         "downloadButton"};
    // A page that is neither main nor libraryBrowser, even an out-of-range value such as -1, gets
    // the settings list.
    return page == EditorPage::main ? mainPage : page == EditorPage::libraryBrowser ? libraryPage : settingsPage;
}

namespace juce
{
// The message loop's single step (Linux), which lets a test run the queue
// again and again where runDispatchLoop runs only once per process.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace editortests
{
// dispatchNextMessageOnSystemQueue(true) returns false when nothing is pending, and any message it
// runs resets the count. For example, the sequence message, empty, message, empty, empty, empty
// ends after six calls. The loop keeps going as long as messages keep arriving.
void deliverMessages ()
{
    // A change message travels through the processor's async updater and then
    // the broadcaster's own message, so the queue is drained until it stays empty.
    for (int idleRounds = 0; idleRounds < 3;)
        idleRounds = juce::dispatchNextMessageOnSystemQueue (true) ? 0 : idleRounds + 1;
}

// The deadline uses the wall-clock millisecond counter, and messages are dispatched until it
// passes even when the queue is busy. When the queue is empty, a 2 ms sleep keeps the loop from
// spinning while timers come due.
void runMessagesFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter () + static_cast<juce::uint32> (milliseconds);
    while (juce::Time::getMillisecondCounter () < end)
        if (!juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
}

ScreenWindow::ScreenWindow (juce::Component& shown) : component (shown)
{
    // A pointer over the window would light up what lies under it.
    screenreadback::movePointerTo (1279, 1023);
    // The style flags of 0 give a plain window with no title bar, at the screen's origin, so
    // window pixels and component coordinates line up. The 400 ms run lets the window map and
    // paint for the first time.
    component.setTopLeftPosition (0, 0);
    component.addToDesktop (0);
    component.setVisible (true);
    runMessagesFor (400);
}

ScreenWindow::~ScreenWindow ()
{
    // Removing the peer first and then draining the queue lets the messages from the window's
    // teardown run before the next test starts.
    component.removeFromDesktop ();
    deliverMessages ();
}

juce::Image ScreenWindow::read () const
{
    // The 200 ms run lets timers fire and invalidated areas repaint before the pixels are read.
    deliverMessages ();
    runMessagesFor (200);
    const auto image = readWindowOf (component);
    // If there is no window, a cleared RGB image of the component's size is returned, so callers
    // always get an image of the expected size to compare.
    return image.isValid () ? image : juce::Image (juce::Image::RGB, component.getWidth (), component.getHeight (), true);
}

juce::Image readWindowOf (juce::Component& window)
{
    auto* peer = window.getPeer ();
    if (peer == nullptr)
        return {};
    // The pending repaints are flushed straight away, and the loop then runs briefly before the X
    // server is read.
    peer->performAnyPendingRepaintsNow ();
    runMessagesFor (100);

    const int width = window.getWidth (), height = window.getHeight ();
    // jmax keeps the image at least 1×1 even for a window of zero size. The image starts cleared
    // and stays that way unless the readback succeeds.
    juce::Image image (juce::Image::RGB, juce::jmax (width, 1), juce::jmax (height, 1), true);
    const auto pixels = screenreadback::readWindow (reinterpret_cast<unsigned long> (peer->getNativeHandle ()), width, height);
    // Pixels are copied only when the readback has exactly width × height entries, in row-major
    // order. For example, in an 800-wide window, pixel (3, 2) is entry 2 × 800 + 3 = 1603.
    if (pixels.size () == static_cast<size_t> (width * height))
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixelAt (x, y, juce::Colour (pixels[static_cast<size_t> (y * width + x)]));
    return image;
}

juce::String longLibraryName ()
{
    return "Grand Piano Library Recorded In The Great Concert Hall With Every Dynamic Layer And Pedal Noise";
}

// Builds the deep path from fourteen folder segments numbered 0 to 13, placed between the fixed
// prefix and the file name.
juce::String longStatusMessage ()
{
    juce::String folders;
    for (int i = 0; i < 14; ++i)
        folders << "/Orchestral Strings Collection " << i;
    return "Import failed: sample not found at /home/player" + folders + "/Violin Sustain Legato.wav";
}

// Compares each channel's absolute difference, and alpha is ignored. With a tolerance of 2, (10,
// 20, 30) against (12, 20, 27) is false because blue differs by 3.
bool nearlySame (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs (a.getRed () - b.getRed ()) <= tolerance && std::abs (a.getGreen () - b.getGreen ()) <= tolerance &&
           std::abs (a.getBlue () - b.getBlue ()) <= tolerance;
}

// Images of different sizes count as differing everywhere in the union of their bounds. Otherwise
// every pixel with any channel more than 8 apart is counted. For example, differences at (5, 5)
// and (7, 9) give a count of 2 and bounds (5, 5, 3, 5).
int countDifferentPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int>& bounds)
{
    // The edges of a repainted area may round a level differently from a full paint.
    const auto differ = [] (juce::Colour x, juce::Colour y) { return !nearlySame (x, y, 8); };
    bounds = {};
    if (a.getBounds () != b.getBounds ())
    {
        bounds = a.getBounds ().getUnion (b.getBounds ());
        return bounds.getWidth () * bounds.getHeight ();
    }
    int count = 0;
    for (int y = 0; y < a.getHeight (); ++y)
        for (int x = 0; x < a.getWidth (); ++x)
            if (differ (a.getPixelAt (x, y), b.getPixelAt (x, y)))
            {
                // The first differing pixel starts the bounds afresh instead of joining the empty
                // rectangle set above.
                bounds = count++ == 0 ? juce::Rectangle<int> (x, y, 1, 1) : bounds.getUnion ({x, y, 1, 1});
            }
    return count;
}

ScopedTheme::ScopedTheme (int theme)
{
    EditorTheme::set (theme);
}
// Always puts back the classic theme, whatever was set before the constructor ran.
ScopedTheme::~ScopedTheme ()
{
    EditorTheme::set (EditorTheme::classic);
}

// Built once and shared by reference. Each entry gives a name, a bank (0, 1 or 128) and a number
// within that bank.
const std::vector<sineinstruments::PresetSpec>& generalMidiPresets ()
{
    static const std::vector<sineinstruments::PresetSpec> presets{
        {"Acoustic Grand Piano", 0, 0}, {"Bright Piano", 0, 1},    {"Music Box", 0, 10},    {"Violin", 0, 40}, {"Trumpet", 0, 56},
        {"Brightness", 0, 100},         {"Piano Variation", 1, 0}, {"Standard Kit", 128, 0}};
    return presets;
}

// No name here is also in generalMidiPresets, so results from the two files can be told apart.
const std::vector<sineinstruments::PresetSpec>& otherBankPresets ()
{
    static const std::vector<sineinstruments::PresetSpec> presets{
        {"Church Organ", 0, 19}, {"Cello", 0, 42}, {"Brass Variation", 1, 61}, {"Room Kit", 128, 8}};
    return presets;
}

// A plug-in leaves X error handling to its host, and Xlib's default handler
// ends the process; without a window manager some window properties are
// refused, so the tests, as hosts do, ignore such errors.
static void ignoreXErrors ()
{
    // The static initialiser runs once per process. X11 is opened at run time, so the tests need
    // no link-time dependency on it. If the library or the symbol is missing, no handler is
    // installed. The handler returns 0 and otherwise ignores the error.
    static const bool installed = []
    {
        using ErrorHandler = int (*) (void*, void*);
        using SetErrorHandler = ErrorHandler (*) (ErrorHandler);
        if (auto* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL))
            if (auto set = reinterpret_cast<SetErrorHandler> (::dlsym (x11, "XSetErrorHandler")))
                set ([] (void*, void*) { return 0; });
        return true;
    }();
    (void)installed;
}

void EditorFixture::SetUp ()
{
    // The error handler must be in place before any window is created. The storage folder is set
    // before the editor exists, so the editor's first read already sees the temporary folder.
    ignoreXErrors ();
    EXPECT_TRUE (processor->setCustomStorageFolder (storage));
    // The storage folder is the test's plumbing: the user sees a fresh start.
    processor->setStatusMessage ("Import an SF2 or SFZ to get started.");
    editor = std::make_unique<VelmaroAudioProcessorEditor> (*processor);
    // Runs the editor's start-up messages, so it shows the processor's state before the test acts.
    deliverMessages ();
}

void EditorFixture::startAfresh ()
{
    // The old editor and processor go first, through the same ordered teardown as the end of a
    // test. emptyLibrary is replaced by a new instance before the new processor is created.
    TearDown ();
    emptyLibrary = {};
    processor = std::make_unique<VelmaroAudioProcessor> ();
    SetUp ();
}

juce::File EditorFixture::writeBank (const juce::String& fileName, const std::vector<sineinstruments::PresetSpec>& presets) const
{
    // createDirectory also succeeds when the folder already exists, so each call may run it.
    temp.file ("sources").createDirectory ();
    return sineinstruments::write (sineinstruments::build (presets), temp.file ("sources"), fileName);
}

juce::File EditorFixture::writeSfz (const juce::String& name) const
{
    temp.file ("sources").createDirectory ();
    return processortests::writeSineSfz (temp.file ("sources"), name);
}

void EditorFixture::import (const juce::File& file, bool load)
{
    {
        // The load waits for the audio callback's lock until the import has
        // set its own status, so the load's status always comes last.
        const juce::ScopedLock heldCallback (processor->getCallbackLock ());
        EXPECT_TRUE (processor->importSoundFont (file, load)) << processor->getEditorSnapshot ().statusMessage;
    }
    // Waits only after the lock is released, since the load waits for that lock.
    settle ();
}

void EditorFixture::TearDown ()
{
    // The editor refers to the processor, so it is destroyed first. Background restores are then
    // awaited before the processor goes, and the theme returns to classic for the next test.
    editor.reset ();
    processortests::waitForRestore (*processor);
    processor.reset ();
    EditorTheme::set (EditorTheme::classic);
}

void EditorFixture::deliverMessages () const
{
    editortests::deliverMessages ();
}

void EditorFixture::settle () const
{
    // Messages queued before the wait are delivered first, then those posted when the background
    // load finishes.
    deliverMessages ();
    processortests::waitForRestore (*processor);
    deliverMessages ();
}

juce::Colour pixelAt (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y);
}

juce::File saveScreenshot (const juce::Image& image, const juce::String& name)
{
    const juce::File folder (QUORVANE_SCREENSHOT_FOLDER);
    folder.createDirectory ();
    const auto file = folder.getChildFile (name + ".png");
    // JUCE's FileOutputStream appends to an existing file, so the old screenshot is deleted first
    // to keep only the new image.
    file.deleteFile ();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    png.writeImageToStream (image, stream);
    return file;
}
} // namespace editortests
