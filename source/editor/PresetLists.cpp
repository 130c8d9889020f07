#include "editor/VelmaroAudioProcessorEditor.h"

#include "processor/VelmaroAudioProcessor.h"

void VelmaroAudioProcessorEditor::rebuildMainPresetList () {}
void VelmaroAudioProcessorEditor::rebuildInstrumentSearch () {}
void VelmaroAudioProcessorEditor::paintMainRow (int, juce::Graphics&, int, int, bool) const {}
void VelmaroAudioProcessorEditor::paintSearchRow (int, juce::Graphics&, int, int, bool) const {}
void VelmaroAudioProcessorEditor::paintLibraryRow (int, juce::Graphics&, int, int, bool) const {}
void VelmaroAudioProcessorEditor::mainRowChosen (int) {}
void VelmaroAudioProcessorEditor::searchRowChosen (int) {}
void VelmaroAudioProcessorEditor::libraryRowChosen (int) {}

int VelmaroAudioProcessorEditor::MainPresetListModel::getNumRows () { return static_cast<int> (editor.mainRows.size ()); }
void VelmaroAudioProcessorEditor::MainPresetListModel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    editor.paintMainRow (row, g, width, height, selected);
}
void VelmaroAudioProcessorEditor::MainPresetListModel::selectedRowsChanged (int row) { editor.mainRowChosen (row); }

int VelmaroAudioProcessorEditor::SearchListModel::getNumRows () { return static_cast<int> (editor.searchRows.size ()); }
void VelmaroAudioProcessorEditor::SearchListModel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    editor.paintSearchRow (row, g, width, height, selected);
}
void VelmaroAudioProcessorEditor::SearchListModel::selectedRowsChanged (int row) { editor.searchRowChosen (row); }

int VelmaroAudioProcessorEditor::LibraryListModel::getNumRows () { return static_cast<int> (editor.libraries.size ()); }
void VelmaroAudioProcessorEditor::LibraryListModel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    editor.paintLibraryRow (row, g, width, height, selected);
}
void VelmaroAudioProcessorEditor::LibraryListModel::selectedRowsChanged (int row) { editor.libraryRowChosen (row); }
