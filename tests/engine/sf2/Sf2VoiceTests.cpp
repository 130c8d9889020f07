#include "fixtures/AudioAnalysis.h"
#include "fixtures/Sf2SynthFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <functional>
#include <limits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr int outputRate = 48000;

struct SingleRegionSynth
{
    std::unique_ptr<Sf2Synth> synth;
    int preset = 0;
};

// One preset, one region over the given frames; `adjust` shapes the region.
SingleRegionSynth makeSynth (const std::vector<float>& frames, std::uint32_t sampleRate, int rootKey, Sf2LoopMode loopMode,
                             const std::function<void (Sf2Region&)>& adjust = {}, int rate = outputRate,
                             Sf2OutputMode mode = Sf2OutputMode::Mono)
{
    Sf2SynthBuilder builder;
    Sf2Region region = Sf2SynthBuilder::region (builder.addSample (frames), sampleRate, rootKey, loopMode);
    if (adjust)
        adjust (region);
    SingleRegionSynth result;
    result.preset = builder.addPreset (0, 0, { region });
    result.synth = builder.build (rate, mode);
    return result;
}

double renderedFrequency (Sf2Synth& synth, int frames)
{
    const auto output = renderFrames (synth, frames);
    const size_t settle = 4096;
    return zeroCrossingFrequency (output.data() + settle, output.size() - settle, synth.outputSampleRate);
}
} // namespace

TEST (Sf2VoicePitch, RenderedNoteIsWithinOneCentOfItsTuning)
{
    struct Case
    {
        const char* name;
        std::uint32_t sampleRate;
        int rate;
        int rootKey, key;
        int transpose, tune, scaleTuning;
        int pitchWheel;     // 8192 = centre, bend range 2 semitones
        double semitones;   // expected interval from the sample's own pitch at its own rate
    };
    const Case cases[] = {
        { "root key plays the sample's pitch", 48000, 48000, 60, 60, 0, 0, 100, 8192, 0.0 },
        { "an octave above the root", 48000, 48000, 60, 72, 0, 0, 100, 8192, 12.0 },
        { "root key from the region", 48000, 48000, 57, 60, 0, 0, 100, 8192, 3.0 },
        { "coarse tune", 48000, 48000, 60, 60, -5, 0, 100, 8192, -5.0 },
        { "fine tune", 48000, 48000, 60, 60, 0, 37, 100, 8192, 0.37 },
        { "coarse and fine tune together", 48000, 48000, 60, 64, 2, -50, 100, 8192, 5.5 },
        { "half scale tuning", 48000, 48000, 60, 72, 0, 0, 50, 8192, 6.0 },
        { "no key tracking", 48000, 48000, 60, 84, 0, 0, 0, 8192, 0.0 },
        // Scale tuning scales the key's distance only; coarse and fine tune come on top.
        { "half scale tuning with coarse and fine tune", 48000, 48000, 52, 60, 1, -23, 50, 8192, 4.77 },
        { "no key tracking with coarse and fine tune", 48000, 48000, 60, 84, -3, 40, 0, 8192, -2.6 },
        { "double scale tuning with coarse tune below the root", 48000, 48000, 64, 60, 5, 10, 200, 8192, -2.9 },
        { "sample rate below output rate", 22050, 48000, 60, 60, 0, 0, 100, 8192, 0.0 },
        { "sample rate above output rate", 48000, 44100, 60, 67, 0, 0, 100, 8192, 7.0 },
        { "pitch wheel fully up", 48000, 48000, 60, 60, 0, 0, 100, 16383, 2.0 },
        { "pitch wheel fully down", 48000, 48000, 60, 60, 0, 0, 100, 0, -2.0 },
        { "pitch wheel a quarter down", 32000, 48000, 60, 60, 0, 0, 100, 4096, -1.0 },
    };

    const int framesPerCycle = 80;
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto made = makeSynth (sineCycles (framesPerCycle, 50), c.sampleRate, c.rootKey, Sf2LoopMode::Continuous,
                               [&c] (Sf2Region& region)
                               {
                                   region.transpose = c.transpose;
                                   region.tune = c.tune;
                                   region.pitchKeyTrack = c.scaleTuning;
                               },
                               c.rate);
        Sf2Synth& synth = *made.synth;
        ASSERT_NE (synth.channelInit (0), nullptr);
        synth.channelSetPresetNumber (0, 0, false);
        ASSERT_TRUE (synth.channelNoteOn (0, c.key, 1.0f));
        // The wheel moves while the note sounds, as a player would bend it.
        synth.channelSetPitchWheel (0, c.pitchWheel);

        const double samplePitch = static_cast<double> (c.sampleRate) / framesPerCycle;
        const double expected = samplePitch * std::pow (2.0, c.semitones / 12.0);
        EXPECT_NEAR (centsBetween (renderedFrequency (synth, c.rate), expected), 0.0, 1.0);
    }
}

TEST (Sf2VoiceEnvelope, StagesChangeWithinOneBlockOfTheirTime)
{
    enum class Measure
    {
        FirstSound,     // end of delay
        ReachesFull,    // end of attack
        LeavesFull,     // end of hold: the start of the last block at full level
        ReachesSustain, // end of decay
        Silence         // end of release
    };
    struct Case
    {
        const char* name;
        Sf2EnvelopeParams envelope; // seconds, sustain as a level
        int rate, key;
        long releaseAt; // sample of the note off, -1 = held
        Measure measure;
        double expectedSeconds;
    };
    const auto params = [] (float delay, float attack, float hold, float decay, float sustain, float release)
    {
        Sf2EnvelopeParams p;
        p.delay = delay;
        p.attack = attack;
        p.hold = hold;
        p.decay = decay;
        p.sustain = sustain;
        p.release = release;
        return p;
    };
    Sf2EnvelopeParams keyScaledHold = params (0, 0, -1200.0f, 0.5f, 0.1f, 0);
    keyScaledHold.keynumToHold = 100.0f; // hold stays timecents: 0.5 s at key 60, 0.25 s at key 72
    Sf2EnvelopeParams keyScaledDecay = params (0, 0, 0, 0.0f, 0.1f, 0);
    keyScaledDecay.keynumToDecay = -50.0f; // 1 s at key 60, 2^(-600/1200) s at key 48
    const double decayToTenth = std::log (0.1) / -9.226;

    const Case cases[] = {
        { "delay", params (0.1f, 0, 0, 0, 1, 0), 48000, 60, -1, Measure::FirstSound, 0.1 },
        { "delay then attack", params (0.05f, 0.2f, 0, 0, 1, 0), 48000, 60, -1, Measure::ReachesFull, 0.25 },
        { "attack at 44.1 kHz", params (0, 0.3f, 0, 0, 1, 0), 44100, 60, -1, Measure::ReachesFull, 0.3 },
        { "hold", params (0, 0, 0.15f, 0.5f, 0.1f, 0), 48000, 60, -1, Measure::LeavesFull, 0.15 },
        { "decay to sustain", params (0, 0, 0.1f, 0.5f, 0.1f, 0), 48000, 60, -1, Measure::ReachesSustain, 0.1 + 0.5 * decayToTenth },
        { "key-scaled hold at the centre key", keyScaledHold, 48000, 60, -1, Measure::LeavesFull, 0.5 },
        { "key-scaled hold an octave up", keyScaledHold, 48000, 72, -1, Measure::LeavesFull, 0.25 },
        { "key-scaled decay an octave down", keyScaledDecay, 48000, 48, -1, Measure::ReachesSustain,
          std::pow (2.0, -0.5) * decayToTenth },
        { "release", params (0, 0, 0, 0, 1, 0.3f), 48000, 60, 4800, Measure::Silence, 0.1 + 0.3 },
        { "release of 0 lasts 10 ms", params (0, 0, 0, 0, 1, 0), 44100, 60, 4410, Measure::Silence, 0.1 + 0.01 },
        { "release during attack", params (0, 1.0f, 0, 0, 1, 0.2f), 48000, 60, 9600, Measure::Silence, 0.2 + 0.2 },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Constant frames with the filter off: each block's level is the envelope's.
        auto made = makeSynth (constantFrames (256, 1.0f), static_cast<std::uint32_t> (c.rate), 60, Sf2LoopMode::Continuous,
                               [&c] (Sf2Region& region)
                               {
                                   region.ampEnv = c.envelope;
                                   region.initialFilterFc = 13600;
                               },
                               c.rate);
        Sf2Synth& synth = *made.synth;
        ASSERT_TRUE (synth.noteOn (made.preset, c.key, 1.0f));

        const int total = c.rate * 2;
        std::vector<float> output;
        if (c.releaseAt >= 0)
        {
            output = renderFrames (synth, static_cast<int> (c.releaseAt));
            synth.noteOff (made.preset, c.key);
        }
        const auto rest = renderFrames (synth, total - static_cast<int> (output.size()));
        output.insert (output.end(), rest.begin(), rest.end());

        long measured = -1;
        const float sustain = c.envelope.sustain;
        switch (c.measure)
        {
        case Measure::FirstSound:
            measured = firstIndexAbove (output.data(), output.size(), 1.0e-6f);
            break;
        case Measure::ReachesFull:
            measured = firstIndexAbove (output.data(), output.size(), 0.999f);
            break;
        case Measure::LeavesFull:
            measured = lastIndexAbove (output.data(), output.size(), 0.999f) / 64 * 64;
            break;
        case Measure::ReachesSustain:
            // After the first block, over which the note rises from silence.
            for (size_t i = 64; i < output.size () && measured < 0; ++i)
                if (output[i] <= sustain * 1.0001f)
                    measured = static_cast<long> (i);
            break;
        case Measure::Silence:
            measured = lastIndexAbove (output.data(), output.size(), 0.0f) + 1;
            EXPECT_EQ (activeVoiceCount (synth), 0);
            break;
        }
        EXPECT_NEAR (static_cast<double> (measured), c.expectedSeconds * c.rate, 64.0);
    }
}

TEST (Sf2VoiceEnvelope, SustainOfFullLevelStaysAtFullThroughTheDecay)
{
    auto made = makeSynth (constantFrames (256, 1.0f), 48000, 60, Sf2LoopMode::Continuous,
                           [] (Sf2Region& region)
                           {
                               region.ampEnv.decay = 2.0f;
                               region.ampEnv.sustain = 1.0f;
                               region.initialFilterFc = 13600;
                           });
    ASSERT_TRUE (made.synth->noteOn (made.preset, 60, 1.0f));
    const auto output = renderFrames (*made.synth, 4800);
    for (float peak : blockPeaks (output.data(), output.size(), 64))
        EXPECT_FLOAT_EQ (peak, 1.0f);
    EXPECT_EQ (made.synth->voices[0].ampEnv.segment, Sf2EnvelopeSegment::Sustain);
}

TEST (Sf2VoiceEnvelope, HugeKeyScaledHoldStaysHeldInsteadOfWrapping)
{
    auto made = makeSynth (constantFrames (256, 1.0f), 48000, 60, Sf2LoopMode::Continuous,
                           [] (Sf2Region& region)
                           {
                               region.ampEnv.hold = 5000.0f; // timecents, key-scaled below
                               region.ampEnv.keynumToHold = 1200.0f;
                               region.ampEnv.decay = 0.01f;
                               region.ampEnv.sustain = 0.0f;
                           });
    ASSERT_TRUE (made.synth->noteOn (made.preset, 0, 1.0f));
    renderFrames (*made.synth, 4800);
    EXPECT_EQ (made.synth->voices[0].ampEnv.segment, Sf2EnvelopeSegment::Hold);
    EXPECT_GT (made.synth->voices[0].ampEnv.samplesLeft, 0);
}

TEST (Sf2VoiceEnvelope, NotesRiseFromSilenceWithoutAStepWhateverTheAttackAndOnset)
{
    // A 1 kHz tone that starts at its peak: a note at full level in its first
    // sample steps by its whole amplitude, far above the tone's own largest step.
    const int framesPerCycle = 48;
    const auto render = [] (float attack, int onset, int releaseAfter)
    {
        auto made = makeSynth (sineCycles (framesPerCycle, 20), 48000, 60, Sf2LoopMode::Continuous,
                               [attack] (Sf2Region& region)
                               {
                                   region.offset += framesPerCycle / 4;
                                   region.ampEnv.attack = attack;
                                   region.initialFilterFc = 13600;
                               });
        Sf2Synth& synth = *made.synth;
        auto output = renderFrames (synth, 2 * Sf2Synth::blockSize + onset);
        synth.noteOn (made.preset, 60, 1.0f);
        if (releaseAfter >= 0)
        {
            const auto played = renderFrames (synth, releaseAfter);
            output.insert (output.end (), played.begin (), played.end ());
            synth.noteOff (made.preset, 60);
        }
        const auto rest = renderFrames (synth, outputRate / 4);
        output.insert (output.end (), rest.begin (), rest.end ());
        return output;
    };

    const float attacks[] = {0.0f, 0.0005f, 0.001f, 0.005f, 0.1f}; // seconds
    const int onsets[] = {0, 1, 23, 63};                           // samples past a grid line
    for (const float attack : attacks)
        for (const int onset : onsets)
        {
            const std::string name = "attack " + std::to_string (attack * 1000.0f) + " ms, note on " + std::to_string (onset) +
                                     " samples past a grid line";
            SCOPED_TRACE (name);
            const size_t noteOn = static_cast<size_t> (2 * Sf2Synth::blockSize + onset);
            const auto held = render (attack, onset, -1);
            const float steady = largestStep (held, held.size () - outputRate / 20, held.size ());
            ASSERT_GT (steady, 0.05f);
            EXPECT_LT (std::abs (held[noteOn]), 0.1f * 0.5f) << "the first sample";
            EXPECT_LE (largestStep (held, noteOn, held.size ()), steady);

            // Released just before its first grid line, a note still rises no faster.
            SCOPED_TRACE ("released one sample before the grid line");
            const auto released = render (attack, onset, std::max (0, Sf2Synth::blockSize - 1 - onset));
            EXPECT_LE (largestStep (released, noteOn, released.size ()), steady);
        }
}

namespace
{
// A note's gain on constant sample frames, written sample by sample from the
// voice's rules and none of the synth's functions, to check a release inside
// a block against: the envelope and LFO advance per sample from the note on;
// the gain ramps linearly from the last sample of one block to the last of the
// next, to the envelope's level there times the note gain of the LFO at the
// block's start. Blocks start at the note on, at every grid line and at the
// note off, where the release takes the envelope's level at that sample.
struct ReleaseCase
{
    const char* name;
    float attack, decay, sustain, release; // seconds, sustain as a level
    int lfoToVolume;                       // centibels at full swing
    int noteOffBlock;                      // the grid line the note off follows
};

std::vector<double> referenceReleaseGains (const ReleaseCase& c, int noteOff, int frames)
{
    const double rate = outputRate;
    const auto samplesOf = [rate] (float seconds) { return std::floor (static_cast<double> (seconds) * rate); };
    const double attack = samplesOf (c.attack), decay = samplesOf (c.decay);
    const double release = std::max (1.0, samplesOf (c.release));
    const double lnFloor = -9.226; // the volume envelope falls about 80 dB over its stage
    const auto held = [&] (double k)
    {
        if (k < attack)
            return k / attack;
        if (decay > 0.0)
            return std::max (static_cast<double> (c.sustain), std::exp (lnFloor * (k - attack) / decay));
        return static_cast<double> (c.sustain);
    };
    const auto envelope = [&] (double k)
    { return k <= noteOff ? held (k) : held (noteOff) * std::exp (lnFloor * (k - noteOff) / release); };
    // The modulation LFO: a triangle from 0 upwards, 4 units of level per cycle at 8.176 Hz.
    const auto noteGain = [&] (double k)
    {
        const double phase = std::fmod (k * 8.176 * 4.0 / rate + 1.0, 4.0);
        const double lfo = phase < 2.0 ? phase - 1.0 : 3.0 - phase;
        return std::pow (10.0, 0.05 * 0.1 * c.lfoToVolume * lfo);
    };

    std::vector<double> gains (static_cast<size_t> (frames));
    double start = 0.0; // silence before the note
    int startAt = -1;
    // From `start` after sample startAt to `target` at sample blockEnd - 1, filled up to `filledTo`.
    const auto ramp = [&] (int from, int blockEnd, double target, int filledTo)
    {
        for (int i = from; i < filledTo && i < frames; ++i)
            gains[static_cast<size_t> (i)] = start + (target - start) * (i - startAt) / (blockEnd - 1 - startAt);
    };
    for (int blockStart = 0; blockStart < frames;)
    {
        const int blockEnd = (blockStart / 64 + 1) * 64;
        // The note starts on a grid line, so its first block is a whole one.
        const double level = blockStart == 0 ? std::min (1.0, envelope (blockEnd)) : envelope (blockEnd);
        if (blockStart < noteOff && noteOff < blockEnd)
        {
            ramp (blockStart, blockEnd, held (blockEnd) * noteGain (blockStart), noteOff);
            start = gains[static_cast<size_t> (noteOff - 1)];
            startAt = noteOff - 1;
            blockStart = noteOff;
            continue;
        }
        const double target = level * noteGain (blockStart);
        ramp (blockStart, blockEnd, target, blockEnd);
        start = target;
        startAt = blockEnd - 1;
        blockStart = blockEnd;
    }
    return gains;
}
} // namespace

TEST (Sf2VoiceEnvelope, ReleaseInsideABlockStartsFromTheStateAtItsOwnSample)
{
    const ReleaseCase cases[] = {
        {"during an attack", 0.02f, 0.0f, 1.0f, 0.03f, 0, 10},
        {"during a decay", 0.0f, 1.0f, 0.0f, 0.03f, 0, 20},
        {"with a running modulation LFO", 0.0f, 0.0f, 1.0f, 0.05f, -60, 10},
    };
    const int offsets[] = {0, 1, 23, 63};
    for (const ReleaseCase& c : cases)
        for (const int offset : offsets)
        {
            SCOPED_TRACE (std::string (c.name) + ", note off " + std::to_string (offset) + " samples past a grid line");
            auto made = makeSynth (constantFrames (256, 1.0f), 48000, 60, Sf2LoopMode::Continuous,
                                   [&c] (Sf2Region& region)
                                   {
                                       region.ampEnv.attack = c.attack;
                                       region.ampEnv.decay = c.decay;
                                       region.ampEnv.sustain = c.sustain;
                                       region.ampEnv.release = c.release;
                                       region.modLfoToVolume = static_cast<std::int16_t> (c.lfoToVolume);
                                       region.freqModLfo = 0;
                                       region.initialFilterFc = 13600;
                                   });
            Sf2Synth& synth = *made.synth;
            ASSERT_TRUE (synth.noteOn (made.preset, 60, 1.0f));
            const int noteOff = c.noteOffBlock * Sf2Synth::blockSize + offset;
            auto output = renderFrames (synth, noteOff, 100);
            synth.noteOff (made.preset, 60);
            const auto rest = renderFrames (synth, outputRate / 10, 100);
            output.insert (output.end (), rest.begin (), rest.end ());

            const auto expected = referenceReleaseGains (c, noteOff, static_cast<int> (output.size ()));
            for (size_t i = 0; i < output.size (); ++i)
                if (std::abs (output[i] - expected[i]) > 1.0e-4)
                {
                    ADD_FAILURE () << "sample " << i << " (note off at " << noteOff << "): " << output[i] << ", expected "
                                   << expected[i];
                    break;
                }
        }
}

TEST (Sf2VoiceLoop, LoopModesAreHeardWhileHeldAndAfterRelease)
{
    struct Case
    {
        Sf2LoopMode mode;
        bool soundsWhileHeld;
        long lastSoundAfterNoteOff; // samples, upper bound
        long lastSoundAtLeast;      // samples after the note off, lower bound
    };
    const int noteOffAt = 24000;
    const int releaseSamples = 9600;
    const Case cases[] = {
        { Sf2LoopMode::None, false, -noteOffAt + 1100, -noteOffAt },
        { Sf2LoopMode::Continuous, true, releaseSamples + 64, releaseSamples - 64 },
        { Sf2LoopMode::Sustain, true, 1000 + 64, 0 },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE (static_cast<int> (c.mode));
        // 10 cycles; the loop covers the middle six.
        auto made = makeSynth (sineCycles (100, 10), 48000, 60, c.mode,
                               [] (Sf2Region& region)
                               {
                                   region.loopStart = region.offset + 200;
                                   region.loopEnd = region.offset + 799;
                                   region.ampEnv.release = 0.2f;
                               });
        Sf2Synth& synth = *made.synth;
        ASSERT_TRUE (synth.noteOn (made.preset, 60, 1.0f));
        auto output = renderFrames (synth, noteOffAt);
        const auto heldPeaks = blockPeaks (output.data() + 2048, output.size() - 2048, 64);
        EXPECT_EQ (*std::min_element (heldPeaks.begin(), heldPeaks.end()) > 0.4f, c.soundsWhileHeld);

        synth.noteOff (made.preset, 60);
        const auto after = renderFrames (synth, 24000);
        output.insert (output.end(), after.begin(), after.end());
        const long lastSound = lastIndexAbove (output.data(), output.size(), 0.0f) - noteOffAt;
        EXPECT_LE (lastSound, c.lastSoundAfterNoteOff);
        EXPECT_GE (lastSound, c.lastSoundAtLeast);
        EXPECT_EQ (activeVoiceCount (synth), 0);
    }
}

TEST (Sf2VoiceLoop, StepLongerThanTheLoopStaysInsideIt)
{
    // Silence around a four-frame loop of constant level, played four octaves up.
    std::vector<float> frames (400, 0.0f);
    std::fill (frames.begin() + 200, frames.begin() + 204, 0.5f);
    auto made = makeSynth (frames, 48000, 60, Sf2LoopMode::Continuous,
                           [] (Sf2Region& region)
                           {
                               region.offset += 200;
                               region.loopStart = region.offset;
                               region.loopEnd = region.offset + 3;
                               region.initialFilterFc = 13600;
                           });
    ASSERT_TRUE (made.synth->noteOn (made.preset, 60 + 48, 1.0f));
    const auto output = renderFrames (*made.synth, 4800);
    for (float peak : blockPeaks (output.data(), output.size(), 64))
        EXPECT_NEAR (peak, 0.5f, 1.0e-6f);
    EXPECT_EQ (activeVoiceCount (*made.synth), 1);
}

TEST (Sf2VoiceLoop, VoiceStartingAtItsEndIsFreedSilently)
{
    auto made = makeSynth (sineCycles (100, 4), 48000, 60, Sf2LoopMode::None,
                           [] (Sf2Region& region) { region.offset = region.end; });
    ASSERT_TRUE (made.synth->noteOn (made.preset, 60, 1.0f));
    const auto output = renderFrames (*made.synth, 64);
    EXPECT_EQ (lastIndexAbove (output.data(), output.size(), 0.0f), -1);
    EXPECT_EQ (activeVoiceCount (*made.synth), 0);
}

TEST (Sf2VoiceNotes, EveryMidiVelocityByteSelectsItsOwnLayer)
{
    Sf2SynthBuilder builder;
    const auto span = builder.addSample (sineCycles (100, 4));
    std::vector<Sf2Region> layers;
    for (int velocity = 0; velocity < 128; ++velocity)
    {
        Sf2Region layer = Sf2SynthBuilder::region (span, 48000, 60, Sf2LoopMode::Continuous);
        layer.loVel = layer.hiVel = static_cast<std::uint8_t> (velocity);
        layers.push_back (layer);
    }
    const int preset = builder.addPreset (0, 0, layers);
    auto synth = builder.build (outputRate);

    for (int byte = 1; byte < 128; ++byte)
    {
        ASSERT_TRUE (synth->noteOn (preset, 60, static_cast<float> (byte) / 127.0f));
        const Sf2Voice& voice = synth->voices[static_cast<size_t> (byte - 1)];
        EXPECT_EQ (voice.region->loVel, byte);
        EXPECT_EQ (activeVoiceCount (*synth), byte);
    }

    // A velocity half way between two bytes plays the lower one.
    auto half = builder.build (outputRate);
    ASSERT_TRUE (half->noteOn (preset, 60, 0.5f));
    EXPECT_EQ (half->voices[0].region->loVel, 63);
}

TEST (Sf2VoiceNotes, HalfVelocityIsSixDecibelsQuieter)
{
    float peaks[2] = {};
    const float velocities[2] = { 1.0f, 0.5f };
    for (int i = 0; i < 2; ++i)
    {
        auto made = makeSynth (constantFrames (256, 1.0f), 48000, 60, Sf2LoopMode::Continuous,
                               [] (Sf2Region& region) { region.initialFilterFc = 13600; });
        ASSERT_TRUE (made.synth->noteOn (made.preset, 60, velocities[i]));
        const auto output = renderFrames (*made.synth, 256);
        peaks[i] = *std::max_element (output.begin(), output.end());
    }
    EXPECT_NEAR (20.0 * std::log10 (peaks[1] / peaks[0]), -6.02, 0.01);
}

TEST (Sf2VoiceNotes, NoteOffReleasesTheOldestNoteOnOfTheKey)
{
    auto made = makeSynth (sineCycles (100, 4), 48000, 60, Sf2LoopMode::Continuous);
    Sf2Synth& synth = *made.synth;
    ASSERT_TRUE (synth.noteOn (made.preset, 60, 1.0f));
    ASSERT_TRUE (synth.noteOn (made.preset, 60, 1.0f));
    ASSERT_TRUE (synth.noteOn (made.preset, 62, 1.0f));

    synth.noteOff (made.preset, 60);
    EXPECT_EQ (synth.voices[0].ampEnv.segment, Sf2EnvelopeSegment::Release);
    EXPECT_EQ (synth.voices[1].ampEnv.segment, Sf2EnvelopeSegment::Sustain);
    EXPECT_EQ (synth.voices[2].ampEnv.segment, Sf2EnvelopeSegment::Sustain);

    // Velocity 0 acts as the note off of the next one.
    ASSERT_TRUE (synth.noteOn (made.preset, 60, 0.0f));
    EXPECT_EQ (synth.voices[1].ampEnv.segment, Sf2EnvelopeSegment::Release);
    EXPECT_EQ (synth.voices[2].ampEnv.segment, Sf2EnvelopeSegment::Sustain);
    EXPECT_EQ (activeVoiceCount (synth), 3);
}

TEST (Sf2VoiceNotes, ExclusiveClassCutsItsPresetOnEveryChannelOnly)
{
    Sf2SynthBuilder builder;
    const auto span = builder.addSample (sineCycles (100, 4));
    Sf2Region hat = Sf2SynthBuilder::region (span, 48000, 60, Sf2LoopMode::Continuous);
    hat.group = 1;
    hat.ampEnv.release = 1.0f;
    Sf2Region plain = hat;
    plain.group = 0;
    const int presetA = builder.addPreset (0, 0, { hat });
    const int presetB = builder.addPreset (0, 1, { hat });
    const int presetC = builder.addPreset (0, 2, { plain });
    auto synth = builder.build (outputRate);
    for (int channel = 0; channel < 3; ++channel)
        ASSERT_NE (synth->channelInit (channel), nullptr);
    synth->channelSetPresetNumber (0, 0, false);
    synth->channelSetPresetNumber (1, 0, false);
    synth->channelSetPresetNumber (2, 1, false);

    ASSERT_TRUE (synth->channelNoteOn (0, 60, 1.0f)); // preset A, channel 0
    ASSERT_TRUE (synth->channelNoteOn (1, 61, 1.0f)); // preset A, channel 1
    ASSERT_TRUE (synth->channelNoteOn (2, 62, 1.0f)); // preset B, same class
    ASSERT_TRUE (synth->noteOn (presetC, 63, 1.0f));
    ASSERT_TRUE (synth->channelNoteOn (0, 64, 1.0f)); // cuts both voices of preset A
    ASSERT_EQ (activeVoiceCount (*synth), 5);

    for (const Sf2Voice& voice : synth->voices)
    {
        if (voice.preset < 0)
            continue;
        SCOPED_TRACE (voice.key);
        const bool cut = voice.preset == presetA && voice.key != 64;
        EXPECT_EQ (voice.ampEnv.segment == Sf2EnvelopeSegment::Release, cut);
    }
    // The cut is quick: 10 ms, not the region's one second.
    renderFrames (*synth, 960);
    EXPECT_EQ (activeVoiceCount (*synth), 3);
    (void) presetB;
}

namespace
{
// Mean power of each side of a StereoSplit render of `frames` frames.
std::pair<double, double> sidePowers (const std::vector<float>& output, int frames, int chunk)
{
    double left = 0.0, right = 0.0;
    for (int done = 0; done < frames; done += chunk)
    {
        const int length = std::min (chunk, frames - done);
        for (int i = 0; i < length; ++i)
        {
            const float l = output[static_cast<size_t> (2 * done + i)];
            const float r = output[static_cast<size_t> (2 * done + length + i)];
            left += static_cast<double> (l) * l;
            right += static_cast<double> (r) * r;
        }
    }
    return { left / frames, right / frames };
}

} // namespace

TEST (Sf2VoiceNotes, StereoPairInAnExclusiveClassSoundsOnBothSides)
{
    // Drum kits play hi-hats and the like as a left and a right sample, both in the class.
    struct Case
    {
        const char* name;
        std::vector<int> keys; // hit in turn, 20 ms apart
    };
    const Case cases[] = {
        { "one hit", { 60 } },
        { "a second hit of the same key", { 60, 60 } },
        { "a hit of another key in the class", { 60, 62 } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        Sf2SynthBuilder builder;
        const auto span = builder.addSample (sineCycles (100, 4));
        Sf2Region left = Sf2SynthBuilder::region (span, 48000, 60, Sf2LoopMode::Continuous);
        left.group = 1;
        left.pan = -0.5f;
        left.ampEnv.release = 1.0f;
        Sf2Region right = left;
        right.pan = 0.5f;
        builder.addPreset (0, 0, { left, right });
        auto synth = builder.build (outputRate, Sf2OutputMode::StereoSplit);
        ASSERT_NE (synth->channelInit (0), nullptr);
        for (int key : c.keys)
        {
            ASSERT_TRUE (synth->channelNoteOn (0, key, 1.0f));
            renderFrames (*synth, 960, 480);
        }
        const auto output = renderFrames (*synth, 4800, 480);
        const auto [leftPower, rightPower] = sidePowers (output, 4800, 480);
        // One sine of amplitude 0.5 on each side: power 0.125.
        EXPECT_NEAR (leftPower, 0.125, 0.01);
        EXPECT_NEAR (rightPower, 0.125, 0.01);
        EXPECT_EQ (activeVoiceCount (*synth), 2);
    }
}

TEST (Sf2VoicePool, FullPoolStealsOnlyTheVoiceFurthestIntoItsRelease)
{
    Sf2SynthBuilder builder;
    const auto span = builder.addSample (sineCycles (100, 4));
    Sf2Region longRelease = Sf2SynthBuilder::region (span, 48000, 60, Sf2LoopMode::Continuous);
    longRelease.ampEnv.release = 2.0f;
    Sf2Region shortRelease = longRelease;
    shortRelease.ampEnv.release = 0.05f;
    const int slow = builder.addPreset (0, 0, { longRelease });
    const int fast = builder.addPreset (0, 1, { shortRelease });
    auto synth = builder.build (outputRate);
    ASSERT_TRUE (synth->setMaxVoices (3));

    ASSERT_TRUE (synth->noteOn (slow, 60, 1.0f));
    ASSERT_TRUE (synth->noteOn (fast, 62, 1.0f));
    ASSERT_TRUE (synth->noteOn (fast, 64, 1.0f));

    // Every voice held: the new note gets no voice and disturbs none.
    ASSERT_TRUE (synth->noteOn (fast, 65, 1.0f));
    for (int v = 0; v < 3; ++v)
    {
        EXPECT_EQ (synth->voices[static_cast<size_t> (v)].key, 60 + 2 * v);
        EXPECT_EQ (synth->voices[static_cast<size_t> (v)].ampEnv.segment, Sf2EnvelopeSegment::Sustain);
    }

    // The long release started first: further in, though far from its end.
    synth->noteOff (slow, 60);
    renderFrames (*synth, 1000);
    synth->noteOff (fast, 62);
    renderFrames (*synth, 500);
    ASSERT_TRUE (synth->noteOn (fast, 67, 1.0f));
    EXPECT_EQ (synth->voices[0].key, 67);
    EXPECT_EQ (synth->voices[0].ampEnv.segment, Sf2EnvelopeSegment::Sustain);
    EXPECT_EQ (synth->voices[1].key, 62);
    EXPECT_EQ (synth->voices[1].ampEnv.segment, Sf2EnvelopeSegment::Release);
    EXPECT_EQ (synth->voiceCount, 3);
}

TEST (Sf2VoicePool, FullPoolStealsPedalHeldVoicesOldestFirstButNeverAHeldKey)
{
    // A piano played with the pedal down: every note a stereo pair, keys released
    // while the pedal holds them. What is heard after the last note of each row.
    struct Case
    {
        const char* name;
        std::vector<int> keysUp;   // played and released, pedal down, oldest first
        std::vector<int> keysDown; // played and still held
        int newKey;
        std::vector<int> heard, silent;
    };
    const Case cases[] = {
        { "pedal-held notes fill the pool: the oldest gives way", { 48, 55 }, {}, 67, { 55, 67 }, { 48 } },
        { "a held key keeps its voices; the pedal-held note gives way", { 55 }, { 48 }, 67, { 48, 67 }, { 55 } },
        { "an older held key still keeps its voices", { 52, 55 }, { 48 }, 67, { 48, 55, 67 }, { 52 } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        Sf2SynthBuilder builder;
        const auto span = builder.addSample (sineCycles (100, 4));
        Sf2Region left = Sf2SynthBuilder::region (span, 48000, 60, Sf2LoopMode::Continuous);
        left.pan = -0.5f;
        Sf2Region right = left;
        right.pan = 0.5f;
        builder.addPreset (0, 0, { left, right });
        auto synth = builder.build (outputRate);
        ASSERT_TRUE (synth->setMaxVoices (2 * static_cast<int> (c.keysUp.size() + c.keysDown.size())));
        ASSERT_NE (synth->channelInit (0), nullptr);
        synth->channelSetSustain (0, true);
        for (int key : c.keysDown)
            ASSERT_TRUE (synth->channelNoteOn (0, key, 1.0f));
        for (int key : c.keysUp)
        {
            ASSERT_TRUE (synth->channelNoteOn (0, key, 1.0f));
            renderFrames (*synth, 480);
            synth->channelNoteOff (0, key);
        }
        ASSERT_TRUE (synth->channelNoteOn (0, c.newKey, 1.0f));
        renderFrames (*synth, 960);
        const auto output = renderFrames (*synth, 9600);

        // Each note: both sides of amplitude 0.5 in a mono mix, power about 0.25.
        const auto frequency = [] (int key) { return 480.0 * std::pow (2.0, (key - 60) / 12.0); };
        for (int key : c.heard)
            EXPECT_GT (toneAt (output, 0, output.size(), frequency (key), outputRate), 0.03) << key << " is heard";
        for (int key : c.silent)
            EXPECT_LT (toneAt (output, 0, output.size(), frequency (key), outputRate), 0.001) << key << " is not heard";
    }
}

TEST (Sf2VoicePool, PoolWithoutMaximumGrowsByFour)
{
    auto made = makeSynth (sineCycles (100, 4), 48000, 60, Sf2LoopMode::Continuous);
    for (int key = 0; key < 5; ++key)
        ASSERT_TRUE (made.synth->noteOn (made.preset, key, 1.0f));
    EXPECT_EQ (made.synth->voiceCount, 8);
    EXPECT_EQ (activeVoiceCount (*made.synth), 5);
}

TEST (Sf2VoiceRender, OutputModesPlaceLeftAndRight)
{
    struct Case
    {
        Sf2OutputMode mode;
        float pan;
        size_t leftIndex, rightIndex; // of the 5th frame
        bool leftSounds, rightSounds;
    };
    const Case cases[] = {
        { Sf2OutputMode::StereoSplit, 0.5f, 5, 32 + 5, false, true },
        { Sf2OutputMode::StereoSplit, -0.5f, 5, 32 + 5, true, false },
        { Sf2OutputMode::StereoInterleaved, 0.5f, 10, 11, false, true },
        { Sf2OutputMode::StereoInterleaved, -0.5f, 10, 11, true, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (static_cast<int> (c.mode));
        auto made = makeSynth (constantFrames (256, 1.0f), 48000, 60, Sf2LoopMode::Continuous,
                               [&c] (Sf2Region& region) { region.pan = c.pan; }, outputRate, c.mode);
        ASSERT_TRUE (made.synth->noteOn (made.preset, 60, 1.0f));
        renderFrames (*made.synth, 64);       // the first block, over which the note rises from silence
        std::vector<float> output (64, 7.0f); // overwritten, not added to
        made.synth->renderFloat (output.data(), 32);
        EXPECT_EQ (output[c.leftIndex] > 0.5f, c.leftSounds);
        EXPECT_EQ (output[c.rightIndex] > 0.5f, c.rightSounds);
        EXPECT_LT (*std::max_element (output.begin(), output.end()), 1.5f);
    }
}

namespace
{
// One side of a StereoSplit render in calls of `chunk` frames.
std::vector<float> renderSide (Sf2Synth& synth, int frames, int chunk, bool right)
{
    const auto output = renderFrames (synth, frames, chunk);
    std::vector<float> side;
    for (int done = 0; done < frames; done += chunk)
    {
        const int length = std::min (chunk, frames - done);
        const auto first = output.begin() + 2 * done + (right ? length : 0);
        side.insert (side.end(), first, first + length);
    }
    return side;
}
} // namespace

TEST (Sf2VoiceRender, GainChangesFadeInsteadOfClicking)
{
    // A sine whose largest step between two samples is what a listener accepts;
    // after the change no step may be much larger, or the change clicks.
    struct Case
    {
        const char* name;
        float release; // seconds
        bool measureRight;
        std::function<void (Sf2Synth&)> change;
    };
    const Case cases[] = {
        { "a 2 ms release", 0.002f, false, [] (Sf2Synth& synth) { synth.channelNoteOff (0, 60); } },
        { "all sound off", 1.0f, false, [] (Sf2Synth& synth) { synth.channelMidiControl (0, 120, 0); } },
        { "channel volume to silence", 1.0f, false, [] (Sf2Synth& synth) { synth.channelMidiControl (0, 7, 0); } },
        { "pan from right to left", 1.0f, true, [] (Sf2Synth& synth) { synth.channelMidiControl (0, 10, 0); } },
    };
    // Not a multiple of the period: the change falls near the sine's peak.
    const int changeAt = 4825;
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto made = makeSynth (sineCycles (100, 4), 48000, 60, Sf2LoopMode::Continuous,
                               [&c] (Sf2Region& region) { region.ampEnv.release = c.release; }, outputRate,
                               Sf2OutputMode::StereoSplit);
        Sf2Synth& synth = *made.synth;
        ASSERT_NE (synth.channelInit (0), nullptr);
        if (c.measureRight)
            synth.channelMidiControl (0, 10, 127);
        ASSERT_TRUE (synth.channelNoteOn (0, 60, 1.0f));
        auto output = renderSide (synth, changeAt, 480, c.measureRight);
        c.change (synth);
        const auto after = renderSide (synth, 4800, 480, c.measureRight);
        output.insert (output.end(), after.begin(), after.end());

        const float steady = largestStep (output, changeAt - 2400, changeAt);
        ASSERT_GT (steady, 0.01f);
        EXPECT_LT (largestStep (output, changeAt, output.size()) / steady, 1.5f);
        EXPECT_LT (std::abs (output.back()), 1.0e-4f) << "the change is complete";
    }
}

TEST (Sf2VoiceRender, LowCutoffSilencesATuneFarAboveIt)
{
    float peaks[2] = {};
    const int cutoffs[2] = { 13500, 6000 }; // cents: 19.9 kHz and 262 Hz
    for (int i = 0; i < 2; ++i)
    {
        auto made = makeSynth (sineCycles (20, 100), 48000, 60, Sf2LoopMode::Continuous,
                               [&] (Sf2Region& region) { region.initialFilterFc = cutoffs[i]; });
        ASSERT_TRUE (made.synth->noteOn (made.preset, 60, 1.0f));
        const auto output = renderFrames (*made.synth, 9600);
        peaks[i] = *std::max_element (output.begin() + 4800, output.end());
    }
    EXPECT_NEAR (peaks[0], 0.5f, 0.05f);
    EXPECT_LT (peaks[1], 0.5f * 0.0316f); // 2.4 kHz is over three octaves above 262 Hz: 12 dB per octave
}

TEST (Sf2VoiceRender, VoiceWithNonFinitePitchOrGainIsFreedWithoutNan)
{
    const std::function<void (Sf2Synth&, int)> spoilers[] = {
        [] (Sf2Synth& synth, int) { synth.voices[0].pitchTimecents = 1.0e9; },
        [] (Sf2Synth& synth, int) { synth.voices[0].gainDb = std::numeric_limits<float>::infinity(); },
        [] (Sf2Synth& synth, int) { synth.voices[0].pitchFactor = std::numeric_limits<double>::quiet_NaN(); },
    };
    for (const auto& spoil : spoilers)
    {
        auto made = makeSynth (sineCycles (100, 4), 48000, 60, Sf2LoopMode::Continuous);
        ASSERT_TRUE (made.synth->noteOn (made.preset, 60, 1.0f));
        spoil (*made.synth, made.preset);
        const auto output = renderFrames (*made.synth, 256);
        for (float x : output)
            ASSERT_TRUE (std::isfinite (x));
        EXPECT_EQ (activeVoiceCount (*made.synth), 0);
    }
}

TEST (Sf2VoiceRender, ExtremeScaleTuningFromAFileIsFreedWithoutNan)
{
    auto made = makeSynth (sineCycles (100, 4), 48000, 0, Sf2LoopMode::Continuous,
                           [] (Sf2Region& region) { region.pitchKeyTrack = 32767; });
    ASSERT_TRUE (made.synth->noteOn (made.preset, 127, 1.0f));
    const auto output = renderFrames (*made.synth, 256);
    for (float x : output)
        ASSERT_TRUE (std::isfinite (x));
    EXPECT_EQ (activeVoiceCount (*made.synth), 0);
}

namespace
{
// The renderer written the plain way: one voice after another, one sample at a
// time, straight from the description of a voice. The synth's own renderer must
// give the same bits whatever it does to go faster.
void updatePlainLowpass (Sf2Lowpass& lowpass, float cutoffCents, float rate)
{
    const float ratio = cutoffCents <= 13500.0f ? sf2units::centsToHertz (cutoffCents) / rate : 1.0f;
    lowpass.active = ratio < 0.499f;
    if (lowpass.active)
        lowpass.setup (ratio);
}

// With `doublePosition`, the voice moves as it did before positions were fixed
// point: that position in frames as a double, its fraction rounded to a float,
// the step added unrounded; voice.position is left alone. Blocks end on the
// synth's grid of 64 samples, which the caller moves on after the call; the
// voice's block fields are kept as the synth's release operations expect them.
void renderVoicePlainly (Sf2Synth& synth, Sf2Voice& voice, float* buffer, int frameCount, double* doublePosition = nullptr)
{
    const Sf2Region& region = *voice.region;
    const float rate = synth.outputSampleRate;
    const bool mono = synth.outputMode == Sf2OutputMode::Mono;
    const size_t stride = synth.outputMode == Sf2OutputMode::StereoInterleaved ? 2 : 1;
    float* left = buffer;
    float* right = synth.outputMode == Sf2OutputMode::StereoSplit ? buffer + frameCount : buffer + 1;
    const std::uint32_t readableEnd = std::min<std::uint32_t> (static_cast<std::uint32_t> (synth.samples.size() - 1), region.end);
    const bool runModEnv = region.modEnvToPitch != 0 || region.modEnvToFilterFc != 0;
    const bool runModLfo = voice.modLfo.delta != 0.0f
                           && (region.modLfoToPitch != 0 || region.modLfoToFilterFc != 0 || region.modLfoToVolume != 0);
    const bool runVibLfo = voice.vibLfo.delta != 0.0f && region.vibLfoToPitch != 0;
    const auto frameNow = [&] { return doublePosition ? *doublePosition : static_cast<double> (voice.position >> 32); };

    for (int n = 0; n < frameCount; ++n)
    {
        const int offset = (synth.gridOffset + n) % 64;
        if (! voice.blockOpen)
        {
            voice.blockAmpStage = voice.ampEnv.stage();
            voice.blockModStage = voice.modEnv.stage();
            voice.blockModLfo = voice.modLfo;
            voice.blockVibLfo = voice.vibLfo;
            if (region.modLfoToFilterFc != 0 || region.modEnvToFilterFc != 0)
                updatePlainLowpass (voice.lowpass,
                                    region.modLfoToFilterFc * voice.modLfo.level + static_cast<float> (region.initialFilterFc)
                                        + region.modEnvToFilterFc * voice.modEnv.level,
                                    rate);
            voice.blockModCents = region.vibLfoToPitch * static_cast<double> (voice.vibLfo.level)
                                  + region.modLfoToPitch * static_cast<double> (voice.modLfo.level)
                                  + region.modEnvToPitch * static_cast<double> (voice.modEnv.level);
            voice.blockModGainDb = 0.1f * region.modLfoToVolume * voice.modLfo.level;
            const float noteGain = sf2units::decibelsToGain (voice.blockModGainDb + voice.gainDb);
            // The gains ramp from where the voice's previous block left them (for
            // its first block, from silence) to the level at the grid line that
            // ends the block; up to its first grid line, no faster than over 64 samples.
            const int blockLength = 64 - offset;
            voice.ampEnv.process (blockLength, rate);
            if (runModEnv)
                voice.modEnv.process (blockLength, rate);
            if (runModLfo)
                voice.modLfo.process (blockLength);
            if (runVibLfo)
                voice.vibLfo.process (blockLength);
            const float level = voice.onsetOffset >= 0
                                    ? std::min (voice.ampEnv.level, static_cast<float> (64 - voice.onsetOffset) / 64.0f)
                                    : voice.ampEnv.level;
            const float blockGain = level * noteGain;
            const float gainLeft = mono ? blockGain : blockGain * voice.panLeft;
            const float gainRight = blockGain * voice.panRight;
            if (! std::isfinite (gainLeft) || ! std::isfinite (gainRight))
            {
                voice.preset = -1;
                voice.blockOpen = false;
                return;
            }
            // gain at grid offset m = base + slope * (m + 1) / 64, reaching the
            // target at the grid line from the start at this offset.
            const float startLeft = voice.lastGainLeft, startRight = voice.lastGainRight;
            const float length = static_cast<float> (blockLength);
            const float before = offset == 0 ? 0.0f : static_cast<float> (offset) / length;
            const float stretch = offset == 0 ? 1.0f : 64.0f / length;
            voice.rampStartLeft = startLeft;
            voice.rampStartRight = startRight;
            voice.rampBaseLeft = offset == 0 ? startLeft : startLeft - (gainLeft - startLeft) * before;
            voice.rampBaseRight = offset == 0 ? startRight : startRight - (gainRight - startRight) * before;
            voice.rampSlopeLeft = offset == 0 ? gainLeft - startLeft : (gainLeft - startLeft) * stretch;
            voice.rampSlopeRight = offset == 0 ? gainRight - startRight : (gainRight - startRight) * stretch;
            voice.lastGainLeft = gainLeft;
            voice.lastGainRight = gainRight;
            voice.blockOpen = true;
            voice.blockStart = offset;
        }

        const double step = std::exp2 ((voice.blockModCents + voice.pitchTimecents) / 1200.0) * voice.pitchFactor;
        if (! std::isfinite (step) || step < 0.0)
        {
            voice.preset = -1;
            voice.blockOpen = false;
            return;
        }
        if (frameNow() < readableEnd)
        {
            // Positions and steps in frames times 2^32; the step rounded to the nearest.
            const std::uint64_t fixedStep = static_cast<std::uint64_t> (std::min (step, 2147483647.0) * 4294967296.0 + 0.5);
            const auto i = static_cast<std::uint32_t> (frameNow());
            const bool looping = voice.loopStart < voice.loopEnd;
            const std::uint32_t j = looping && i >= voice.loopEnd ? voice.loopStart : i + 1;
            // The fraction's top 24 bits.
            const float f = doublePosition ? static_cast<float> (*doublePosition - i)
                                           : static_cast<float> (static_cast<std::uint32_t> (voice.position) >> 8) / 16777216.0f;
            float x = synth.samples[i] * (1.0f - f) + synth.samples[j] * f;
            if (voice.lowpass.active)
                x = static_cast<float> (voice.lowpass.process (x));
            if (doublePosition)
            {
                *doublePosition += step;
                const double loopLength = static_cast<double> (voice.loopEnd - voice.loopStart) + 1.0;
                if (looping && *doublePosition >= voice.loopEnd + 1.0)
                {
                    *doublePosition -= loopLength;
                    if (*doublePosition >= voice.loopEnd + 1.0)
                        *doublePosition = voice.loopStart + std::fmod (*doublePosition - voice.loopStart, loopLength);
                }
            }
            else
            {
                voice.position += fixedStep;
            }
            const float weight = static_cast<float> (offset + 1) / 64.0f;
            left[static_cast<size_t> (n) * stride] += x * (voice.rampBaseLeft + voice.rampSlopeLeft * weight);
            if (! mono)
                right[static_cast<size_t> (n) * stride] += x * (voice.rampBaseRight + voice.rampSlopeRight * weight);
            const std::uint64_t wrapAt = (voice.loopEnd + std::uint64_t { 1 }) << 32;
            const std::uint64_t loopStart = std::uint64_t { voice.loopStart } << 32;
            const std::uint64_t loopLength = wrapAt - loopStart;
            if (looping && voice.position >= wrapAt)
            {
                voice.position -= loopLength;
                if (voice.position >= wrapAt)
                    voice.position = loopStart + (voice.position - loopStart) % loopLength;
            }
        }
        if (offset == 63)
        {
            voice.blockOpen = false;
            voice.onsetOffset = -1;
            if (frameNow() >= region.end || frameNow() >= readableEnd || voice.ampEnv.segment == Sf2EnvelopeSegment::Done)
            {
                voice.preset = -1;
                return;
            }
        }
    }
}

void renderPlainly (Sf2Synth& synth, float* buffer, int frameCount)
{
    std::fill (buffer, buffer + frameCount * (synth.outputMode == Sf2OutputMode::Mono ? 1 : 2), 0.0f);
    for (Sf2Voice& voice : synth.voices)
        if (voice.preset >= 0)
            renderVoicePlainly (synth, voice, buffer, frameCount);
    synth.gridOffset = (synth.gridOffset + frameCount) % 64;
}

std::uint64_t hashFloats (std::uint64_t hash, const float* values, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &values[i], sizeof bits);
        hash = (hash ^ bits) * 1099511628211ull;
    }
    return hash;
}

// Drives two synths built alike through the same seeded stream of notes, pitch
// wheel and pedal moves and render calls of awkward lengths; one renders itself,
// the other is rendered plainly. Every output bit and every voice's state must
// agree after each call. `hash` receives a hash of the whole output.
// `denseEvents`: calls of a few samples, as between events close together in a
// host block, with volume, expression, pan and tuning moves among the events,
// so that what a voice keeps from one call to the next is checked against
// what the plain renderer computes afresh; now and then the output rate changes.
void expectRenderingMatchesPlainRendering (Sf2Synth& fast, Sf2Synth& plain, int programs, int calls, std::uint64_t& hash,
                                           bool denseEvents = false)
{
    std::mt19937 random (20240611u);
    const auto pick = [&random] (int count) { return static_cast<int> (random() % static_cast<std::uint32_t> (count)); };
    for (Sf2Synth* synth : { &fast, &plain })
        for (int channel = 0; channel < 16; ++channel)
        {
            synth->channelInit (channel);
            synth->channelSetPresetNumber (channel, channel % programs, false);
        }

    const std::vector<int> chunks = denseEvents ? std::vector<int> { 1, 2, 1, 3, 7, 1, 5, 64, 1, 9 }
                                                : std::vector<int> { 512, 1, 63, 64, 65, 100, 333, 7, 128 };
    std::vector<float> tunings (16, 0.0f);
    const size_t outputsPerFrame = fast.outputMode == Sf2OutputMode::Mono ? 1 : 2;
    std::vector<float> fastOutput (512 * outputsPerFrame), plainOutput (fastOutput.size());
    hash = 14695981039346656037ull;
    int maxSounding = 0;
    for (int call = 0; call < calls; ++call)
    {
        for (int event = pick (12); event > 0; --event)
        {
            const int channel = pick (16), key = 24 + pick (84), kind = pick (denseEvents ? 15 : 10);
            if (kind == 13)
                tunings[static_cast<size_t> (channel)] = static_cast<float> (key % 5) * 0.25f - 0.5f;
            for (Sf2Synth* synth : { &fast, &plain })
            {
                if (kind < 6)
                    synth->channelNoteOn (channel, key, static_cast<float> (1 + (key * 7 + channel) % 127) / 127.0f);
                else if (kind < 8)
                    synth->channelNoteOff (channel, key);
                else if (kind == 8)
                    synth->channelSetPitchWheel (channel, (key * 197) % 16384);
                else if (kind == 9)
                    synth->channelSetSustain (channel, key % 2 == 0);
                else if (kind < 13)
                    synth->channelMidiControl (channel, kind == 10 ? 7 : kind == 11 ? 11 : 10, key);
                else if (kind == 13)
                    synth->channelsSetTuning (tunings.data(), 16);
                else
                    synth->setOutput (synth->outputMode, key % 2 == 0 ? 48000 : 44100, 0.0f);
            }
        }
        const int frames = chunks[static_cast<size_t> (call) % chunks.size()];
        fast.renderFloat (fastOutput.data(), frames);
        renderPlainly (plain, plainOutput.data(), frames);
        const size_t count = static_cast<size_t> (frames) * outputsPerFrame;
        ASSERT_EQ (std::memcmp (fastOutput.data(), plainOutput.data(), count * sizeof (float)), 0) << "call " << call;
        ASSERT_EQ (fast.voiceCount, plain.voiceCount);
        for (int v = 0; v < fast.voiceCount; ++v)
        {
            const Sf2Voice& a = fast.voices[static_cast<size_t> (v)];
            const Sf2Voice& b = plain.voices[static_cast<size_t> (v)];
            ASSERT_EQ (a.preset, b.preset) << "call " << call << " voice " << v;
            if (a.preset < 0)
                continue;
            ASSERT_EQ (a.position, b.position) << "call " << call << " voice " << v;
            ASSERT_EQ (std::memcmp (&a.lowpass.z1, &b.lowpass.z1, sizeof (double)), 0) << "call " << call << " voice " << v;
            ASSERT_EQ (std::memcmp (&a.lowpass.z2, &b.lowpass.z2, sizeof (double)), 0) << "call " << call << " voice " << v;
            ASSERT_EQ (a.ampEnv.level, b.ampEnv.level);
            ASSERT_EQ (a.ampEnv.segment, b.ampEnv.segment);
        }
        maxSounding = std::max (maxSounding, activeVoiceCount (fast));
        hash = hashFloats (hash, fastOutput.data(), count);
    }
    EXPECT_GT (maxSounding, 32);
}
} // namespace

TEST (Sf2VoiceRender, GeneralMidiBankRendersBitForBitLikeThePlainRenderer)
{
    const char* bank = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    struct Case
    {
        int rate;
        Sf2OutputMode mode;
    };
    // At 22050 Hz the default cutoff lies above the filter's range, so most voices run unfiltered.
    const Case cases[] = { { 48000, Sf2OutputMode::StereoSplit }, { 22050, Sf2OutputMode::StereoInterleaved } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.rate);
        auto fast = Sf2Synth::loadFromFile (bank);
        auto plain = Sf2Synth::loadFromFile (bank);
        if (fast == nullptr || plain == nullptr)
            GTEST_SKIP() << bank << " is not installed";
        for (Sf2Synth* synth : { fast.get(), plain.get() })
        {
            synth->setOutput (c.mode, c.rate, 0.0f);
            synth->setMaxVoices (256);
        }
        // Programs 0..15 take in pianos, percussive and looping instruments; channel 9 plays the percussion bank.
        std::uint64_t hash = 0;
        expectRenderingMatchesPlainRendering (*fast, *plain, 16, 1500, hash);
        RecordProperty ("outputHash" + std::to_string (c.rate), std::to_string (hash));
    }
}

// A host block split at many event positions: what a voice keeps from one short
// render call to the next (its open block, its ramp, its pitch step) sounds as
// the plain renderer, which keeps only the block, computes it afresh.
TEST (Sf2VoiceRender, RenderCallsSplitAtManyEventPositionsRenderBitForBitLikeThePlainRenderer)
{
    const char* bank = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    auto fast = Sf2Synth::loadFromFile (bank);
    auto plain = Sf2Synth::loadFromFile (bank);
    if (fast == nullptr || plain == nullptr)
        GTEST_SKIP() << bank << " is not installed";
    for (Sf2Synth* synth : { fast.get(), plain.get() })
    {
        synth->setOutput (Sf2OutputMode::StereoSplit, 48000, 0.0f);
        synth->setMaxVoices (256);
    }
    std::uint64_t hash = 0;
    expectRenderingMatchesPlainRendering (*fast, *plain, 16, 3000, hash, true);
}

namespace
{
// Two presets of a looped sine: one with a delayed, held volume envelope and a
// delayed tremolo, one with a delayed vibrato and a held filter envelope.
std::unique_ptr<Sf2Synth> buildHeldAndVibratoSynth()
{
    Sf2SynthBuilder builder;
    const auto sine = builder.addSample (sineCycles (97, 40));
    Sf2Region held = Sf2SynthBuilder::region (sine, 48000, 60, Sf2LoopMode::Continuous);
    held.ampEnv.delay = 0.002f;
    held.ampEnv.hold = 0.004f;
    held.ampEnv.sustain = 1.0f;
    held.modLfoToVolume = 30;
    held.freqModLfo = 1000;
    held.delayModLfo = 0.005f;
    Sf2Region vibrato = Sf2SynthBuilder::region (sine, 48000, 60, Sf2LoopMode::Continuous);
    vibrato.vibLfoToPitch = 50;
    vibrato.freqVibLfo = 700;
    vibrato.delayVibLfo = 0.003f;
    vibrato.modEnv = { 0.001f, 0.0f, 0.003f, 0.0f, 1.0f, 0.05f, 0.0f, 0.0f };
    vibrato.modEnvToFilterFc = -2000;
    vibrato.initialFilterFc = 9000;
    builder.addPreset (0, 0, { held });
    builder.addPreset (0, 1, { vibrato });
    return builder.build (48000, Sf2OutputMode::StereoSplit);
}

// Drives two synths built alike through notes and pitch wheel moves; one renders
// each call sliced, the other renders one call per slice with the channel
// tunings set between them, as the engine did while a channel glides.
void expectSlicedRenderingMatchesOneCallPerSlice (Sf2Synth& sliced, Sf2Synth& reference, int programs)
{
    for (Sf2Synth* synth : { &sliced, &reference })
    {
        synth->setOutput (Sf2OutputMode::StereoSplit, 48000, 0.0f);
        synth->setMaxVoices (256);
        for (int channel = 0; channel < 16; ++channel)
        {
            synth->channelInit (channel);
            synth->channelSetPresetNumber (channel, channel % programs, false);
        }
    }

    std::mt19937 random (20261212u);
    const auto pick = [&random] (int count) { return static_cast<int> (random() % static_cast<std::uint32_t> (count)); };
    std::vector<float> tunings (16, 0.0f);
    std::vector<float> slicedOutput, referenceOutput, piece (2 * 512);
    int maxSounding = 0;
    for (int call = 0; call < 400; ++call)
    {
        for (int event = pick (6); event > 0; --event)
        {
            const int channel = pick (16), key = 30 + pick (70), kind = pick (4);
            for (Sf2Synth* synth : { &sliced, &reference })
            {
                if (kind < 2)
                    synth->channelNoteOn (channel, key, static_cast<float> (20 + key) / 127.0f);
                else if (kind == 2)
                    synth->channelNoteOff (channel, key);
                else
                    synth->channelSetPitchWheel (channel, (key * 197) % 16384);
            }
        }

        // Slices of 32 frames while some channels glide, sometimes a longer rest at the end.
        const int sliceCount = 1 + pick (17);
        std::vector<int> lengths (static_cast<size_t> (sliceCount), 32);
        if (pick (2) == 0)
            lengths.back() = 1 + pick (480);
        std::vector<float> rows (static_cast<size_t> (sliceCount) * 16);
        const int gliders = pick (4);
        for (int slice = 0; slice < sliceCount; ++slice)
        {
            for (int glider = 0; glider < gliders && slice > 0; ++glider)
                tunings[static_cast<size_t> ((call + 5 * glider) % 16)] += 0.01f * static_cast<float> (1 + glider);
            std::copy (tunings.begin(), tunings.end(), rows.begin() + slice * 16);
        }
        int frames = 0;
        for (int length : lengths)
            frames += length;

        slicedOutput.assign (static_cast<size_t> (2 * frames), 0.0f);
        sliced.renderFloatSliced (slicedOutput.data(), lengths.data(), sliceCount, rows.data(), 16);

        referenceOutput.assign (static_cast<size_t> (2 * frames), 0.0f);
        int start = 0;
        for (int slice = 0; slice < sliceCount; ++slice)
        {
            if (slice > 0)
                reference.channelsSetTuning (rows.data() + slice * 16, 16);
            const int length = lengths[static_cast<size_t> (slice)];
            reference.renderFloat (piece.data(), length);
            std::copy (piece.begin(), piece.begin() + length, referenceOutput.begin() + start);
            std::copy (piece.begin() + length, piece.begin() + 2 * length, referenceOutput.begin() + frames + start);
            start += length;
        }
        for (Sf2Synth* synth : { &sliced, &reference })
            synth->channelsSetTuning (tunings.data(), 16);

        ASSERT_EQ (std::memcmp (slicedOutput.data(), referenceOutput.data(), slicedOutput.size() * sizeof (float)), 0) << "call " << call;
        for (int v = 0; v < sliced.voiceCount; ++v)
        {
            const Sf2Voice& a = sliced.voices[static_cast<size_t> (v)];
            const Sf2Voice& b = reference.voices[static_cast<size_t> (v)];
            ASSERT_EQ (a.preset, b.preset) << "call " << call << " voice " << v;
            if (a.preset < 0)
                continue;
            ASSERT_EQ (std::memcmp (&a.position, &b.position, sizeof (double)), 0) << "call " << call << " voice " << v;
            ASSERT_EQ (a.pitchTimecents, b.pitchTimecents) << "call " << call << " voice " << v;
            ASSERT_EQ (a.ampEnv.level, b.ampEnv.level);
            ASSERT_EQ (a.ampEnv.segment, b.ampEnv.segment);
            ASSERT_EQ (a.ampEnv.samplesLeft, b.ampEnv.samplesLeft);
            ASSERT_EQ (a.modEnv.segment, b.modEnv.segment);
            ASSERT_EQ (a.modLfo.level, b.modLfo.level);
            ASSERT_EQ (a.modLfo.delaySamples, b.modLfo.delaySamples);
        }
        for (int channel = 0; channel < 16; ++channel)
            ASSERT_EQ (sliced.channels->channels[static_cast<size_t> (channel)].tuning,
                       reference.channels->channels[static_cast<size_t> (channel)].tuning);
        maxSounding = std::max (maxSounding, activeVoiceCount (sliced));
    }
    EXPECT_GT (maxSounding, 32);
}
// Drives two synths built alike through notes, then render calls with pitch
// wheel, volume, expression, pan and unused controller messages at many
// positions; one takes each call with its events, the other renders up to each
// event, applies it, and renders on, as the engine did.
void expectEventRenderingMatchesSplitRendering (Sf2Synth& withEvents, Sf2Synth& reference, int programs)
{
    for (Sf2Synth* synth : { &withEvents, &reference })
    {
        synth->setOutput (Sf2OutputMode::StereoSplit, 48000, 0.0f);
        synth->setMaxVoices (256);
        for (int channel = 0; channel < 16; ++channel)
        {
            synth->channelInit (channel);
            synth->channelSetPresetNumber (channel, channel % programs, false);
        }
    }

    std::mt19937 random (20261213u);
    const auto pick = [&random] (int count) { return static_cast<int> (random() % static_cast<std::uint32_t> (count)); };
    std::vector<float> eventOutput, referenceOutput, piece (2 * 512);
    std::vector<Sf2VoiceUpdate> updates;
    int maxSounding = 0;
    for (int call = 0; call < 300; ++call)
    {
        for (int event = pick (5); event > 0; --event)
        {
            const int channel = pick (16), key = 30 + pick (70), kind = pick (3);
            for (Sf2Synth* synth : { &withEvents, &reference })
            {
                if (kind > 0)
                    synth->channelNoteOn (channel, key, static_cast<float> (20 + key) / 127.0f);
                else
                    synth->channelNoteOff (channel, key);
            }
        }

        const int frames = 1 + pick (512);
        std::vector<Sf2ChannelEvent> events (static_cast<size_t> (pick (3) == 0 ? pick (4) : pick (300)));
        for (auto& event : events)
        {
            const std::uint8_t controllers[] = { 7, 11, 10, 39, 43, 42, 1, 74 };
            event.position = pick (frames + 1);
            event.channel = pick (4) == 0 ? 16 + pick (4) : pick (16); // some on channels without a record
            const int value = pick (128);
            if (pick (3) == 0)
                event = { event.position, event.channel, 0xE0, static_cast<std::uint8_t> (value), static_cast<std::uint8_t> (pick (128)) };
            else
                event = { event.position, event.channel, 0xB0, controllers[pick (8)], static_cast<std::uint8_t> (value) };
        }
        std::stable_sort (events.begin(), events.end(), [] (const auto& a, const auto& b) { return a.position < b.position; });

        eventOutput.assign (static_cast<size_t> (2 * frames), 0.0f);
        updates.resize (events.size());
        withEvents.renderFloatWithEvents (eventOutput.data(), frames, events.data(), static_cast<int> (events.size()), updates.data());

        referenceOutput.assign (static_cast<size_t> (2 * frames), 0.0f);
        int start = 0;
        const auto renderTo = [&] (int end)
        {
            if (end <= start)
                return;
            reference.renderFloat (piece.data(), end - start);
            std::copy (piece.begin(), piece.begin() + (end - start), referenceOutput.begin() + start);
            std::copy (piece.begin() + (end - start), piece.begin() + 2 * (end - start), referenceOutput.begin() + frames + start);
            start = end;
        };
        for (const auto& event : events)
        {
            renderTo (event.position);
            if (event.status == 0xE0)
                reference.channelSetPitchWheel (event.channel, event.data2 * 128 + event.data1);
            else
                reference.channelMidiControl (event.channel, event.data1, event.data2);
        }
        renderTo (frames);

        ASSERT_EQ (std::memcmp (eventOutput.data(), referenceOutput.data(), eventOutput.size() * sizeof (float)), 0) << "call " << call;
        for (int v = 0; v < withEvents.voiceCount; ++v)
        {
            const Sf2Voice& a = withEvents.voices[static_cast<size_t> (v)];
            const Sf2Voice& b = reference.voices[static_cast<size_t> (v)];
            ASSERT_EQ (a.preset, b.preset) << "call " << call << " voice " << v;
            if (a.preset < 0)
                continue;
            ASSERT_EQ (std::memcmp (&a.position, &b.position, sizeof (double)), 0) << "call " << call << " voice " << v;
            ASSERT_EQ (a.pitchTimecents, b.pitchTimecents);
            ASSERT_EQ (a.gainDb, b.gainDb);
            ASSERT_EQ (a.panLeft, b.panLeft);
            ASSERT_EQ (a.ampEnv.level, b.ampEnv.level);
            ASSERT_EQ (a.ampEnv.samplesLeft, b.ampEnv.samplesLeft);
            ASSERT_EQ (a.modLfo.level, b.modLfo.level);
            ASSERT_EQ (std::memcmp (&a.lowpass.z1, &b.lowpass.z1, sizeof (double)), 0);
        }
        ASSERT_EQ (withEvents.channels->channelCount, reference.channels->channelCount);
        for (int channel = 0; channel < withEvents.channels->channelCount; ++channel)
        {
            const Sf2Channel& a = withEvents.channels->channels[static_cast<size_t> (channel)];
            const Sf2Channel& b = reference.channels->channels[static_cast<size_t> (channel)];
            ASSERT_EQ (std::memcmp (&a, &b, sizeof (Sf2Channel)), 0) << "channel " << channel;
        }
        maxSounding = std::max (maxSounding, activeVoiceCount (withEvents));
    }
    EXPECT_GT (maxSounding, 32);
}
} // namespace

// A render call with channel messages at many positions sounds, bit for bit,
// like render calls split at each message, and leaves the same voices and
// channels behind: a General MIDI bank, and voices whose delays and holds end
// within a call.
TEST (Sf2VoiceRender, RenderCallWithEventsSoundsLikeCallsSplitAtEachEvent)
{
    {
        const char* bank = "/usr/share/sounds/sf2/TimGM6mb.sf2";
        auto withEvents = Sf2Synth::loadFromFile (bank);
        auto reference = Sf2Synth::loadFromFile (bank);
        if (withEvents != nullptr && reference != nullptr)
        {
            SCOPED_TRACE (bank);
            expectEventRenderingMatchesSplitRendering (*withEvents, *reference, 16);
        }
    }
    auto withEvents = buildHeldAndVibratoSynth();
    auto reference = buildHeldAndVibratoSynth();
    expectEventRenderingMatchesSplitRendering (*withEvents, *reference, 2);
}

// A sliced render call sounds, bit for bit, like one render call per slice
// with the channel tunings set between them, and leaves the same voices behind:
// a General MIDI bank, and voices whose delays and holds end within a call.
TEST (Sf2VoiceRender, SlicedRenderCallSoundsLikeOneCallPerSliceWithTheTuningsBetween)
{
    {
        const char* bank = "/usr/share/sounds/sf2/TimGM6mb.sf2";
        auto sliced = Sf2Synth::loadFromFile (bank);
        auto reference = Sf2Synth::loadFromFile (bank);
        if (sliced != nullptr && reference != nullptr)
        {
            SCOPED_TRACE (bank);
            expectSlicedRenderingMatchesOneCallPerSlice (*sliced, *reference, 16);
        }
    }

    auto sliced = buildHeldAndVibratoSynth();
    auto reference = buildHeldAndVibratoSynth();
    expectSlicedRenderingMatchesOneCallPerSlice (*sliced, *reference, 2);
}

namespace
{
// A timeline of direct synth calls at given frames.
struct SynthEvent
{
    int frame;
    std::function<void (Sf2Synth&)> apply;
};

// Renders the timeline in calls of the given lengths, taken in turn, each also
// cut at the events; returns the left output of a split-stereo synth.
std::vector<float> renderTimeline (Sf2Synth& synth, std::vector<SynthEvent> events, const std::vector<int>& callLengths, int frames)
{
    std::stable_sort (events.begin(), events.end(), [] (const SynthEvent& a, const SynthEvent& b) { return a.frame < b.frame; });
    std::vector<float> left (static_cast<size_t> (frames)), piece;
    size_t next = 0, call = 0;
    for (int frame = 0; frame < frames;)
    {
        const int callEnd = std::min (frames, frame + callLengths[call++ % callLengths.size()]);
        while (frame < callEnd)
        {
            for (; next < events.size() && events[next].frame <= frame; ++next)
                events[next].apply (synth);
            const int end = next < events.size() ? std::min (callEnd, events[next].frame) : callEnd;
            piece.assign (static_cast<size_t> (2 * (end - frame)), 0.0f);
            synth.renderFloat (piece.data(), end - frame);
            std::copy (piece.begin(), piece.begin() + (end - frame), left.begin() + frame);
            frame = end;
        }
    }
    return left;
}
} // namespace

// A voice sounds the same however the render calls are cut and whatever
// another channel plays: its modulation blocks run on the synth's own grid and
// move only for its own notes and its channel's messages. Channel 0 plays hard
// left; channel 1, hard right, is either silent or busy with notes, wheel and
// expression moves at many frames.
TEST (Sf2VoiceRender, AVoiceSoundsTheSameHoweverTheCallsAreCutAndWhateverOtherChannelsDo)
{
    constexpr int frames = 24000;
    const auto control = [] (int channel, int controller, int value)
    { return [=] (Sf2Synth& synth) { synth.channelMidiControl (channel, controller, value); }; };
    const auto note = [] (int channel, int key, bool on)
    {
        return [=] (Sf2Synth& synth)
        { on ? synth.channelNoteOn (channel, key, 0.8f) : synth.channelNoteOff (channel, key); };
    };
    const std::vector<SynthEvent> ownEvents {
        { 0, note (0, 60, true) },
        { 1301, note (0, 67, true) },
        { 4003, [] (Sf2Synth& synth) { synth.channelSetPitchWheel (0, 11000); } },
        { 9011, control (0, 7, 90) },
        { 12007, note (0, 60, false) },
        { 17333, note (0, 67, false) },
    };
    std::vector<SynthEvent> neighbourEvents;
    for (int frame = 5; frame < frames; frame += 37)
    {
        if (frame % 3 == 0)
            neighbourEvents.push_back ({ frame, control (1, 11, 40 + frame % 80) });
        else
            neighbourEvents.push_back ({ frame, [frame] (Sf2Synth& synth) { synth.channelSetPitchWheel (1, (frame * 53) % 16384); } });
    }
    for (int frame = 250; frame < frames; frame += 2111)
    {
        neighbourEvents.push_back ({ frame, note (1, 48 + frame % 24, true) });
        neighbourEvents.push_back ({ frame + 1500, note (1, 48 + frame % 24, false) });
    }

    const auto play = [&] (bool busyNeighbour, const std::vector<int>& callLengths)
    {
        auto synth = buildHeldAndVibratoSynth();
        synth->setMaxVoices (64);
        for (int channel = 0; channel < 2; ++channel)
        {
            synth->channelInit (channel);
            synth->channelSetPresetNumber (channel, channel, false);
        }
        std::vector<SynthEvent> events { { 0, control (0, 10, 0) }, { 0, control (1, 10, 127) }, { 0, control (1, 42, 127) } };
        events.insert (events.end(), ownEvents.begin(), ownEvents.end());
        if (busyNeighbour)
            events.insert (events.end(), neighbourEvents.begin(), neighbourEvents.end());
        return renderTimeline (*synth, events, callLengths, frames);
    };

    const auto alone = play (false, { 512 });
    ASSERT_GT (*std::max_element (alone.begin(), alone.end()), 0.1f);
    struct Case
    {
        const char* name;
        bool busyNeighbour;
        std::vector<int> callLengths;
    };
    const Case cases[] = {
        { "alone, calls of awkward lengths", false, { 1, 100, 7, 333, 64, 65, 2 } },
        { "busy neighbour, calls of 512", true, { 512 } },
        { "busy neighbour, calls of awkward lengths", true, { 441, 3, 1, 90, 17, 256 } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto left = play (c.busyNeighbour, c.callLengths);
        for (int n = 0; n < frames; ++n)
            ASSERT_EQ (left[static_cast<size_t> (n)], alone[static_cast<size_t> (n)]) << "frame " << n;
    }
}

TEST (Sf2VoiceRender, ModulatedVoicesRenderBitForBitLikeThePlainRenderer)
{
    const auto build = [] (Sf2OutputMode mode)
    {
        Sf2SynthBuilder builder;
        const auto sine = builder.addSample (sineCycles (97, 40));
        const auto shortSample = builder.addSample (sineCycles (30, 3));
        std::vector<Sf2Region> regions;
        const auto add = [&] (Sf2SynthBuilder::SampleSpan span, Sf2LoopMode loopMode, const std::function<void (Sf2Region&)>& adjust)
        {
            Sf2Region region = Sf2SynthBuilder::region (span, 48000, 60, loopMode);
            region.ampEnv.attack = 0.005f;
            region.ampEnv.decay = 0.3f;
            region.ampEnv.sustain = 0.4f;
            region.ampEnv.release = 0.05f;
            adjust (region);
            regions.push_back (region);
        };
        add (sine, Sf2LoopMode::Continuous, [] (Sf2Region& r) {
            r.modLfoToPitch = 60;
            r.modLfoToFilterFc = 2000;
            r.modLfoToVolume = 40;
            r.freqModLfo = 1500;
            r.delayModLfo = 0.004f;
            r.initialFilterFc = 7000;
            r.initialFilterQ = 120;
        });
        add (sine, Sf2LoopMode::Sustain, [] (Sf2Region& r) {
            r.modEnv = { 0.0f, 0.01f, 0.005f, 0.1f, 0.3f, 0.05f, 0.0f, 0.0f };
            r.modEnvToPitch = 1200;
            r.modEnvToFilterFc = 3000; // crosses the top of the filter's range: the filter turns on and off
            r.initialFilterFc = 11500;
        });
        add (shortSample, Sf2LoopMode::None, [] (Sf2Region& r) {
            r.vibLfoToPitch = 80;
            r.freqVibLfo = 800;
            r.initialFilterFc = 14000;
            r.offset += 5;
        });
        add (sine, Sf2LoopMode::Continuous, [] (Sf2Region& r) {
            r.loopStart = r.offset + 10; // three frames: high notes step past the whole loop
            r.loopEnd = r.offset + 12;
            r.pan = 0.3f;
        });
        add (shortSample, Sf2LoopMode::None, [] (Sf2Region& r) { r.pan = -0.2f; });
        for (int program = 0; program < static_cast<int> (regions.size()); ++program)
            builder.addPreset (0, program, { regions[static_cast<size_t> (program)] });
        auto synth = builder.build (48000, mode);
        synth->setMaxVoices (256);
        return synth;
    };

    for (Sf2OutputMode mode : { Sf2OutputMode::Mono, Sf2OutputMode::StereoInterleaved, Sf2OutputMode::StereoSplit })
    {
        SCOPED_TRACE (static_cast<int> (mode));
        auto fast = build (mode);
        auto plain = build (mode);
        std::uint64_t hash = 0;
        expectRenderingMatchesPlainRendering (*fast, *plain, 5, 600, hash);
        RecordProperty ("outputHash" + std::to_string (static_cast<int> (mode)), std::to_string (hash));
    }
}

// Positions moved from double precision to 32.32 fixed point, which the renderer
// and the plain renderer above share. Over a second of held and ending notes,
// below, at and far above the root, looped tightly or not, filtered sharply or
// with vibrato, the output stays within -120 dB of full scale of what the
// double-precision positions gave (-127 dB at worst, in the three-frame loop),
// and each voice ends on the same block.
TEST (Sf2VoiceRender, FixedPointPositionsSoundLikeTheDoublePrecisionOnes)
{
    struct Case
    {
        const char* name;
        int key;
        Sf2LoopMode loopMode;
        std::function<void (Sf2Region&)> adjust;
    };
    const Case cases[] = {
        { "far below the root", 23, Sf2LoopMode::Continuous, {} },
        { "at the root", 60, Sf2LoopMode::Continuous, {} },
        { "a fifth above", 67, Sf2LoopMode::Continuous, {} },
        { "four octaves above", 108, Sf2LoopMode::Continuous, {} },
        { "ending unlooped", 73, Sf2LoopMode::None, {} },
        { "ending after release", 64, Sf2LoopMode::Sustain, {} },
        { "three-frame loop", 66, Sf2LoopMode::Continuous, [] (Sf2Region& r) { r.loopStart = r.loopEnd - 2; } },
        { "resonant low cutoff", 55, Sf2LoopMode::Continuous, [] (Sf2Region& r) { r.initialFilterFc = 4500; r.initialFilterQ = 240; } },
        { "vibrato", 70, Sf2LoopMode::Continuous, [] (Sf2Region& r) { r.vibLfoToPitch = 100; r.freqVibLfo = 1000; } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto frames = sineCycles (97, 40, 1.0f);
        SingleRegionSynth fixed = makeSynth (frames, 44100, 60, c.loopMode, c.adjust);
        SingleRegionSynth exact = makeSynth (frames, 44100, 60, c.loopMode, c.adjust);
        for (SingleRegionSynth* synth : { &fixed, &exact })
            synth->synth->noteOn (synth->preset, c.key, 1.0f);
        ASSERT_EQ (activeVoiceCount (*exact.synth), 1);
        Sf2Voice& exactVoice = exact.synth->voices[0];
        double exactPosition = exactVoice.region->offset;

        std::vector<float> fixedOutput (512), exactOutput (512);
        double worst = 0.0;
        for (int call = 0; call < 94; ++call)
        {
            if (call == 80)
                for (SingleRegionSynth* synth : { &fixed, &exact })
                    synth->synth->noteOff (synth->preset, c.key);
            fixed.synth->renderFloat (fixedOutput.data(), 512);
            std::fill (exactOutput.begin(), exactOutput.end(), 0.0f);
            if (exactVoice.preset >= 0)
                renderVoicePlainly (*exact.synth, exactVoice, exactOutput.data(), 512, &exactPosition);
            exact.synth->gridOffset = (exact.synth->gridOffset + 512) % 64;
            for (size_t n = 0; n < fixedOutput.size(); ++n)
                worst = std::max (worst, static_cast<double> (std::abs (fixedOutput[n] - exactOutput[n])));
            ASSERT_EQ (activeVoiceCount (*fixed.synth), exactVoice.preset >= 0 ? 1 : 0) << "call " << call;
        }
        EXPECT_LT (worst, 1.0e-6) << "worst difference " << worst;
    }
}
