#include "editor/VelmaroAudioProcessorEditor.h"

#include "library/EditorTheme.h"
#include "processor/VelmaroAudioProcessor.h"

#include <algorithm>

void VelmaroAudioProcessorEditor::setBrowserShowsFavorites (int showsFavorites)
{
    browserShowsFavorites = showsFavorites;
    rebuildInstrumentSearch ();
    updatePageVisibility ();
    repaint ();
}

void VelmaroAudioProcessorEditor::setMainShowsFavorites (int showsFavorites)
{
    mainShowsFavorites = showsFavorites;
    rebuildMainPresetList ();
    updatePageVisibility ();
    repaint ();
}

void VelmaroAudioProcessorEditor::themeChosen ()
{
    EditorTheme::set (themeCombo.getSelectedItemIndex () == 1 ? EditorTheme::modern : EditorTheme::classic);
    pluginProcessor.saveGlobalLibraryState ();
    applyTheme ();
}

// Removing deletes the library's imported files, so it asks first, over the
// page and in the editor's look-and-feel; only "Remove" removes, while
// "Cancel" or Escape leaves everything as it is. Return and Space answer only
// through the focused button, and the question opens with Cancel focused: a
// deletion is never one keystroke away.
void VelmaroAudioProcessorEditor::removeSelectedLibrary ()
{
    if (!isInside (selectedLibraryIndex, libraries.size ()) || removeConfirmation != nullptr)
        return;
    const auto& library = libraries[static_cast<size_t> (selectedLibraryIndex)];

    removeConfirmation = std::make_unique<juce::AlertWindow> (
        "Remove Imported Library",
        "Remove " + library.displayName + " from the local library? Its imported files will be deleted from the storage folder.",
        juce::MessageBoxIconType::QuestionIcon, this);
    // A child before its buttons come, so the layout centres it over the editor.
    addChildComponent (*removeConfirmation);
    removeConfirmation->addButton ("Remove", 1);
    removeConfirmation->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    for (auto* button : questionButtons ())
        button->getProperties ().set ("style", button->getButtonText () == "Remove" ? "danger" : "secondary");

    const juce::Component::SafePointer<VelmaroAudioProcessorEditor> safeEditor (this);
    removeConfirmation->enterModalState (true,
                                         juce::ModalCallbackFunction::create (
                                             [safeEditor, identifier = library.identifier] (int answer)
                                             {
                                                 if (safeEditor != nullptr)
                                                     safeEditor->removeLibraryIfConfirmed (identifier, answer == 1);
                                             }),
                                         false);
    // Cancel takes the focus: a key pressed at once keeps the files.
    const auto buttons = questionButtons ();
    if (buttons.size () > 1)
        buttons[1]->grabKeyboardFocus ();
}

// The removal question's buttons in the order they were added: "Remove", "Cancel".
std::vector<juce::Button*> VelmaroAudioProcessorEditor::questionButtons () const
{
    std::vector<juce::Button*> buttons;
    if (removeConfirmation != nullptr)
        for (auto* child : removeConfirmation->getChildren ())
            if (auto* button = dynamic_cast<juce::Button*> (child))
                buttons.push_back (button);
    return buttons;
}

// Remove and Rename name the library the user saw by its identifier as well as
// its index, so a list changed underneath never makes them act on another one.
void VelmaroAudioProcessorEditor::removeLibraryIfConfirmed (const juce::String& identifier, bool confirmed)
{
    // Answered from the keyboard, the focus held by the question comes back to
    // the page: to the button that asked after a "no", to the list of what is
    // left after a removal.
    const auto* focused = getCurrentlyFocusedComponent ();
    const bool questionHadFocus =
        focused == nullptr || (removeConfirmation != nullptr && removeConfirmation->isParentOf (focused));
    removeConfirmation.reset ();
    if (confirmed)
        for (size_t i = 0; i < libraries.size (); ++i)
            if (libraries[i].identifier == identifier)
            {
                pluginProcessor.removeLibrary (static_cast<int> (i), identifier);
                break;
            }
    if (questionHadFocus && focusOutlineShown && isShowing ())
    {
        auto& next = confirmed ? static_cast<juce::Component&> (libraryListBox) : removeLibraryButton;
        if (next.isShowing ())
            next.grabKeyboardFocus ();
    }
}

void VelmaroAudioProcessorEditor::renameSelectedLibrary ()
{
    if (!isInside (selectedLibraryIndex, libraries.size ()))
        return;
    pluginProcessor.renameLibrary (selectedLibraryIndex, renameEditor.getText (),
                                   libraries[static_cast<size_t> (selectedLibraryIndex)].identifier);
}

void VelmaroAudioProcessorEditor::toggleSearchRowFavorite ()
{
    if (!isInside (selectedSearchRow, searchRows.size ()))
        return;
    const auto& row = searchRows[static_cast<size_t> (selectedSearchRow)];
    pluginProcessor.toggleFavorite (row.libraryIndex, row.bank, row.program);
}

void VelmaroAudioProcessorEditor::toggleMainRowFavorite ()
{
    if (!isInside (selectedMainRow, mainRows.size ()))
        return;
    const auto& row = mainRows[static_cast<size_t> (selectedMainRow)];
    if (row.libraryIndex >= 0)
        pluginProcessor.toggleFavorite (row.libraryIndex, row.bank, row.program);
}

void VelmaroAudioProcessorEditor::resetStorageFolderToDefault ()
{
    pluginProcessor.resetStorageFolderToDefault ();
    showStorageFolder ();
    selectThemeItemOfCurrentTheme ();
}

void VelmaroAudioProcessorEditor::selectThemeItemOfCurrentTheme ()
{
    themeCombo.setSelectedItemIndex (EditorTheme::isModern () ? 1 : 0, juce::dontSendNotification);
}

void VelmaroAudioProcessorEditor::selectBankFromCombo ()
{
    if (updatingBankPresetCombos)
        return;
    const auto choice = std::exchange (bankComboChoice, std::nullopt);
    bankComboSeenId = bankCombo.getSelectedId ();
    if (choice.has_value ())
    {
        pluginProcessor.selectFirstPresetInBank (*choice);
        return;
    }

    const int index = bankCombo.getSelectedItemIndex ();
    if (isInside (index, bankIds.size ()))
        pluginProcessor.selectFirstPresetInBank (bankIds[static_cast<size_t> (index)]);
}

void VelmaroAudioProcessorEditor::selectPresetFromCombo ()
{
    if (updatingBankPresetCombos)
        return;
    const int bankIndex = bankCombo.getSelectedItemIndex ();
    const int presetIndex = presetCombo.getSelectedItemIndex ();
    if (isInside (bankIndex, bankIds.size ()) && isInside (presetIndex, bankPresets.size ()))
        pluginProcessor.selectPreset (bankIds[static_cast<size_t> (bankIndex)],
                                      bankPresets[static_cast<size_t> (presetIndex)].program);
}

void VelmaroAudioProcessorEditor::selectLibraryFromCombo ()
{
    if (updatingLibraryCombo)
        return;

    int index = libraryCombo.getSelectedItemIndex ();
    if (const auto choice = std::exchange (libraryComboChoice, std::nullopt))
    {
        // The choice was made before the last refresh: find it in the list as it is now.
        index = -1;
        if (choice->isEmpty ())
            index = 0;
        for (size_t i = 0; i < libraries.size () && index < 0; ++i)
            if (libraries[i].identifier == *choice)
                index = static_cast<int> (i) + 1;
    }
    libraryComboSeenId = libraryCombo.getSelectedId ();

    if (index == 0)
    {
        pluginProcessor.selectLibrary (-1);
        pluginProcessor.unloadInstrument ();
    }
    else if (isInside (index - 1, libraries.size ()))
    {
        pluginProcessor.selectLibrary (index - 1);
        pluginProcessor.loadImportedLibrary (index - 1);
    }
}

// Keys the focused control leaves unused reach the window here. Tab is taken
// here rather than by the framework so the window knows the keyboard moved the
// focus and shows where it went.
bool VelmaroAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    const auto modifiers = key.getModifiers ();
    if (key.isKeyCode (juce::KeyPress::tabKey) && !modifiers.isCtrlDown () && !modifiers.isAltDown () &&
        !modifiers.isCommandDown ())
        return moveFocusByKeyboard (!modifiers.isShiftDown ());
    if (key.isKeyCode (juce::KeyPress::spaceKey) && !modifiers.isAnyModifierKeyDown ())
        return pressFocusedButton ();
    return false;
}

bool VelmaroAudioProcessorEditor::moveFocusByKeyboard (bool forwards)
{
    auto* focused = getCurrentlyFocusedComponent ();
    if (focused == nullptr || !isParentOf (focused))
        return false;
    if (removeConfirmation != nullptr && removeConfirmation->isParentOf (focused))
    {
        // The question's buttons take turns: the page behind it cannot be reached.
        const auto buttons = questionButtons ();
        const auto count = static_cast<int> (buttons.size ());
        const auto at = std::find (buttons.begin (), buttons.end (), focused) - buttons.begin ();
        if (count > 0)
            buttons[static_cast<size_t> ((at + (forwards ? 1 : count - 1)) % count)]->grabKeyboardFocus ();
    }
    else
        focused->moveKeyboardFocusToSibling (forwards);
    showFocusOutline (true);
    return true;
}

// The framework's buttons take Return; Space presses them too, as on any desktop.
bool VelmaroAudioProcessorEditor::pressFocusedButton ()
{
    auto* button = dynamic_cast<juce::Button*> (getCurrentlyFocusedComponent ());
    if (button == nullptr || !isParentOf (button) || !button->isShowing () || !button->isEnabled ())
        return false;
    button->triggerClick ();
    return true;
}

// The control of this window around which the focus outline is drawn: the one
// holding the keyboard focus, itself or in one of its parts (a slider's value
// box), while it can be acted on. A field one can type in shows its own focus;
// a read-only one shows none of its own, so it is outlined as the others are.
juce::Component* VelmaroAudioProcessorEditor::controlShowingFocus ()
{
    auto* focused = getCurrentlyFocusedComponent ();
    if (!focusOutlineShown || focused == nullptr || !isParentOf (focused))
        return nullptr;
    // On the removal question, the focused button itself.
    if (removeConfirmation != nullptr && removeConfirmation->isParentOf (focused))
        return dynamic_cast<juce::Button*> (focused) != nullptr && focused->isShowing () ? focused : nullptr;
    auto* control = controlHolding (focused);
    const auto* field = dynamic_cast<juce::TextEditor*> (control);
    if ((field != nullptr && !field->isReadOnly ()) || !control->isShowing () || !control->isEnabled ())
        return nullptr;
    return control;
}

juce::Component* VelmaroAudioProcessorEditor::controlHolding (juce::Component* component) const
{
    while (component != nullptr && component->getParentComponent () != this)
        component = component->getParentComponent ();
    return component;
}

juce::Rectangle<int> VelmaroAudioProcessorEditor::boundsInWindow (const juce::Component& control) const
{
    return getLocalArea (control.getParentComponent (), control.getBounds ());
}

void VelmaroAudioProcessorEditor::showFocusOutline (bool shown)
{
    focusOutlineShown = shown;
    updateFocusOutline ();
}

// Repaints where the outline was and where it now is; nothing when it stays.
void VelmaroAudioProcessorEditor::updateFocusOutline ()
{
    const auto* control = controlShowingFocus ();
    const auto area =
        control != nullptr ? EditorLookAndFeel::focusOutlineArea (boundsInWindow (*control)) : juce::Rectangle<int> ();
    if (area == focusOutlineBounds)
        return;
    repaint (focusOutlineBounds);
    repaint (area);
    focusOutlineBounds = area;
}

VelmaroAudioProcessorEditor::FocusOutlineTracker::FocusOutlineTracker (VelmaroAudioProcessorEditor& owner) : editor (owner)
{
    juce::Desktop::getInstance ().addFocusChangeListener (this);
    editor.addMouseListener (this, true);
}

VelmaroAudioProcessorEditor::FocusOutlineTracker::~FocusOutlineTracker ()
{
    editor.removeMouseListener (this);
    juce::Desktop::getInstance ().removeFocusChangeListener (this);
}

void VelmaroAudioProcessorEditor::FocusOutlineTracker::globalFocusChanged (juce::Component* focusedComponent)
{
    if (focusedComponent != nullptr && editor.isParentOf (focusedComponent))
        lastFocused = focusedComponent;
    else if (focusedComponent == nullptr)
        editor.handFocusOnFrom (lastFocused.getComponent ());
    editor.updateFocusOutline ();
}

// A control disabled or hidden while it holds the focus lets it go to nowhere,
// and Tab would then reach nothing: the next control in reading order takes it.
void VelmaroAudioProcessorEditor::handFocusOnFrom (juce::Component* lost)
{
    // Only for the keyboard: a click elsewhere gives the focus where it wants.
    if (!focusOutlineShown || lost == nullptr || !isShowing () || (lost->isEnabled () && lost->isShowing ()))
        return;
    auto* control = controlHolding (lost);
    if (control == nullptr || control->getExplicitFocusOrder () <= 0)
        return;

    const int order = control->getExplicitFocusOrder ();
    juce::Component *next = nullptr, *first = nullptr;
    for (auto* child : getChildren ())
    {
        const int childOrder = child->getExplicitFocusOrder ();
        if (child == control || childOrder <= 0 || !child->isShowing () || !child->isEnabled ())
            continue;
        if (childOrder > order && (next == nullptr || childOrder < next->getExplicitFocusOrder ()))
            next = child;
        if (first == nullptr || childOrder < first->getExplicitFocusOrder ())
            first = child;
    }
    if (auto* target = next != nullptr ? next : first)
        target->grabKeyboardFocus ();
}

void VelmaroAudioProcessorEditor::FocusOutlineTracker::mouseDown (const juce::MouseEvent& event)
{
    juce::ignoreUnused (event);
    editor.showFocusOutline (false);
}
