#include "editor/VelmaroAudioProcessorEditor.h"

#include "processor/VelmaroAudioProcessor.h"

VelmaroAudioProcessorEditor::VelmaroAudioProcessorEditor (VelmaroAudioProcessor& owner) : juce::AudioProcessorEditor (owner)
{
    setSize (940, 686);
}

void VelmaroAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}
