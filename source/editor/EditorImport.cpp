#include "editor/VelmaroAudioProcessorEditor.h"

#include "processor/VelmaroAudioProcessor.h"

bool VelmaroAudioProcessorEditor::isInterestedInFileDrag (const juce::StringArray& paths)
{
    return containsSupportedInstrumentFile (paths);
}
void VelmaroAudioProcessorEditor::fileDragEnter (const juce::StringArray&, int, int) {}
void VelmaroAudioProcessorEditor::fileDragExit (const juce::StringArray&) {}
void VelmaroAudioProcessorEditor::filesDropped (const juce::StringArray&, int, int) {}
bool VelmaroAudioProcessorEditor::containsSupportedInstrumentFile (const juce::StringArray&) { return false; }
void VelmaroAudioProcessorEditor::importFiles (const juce::StringArray&) {}
void VelmaroAudioProcessorEditor::launchImportChooser () {}
void VelmaroAudioProcessorEditor::launchStorageFolderChooser () {}
void VelmaroAudioProcessorEditor::applyChosenStorageFolder (const juce::FileChooser&) {}
void VelmaroAudioProcessorEditor::openDownloadPage () {}
