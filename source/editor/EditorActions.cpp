#include "editor/VelmaroAudioProcessorEditor.h"

#include "editor/EditorPalette.h"
#include "library/EditorTheme.h"
#include "processor/VelmaroAudioProcessor.h"

void VelmaroAudioProcessorEditor::showPage (int page) { setPage (page); }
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
void VelmaroAudioProcessorEditor::themeChosen () {}
void VelmaroAudioProcessorEditor::removeSelectedLibrary () {}
void VelmaroAudioProcessorEditor::renameSelectedLibrary () {}
void VelmaroAudioProcessorEditor::toggleSearchRowFavorite () {}
void VelmaroAudioProcessorEditor::toggleMainRowFavorite () {}
void VelmaroAudioProcessorEditor::resetStorageFolderToDefault () {}
void VelmaroAudioProcessorEditor::selectBankFromCombo () {}
void VelmaroAudioProcessorEditor::selectPresetFromCombo () {}
void VelmaroAudioProcessorEditor::selectLibraryFromCombo () {}
void VelmaroAudioProcessorEditor::selectThemeItemOfCurrentTheme ()
{
    themeCombo.setSelectedItemIndex (EditorTheme::isModern () ? 1 : 0, juce::dontSendNotification);
}
