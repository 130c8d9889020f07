#include "editor/VelmaroAudioProcessorEditor.h"

#include "library/EditorTheme.h"
#include "processor/VelmaroAudioProcessor.h"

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
// "Cancel" or Escape leaves everything as it is. Return does not answer: a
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
    for (auto* child : removeConfirmation->getChildren ())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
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
}

// Remove and Rename name the library the user saw by its identifier as well as
// its index, so a list changed underneath never makes them act on another one.
void VelmaroAudioProcessorEditor::removeLibraryIfConfirmed (const juce::String& identifier, bool confirmed)
{
    removeConfirmation.reset ();
    if (!confirmed)
        return;
    for (size_t i = 0; i < libraries.size (); ++i)
        if (libraries[i].identifier == identifier)
        {
            pluginProcessor.removeLibrary (static_cast<int> (i), identifier);
            return;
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
    storagePathEditor.setText (pluginProcessor.getLibraryStorageFolder ().getFullPathName (), false);
    storagePathEditor.setCaretPosition (0);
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
