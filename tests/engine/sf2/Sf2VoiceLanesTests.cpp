// The lane renderer and its mixing: where outputs land, how gains ramp, and the
// whole renderer against a plain one written sample by sample.
#include "fixtures/AudioAnalysis.h"
#include "fixtures/Sf2SynthFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr int outputRate = 48000;
} // namespace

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
        auto made = makeSingleRegionSynth (constantFrames (256, 1.0f), 48000, 60, Sf2LoopMode::Continuous,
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
        auto made = makeSingleRegionSynth (sineCycles (100, 4), 48000, 60, Sf2LoopMode::Continuous,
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
        SingleRegionSynth fixed = makeSingleRegionSynth (frames, 44100, 60, c.loopMode, c.adjust);
        SingleRegionSynth exact = makeSingleRegionSynth (frames, 44100, 60, c.loopMode, c.adjust);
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
