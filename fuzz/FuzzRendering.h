#pragma once

#include "engine/SoundFontEngine.h"

#include <cmath>
#include <cstdlib>

// Loads an instrument through the engine and plays a few notes, as a user
// would after opening it; any non-finite output sample is a finding.
inline void loadAndPlay (const juce::File& instrument)
{
    SoundFontEngine engine;
    engine.prepare (48000.0, 256);
    juce::String error;
    if (!engine.loadSoundFont (instrument, 16, nullptr, error))
    {
        if (error.isEmpty ())
            std::abort ();
        return;
    }

    juce::AudioBuffer<float> buffer (2, 256);
    const int notes[] = {36, 60, 61, 84, 127};
    for (int block = 0; block < 12; ++block)
    {
        juce::MidiBuffer midi;
        if (block < 5)
            midi.addEvent (juce::MidiMessage::noteOn (1, notes[block], static_cast<juce::uint8> (40 + 20 * block)), block * 7);
        if (block == 3)
            midi.addEvent (juce::MidiMessage::pitchWheel (1, 12000), 100);
        if (block >= 6 && block < 11)
            midi.addEvent (juce::MidiMessage::noteOff (1, notes[block - 6]), 10);
        engine.processBlock (buffer, midi);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < buffer.getNumSamples (); ++i)
                if (!std::isfinite (buffer.getSample (channel, i)))
                    std::abort ();
    }
}
