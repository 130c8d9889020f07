#pragma once

#include "library/EditorSnapshot.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class VelmaroAudioProcessor;
struct EditorTestAccess;

// The page the editor shows.
namespace EditorPage
{
constexpr int main = 0;
constexpr int libraryBrowser = 1;
constexpr int settings = 2;
} // namespace EditorPage

// One row of the Main page's preset list or of the Library Browser's search results.
struct PresetListRow
{
    int libraryIndex = -1; // into the editor's copy of the libraries; negative: the loaded instrument's own
    int bank = 0;
    int program = 0;
    bool isFavorite = false;
    juce::String title;
    juce::String subtitle;
};

// The plug-in window: a fixed 940 x 686 component with the pages Main, Library
// Browser and Settings. It keeps no state that outlives it: everything shown is
// copied from the processor on its change messages, and every action is handed
// to the processor. Message thread only.
class VelmaroAudioProcessorEditor : public juce::AudioProcessorEditor,
                                    public juce::ChangeListener,
                                    public juce::FileDragAndDropTarget
{
public:
    explicit VelmaroAudioProcessorEditor (VelmaroAudioProcessor& owner);
    ~VelmaroAudioProcessorEditor () override;

    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized () override;
    bool keyPressed (const juce::KeyPress& key) override;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    bool isInterestedInFileDrag (const juce::StringArray& paths) override;
    void fileDragEnter (const juce::StringArray& paths, int x, int y) override;
    void fileDragExit (const juce::StringArray& paths) override;
    void filesDropped (const juce::StringArray& paths, int x, int y) override;

    void setPage (int page);
    void updatePageVisibility ();
    void refreshFromProcessor ();

    class EditorLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        EditorLookAndFeel () = default;
        ~EditorLookAndFeel () override = default;

        // Gives the framework's own colour ids the theme in force, for what
        // the editor does not colour itself: menus, dialogs, the value box
        // being edited. Run again after a theme change.
        void applyThemeColours ();
        // Whether the label's text is cut where drawLabel draws it.
        bool isLabelTextCut (juce::Label& label);
        // The outline the editor draws over its children around the control
        // that has the keyboard focus, and the area it covers.
        static void drawFocusOutline (juce::Graphics& g, juce::Rectangle<int> controlBounds);
        static juce::Rectangle<int> focusOutlineArea (juce::Rectangle<int> controlBounds);

        void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                   bool isHighlighted, bool isDown) override;
        juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;
        void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool isHighlighted, bool isDown) override;
        juce::Font getPopupMenuFont () override;
        void preparePopupMenuWindow (juce::Component& menuWindow) override;
        void drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                           juce::TextLayout& textLayout) override;
        juce::Font getAlertWindowTitleFont () override;
        juce::Font getAlertWindowMessageFont () override;
        juce::Font getAlertWindowFont () override;
        void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                           int buttonH, juce::ComboBox& box) override;
        juce::Font getComboBoxFont (juce::ComboBox& box) override;
        juce::Font getLabelFont (juce::Label& label) override;
        void drawLabel (juce::Graphics& g, juce::Label& label) override;
        juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                               juce::Rectangle<int> parentArea) override;
        void drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height) override;
        void drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                               float maxSliderPos, juce::Slider::SliderStyle style, juce::Slider& slider) override;
        void drawFileBrowserRow (juce::Graphics& g, int width, int height, const juce::File& file, const juce::String& filename,
                                 juce::Image* icon, const juce::String& fileSizeDescription,
                                 const juce::String& fileTimeDescription, bool isDirectory, bool isItemSelected, int itemIndex,
                                 juce::DirectoryContentsDisplayComponent& list) override;
    };

    class LibraryListModel : public juce::ListBoxModel
    {
    public:
        explicit LibraryListModel (VelmaroAudioProcessorEditor& owner) : editor (owner) {}
        int getNumRows () override;
        void paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected) override;
        void selectedRowsChanged (int lastRowSelected) override;
        juce::String getTooltipForRow (int row) override;

    private:
        VelmaroAudioProcessorEditor& editor;
    };

    class SearchListModel : public juce::ListBoxModel
    {
    public:
        explicit SearchListModel (VelmaroAudioProcessorEditor& owner) : editor (owner) {}
        int getNumRows () override;
        void paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected) override;
        void selectedRowsChanged (int lastRowSelected) override;
        juce::String getTooltipForRow (int row) override;

    private:
        VelmaroAudioProcessorEditor& editor;
    };

    class MainPresetListModel : public juce::ListBoxModel
    {
    public:
        explicit MainPresetListModel (VelmaroAudioProcessorEditor& owner) : editor (owner) {}
        int getNumRows () override;
        void paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected) override;
        void selectedRowsChanged (int lastRowSelected) override;
        juce::String getTooltipForRow (int row) override;

    private:
        VelmaroAudioProcessorEditor& editor;
    };

    // Shows the tooltip of the control under the mouse, also of the labels,
    // which let the mouse through to what lies behind them; where a text is
    // cut to fit its place, the tooltip is the whole text.
    class EditorTooltipWindow : public juce::TooltipWindow
    {
    public:
        explicit EditorTooltipWindow (juce::Component& parent) : juce::TooltipWindow (&parent, 700) {}
        juce::String getTipFor (juce::Component& component) override;

    private:
        static juce::String wholeTextIfCut (juce::Component& component);
    };

    // Shows the focus once the keyboard moves it (Tab), hides it once the mouse
    // is pressed in the window, and redraws it wherever the focus goes.
    class FocusOutlineTracker : public juce::FocusChangeListener, public juce::MouseListener
    {
    public:
        explicit FocusOutlineTracker (VelmaroAudioProcessorEditor& owner);
        ~FocusOutlineTracker () override;
        void globalFocusChanged (juce::Component* focusedComponent) override;
        void mouseDown (const juce::MouseEvent& event) override;

    private:
        VelmaroAudioProcessorEditor& editor;
        // The window's control that last held the focus.
        juce::Component::SafePointer<juce::Component> lastFocused;
    };

    // This project's own page for new versions, opened by "Get Latest Version".
    static constexpr const char* downloadPageAddress = "https://www.quorvane.com/download";

private:
    friend struct EditorTestAccess;

    // Every index the editor keeps is checked against the list it names.
    static bool isInside (int index, size_t size) noexcept { return index >= 0 && index < static_cast<int> (size); }

    std::vector<juce::Label*> labelsInOrder ();
    std::vector<juce::Component*> controlsInOrder ();

    std::vector<std::pair<juce::Label*, const char*>> headingTexts ();
    std::vector<std::pair<juce::Label*, const char*>> rowTexts ();

    // Construction, in the order the constructor runs them. The style steps
    // give the theme's colours and fonts; a theme change runs them again.
    void setLabelTexts ();
    void styleLabels ();
    void assignHandlers ();
    void styleSliders ();
    void setUpTextEditors ();
    void styleTextEditors ();
    void fitFieldFonts ();
    void setUpListBoxes ();
    void styleListBoxes ();
    void styleButtons ();
    void styleCombosAndSliders ();
    void attachParameters ();
    void applyTheme ();
    void setFocusOrder ();

    // Refresh from the processor.
    void rememberUndeliveredComboChoices ();
    // The texts read the refresh's own snapshot: one copy of the library per refresh.
    void refreshPatchInfo (const EditorSnapshot& snapshot);
    void refreshBankCombo (const EditorSnapshot& snapshot);
    void refreshPresetCombo (const EditorSnapshot& snapshot);
    void refreshLibraryCombo ();
    void refreshRenameField ();
    void showStorageFolder ();
    juce::String getLoadedSourceName (const EditorSnapshot& snapshot) const;
    juce::String getCurrentPatchText (const EditorSnapshot& snapshot) const;

    // Preset lists and search.
    static void refillList (juce::ListBox& list, bool& guard, int row);
    struct LibraryRows;
    const LibraryRows& rowsOfLibrary (const ImportedLibrary& library);
    bool selectedLibraryIsLoaded () const;
    bool rowIsPlaying (const PresetListRow& row) const;
    std::vector<juce::ListBox*> listsWithoutSize ();
    static void scrollToSelectedRow (juce::ListBox& list);
    void rebuildMainPresetList ();
    void rebuildInstrumentSearch ();
    void paintMainRow (int row, juce::Graphics& g, int width, int height, bool rowIsSelected) const;
    void paintSearchRow (int row, juce::Graphics& g, int width, int height, bool rowIsSelected) const;
    void paintLibraryRow (int row, juce::Graphics& g, int width, int height, bool rowIsSelected) const;
    // The whole texts of a row that its painting cuts; empty where none is cut.
    juce::String mainRowTooltip (int row) const;
    juce::String searchRowTooltip (int row) const;
    juce::String libraryRowTooltip (int row) const;
    void mainRowChosen (int row);
    void searchRowChosen (int row);
    void libraryRowChosen (int row);

    // Import, drag and drop and the folder dialogs.
    static bool containsSupportedInstrumentFile (const juce::StringArray& paths);
    static juce::String instrumentFilePatterns ();
    void importFiles (const juce::StringArray& paths);
    void launchImportChooser ();
    void launchStorageFolderChooser ();
    void themeOpenDialog ();
    void applyChosenStorageFolder (const juce::FileChooser& chooser);
    void applyStorageFolder (const juce::File& folder);
    void openDownloadPage ();

    // Actions of the controls.
    void setBrowserShowsFavorites (int showsFavorites);
    void setMainShowsFavorites (int showsFavorites);
    void themeChosen ();
    void removeSelectedLibrary ();
    void removeLibraryIfConfirmed (const juce::String& identifier, bool confirmed);
    std::vector<juce::Button*> questionButtons () const;
    void renameSelectedLibrary ();
    void toggleSearchRowFavorite ();
    void toggleMainRowFavorite ();
    void resetStorageFolderToDefault ();
    void selectBankFromCombo ();
    void selectPresetFromCombo ();
    void selectLibraryFromCombo ();
    void selectThemeItemOfCurrentTheme ();

    // The keyboard: Tab in reading order, Space on a button, the focus outline.
    bool moveFocusByKeyboard (bool forwards);
    bool pressFocusedButton ();
    juce::Component* controlShowingFocus ();
    // The window's own control that holds the component, itself or as one of
    // its parts; nullptr for one outside the window.
    juce::Component* controlHolding (juce::Component* component) const;
    // A control's bounds in the window, also for one inside the removal question.
    juce::Rectangle<int> boundsInWindow (const juce::Component& control) const;
    void showFocusOutline (bool shown);
    void updateFocusOutline ();
    void handFocusOnFrom (juce::Component* lost);

    // Layout of the header in the content area, and of each page in the page area.
    void layoutHeader (juce::Rectangle<int> content);
    void layoutMainPage (juce::Rectangle<int> page);
    void layoutLibraryBrowserPage (juce::Rectangle<int> page);
    void layoutSettingsPage (juce::Rectangle<int> page);

    // Painting of each page's cards and messages in the body below the header.
    void paintMainPage (juce::Graphics& g, juce::Rectangle<float> body) const;
    void paintLibraryBrowserPage (juce::Graphics& g, juce::Rectangle<float> body) const;
    void paintSettingsPage (juce::Graphics& g, juce::Rectangle<float> body) const;
    void paintDropOverlay (juce::Graphics& g) const;

    VelmaroAudioProcessor& pluginProcessor;
    std::unique_ptr<juce::FileChooser> fileChooser;
    int currentPage = EditorPage::main;
    int browserShowsFavorites = 0;
    int mainShowsFavorites = 0;
    bool fileDragActive = false;
    bool updatingBankPresetCombos = false;
    bool updatingLibraryList = false;
    bool updatingSearchList = false;
    bool updatingLibraryCombo = false;
    bool updatingMainList = false;

    EditorLookAndFeel editorLookAndFeel;

    juce::Label titleLabel, statusLineLabel, statusMessageLabel, currentPatchHeading, currentPatchValueLabel, loadedFileHeading,
        loadedFileValueLabel, libraryStatusHeading, libraryStatusValueLabel, searchInstrumentsHeading, browserSummaryLabel,
        importedFilesHeading, renameLibraryHeading, instrumentResultsHeading, bankLabel, presetLabel, volumeLabel, polyphonyLabel,
        transposeLabel, pitchBendRangeLabel, glissandoLabel, glideModeLabel, sweepOffsetLabel, libraryFileHeading,
        findPresetHeading, presetListHeading, storageFolderHeading, storageNoteLabel, themeHeading, versionHeading,
        versionValueLabel;

    juce::TextButton mainTabButton{"Main"}, libraryTabButton{"Library Browser"}, settingsTabButton{"Settings"},
        importButton{"Import SF2/SFZ"}, unloadButton{"Unload"}, removeLibraryButton{"Remove Selected"},
        renameLibraryButton{"Rename"}, browserAllButton{"All"}, browserFavoritesButton{"Favourites"},
        browserFavoriteButton{"Add To Favourites"}, mainBankButton{"Bank"}, mainFavoritesButton{"Favourites"},
        mainFavoriteButton{"Add Favourite"}, downloadButton{"Get Latest Version"}, chooseStorageFolderButton{"Choose Folder"},
        useDefaultStorageButton{"Use Default"};

    juce::ComboBox bankCombo, presetCombo, libraryCombo, glideModeCombo;
    juce::TextEditor instrumentSearchEditor, renameEditor, presetSearchEditor;
    juce::TextEditor storagePathEditor;
    juce::ComboBox themeCombo;
    juce::ListBox libraryListBox, searchResultListBox, mainPresetListBox;
    juce::Slider volumeSlider, polyphonySlider, transposeSlider, pitchBendRangeSlider, glissandoSlider, sweepOffsetSlider;

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    std::unique_ptr<SliderAttachment> volumeAttachment, polyphonyAttachment, transposeAttachment, pitchBendRangeAttachment,
        glissandoAttachment, sweepOffsetAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> glideModeAttachment;

    LibraryListModel libraryListModel{*this};
    SearchListModel searchListModel{*this};
    MainPresetListModel mainPresetListModel{*this};
    EditorTooltipWindow tooltipWindow{*this};
    // The question "Remove Selected" asks before it deletes anything; gone
    // once answered, and with the editor.
    std::unique_ptr<juce::AlertWindow> removeConfirmation;

    // The outline shows only after the keyboard moved the focus; the area it
    // was last drawn in is repainted when it moves or goes.
    bool focusOutlineShown = false;
    juce::Rectangle<int> focusOutlineBounds;
    FocusOutlineTracker focusOutlineTracker{*this};

    std::vector<int> bankIds;
    std::vector<PresetEntry> bankPresets;
    std::vector<ImportedLibrary> libraries;
    std::vector<PresetListRow> searchRows;
    std::vector<PresetListRow> mainRows;
    int selectedLibraryIndex = -1;
    int selectedSearchRow = -1;
    int selectedMainRow = -1;
    bool instrumentLoaded = false;
    bool backgroundLoading = false;
    int currentBank = 0;
    int currentProgram = 0;
    // The library whose stored file the engine plays (-1: none, or an
    // instrument from outside the library), and whether a load of another
    // instrument runs while it still plays.
    int playingLibraryIndex = -1;
    bool instrumentBeingReplaced = false;

    // What the rename field was last filled from, so a refresh rewrites it only
    // when the selected library or its name changed.
    juce::String renameFieldLibraryIdentifier;
    juce::String renameFieldLibraryName;

    // The search rows of each library (titles, subtitles and match texts),
    // kept by identifier while its name and preset list stay the same, so a
    // keystroke over thousands of presets builds no names.
    struct LibraryRows
    {
        juce::String displayName;
        std::vector<PresetEntry> presets;
        std::vector<juce::String> titles, subtitles, matchTexts;
    };
    std::map<juce::String, LibraryRows> libraryRowCache;

    // A combo box delivers the user's choice after the fact; the refresh
    // remembers a choice not yet delivered (by library identifier, "" for
    // "None", and by bank number) so the handler acts on what was picked.
    int libraryComboSeenId = 0;
    int bankComboSeenId = 0;
    std::optional<juce::String> libraryComboChoice;
    std::optional<int> bankComboChoice;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmaroAudioProcessorEditor)
};
