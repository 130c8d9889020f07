#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class VelmaroAudioProcessor;

// Placeholder window of the plug-in's fixed size until the editor is built.
class VelmaroAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit VelmaroAudioProcessorEditor (VelmaroAudioProcessor& owner);

    void paint (juce::Graphics& g) override;
};
