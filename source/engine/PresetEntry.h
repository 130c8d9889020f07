#pragma once

#include <juce_core/juce_core.h>

// One preset of an instrument.
struct PresetEntry
{
    int bank = 0;        // 128 is the percussion bank
    int program = 0;     // 0..127
    int presetIndex = 0; // position in the SoundFont 2 core's preset table; 0 for SFZ
    juce::String presetName;
};
