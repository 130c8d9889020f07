#include "engine/Sf2Synth.h"
#include "fixtures/AudioAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#if QUORVANE_HAVE_FLUIDSYNTH
#include <fluidsynth.h>

// The same notes of a real bank through this core and through FluidSynth
// (linear interpolation, reverb and chorus off), compared by what a listener
// hears: pitch, whether a held note keeps sounding (loops), and when the attack
// and the release happen.
//
// Not compared, because this core chooses them differently: absolute levels
// (attenuation scale of 1 dB per 100 centibels, linear velocity gain, cubed
// channel volume), the shape of decays and releases (ours fall 80 dB over the
// stage time, so release timing is compared at -20 dB with a wide tolerance),
// the filter's resonance at Q 0, and FluidSynth's default modulators (such as
// velocity to filter cutoff), which this core does not apply.

namespace
{
constexpr const char* bankPath = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr int sampleRate = 48000;
constexpr int chunk = 480; // divides the note-off frame and the total
constexpr int noteOffFrame = sampleRate;     // held for one second
constexpr int totalFrames = 3 * sampleRate;  // then two seconds of release
constexpr float velocity = 100.0f / 127.0f;

struct Case
{
    const char* name;
    int program; // -1 = drum kit on channel 9
    int key;
    // Layers with different release times: our attenuation scale balances them
    // differently, so the mix falls at a different pace although each layer's release agrees.
    bool layersMixedDifferently = false;
};

std::vector<float> renderOurs (const Case& c)
{
    auto synth = Sf2Synth::loadFromFile (bankPath);
    if (synth == nullptr)
        return {};
    synth->setOutput (Sf2OutputMode::StereoSplit, sampleRate, 0.0f);
    synth->setVolume (1.0f);
    synth->setMaxVoices (64);
    const int channel = c.program < 0 ? 9 : 0;
    synth->channelInit (15);
    synth->channelSetPresetNumber (channel, std::max (c.program, 0), c.program < 0);
    synth->channelNoteOn (channel, c.key, velocity);

    std::vector<float> mono, block (2 * chunk);
    for (int done = 0; done < totalFrames; done += chunk)
    {
        if (done == noteOffFrame)
            synth->channelNoteOff (channel, c.key);
        synth->renderFloat (block.data(), chunk);
        for (int i = 0; i < chunk; ++i)
            mono.push_back (block[static_cast<size_t> (i)] + block[static_cast<size_t> (chunk + i)]);
    }
    return mono;
}

std::vector<float> renderFluidSynth (const Case& c)
{
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setnum (settings, "synth.sample-rate", sampleRate);
    fluid_settings_setint (settings, "synth.reverb.active", 0);
    fluid_settings_setint (settings, "synth.chorus.active", 0);
    fluid_synth_t* synth = new_fluid_synth (settings);
    std::vector<float> mono;
    if (fluid_synth_sfload (synth, bankPath, 1) != FLUID_FAILED)
    {
        fluid_synth_set_interp_method (synth, -1, FLUID_INTERP_LINEAR);
        const int channel = c.program < 0 ? 9 : 0;
        fluid_synth_program_change (synth, channel, std::max (c.program, 0));
        fluid_synth_noteon (synth, channel, c.key, 100);
        std::vector<float> left (chunk), right (chunk);
        for (int done = 0; done < totalFrames; done += chunk)
        {
            if (done == noteOffFrame)
                fluid_synth_noteoff (synth, channel, c.key);
            fluid_synth_write_float (synth, chunk, left.data(), 0, 1, right.data(), 0, 1);
            for (int i = 0; i < chunk; ++i)
                mono.push_back (left[static_cast<size_t> (i)] + right[static_cast<size_t> (i)]);
        }
    }
    delete_fluid_synth (synth);
    delete_fluid_settings (settings);
    return mono;
}

struct Heard
{
    double pitchHz = 0.0;
    bool soundsLate = false;      // still audible just before the note off
    double attackSeconds = 0.0;   // until half of the held note's peak
    double releaseSeconds = 0.0;  // from the note off until 20 dB below the level there
};

Heard listen (const std::vector<float>& signal, int key)
{
    Heard heard;
    const size_t block = 64;
    const auto peaks = blockPeaks (signal.data(), signal.size(), block);
    const size_t offBlock = noteOffFrame / block;
    const float heldPeak = *std::max_element (peaks.begin(), peaks.begin() + static_cast<long> (offBlock));

    const double nominal = 440.0 * std::pow (2.0, (key - 69) / 12.0);
    const size_t from = sampleRate / 10, length = sampleRate / 4;
    heard.pitchHz = autocorrelationFrequency (signal.data() + from, length, sampleRate, nominal / 1.2, nominal * 1.2);

    const float lateLevel = *std::max_element (peaks.begin() + static_cast<long> (offBlock) - 20, peaks.begin() + static_cast<long> (offBlock));
    heard.soundsLate = lateLevel > heldPeak * 0.001f; // -60 dB

    for (size_t b = 0; b < offBlock; ++b)
        if (peaks[b] >= heldPeak * 0.5f)
        {
            heard.attackSeconds = static_cast<double> (b * block) / sampleRate;
            break;
        }

    const float levelAtOff = lateLevel; // over 20 blocks, so layers beating against each other do not move it
    for (size_t b = offBlock; b < peaks.size(); ++b)
        if (peaks[b] < levelAtOff * 0.1f)
        {
            heard.releaseSeconds = static_cast<double> ((b - offBlock) * block) / sampleRate;
            break;
        }
    return heard;
}
} // namespace

TEST (Sf2Reference, PitchLoopsAttackAndReleaseAgreeWithFluidSynth)
{
    if (! std::filesystem::exists (bankPath))
        GTEST_SKIP() << "TimGM6mb.sf2 is not installed";

    const Case cases[] = {
        { "acoustic grand piano", 0, 60 },  { "church organ", 19, 48 },   { "violin", 40, 67 },
        { "string ensemble", 48, 55, true },      { "trumpet", 56, 64 },        { "flute", 73, 79 },
        { "warm pad", 89, 52 },             { "nylon guitar", 24, 45 },   { "snare drum", -1, 38 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto oursSignal = renderOurs (c);
        const auto referenceSignal = renderFluidSynth (c);
        ASSERT_EQ (oursSignal.size(), static_cast<size_t> (totalFrames));
        ASSERT_EQ (referenceSignal.size(), static_cast<size_t> (totalFrames));
        const Heard ours = listen (oursSignal, c.key);
        const Heard reference = listen (referenceSignal, c.key);

        if (c.program >= 0) // a drum has no pitch to compare
        {
            EXPECT_NEAR (centsBetween (ours.pitchHz, reference.pitchHz), 0.0, 5.0) << ours.pitchHz << " Hz";
        }
        EXPECT_EQ (ours.soundsLate, reference.soundsLate);
        // Measured at half the peak of layered tones: within 20 ms.
        EXPECT_NEAR (ours.attackSeconds, reference.attackSeconds, 0.020);
        if (ours.soundsLate && reference.soundsLate && ! c.layersMixedDifferently)
        {
            EXPECT_NEAR (ours.releaseSeconds, reference.releaseSeconds, 0.02 + 0.35 * reference.releaseSeconds);
        }
    }
}
#endif
