#include "editor/VelmaroAudioProcessorEditor.h"

#include "processor/VelmaroAudioProcessor.h"

void VelmaroAudioProcessorEditor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &pluginProcessor)
        refreshFromProcessor ();
}

void VelmaroAudioProcessorEditor::refreshFromProcessor () {}
void VelmaroAudioProcessorEditor::refreshPatchInfo () {}
void VelmaroAudioProcessorEditor::refreshBankCombo () {}
void VelmaroAudioProcessorEditor::refreshPresetCombo () {}
void VelmaroAudioProcessorEditor::refreshLibraryCombo () {}
void VelmaroAudioProcessorEditor::refreshRenameField () {}
juce::String VelmaroAudioProcessorEditor::getLoadedSourceName () const { return {}; }
juce::String VelmaroAudioProcessorEditor::getCurrentPatchText () const { return {}; }
