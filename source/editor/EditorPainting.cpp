#include "editor/EditorPalette.h"
#include "editor/VelmaroAudioProcessorEditor.h"

void VelmaroAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (windowBaseColour ());
}

void VelmaroAudioProcessorEditor::paintMainPage (juce::Graphics&, juce::Rectangle<int>) const {}
void VelmaroAudioProcessorEditor::paintLibraryBrowserPage (juce::Graphics&, juce::Rectangle<int>) const {}
void VelmaroAudioProcessorEditor::paintSettingsPage (juce::Graphics&, juce::Rectangle<int>) const {}
void VelmaroAudioProcessorEditor::paintDropOverlay (juce::Graphics&) const {}
