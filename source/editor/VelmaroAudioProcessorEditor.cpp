/*
 * Builds the plug-in's editor window: it creates and styles every label, button, field, list and
 * slider, wires their handlers, binds six sliders and the glide-mode box to the processor's
 * parameter state, and shows one of three pages at a time by toggling visibility. The
 * constructor's order matters: the palette is applied before anything is styled, combo items exist
 * before their attachment, and layout, focus order and a first refresh come last. The style steps
 * read the palette getters each time they run, so applyTheme simply reruns them. The page and the
 * two favourites flags (`currentPage`, `browserShowsFavorites`, `mainShowsFavorites`) are read by
 * updatePageVisibility to show controls and colour the tabs and segments. A nested tooltip window
 * shows tips on hover alone, and shows the whole text of a label or field whose text is cut.
 */
#include "editor/VelmaroAudioProcessorEditor.h"

#include "editor/EditorPalette.h"
#include "library/EditorTheme.h"
#include "processor/VelmaroAudioProcessor.h"

namespace
{
// Fixed colour rather than a palette getter, so the status line and the storage note keep the same
// grey after every theme change.
constexpr juce::uint32 fixedStatusGrey = 0xff7d786f;
// Placeholder colour for the empty fields. It is set only once, in setUpTextEditors, which
// applyTheme does not rerun, so it stays the same in every theme.
constexpr juce::uint32 emptyTextGrey = 0xff808080;

// Palette getters are read when this runs, so a heading only changes colour when styleLabels calls
// this again after a theme change.
void styleHeading (juce::Label& label)
{
    label.setFont (makeUiFont (13.0f, juce::Font::bold));
    label.setColour (juce::Label::textColourId, getAccentColour ().withAlpha (0.8f));
    label.setJustificationType (juce::Justification::centredLeft);
}

void styleValue (juce::Label& label)
{
    label.setFont (makeUiFont (18.0f, juce::Font::bold));
    label.setColour (juce::Label::textColourId, getTextColour ());
    label.setJustificationType (juce::Justification::centredLeft);
    // A low minimum scale lets long patch or file names be squeezed well before they need to be
    // cut; headings keep the default.
    label.setMinimumHorizontalScale (0.32f);
}

void styleRow (juce::Label& label)
{
    label.setFont (makeCondensedFont (19.0f));
    label.setColour (juce::Label::textColourId, getTextColour ().withAlpha (0.75f));
    label.setJustificationType (juce::Justification::centredLeft);
}

// Stores the style name, and the font size only when it is positive, in the button's properties.
// With 0.0 no fontSize property is written, and one set earlier is not removed.
void setButtonLook (juce::TextButton& button, const char* style, double fontSize, juce::Colour body, juce::Colour text)
{
    button.getProperties ().set ("style", style);
    if (fontSize > 0.0)
        button.getProperties ().set ("fontSize", fontSize);
    button.setColour (juce::TextButton::buttonColourId, body);
    button.setColour (juce::TextButton::textColourOffId, text);
}
} // namespace

// Order matters: the palette is applied before any style step reads it, the combo items are added
// before attachParameters, and children are added only after they are styled.
VelmaroAudioProcessorEditor::VelmaroAudioProcessorEditor (VelmaroAudioProcessor& owner)
    : juce::AudioProcessorEditor (owner), pluginProcessor (owner)
{
    // The look-and-feel takes the palette's colours before it is installed, so the first paint
    // already uses the theme in force.
    editorLookAndFeel.applyThemeColours ();
    setLookAndFeel (&editorLookAndFeel);

    setLabelTexts ();
    styleLabels ();
    assignHandlers ();
    styleSliders ();

    // Item IDs start at 1. The parameter attachment selects items by position, so this list must
    // be filled before attachParameters, and its order must match the parameter's choices.
    glideModeCombo.addItemList ({"Sweep", "Slide", "Legato", "Always", "Stepped"}, 1);

    setUpTextEditors ();
    styleTextEditors ();
    setUpListBoxes ();
    styleListBoxes ();
    styleButtons ();
    styleCombosAndSliders ();
    attachParameters ();

    // Labels come first in this list, so every other control is added above them in z-order.
    for (auto* control : controlsInOrder ())
        addAndMakeVisible (control);

    // The matching removal is the first step of the destructor, so no change message reaches an
    // editor that is being torn down.
    pluginProcessor.addChangeListener (this);
    // The editor itself takes no keyboard focus; Tab moves through the explicit order set on the
    // next line.
    setWantsKeyboardFocus (false);
    setFocusOrder ();

    // The theme box shows the theme in force from the start.
    selectThemeItemOfCurrentTheme ();

    // Visibility is settled before setSize, which triggers the layout pass.
    updatePageVisibility ();
    setSize (940, 686);
    // Runs last, once the listener is registered and the controls are laid out, so the first
    // values land in controls that are ready.
    refreshFromProcessor ();
}

// Tear-down runs in reverse of construction: stop listening, close the chooser, then detach the
// look-and-feel.
VelmaroAudioProcessorEditor::~VelmaroAudioProcessorEditor ()
{
    pluginProcessor.removeChangeListener (this);
    // An open dialog draws with the editor's look-and-feel: it closes first.
    fileChooser.reset ();
    // The look-and-feel is a member and is destroyed after this body, so it must no longer be in
    // use by any component when that happens.
    setLookAndFeel (nullptr);
}

void VelmaroAudioProcessorEditor::setLabelTexts ()
{
    titleLabel.setText ("Quorvane", juce::dontSendNotification);
    // Text and control come from the same tables styleLabels uses. A heading or row added there
    // gets both its text and its style.
    for (const auto& [label, text] : headingTexts ())
        label->setText (text, juce::dontSendNotification);
    for (const auto& [label, text] : rowTexts ())
        label->setText (text, juce::dontSendNotification);
    storageNoteLabel.setText ("Storage changes apply to future imports. Existing imported libraries stay where they are.",
                              juce::dontSendNotification);
    // A fixed string; nothing here reads a version from elsewhere.
    versionValueLabel.setText ("v0.1.0", juce::dontSendNotification);

    // Headings lie over the cards: clicks go through to what is behind them.
    for (auto* label : labelsInOrder ())
        label->setInterceptsMouseClicks (false, false);
}

// Shared by setLabelTexts and styleLabels, so the heading list is kept in one place.
std::vector<std::pair<juce::Label*, const char*>> VelmaroAudioProcessorEditor::headingTexts ()
{
    return {
        {&currentPatchHeading, "Current Patch"},
        {&loadedFileHeading, "Loaded File"},
        {&libraryStatusHeading, "Library Status"},
        {&searchInstrumentsHeading, "Search Instruments"},
        {&importedFilesHeading, "Imported Files"},
        {&renameLibraryHeading, "Rename Selected Library"},
        {&instrumentResultsHeading, "Instrument Results"},
        {&libraryFileHeading, "Library File"},
        {&findPresetHeading, "Find Preset"},
        {&presetListHeading, "Current Bank Presets"},
        {&storageFolderHeading, "Saved Banks Storage Folder"},
        {&themeHeading, "App Theme"},
        {&versionHeading, "Version"},
    };
}

// The row labels beside the sliders and combos; like headingTexts, it feeds both text and style.
std::vector<std::pair<juce::Label*, const char*>> VelmaroAudioProcessorEditor::rowTexts ()
{
    return {
        {&bankLabel, "Bank"},           {&presetLabel, "Preset"},        {&volumeLabel, "Volume"},
        {&polyphonyLabel, "Polyphony"}, {&transposeLabel, "Transpose"},  {&pitchBendRangeLabel, "Pitch Bend Range"},
        {&glissandoLabel, "Glissando"}, {&glideModeLabel, "Glide Mode"}, {&sweepOffsetLabel, "Sweep Offset"},
    };
}

// Fonts and colours of the labels in the theme in force; run again after a theme change.
void VelmaroAudioProcessorEditor::styleLabels ()
{
    titleLabel.setFont (makeHeadingFont (35.0f));
    // The title stays white in every theme; it does not read a palette getter.
    titleLabel.setColour (juce::Label::textColourId, juce::Colour (0xffffffff));
    titleLabel.setJustificationType (juce::Justification::centredLeft);
    titleLabel.setMinimumHorizontalScale (0.92f);

    statusLineLabel.setFont (makeUiFont (14.0f, juce::Font::plain));
    // Same fixed grey as the storage note, so it does not follow the theme.
    statusLineLabel.setColour (juce::Label::textColourId, juce::Colour (fixedStatusGrey));
    statusLineLabel.setJustificationType (juce::Justification::centredLeft);
    statusLineLabel.setMinimumHorizontalScale (0.72f);

    statusMessageLabel.setFont (makeUiFont (13.0f, juce::Font::bold));
    // The message reads the accent colour, so it changes with the theme while the status line
    // above it does not.
    statusMessageLabel.setColour (juce::Label::textColourId, getAccentColour ().withAlpha (0.8f));
    statusMessageLabel.setJustificationType (juce::Justification::centredLeft);
    statusMessageLabel.setMinimumHorizontalScale (0.72f);

    for (const auto& heading : headingTexts ())
        styleHeading (*heading.first);
    for (auto* label : {&currentPatchValueLabel, &loadedFileValueLabel, &libraryStatusValueLabel})
        styleValue (*label);
    for (const auto& row : rowTexts ())
        styleRow (*row.first);

    // Only colour and justification are set here; the summary keeps its default font.
    browserSummaryLabel.setColour (juce::Label::textColourId, getMutedTextColour ());
    browserSummaryLabel.setJustificationType (juce::Justification::centredLeft);

    storageNoteLabel.setFont (makeUiFont (13.0f, juce::Font::plain));
    storageNoteLabel.setColour (juce::Label::textColourId, juce::Colour (fixedStatusGrey));
    storageNoteLabel.setJustificationType (juce::Justification::topLeft);

    versionValueLabel.setFont (makeUiFont (17.0f, juce::Font::bold));
    versionValueLabel.setColour (juce::Label::textColourId, getTextColour ());
    versionValueLabel.setJustificationType (juce::Justification::centredLeft);
}

// Runs only from the constructor, so the theme items are added once and never duplicated when the
// theme changes.
void VelmaroAudioProcessorEditor::assignHandlers ()
{
    mainTabButton.onClick = [this] { setPage (EditorPage::main); };
    libraryTabButton.onClick = [this] { setPage (EditorPage::libraryBrowser); };
    settingsTabButton.onClick = [this] { setPage (EditorPage::settings); };
    importButton.onClick = [this] { launchImportChooser (); };
    unloadButton.onClick = [this] { pluginProcessor.unloadInstrument (); };

    // Item IDs 1 and 2 are what the theme-selection code must match. They exist before the
    // constructor selects the current theme.
    themeCombo.addItem ("Classic (Metallic)", 1);
    themeCombo.addItem ("Modern (Flat)", 2);
    themeCombo.onChange = [this] { themeChosen (); };

    removeLibraryButton.onClick = [this] { removeSelectedLibrary (); };
    renameLibraryButton.onClick = [this] { renameSelectedLibrary (); };
    // 0 means all and 1 means favourites, the same values updatePageVisibility tests to colour the
    // two segments.
    browserAllButton.onClick = [this] { setBrowserShowsFavorites (0); };
    browserFavoritesButton.onClick = [this] { setBrowserShowsFavorites (1); };
    browserFavoriteButton.onClick = [this] { toggleSearchRowFavorite (); };
    mainBankButton.onClick = [this] { setMainShowsFavorites (0); };
    mainFavoritesButton.onClick = [this] { setMainShowsFavorites (1); };
    mainFavoriteButton.onClick = [this] { toggleMainRowFavorite (); };
    downloadButton.onClick = [this] { openDownloadPage (); };
    chooseStorageFolderButton.onClick = [this] { launchStorageFolderChooser (); };
    useDefaultStorageButton.onClick = [this] { resetStorageFolderToDefault (); };

    bankCombo.onChange = [this] { selectBankFromCombo (); };
    presetCombo.onChange = [this] { selectPresetFromCombo (); };
    libraryCombo.onChange = [this] { selectLibraryFromCombo (); };
}

// Each slider gets an editable value box on its right, 96 by 42, and a unit suffix. Polyphony has
// none, so it shows a bare number.
void VelmaroAudioProcessorEditor::styleSliders ()
{
    const std::pair<juce::Slider*, const char*> sliders[] = {
        {&volumeSlider, " x"},          {&polyphonySlider, ""},    {&transposeSlider, " st"},
        {&pitchBendRangeSlider, " st"}, {&glissandoSlider, " ms"}, {&sweepOffsetSlider, " st"},
    };
    for (const auto& [slider, suffix] : sliders)
    {
        slider->setSliderStyle (juce::Slider::LinearHorizontal);
        slider->setTextBoxStyle (juce::Slider::TextBoxRight, false, 96, 42);
        slider->setTextValueSuffix (suffix);
    }
}

// Runs once, from the constructor. Placeholder text and colour are not restyled by a later theme
// change.
void VelmaroAudioProcessorEditor::setUpTextEditors ()
{
    instrumentSearchEditor.setTextToShowWhenEmpty ("Search all imported instruments by preset, bank, program, or library name",
                                                   juce::Colour (emptyTextGrey));
    renameEditor.setTextToShowWhenEmpty ("Rename selected imported file", juce::Colour (emptyTextGrey));
    presetSearchEditor.setTextToShowWhenEmpty ("Search presets in this bank", juce::Colour (emptyTextGrey));

    instrumentSearchEditor.onTextChange = [this] { rebuildInstrumentSearch (); };
    presetSearchEditor.onTextChange = [this] { rebuildMainPresetList (); };
    // Return renames as the button does. The field keeps the focus, so no
    // refresh refills it: it shows the name as it is stored, without the
    // spaces around it.
    renameEditor.onReturnKey = [this]
    {
        // The `false` keeps this edit from sending a change message before the rename runs on the
        // trimmed text.
        renameEditor.setText (renameEditor.getText ().trim (), false);
        renameSelectedLibrary ();
    };

    // Return never inserts a line break in these fields, so in the rename field it runs the
    // onReturnKey handler instead.
    for (auto* editor : {&instrumentSearchEditor, &renameEditor, &presetSearchEditor, &storagePathEditor})
    {
        editor->setMultiLine (false);
        editor->setReturnKeyStartsNewLine (false);
        editor->setScrollbarsShown (false);
    }
    // The path field only displays the folder; it changes through the two storage buttons.
    storagePathEditor.setReadOnly (true);
}

// A field keeps the font and colour of the text it holds, so both are given to
// that text as well as to what is typed next.
void VelmaroAudioProcessorEditor::styleTextEditors ()
{
    for (auto* editor : {&instrumentSearchEditor, &renameEditor, &presetSearchEditor, &storagePathEditor})
    {
        editor->setColour (juce::TextEditor::backgroundColourId, getFieldColour ());
        editor->setColour (juce::TextEditor::outlineColourId, getOutlineColour ());
        editor->setColour (juce::TextEditor::focusedOutlineColourId, getAccentColour ());
        editor->setColour (juce::TextEditor::textColourId, getTextColour ());
        editor->applyColourToAllText (getTextColour ());
        editor->setColour (juce::TextEditor::highlightColourId, getAccentColour ().withAlpha (0.32f));
        editor->setColour (juce::CaretComponent::caretColourId, getTextColour ());
    }
    // Runs after the styling, because it compares against the font the fields now hold.
    fitFieldFonts ();
}

// The text an empty field shows is drawn in the field's font on one line and
// cut where it is too long, so the font is made small enough for it to fit.
void VelmaroAudioProcessorEditor::fitFieldFonts ()
{
    // Starting heights; the preset field's shorter placeholder sits in a narrower box, so it
    // starts smaller.
    const std::pair<juce::TextEditor*, float> editors[] = {
        {&instrumentSearchEditor, 16.0f}, {&renameEditor, 16.0f}, {&presetSearchEditor, 14.5f}, {&storagePathEditor, 16.0f}};
    for (const auto& [editor, fontHeight] : editors)
    {
        auto font = makeUiFont (fontHeight, juce::Font::plain);
        // Inner width where text can go. For example, a 400-pixel field with a 1-pixel border on
        // each side and a 4-pixel indent gives 394.
        const auto width = editor->getWidth () - editor->getBorder ().getLeftAndRight () - editor->getLeftIndent ();
        // Before layout a field is zero wide, so it keeps the unreduced height until it is sized.
        if (width > 0)
            font = fitOnOneLine (font, editor->getTextToShowWhenEmpty (), static_cast<float> (width), 1.0f);
        // Re-applies only when the font differs, so existing text is not reformatted on every
        // call.
        if (font != editor->getFont ())
            editor->applyFontToAllText (font);
    }
}

void VelmaroAudioProcessorEditor::setUpListBoxes ()
{
    // Each list is paired with its model and a row height in pixels; the three are set once.
    const std::tuple<juce::ListBox*, juce::ListBoxModel*, int> lists[] = {{&libraryListBox, &libraryListModel, 58},
                                                                          {&searchResultListBox, &searchListModel, 54},
                                                                          {&mainPresetListBox, &mainPresetListModel, 42}};
    for (const auto& [list, model, rowHeight] : lists)
    {
        list->setModel (model);
        list->setRowHeight (rowHeight);
        // No outline is drawn by the list itself.
        list->setOutlineThickness (0);
    }
}

void VelmaroAudioProcessorEditor::styleListBoxes ()
{
    for (auto* list : {&libraryListBox, &searchResultListBox, &mainPresetListBox})
    {
        // A fully transparent background lets the card painted behind the list show through.
        list->setColour (juce::ListBox::backgroundColourId, juce::Colour (0x00000000));
        list->setColour (juce::ListBox::outlineColourId, getOutlineColour ());
        // The framework's own blue thumb stands out of both palettes.
        list->getVerticalScrollBar ().setColour (juce::ScrollBar::thumbColourId, getAccentColour ().withAlpha (0.45f));
    }
}

void VelmaroAudioProcessorEditor::styleButtons ()
{
    // Read once per call, so each button gets the palette in force when this runs.
    const auto panel = getPanelColour ();
    const auto text = getTextColour ();
    // Tab and segment bodies are coloured by the page step that follows.
    setButtonLook (mainTabButton, "tab", 18.5, panel, text);
    setButtonLook (libraryTabButton, "tab", 18.5, panel, text);
    setButtonLook (settingsTabButton, "tab", 18.5, panel, text);
    setButtonLook (importButton, "secondary", 16.5, panel, text);
    setButtonLook (unloadButton, "secondary", 16.5, panel, text);
    // Only the remove button takes the danger colour as its body.
    setButtonLook (removeLibraryButton, "danger", 0.0, getDangerColour (), text);
    setButtonLook (renameLibraryButton, "secondary", 0.0, panel, text);
    setButtonLook (browserAllButton, "segment-left", 0.0, panel, text);
    setButtonLook (browserFavoritesButton, "segment-right", 0.0, panel, text);
    // The one primary button: a dark accent body with accent text.
    setButtonLook (browserFavoriteButton, "primary", 0.0, getAccentDarkColour (), getAccentColour ());
    setButtonLook (mainBankButton, "segment-left", 0.0, panel, text);
    setButtonLook (mainFavoritesButton, "segment-right", 0.0, panel, text);
    setButtonLook (mainFavoriteButton, "secondary", 0.0, panel, text);
    setButtonLook (downloadButton, "secondary", 0.0, panel, text);
    setButtonLook (chooseStorageFolderButton, "secondary", 0.0, panel, text);
    setButtonLook (useDefaultStorageButton, "secondary", 0.0, panel, text);
}

// All five combos and six sliders take their colours from the palette, so this is rerun by
// applyTheme.
void VelmaroAudioProcessorEditor::styleCombosAndSliders ()
{
    for (auto* box : {&bankCombo, &presetCombo, &libraryCombo, &glideModeCombo, &themeCombo})
    {
        box->setColour (juce::ComboBox::backgroundColourId, getFieldColour ());
        box->setColour (juce::ComboBox::outlineColourId, getOutlineColour ());
        box->setColour (juce::ComboBox::textColourId, getTextColour ());
        box->setColour (juce::ComboBox::arrowColourId, getAccentColour ());
    }

    for (auto* slider :
         {&volumeSlider, &polyphonySlider, &transposeSlider, &pitchBendRangeSlider, &glissandoSlider, &sweepOffsetSlider})
    {
        slider->setColour (juce::Slider::trackColourId, getAccentColour ().withAlpha (0.45f));
        slider->setColour (juce::Slider::thumbColourId, getAccentColour ());
        slider->setColour (juce::Slider::textBoxOutlineColourId, getAccentDarkColour ());
        slider->setColour (juce::Slider::textBoxBackgroundColourId, getFieldColour ());
        // Value text is a slightly brighter accent, so it stands out from the thumb colour.
        slider->setColour (juce::Slider::textBoxTextColourId, getAccentColour ().brighter (0.08f));
        slider->setColour (juce::Slider::textBoxHighlightColourId, getAccentColour ().withAlpha (0.32f));
    }
}

// Each attachment binds a control to a parameter by its ID string. The ID must match one in the
// processor's state, and the attachment then sets the control's range and value from that
// parameter.
void VelmaroAudioProcessorEditor::attachParameters ()
{
    auto& state = pluginProcessor.getValueTreeState ();
    volumeAttachment = std::make_unique<SliderAttachment> (state, "masterVolume", volumeSlider);
    polyphonyAttachment = std::make_unique<SliderAttachment> (state, "polyphony", polyphonySlider);
    transposeAttachment = std::make_unique<SliderAttachment> (state, "transpose", transposeSlider);
    pitchBendRangeAttachment = std::make_unique<SliderAttachment> (state, "pitchBendRange", pitchBendRangeSlider);
    glissandoAttachment = std::make_unique<SliderAttachment> (state, "glissandoTimeMs", glissandoSlider);
    sweepOffsetAttachment = std::make_unique<SliderAttachment> (state, "sweepOffsetSemitones", sweepOffsetSlider);
    glideModeAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (state, "glideMode", glideModeCombo);
}

// Every colour and font the controls were given follows the theme in force, so
// after a theme change the window looks as one opened in the new theme.
void VelmaroAudioProcessorEditor::applyTheme ()
{
    // The look-and-feel takes the new palette first, because each style step after it reads the
    // getters.
    editorLookAndFeel.applyThemeColours ();
    styleLabels ();
    styleTextEditors ();
    styleListBoxes ();
    styleButtons ();
    styleCombosAndSliders ();
    // styleButtons has just reset every tab and segment body to the panel colour, so this step
    // must follow it to recolour the selected ones.
    updatePageVisibility ();
    // Combo boxes and slider text boxes take their fonts and colours when
    // their look changes; every control then repaints.
    sendLookAndFeelChange ();
    repaint ();
}

// Tab runs through the header, then the page shown as it is read: each column
// from top to bottom, the left one first. Hidden and disabled controls are
// passed over; a slider is reached through its value box.
void VelmaroAudioProcessorEditor::setFocusOrder ()
{
    // Every control on all three pages is listed. Hidden ones are skipped when Tab moves, so one
    // list serves every page.
    const std::initializer_list<juce::Component*> readingOrder{
        &mainTabButton, &libraryTabButton, &settingsTabButton, &importButton, &unloadButton,
        // Main
        &libraryCombo, &bankCombo, &mainBankButton, &mainFavoritesButton, &mainFavoriteButton, &presetSearchEditor,
        &mainPresetListBox, &volumeSlider, &polyphonySlider, &transposeSlider, &pitchBendRangeSlider, &glissandoSlider,
        &glideModeCombo, &sweepOffsetSlider,
        // Library Browser
        &instrumentSearchEditor, &libraryListBox, &renameEditor, &renameLibraryButton, &removeLibraryButton, &browserAllButton,
        &browserFavoritesButton, &searchResultListBox, &browserFavoriteButton,
        // Settings
        &storagePathEditor, &chooseStorageFolderButton, &useDefaultStorageButton, &themeCombo, &downloadButton};
    // Numbering starts at 1, since 0 means no explicit order: the Main tab gets 1 and the library
    // combo gets 6.
    int order = 0;
    for (auto* control : readingOrder)
        control->setExplicitFocusOrder (++order);
}

// Takes one of the EditorPage values. Layout is rerun because the new page's controls become
// visible.
void VelmaroAudioProcessorEditor::setPage (int page)
{
    currentPage = page;
    updatePageVisibility ();
    resized ();
    repaint ();
}

void VelmaroAudioProcessorEditor::updatePageVisibility ()
{
    // A control on none of these three lists and not in the hidden set below keeps whatever
    // visibility it had.
    const std::initializer_list<juce::Component*> mainControls{&currentPatchHeading,
                                                               &currentPatchValueLabel,
                                                               &libraryFileHeading,
                                                               &libraryCombo,
                                                               &bankLabel,
                                                               &bankCombo,
                                                               &presetListHeading,
                                                               &mainBankButton,
                                                               &mainFavoritesButton,
                                                               &findPresetHeading,
                                                               &mainFavoriteButton,
                                                               &presetSearchEditor,
                                                               &mainPresetListBox,
                                                               &volumeLabel,
                                                               &volumeSlider,
                                                               &polyphonyLabel,
                                                               &polyphonySlider,
                                                               &transposeLabel,
                                                               &transposeSlider,
                                                               &pitchBendRangeLabel,
                                                               &pitchBendRangeSlider,
                                                               &glissandoLabel,
                                                               &glissandoSlider,
                                                               &glideModeLabel,
                                                               &glideModeCombo,
                                                               &sweepOffsetLabel,
                                                               &sweepOffsetSlider};
    const std::initializer_list<juce::Component*> libraryControls{
        &searchInstrumentsHeading, &instrumentSearchEditor,   &browserSummaryLabel, &importedFilesHeading,
        &libraryListBox,           &renameLibraryHeading,     &renameEditor,        &renameLibraryButton,
        &removeLibraryButton,      &instrumentResultsHeading, &browserAllButton,    &browserFavoritesButton,
        &searchResultListBox,      &browserFavoriteButton};
    const std::initializer_list<juce::Component*> settingsControls{
        &storageFolderHeading, &storageNoteLabel, &storagePathEditor, &chooseStorageFolderButton, &useDefaultStorageButton,
        &themeHeading,         &themeCombo,       &versionHeading,    &versionValueLabel,         &downloadButton};

    for (auto* control : mainControls)
        control->setVisible (currentPage == EditorPage::main);
    for (auto* control : libraryControls)
        control->setVisible (currentPage == EditorPage::libraryBrowser);
    for (auto* control : settingsControls)
        control->setVisible (currentPage == EditorPage::settings);
    // These six controls are hidden on every page.
    for (auto* control : std::initializer_list<juce::Component*>{&loadedFileHeading, &loadedFileValueLabel, &libraryStatusHeading,
                                                                 &libraryStatusValueLabel, &presetLabel, &presetCombo})
        control->setVisible (false);

    // The selected tab gets an accent body with normal text; the others get an outline-coloured
    // body with muted text.
    const std::pair<juce::TextButton*, int> tabs[] = {{&mainTabButton, EditorPage::main},
                                                      {&libraryTabButton, EditorPage::libraryBrowser},
                                                      {&settingsTabButton, EditorPage::settings}};
    for (const auto& [tab, page] : tabs)
    {
        const bool selected = page == currentPage;
        tab->setColour (juce::TextButton::buttonColourId, selected ? getAccentColour () : getOutlineColour ());
        tab->setColour (juce::TextButton::textColourOffId, selected ? getTextColour () : getMutedTextColour ());
    }

    // Exactly one segment of a pair is dark when its flag is 0 or 1. Any other value leaves both
    // in the panel colour.
    const auto segmentColour = [] (bool active) { return active ? getAccentDarkColour () : getPanelColour (); };
    browserAllButton.setColour (juce::TextButton::buttonColourId, segmentColour (browserShowsFavorites == 0));
    browserFavoritesButton.setColour (juce::TextButton::buttonColourId, segmentColour (browserShowsFavorites == 1));
    mainBankButton.setColour (juce::TextButton::buttonColourId, segmentColour (mainShowsFavorites == 0));
    mainFavoritesButton.setColour (juce::TextButton::buttonColourId, segmentColour (mainShowsFavorites == 1));
}

// The framework shows tooltips only while a window of this process has the
// focus, which a plug-in's window inside a host seldom has on Linux: here the
// hover alone decides.
juce::String VelmaroAudioProcessorEditor::EditorTooltipWindow::getTipFor (juce::Component& component)
{
    // No tip is shown while a mouse button is held or while a modal component blocks this one.
    if (juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown () || component.isCurrentlyBlockedByAnotherModalComponent ())
        return {};

    // A tooltip the component sets itself comes first; otherwise its whole text is shown, but only
    // when it is cut.
    const auto tipOf = [] (juce::Component& c)
    {
        auto* client = dynamic_cast<juce::TooltipClient*> (&c);
        if (auto tip = client != nullptr ? client->getTooltip () : juce::String (); tip.isNotEmpty ())
            return tip;
        return wholeTextIfCut (c);
    };
    if (auto tip = tipOf (component); tip.isNotEmpty ())
        return tip;

    // Labels let the mouse through to what lies behind them, yet show their tooltips.
    const auto mouse = component.getMouseXYRelative ();
    for (auto* child : component.getChildren ())
        if (child->isVisible () && child->getBounds ().contains (mouse) && dynamic_cast<juce::Label*> (child) != nullptr)
            if (auto tip = tipOf (*child); tip.isNotEmpty ())
                return tip;
    return {};
}

// The whole text of a label, a combo box's label or a field where it is cut
// to fit its place; empty where all of it shows.
juce::String VelmaroAudioProcessorEditor::EditorTooltipWindow::wholeTextIfCut (juce::Component& component)
{
    // A label gets a tip only when its look-and-feel is the editor's own and reports the text as
    // cut. Labels under any other look-and-feel get none.
    if (auto* label = dynamic_cast<juce::Label*> (&component))
    {
        auto* look = dynamic_cast<EditorLookAndFeel*> (&label->getLookAndFeel ());
        return look != nullptr && look->isLabelTextCut (*label) ? label->getText () : juce::String ();
    }

    // When the mouse is over an inner part of a text field, the field is found through its
    // parents.
    auto* field = dynamic_cast<juce::TextEditor*> (&component);
    if (field == nullptr)
        field = component.findParentComponentOfClass<juce::TextEditor> ();
    if (field == nullptr)
        return {};
    // Same inner-width formula as fitFieldFonts. For example, with 394 visible pixels and a
    // 420-pixel text, the whole text is returned.
    const auto visibleWidth = field->getWidth () - field->getBorder ().getLeftAndRight () - field->getLeftIndent ();
    return field->getTextWidth () > visibleWidth ? field->getText () : juce::String ();
}

// The same list feeds click pass-through in setLabelTexts and the first part of controlsInOrder.
std::vector<juce::Label*> VelmaroAudioProcessorEditor::labelsInOrder ()
{
    return {&titleLabel,
            &statusLineLabel,
            &statusMessageLabel,
            &currentPatchHeading,
            &currentPatchValueLabel,
            &loadedFileHeading,
            &loadedFileValueLabel,
            &libraryStatusHeading,
            &libraryStatusValueLabel,
            &searchInstrumentsHeading,
            &browserSummaryLabel,
            &importedFilesHeading,
            &renameLibraryHeading,
            &instrumentResultsHeading,
            &bankLabel,
            &presetLabel,
            &volumeLabel,
            &polyphonyLabel,
            &transposeLabel,
            &pitchBendRangeLabel,
            &glissandoLabel,
            &glideModeLabel,
            &sweepOffsetLabel,
            &libraryFileHeading,
            &findPresetHeading,
            &presetListHeading,
            &storageFolderHeading,
            &storageNoteLabel,
            &themeHeading,
            &versionHeading,
            &versionValueLabel};
}

// Every control in declaration order: the labels, then the others.
std::vector<juce::Component*> VelmaroAudioProcessorEditor::controlsInOrder ()
{
    // Labels go first, so they are added below the buttons, fields and lists in z-order.
    const auto labels = labelsInOrder ();
    std::vector<juce::Component*> controls (labels.begin (), labels.end ());
    for (auto* control : std::initializer_list<juce::Component*>{&mainTabButton,
                                                                 &libraryTabButton,
                                                                 &settingsTabButton,
                                                                 &importButton,
                                                                 &unloadButton,
                                                                 &removeLibraryButton,
                                                                 &renameLibraryButton,
                                                                 &browserAllButton,
                                                                 &browserFavoritesButton,
                                                                 &browserFavoriteButton,
                                                                 &mainBankButton,
                                                                 &mainFavoritesButton,
                                                                 &mainFavoriteButton,
                                                                 &downloadButton,
                                                                 &chooseStorageFolderButton,
                                                                 &useDefaultStorageButton,
                                                                 &bankCombo,
                                                                 &presetCombo,
                                                                 &libraryCombo,
                                                                 &glideModeCombo,
                                                                 &instrumentSearchEditor,
                                                                 &renameEditor,
                                                                 &presetSearchEditor,
                                                                 &storagePathEditor,
                                                                 &themeCombo,
                                                                 &libraryListBox,
                                                                 &searchResultListBox,
                                                                 &mainPresetListBox,
                                                                 &volumeSlider,
                                                                 &polyphonySlider,
                                                                 &transposeSlider,
                                                                 &pitchBendRangeSlider,
                                                                 &glissandoSlider,
                                                                 &sweepOffsetSlider})
        controls.push_back (control);
    // The presetCombo is added here although updatePageVisibility hides it on every page.
    return controls;
}
