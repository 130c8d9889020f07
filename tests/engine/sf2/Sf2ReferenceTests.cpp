#include "engine/sf2/Sf2Synth.h"
#include "fixtures/AudioAnalysis.h"
#include "fixtures/Sf2Writer.h"
#include "fixtures/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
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

// This core as every comparison plays it: 48 kHz, full volume, 16 channels.
std::unique_ptr<Sf2Synth> openOurs (const char* path)
{
    auto synth = Sf2Synth::loadFromFile (path);
    if (synth == nullptr)
        return nullptr;
    synth->setOutput (Sf2OutputMode::StereoSplit, sampleRate, 0.0f);
    synth->setVolume (1.0f);
    synth->setMaxVoices (64);
    synth->channelInit (15);
    return synth;
}

// FluidSynth as every comparison plays it: 48 kHz, linear interpolation,
// reverb and chorus off; `loaded` is false when the bank did not load.
struct FluidSynthReference
{
    fluid_settings_t* settings = new_fluid_settings ();
    fluid_synth_t* synth = nullptr;
    bool loaded = false;

    explicit FluidSynthReference (const char* path)
    {
        fluid_settings_setnum (settings, "synth.sample-rate", sampleRate);
        fluid_settings_setint (settings, "synth.reverb.active", 0);
        fluid_settings_setint (settings, "synth.chorus.active", 0);
        synth = new_fluid_synth (settings);
        loaded = fluid_synth_sfload (synth, path, 1) != FLUID_FAILED;
        if (loaded)
            fluid_synth_set_interp_method (synth, -1, FLUID_INTERP_LINEAR);
    }
    ~FluidSynthReference ()
    {
        delete_fluid_synth (synth);
        delete_fluid_settings (settings);
    }
    FluidSynthReference (const FluidSynthReference&) = delete;
    FluidSynthReference& operator= (const FluidSynthReference&) = delete;
};

std::vector<float> renderOurs (const Case& c)
{
    auto synth = openOurs (bankPath);
    if (synth == nullptr)
        return {};
    const int channel = c.program < 0 ? 9 : 0;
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
    FluidSynthReference reference (bankPath);
    fluid_synth_t* synth = reference.synth;
    std::vector<float> mono;
    if (reference.loaded)
    {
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

// Written fixtures played through both synths: what a listener hears of
// exclusive classes, tuning generators and the end of a short release.
namespace
{
namespace generator
{
constexpr int pan = 17;
constexpr int releaseVolEnv = 38;
constexpr int coarseTune = 51;
constexpr int fineTune = 52;
constexpr int sampleModes = 54;
constexpr int scaleTuning = 56;
constexpr int exclusiveClass = 57;
} // namespace generator

constexpr int fixtureFramesPerCycle = 109; // not a divisor of the note-off frame

Sf2Writer::Sample loopedSine (const char* name, int rootKey, int pitchCorrection = 0)
{
    Sf2Writer::Sample sample;
    sample.name = name;
    sample.data = Sf2Writer::sine (60 * fixtureFramesPerCycle, 1.0 / fixtureFramesPerCycle);
    sample.loopStart = fixtureFramesPerCycle;
    sample.loopEnd = 59 * fixtureFramesPerCycle;
    sample.sampleRate = sampleRate;
    sample.rootKey = static_cast<std::uint8_t> (rootKey);
    sample.pitchCorrection = static_cast<std::int8_t> (pitchCorrection);
    return sample;
}

struct FixtureEvent
{
    int frame;
    int key;
    bool on;
};

struct Stereo
{
    std::vector<float> left, right;
};

// Renders program 0 of bank 0 on channel 0, events at their frames.
Stereo renderOursFrom (const juce::File& file, const std::vector<FixtureEvent>& events, int frames)
{
    Stereo out;
    auto synth = openOurs (file.getFullPathName ().toRawUTF8 ());
    if (synth == nullptr)
        return out;
    synth->channelSetPresetNumber (0, 0, false);
    std::vector<float> block (2 * chunk);
    size_t next = 0;
    for (int done = 0; done < frames;)
    {
        for (; next < events.size() && events[next].frame <= done; ++next)
        {
            if (events[next].on)
                synth->channelNoteOn (0, events[next].key, 1.0f);
            else
                synth->channelNoteOff (0, events[next].key);
        }
        int length = std::min (chunk, frames - done);
        if (next < events.size())
            length = std::min (length, events[next].frame - done);
        synth->renderFloat (block.data(), length);
        out.left.insert (out.left.end(), block.begin(), block.begin() + length);
        out.right.insert (out.right.end(), block.begin() + length, block.begin() + 2 * length);
        done += length;
    }
    return out;
}

Stereo renderFluidSynthFrom (const juce::File& file, const std::vector<FixtureEvent>& events, int frames)
{
    Stereo out;
    FluidSynthReference reference (file.getFullPathName ().toRawUTF8 ());
    fluid_synth_t* synth = reference.synth;
    if (reference.loaded)
    {
        fluid_synth_program_change (synth, 0, 0);
        std::vector<float> left (chunk), right (chunk);
        size_t next = 0;
        for (int done = 0; done < frames;)
        {
            for (; next < events.size() && events[next].frame <= done; ++next)
            {
                if (events[next].on)
                    fluid_synth_noteon (synth, 0, events[next].key, 127);
                else
                    fluid_synth_noteoff (synth, 0, events[next].key);
            }
            int length = std::min (chunk, frames - done);
            if (next < events.size())
                length = std::min (length, events[next].frame - done);
            fluid_synth_write_float (synth, length, left.data(), 0, 1, right.data(), 0, 1);
            out.left.insert (out.left.end(), left.begin(), left.begin() + length);
            out.right.insert (out.right.end(), right.begin(), right.begin() + length);
            done += length;
        }
    }
    return out;
}

double meanSquare (const std::vector<float>& signal, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double> (signal[i]) * signal[i];
    return to > from ? sum / static_cast<double> (to - from) : 0.0;
}

} // namespace

TEST (Sf2Reference, StereoPairInAnExclusiveClassSoundsBothSidesLikeFluidSynth)
{
    // A drum kit's hi-hat: a left and a right sample, both zones in class 1.
    TempFolder folder;
    Sf2Writer writer;
    const int left = writer.addSample (loopedSine ("HatL", 60));
    const int right = writer.addSample (loopedSine ("HatR", 60));
    const auto zone = [] (int sample, int pan)
    {
        Sf2Writer::Zone z;
        z.add (generator::pan, pan).add (generator::exclusiveClass, 1).add (generator::sampleModes, 1).sample (sample);
        return z;
    };
    const int instrument = writer.addInstrument ("Hat", { zone (left, -500), zone (right, 500) });
    writer.addPreset ("Hat", 0, 0, { Sf2Writer::Zone().instrument (instrument) });
    const auto file = folder.file ("Hat.sf2");
    ASSERT_TRUE (writer.writeTo (file));

    struct Case
    {
        const char* name;
        std::vector<FixtureEvent> events;
        int cutKey; // an earlier hit no longer heard; -1: none
    };
    const Case cases[] = {
        { "one hit", { { 0, 60, true } }, -1 },
        { "a second hit of the same key", { { 0, 60, true }, { 4800, 60, true } }, -1 },
        { "a hit of another key in the class", { { 0, 60, true }, { 4800, 64, true } }, 60 },
    };
    const int frames = sampleRate / 2;
    const auto from = static_cast<size_t> (frames - sampleRate / 5), to = static_cast<size_t> (frames);
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        const Stereo ours = renderOursFrom (file, c.events, frames);
        const Stereo reference = renderFluidSynthFrom (file, c.events, frames);
        ASSERT_EQ (ours.left.size(), static_cast<size_t> (frames));
        ASSERT_EQ (reference.left.size(), static_cast<size_t> (frames));
        for (const auto* stereo : { &ours, &reference })
        {
            SCOPED_TRACE (stereo == &ours ? "ours" : "FluidSynth");
            // Balance in decibels over the last 0.2 s: a pair sounds on both sides, about equally.
            const double balance = 10.0 * std::log10 (meanSquare (stereo->left, from, to) / meanSquare (stereo->right, from, to));
            EXPECT_NEAR (balance, 0.0, 1.0);
            if (c.cutKey >= 0)
            {
                const auto hertz = [] (int key) { return sampleRate / static_cast<double> (fixtureFramesPerCycle) * std::pow (2.0, (key - 60) / 12.0); };
                const double cut = toneAt (stereo->left, from, to, hertz (c.cutKey), sampleRate);
                const double last = toneAt (stereo->left, from, to, hertz (c.events.back().key), sampleRate);
                EXPECT_LT (10.0 * std::log10 (cut / last), -30.0) << "the earlier hit is cut";
            }
        }
    }
}

TEST (Sf2Reference, ScaleTuningScalesOnlyTheKeyDistanceLikeFluidSynth)
{
    struct Case
    {
        int scale, coarse, fine, correction, root, key;
        double note; // the key the note sounds at, fractions included
        bool fluidSynthAgrees = true;
    };
    const Case cases[] = {
        { 50, 1, -23, 0, 52, 60, 56.77 },
        { 0, -3, 40, 0, 60, 84, 57.4 },
        { 200, 5, 10, 0, 64, 60, 61.1 },
        { 150, -2, 0, 0, 48, 55, 56.5 },
        // The sample's pitch correction is not scaled either; FluidSynth scales it
        // (65.85 here), so only our pitch is checked.
        { 50, 0, 0, -30, 60, 72, 65.7, false },
    };
    TempFolder folder;
    const double rootHz = static_cast<double> (sampleRate) / fixtureFramesPerCycle;
    for (const Case& c : cases)
    {
        const juce::String name = juce::String::formatted ("scale %d, coarse %d, fine %d, correction %d, root %d, key %d", c.scale,
                                                           c.coarse, c.fine, c.correction, c.root, c.key);
        SCOPED_TRACE (name.toStdString());
        Sf2Writer::Zone zone;
        zone.add (generator::scaleTuning, c.scale).add (generator::coarseTune, c.coarse).add (generator::fineTune, c.fine);
        zone.add (generator::sampleModes, 1);
        const auto writer = Sf2Writer::singleSample (loopedSine ("Tone", c.root, c.correction), zone);
        const auto file = folder.file ("Tone.sf2");
        ASSERT_TRUE (writer.writeTo (file));

        const int frames = sampleRate / 2;
        const std::vector<FixtureEvent> events { { 0, c.key, true } };
        const Stereo ours = renderOursFrom (file, events, frames);
        const Stereo reference = renderFluidSynthFrom (file, events, frames);
        ASSERT_EQ (ours.left.size(), static_cast<size_t> (frames));
        ASSERT_EQ (reference.left.size(), static_cast<size_t> (frames));
        const size_t settle = sampleRate / 10;
        const double oursHz = zeroCrossingFrequency (ours.left.data() + settle, ours.left.size() - settle, sampleRate);
        const double referenceHz = zeroCrossingFrequency (reference.left.data() + settle, reference.left.size() - settle, sampleRate);
        const double expectedHz = rootHz * std::pow (2.0, (c.note - c.root) / 12.0);
        EXPECT_NEAR (centsBetween (oursHz, expectedHz), 0.0, 1.0);
        if (c.fluidSynthAgrees)
        {
            EXPECT_NEAR (centsBetween (oursHz, referenceHz), 0.0, 3.0);
        }
        RecordProperty ("centsFromFluidSynth" + std::to_string (&c - cases), std::to_string (centsBetween (oursHz, referenceHz)));
    }
}

TEST (Sf2Reference, ShortReleaseEndsWithoutAClickLikeFluidSynth)
{
    // The click measure: the largest step between two samples after the note
    // off, over the steady tone's largest step.
    TempFolder folder;
    Sf2Writer::Zone zone;
    zone.add (generator::sampleModes, 1).add (generator::releaseVolEnv, -10758); // 2 ms
    const auto file = folder.file ("Release.sf2");
    ASSERT_TRUE (Sf2Writer::singleSample (loopedSine ("Tone", 60), zone).writeTo (file));

    const int noteOff = sampleRate / 4 + 17;
    const int frames = noteOff + sampleRate / 10;
    const std::vector<FixtureEvent> events { { 0, 60, true }, { noteOff, 60, false } };
    const auto clickMeasure = [noteOff, frames] (const Stereo& stereo)
    {
        const float steady = largestStep (stereo.left, static_cast<size_t> (noteOff - sampleRate / 10), static_cast<size_t> (noteOff));
        return largestStep (stereo.left, static_cast<size_t> (noteOff), static_cast<size_t> (frames)) / steady;
    };
    const Stereo ours = renderOursFrom (file, events, frames);
    const Stereo reference = renderFluidSynthFrom (file, events, frames);
    ASSERT_EQ (ours.left.size(), static_cast<size_t> (frames));
    ASSERT_EQ (reference.left.size(), static_cast<size_t> (frames));
    const float oursClick = clickMeasure (ours), referenceClick = clickMeasure (reference);
    std::printf ("note-off click measure, sine with a 2 ms release: ours %.2f, FluidSynth %.2f\n", oursClick, referenceClick);
    RecordProperty ("noteOffClickOurs", std::to_string (oursClick));
    RecordProperty ("noteOffClickFluidSynth", std::to_string (referenceClick));
    EXPECT_LT (oursClick, 1.5f);
    EXPECT_LT (meanSquare (ours.left, static_cast<size_t> (noteOff + sampleRate / 50), static_cast<size_t> (frames)), 1.0e-9)
        << "silent 20 ms after the note off";
}
namespace
{
// Whether each note of a bank starts with a step: its first sounding sample
// already at 10% or more of its peak over the first 10 ms. Notes follow each
// other on channel 0, each after a pause that moves its note on across the
// 64-sample grid, and are silenced before the next.
struct OnsetCount
{
    int notes = 0;
    int steps = 0;
};

constexpr int onsetPrograms = 26; // programs 0, 5, .. 125
constexpr int onsetKeys[] = {36, 40, 43, 48, 52, 55, 60, 64, 67, 72, 76, 79, 84, 88, 91, 96};
constexpr int onsetFrames = sampleRate / 100 + 64; // 10 ms, from a first sound up to a block late

void countOnset (const std::vector<float>& left, const std::vector<float>& right, OnsetCount& count)
{
    size_t first = 0;
    const auto magnitude = [&] (size_t i) { return std::max (std::abs (left[i]), std::abs (right[i])); };
    while (first < left.size () && magnitude (first) == 0.0f)
        ++first;
    if (first + sampleRate / 100 > left.size ())
        return;
    float peak = 0.0f;
    for (size_t i = first; i < first + sampleRate / 100; ++i)
        peak = std::max (peak, magnitude (i));
    ++count.notes;
    count.steps += magnitude (first) >= 0.1f * peak ? 1 : 0;
}

template <typename NoteOn, typename Render, typename Silence>
OnsetCount countOnsets (NoteOn noteOn, Render render, Silence silence)
{
    OnsetCount count;
    std::vector<float> left, right;
    int note = 0;
    for (int program = 0; program < 5 * onsetPrograms; program += 5)
        for (const int key : onsetKeys)
        {
            render ((note++ * 23) % 64, left, right);
            noteOn (program, key);
            render (onsetFrames, left, right);
            countOnset (left, right, count);
            silence ();
            render (sampleRate / 20, left, right);
        }
    return count;
}

OnsetCount countOurOnsets (const char* path)
{
    auto synth = openOurs (path);
    if (synth == nullptr)
        return {};
    std::vector<float> block;
    return countOnsets (
        [&] (int program, int key)
        {
            synth->channelSetPresetNumber (0, program, false);
            synth->channelNoteOn (0, key, velocity);
        },
        [&] (int frames, std::vector<float>& left, std::vector<float>& right)
        {
            block.resize (2 * static_cast<size_t> (frames));
            synth->renderFloat (block.data (), frames);
            left.assign (block.begin (), block.begin () + frames);
            right.assign (block.begin () + frames, block.end ());
        },
        [&] { synth->channelSoundsOff (0); });
}

OnsetCount countFluidSynthOnsets (const char* path)
{
    FluidSynthReference reference (path);
    fluid_synth_t* synth = reference.synth;
    if (!reference.loaded)
        return {};
    return countOnsets (
        [&] (int program, int key)
        {
            fluid_synth_program_change (synth, 0, program);
            fluid_synth_noteon (synth, 0, key, 100);
        },
        [&] (int frames, std::vector<float>& left, std::vector<float>& right)
        {
            left.resize (static_cast<size_t> (frames));
            right.resize (static_cast<size_t> (frames));
            fluid_synth_write_float (synth, frames, left.data (), 0, 1, right.data (), 0, 1);
        },
        [&] { fluid_synth_all_sounds_off (synth, 0); });
}
} // namespace

TEST (Sf2Reference, NotesStartWithAStepNoMoreOftenThanInFluidSynth)
{
    for (const char* path : {"/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2"})
    {
        SCOPED_TRACE (path);
        if (!std::filesystem::exists (path))
        {
            std::printf ("%s is not installed\n", path);
            continue;
        }
        const OnsetCount ours = countOurOnsets (path), reference = countFluidSynthOnsets (path);
        std::printf ("notes starting at 10%% or more of their first 10 ms peak, %s: ours %d of %d, FluidSynth %d of %d\n", path,
                     ours.steps, ours.notes, reference.steps, reference.notes);
        const std::string bank = std::filesystem::path (path).stem ().string ();
        RecordProperty ("onsetSteps_" + bank, std::to_string (ours.steps));
        RecordProperty ("onsetStepsFluidSynth_" + bank, std::to_string (reference.steps));
        EXPECT_GT (ours.notes, onsetPrograms * 10);
        EXPECT_LE (ours.steps, reference.steps);
    }
}
#endif
