/*
 * Checks a SoundFont-style synth's voices end to end. Each test builds a synth around one or more
 * regions with the fixture helpers, plays notes through preset or channel calls, renders audio,
 * and then measures the output with the analysis helpers or reads voice state directly. The areas
 * covered are pitch from key, tuning, sample rate and wheel; envelope stage timing and per-sample
 * release; loop modes; velocity layers; note-off order; exclusive classes; voice stealing; the
 * filter; and guards against non-finite values. The helpers in the anonymous namespaces are
 * shared: renderedFrequency measures pitch, referenceReleaseGains rebuilds a note's gain sample by
 * sample from the voice rules alone, and sidePowers reads a chunked stereo render.
 */
#include "fixtures/AudioAnalysis.h"
#include "fixtures/Sf2SynthFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
// Output rate of the synths built directly with the builder, and the rate the release reference
// and the tone checks assume in their sample arithmetic.
constexpr int outputRate = 48000;

// Renders `frames` frames and measures pitch by zero crossings at the synth's own output rate. It
// skips the first 4096 samples so the note's onset and a wheel move made after note on fall
// outside the measured span. `frames` must exceed 4096.
double renderedFrequency (Sf2Synth& synth, int frames)
{
    const auto output = renderFrames (synth, frames);
    const size_t settle = 4096;
    return zeroCrossingFrequency (output.data() + settle, output.size() - settle, synth.outputSampleRate);
}
} // namespace

TEST (Sf2VoicePitch, RenderedNoteIsWithinOneCentOfItsTuning)
{
    // One tuning situation: the sample's rate, the output rate, the root and played key, and the
    // region's transpose (semitones), tune (cents) and pitchKeyTrack (cents per key, 100 being
    // normal tracking). It also holds the wheel position and the interval the note should sound
    // at.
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
    // Expected intervals add the key distance times scaleTuning/100, plus transpose, plus
    // tune/100, then the wheel. "coarse and fine tune together" is 4 + 2 − 0.5 = 5.5, and "half
    // scale tuning with coarse and fine tune" is (60 − 52) × 0.5 + 1 − 0.23 = 4.77. "double scale
    // tuning below the root" is (60 − 64) × 2 + 5 + 0.1 = −2.9, and a wheel at 4096 is half way
    // down from 8192, so −1 of the 2-semitone range.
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

    // At 80 frames per cycle the sample sounds at 600 Hz when stored at 48 kHz and at 275.6 Hz
    // when stored at 22050 Hz; 50 such cycles are stored.
    const int framesPerCycle = 80;
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The editor callback sets the region's tuning fields before the synth is built. The last
        // argument is the output rate, so cases whose two rates differ exercise resampling.
        auto made = makeSingleRegionSynth (
            sineCycles (framesPerCycle, 50), c.sampleRate, c.rootKey, Sf2LoopMode::Continuous,
            [&c] (Sf2Region& region)
            {
                region.transpose = c.transpose;
                region.tune = c.tune;
                region.pitchKeyTrack = c.scaleTuning;
            },
            c.rate);
        Sf2Synth& synth = *made.synth;
        // The channel calls below need channel 0 initialised; a null result stops the case.
        ASSERT_NE (synth.channelInit (0), nullptr);
        // Channel 0 selects preset number 0, the single region's preset.
        synth.channelSetPresetNumber (0, 0, false);
        ASSERT_TRUE (synth.channelNoteOn (0, c.key, 1.0f));
        // The wheel moves while the note sounds, as a player would bend it.
        synth.channelSetPitchWheel (0, c.pitchWheel);

        // The sample's natural pitch depends only on its own rate, so a different output rate must
        // not move it. For example, 22050 / 80 = 275.6 Hz is expected whatever the output rate.
        const double samplePitch = static_cast<double> (c.sampleRate) / framesPerCycle;
        const double expected = samplePitch * std::pow (2.0, c.semitones / 12.0);
        // Renders one second of output (c.rate frames) and allows one cent of error either way.
        EXPECT_NEAR (centsBetween (renderedFrequency (synth, c.rate), expected), 0.0, 1.0);
    }
}

TEST (Sf2VoiceEnvelope, StagesChangeWithinOneBlockOfTheirTime)
{
    // Which stage boundary a case measures; the switch below maps each one to a sample index in
    // the rendered output.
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
    // Builds envelope parameters in the order delay, attack, hold, decay, sustain, release. Times
    // are seconds, except in the key-scaled cases below, which pass hold or decay as timecents.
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
    // A hold of −1200 timecents is 2^(−1200/1200) = 0.5 s. The key scaling adds keynumToHold × (60
    // − key), so key 72 adds 100 × −12 = −1200, giving −2400 timecents.
    Sf2EnvelopeParams keyScaledHold = params (0, 0, -1200.0f, 0.5f, 0.1f, 0);
    keyScaledHold.keynumToHold = 100.0f; // hold stays timecents: 0.5 s at key 60, 0.25 s at key 72
    // A decay of 0 timecents is 1 s. At key 48 the scaling adds −50 × (60 − 48) = −600 timecents.
    Sf2EnvelopeParams keyScaledDecay = params (0, 0, 0, 0.0f, 0.1f, 0);
    keyScaledDecay.keynumToDecay = -50.0f; // 1 s at key 60, 2^(-600/1200) s at key 48
    // Fraction of a decay stage that an exponential fall of e^−9.226 over the whole stage (about
    // 80 dB) needs to reach a sustain of 0.1. This is ln 0.1 / −9.226 ≈ 0.2496, so a 0.5 s decay
    // reaches 0.1 after about 0.125 s.
    const double decayToTenth = std::log (0.1) / -9.226;

    // Expected times add the stages in order, with any release starting at the note off. In
    // "release", the off at 4800/48000 = 0.1 s plus 0.3 s of release gives 0.4 s. A release of 0
    // still lasts 10 ms: 4410/44100 = 0.1 s plus 0.01 s. "release during attack" goes off at 0.2
    // s, mid attack, and still takes its full 0.2 s.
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
        auto made = makeSingleRegionSynth (
            constantFrames (256, 1.0f), static_cast<std::uint32_t> (c.rate), 60, Sf2LoopMode::Continuous,
            [&c] (Sf2Region& region)
            {
                region.ampEnv = c.envelope;
                // A cutoff of 13600 cents lies above the 19.9 kHz that 13500 cents gives, which
                // these tests treat as the filter being off.
                region.initialFilterFc = 13600;
            },
            c.rate);
        Sf2Synth& synth = *made.synth;
        // Plays the note on the preset directly, not through a channel. The region's root is 60,
        // so only the key-scaled cases move the key.
        ASSERT_TRUE (synth.noteOn (made.preset, c.key, 1.0f));

        // Two seconds at the case's rate, long enough to contain every case's measured point.
        const int total = c.rate * 2;
        std::vector<float> output;
        // Held cases (releaseAt −1) render everything in one call. The others render up to the
        // note-off sample, release, and then render the remainder, so every case yields exactly
        // two seconds.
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
            // The last sample at full level, rounded down to a multiple of 64, is the start of the
            // last full block. For example, a last full sample at 7230 gives 7168.
            measured = lastIndexAbove (output.data(), output.size(), 0.999f) / 64 * 64;
            break;
        // ReachesSustain scans from sample 64 for the first sample at or below the sustain level,
        // with 0.01 % slack for float rounding.
        case Measure::ReachesSustain:
            // After the first block, over which the note rises from silence.
            for (size_t i = 64; i < output.size () && measured < 0; ++i)
                if (output[i] <= sustain * 1.0001f)
                    measured = static_cast<long> (i);
            break;
        case Measure::Silence:
            // One past the last non-zero sample is where the release ended. The voice must also
            // have been freed by then.
            measured = lastIndexAbove (output.data(), output.size(), 0.0f) + 1;
            EXPECT_EQ (activeVoiceCount (synth), 0);
            break;
        }
        // The allowed error is one 64-sample block either way. For example, "delay" expects 4800 ±
        // 64 at 48 kHz.
        EXPECT_NEAR (static_cast<double> (measured), c.expectedSeconds * c.rate, 64.0);
    }
}

TEST (Sf2VoiceEnvelope, SustainOfFullLevelStaysAtFullThroughTheDecay)
{
    auto made = makeSingleRegionSynth (constantFrames (256, 1.0f), 48000, 60, Sf2LoopMode::Continuous,
                                       [] (Sf2Region& region)
                                       {
                                           region.ampEnv.decay = 2.0f;
                                           region.ampEnv.sustain = 1.0f;
                                           region.initialFilterFc = 13600;
                                       });
    ASSERT_TRUE (made.synth->noteOn (made.preset, 60, 1.0f));
    // 0.1 s is far short of the 2 s decay, yet every block peak must be exactly 1 and the voice
    // must already be in Sustain. So a sustain at full level ends the decay at once instead of
    // ramping through it.
    const auto output = renderFrames (*made.synth, 4800);
    for (float peak : blockPeaks (output.data(), output.size(), 64))
        EXPECT_FLOAT_EQ (peak, 1.0f);
    EXPECT_EQ (made.synth->voices[0].ampEnv.segment, Sf2EnvelopeSegment::Sustain);
}

TEST (Sf2VoiceEnvelope, HugeKeyScaledHoldStaysHeldInsteadOfWrapping)
{
    auto made = makeSingleRegionSynth (constantFrames (256, 1.0f), 48000, 60, Sf2LoopMode::Continuous,
                                       [] (Sf2Region& region)
                                       {
                                           region.ampEnv.hold = 5000.0f; // timecents, key-scaled below
                                           region.ampEnv.keynumToHold = 1200.0f;
                                           region.ampEnv.decay = 0.01f;
                                           region.ampEnv.sustain = 0.0f;
                                       });
    // At key 0, 1200 timecents per key adds 1200 × 60 = 72000 to the hold's 5000. That makes 77000
    // timecents, or 2^64.2 seconds, far more samples than a 64-bit count holds. After 0.1 s the
    // voice must still be in Hold with time left.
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
    // Renders two blocks plus `onset` samples of silence, then the note, then optionally a note
    // off after `releaseAfter` samples, then a quarter second more. Index 2 × blockSize + onset of
    // the result is the note's first sample.
    const auto render = [] (float attack, int onset, int releaseAfter)
    {
        auto made = makeSingleRegionSynth (sineCycles (framesPerCycle, 20), 48000, 60, Sf2LoopMode::Continuous,
                                           [attack] (Sf2Region& region)
                                           {
                                               // Skipping 12 frames, a quarter of the 48-frame
                                               // cycle, is what makes the tone begin at its peak.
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

    // Attacks range from none to 100 ms. Onsets range from the grid line itself to 63 samples past
    // it.
    const float attacks[] = {0.0f, 0.0005f, 0.001f, 0.005f, 0.1f}; // seconds
    const int onsets[] = {0, 1, 23, 63};                           // samples past a grid line
    for (const float attack : attacks)
        for (const int onset : onsets)
        {
            const std::string name = "attack " + std::to_string (attack * 1000.0f) + " ms, note on " + std::to_string (onset) +
                                     " samples past a grid line";
            SCOPED_TRACE (name);
            // Index of the note's first sample in each render.
            const size_t noteOn = static_cast<size_t> (2 * Sf2Synth::blockSize + onset);
            const auto held = render (attack, onset, -1);
            // The tone's own largest step, taken over the last 2400 samples where the note is
            // steady. At 48 samples per cycle a sine's largest step is about 2π/48 ≈ 0.13 of its
            // amplitude.
            const float steady = largestStep (held, held.size () - outputRate / 20, held.size ());
            ASSERT_GT (steady, 0.05f);
            // The first note sample must stay under a tenth of 0.5 instead of jumping toward the
            // peak.
            EXPECT_LT (std::abs (held[noteOn]), 0.1f * 0.5f) << "the first sample";
            // From the note on to the end, no step may exceed the steady one, so the rise is never
            // steeper than the tone itself.
            EXPECT_LE (largestStep (held, noteOn, held.size ()), steady);

            // Released just before its first grid line, a note still rises no faster.
            SCOPED_TRACE ("released one sample before the grid line");
            // The note off comes blockSize − 1 − onset samples after the note on, which is the
            // sample before the next grid line. With 64-sample blocks and onset 63 that is 0, a
            // note off at the note-on sample; max keeps the count from going negative.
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

// `noteOff` counts from the note on, which the reference places at sample 0. `frames` sets the
// length of the returned gains.
std::vector<double> referenceReleaseGains (const ReleaseCase& c, int noteOff, int frames)
{
    const double rate = outputRate;
    // Stage lengths are whole samples, rounded down. Release is at least one sample, so dividing
    // by it stays finite.
    const auto samplesOf = [rate] (float seconds) { return std::floor (static_cast<double> (seconds) * rate); };
    const double attack = samplesOf (c.attack), decay = samplesOf (c.decay);
    const double release = std::max (1.0, samplesOf (c.release));
    // e^−9.226 is 20 × log10(e) × −9.226 ≈ −80.1 dB.
    const double lnFloor = -9.226; // the volume envelope falls about 80 dB over its stage
    // Level while the key is held: a linear rise over `attack` samples, then an exponential fall
    // floored at sustain, or sustain directly when there is no decay. With attack 0 the first
    // branch is never taken, because k is never negative.
    const auto held = [&] (double k)
    {
        if (k < attack)
            return k / attack;
        if (decay > 0.0)
            return std::max (static_cast<double> (c.sustain), std::exp (lnFloor * (k - attack) / decay));
        return static_cast<double> (c.sustain);
    };
    // After the note off, the level falls exponentially from the held level at the note-off
    // sample. For example, a 0.03 s release is 1440 samples, and 1440 samples in, the level is
    // e^−9.226 of where it started.
    const auto envelope = [&] (double k)
    { return k <= noteOff ? held (k) : held (noteOff) * std::exp (lnFloor * (k - noteOff) / release); };
    // The modulation LFO: a triangle from 0 upwards, 4 units of level per cycle at 8.176 Hz.
    const auto noteGain = [&] (double k)
    {
        // Phase runs from 0 to 4 over each cycle. Starting at 1 puts the triangle at 0, rising to
        // 1 at phase 2, then falling to −1 at phase 4 before it climbs again.
        const double phase = std::fmod (k * 8.176 * 4.0 / rate + 1.0, 4.0);
        const double lfo = phase < 2.0 ? phase - 1.0 : 3.0 - phase;
        // lfoToVolume is in centibels: multiplying by 0.1 gives decibels and by 0.05 an amplitude
        // exponent. For example, −60 at the top of the swing gives 10^−0.3 ≈ 0.50.
        return std::pow (10.0, 0.05 * 0.1 * c.lfoToVolume * lfo);
    };

    std::vector<double> gains (static_cast<size_t> (frames));
    // Value and sample the current ramp starts from. With startAt −1, the first block ramps from
    // 0, its first sample is target/64, and its last sample reaches the target.
    double start = 0.0; // silence before the note
    int startAt = -1;
    // From `start` after sample startAt to `target` at sample blockEnd - 1, filled up to `filledTo`.
    const auto ramp = [&] (int from, int blockEnd, double target, int filledTo)
    {
        // Fills samples from `from` up to `filledTo` with the straight line from (startAt, start)
        // to (blockEnd − 1, target). When a note off splits the block, `filledTo` stops short of
        // blockEnd.
        for (int i = from; i < filledTo && i < frames; ++i)
            gains[static_cast<size_t> (i)] = start + (target - start) * (i - startAt) / (blockEnd - 1 - startAt);
    };
    for (int blockStart = 0; blockStart < frames;)
    {
        // End of the 64-sample grid block containing blockStart. A block that starts at a note off
        // still ends on the grid.
        const int blockEnd = (blockStart / 64 + 1) * 64;
        // The note starts on a grid line, so its first block is a whole one.
        const double level = blockStart == 0 ? std::min (1.0, envelope (blockEnd)) : envelope (blockEnd);
        // For a note off strictly inside a block, the samples before it ramp toward the held level
        // at blockEnd times the LFO gain at the block's start. A new block then starts at the note
        // off from the value just before it. For example, with noteOff 663, samples 640–662 ramp
        // toward held(704) × noteGain(640), and 663–703 ramp from gains[662] to envelope(704) ×
        // noteGain(663). A note off on a grid line takes the plain path below.
        if (blockStart < noteOff && noteOff < blockEnd)
        {
            ramp (blockStart, blockEnd, held (blockEnd) * noteGain (blockStart), noteOff);
            start = gains[static_cast<size_t> (noteOff - 1)];
            startAt = noteOff - 1;
            blockStart = noteOff;
            continue;
        }
        // The target at the block's last sample is the envelope at blockEnd times the LFO gain,
        // sampled once at the block's start.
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
    // The first case goes off in block 10, inside its 960-sample attack. The second goes off in
    // block 20 of a 1 s decay toward silence. The third holds a steady level under a −60 cB LFO
    // swing.
    const ReleaseCase cases[] = {
        {"during an attack", 0.02f, 0.0f, 1.0f, 0.03f, 0, 10},
        {"during a decay", 0.0f, 1.0f, 0.0f, 0.03f, 0, 20},
        {"with a running modulation LFO", 0.0f, 0.0f, 1.0f, 0.05f, -60, 10},
    };
    // The note off lands on the grid line itself, or 1, 23 or 63 samples past it.
    const int offsets[] = {0, 1, 23, 63};
    for (const ReleaseCase& c : cases)
        for (const int offset : offsets)
        {
            SCOPED_TRACE (std::string (c.name) + ", note off " + std::to_string (offset) + " samples past a grid line");
            auto made = makeSingleRegionSynth (constantFrames (256, 1.0f), 48000, 60, Sf2LoopMode::Continuous,
                                               [&c] (Sf2Region& region)
                                               {
                                                   region.ampEnv.attack = c.attack;
                                                   region.ampEnv.decay = c.decay;
                                                   region.ampEnv.sustain = c.sustain;
                                                   region.ampEnv.release = c.release;
                                                   region.modLfoToVolume = static_cast<std::int16_t> (c.lfoToVolume);
                                                   // The reference models this LFO as a triangle at
                                                   // 8.176 Hz.
                                                   region.freqModLfo = 0;
                                                   region.initialFilterFc = 13600;
                                               });
            Sf2Synth& synth = *made.synth;
            ASSERT_TRUE (synth.noteOn (made.preset, 60, 1.0f));
            const int noteOff = c.noteOffBlock * Sf2Synth::blockSize + offset;
            // Renders in calls of 100 frames, a length that does not line up with the 64-sample
            // grid; the reference, which knows no call boundaries, must still match.
            auto output = renderFrames (synth, noteOff, 100);
            synth.noteOff (made.preset, 60);
            const auto rest = renderFrames (synth, outputRate / 10, 100);
            output.insert (output.end (), rest.begin (), rest.end ());

            // Every sample is compared with 1e-4 slack, and only the first mismatch of each case
            // is reported.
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
    // The note off comes at 0.5 s. The 0.2 s release set below is 9600 samples at 48 kHz.
    const int noteOffAt = 24000;
    const int releaseSamples = 9600;
    // Bounds are relative to the note off. With no loop, the 1000-frame sample ends within 1100
    // samples of the note on, long before the off. A continuous loop sounds through the whole
    // release, give or take a block. A sustain loop plays out from the loop to the sample's end,
    // at most its 1000 frames plus a block after the off.
    const Case cases[] = {
        { Sf2LoopMode::None, false, -noteOffAt + 1100, -noteOffAt },
        { Sf2LoopMode::Continuous, true, releaseSamples + 64, releaseSamples - 64 },
        { Sf2LoopMode::Sustain, true, 1000 + 64, 0 },
    };

    for (const Case& c : cases)
    {
        // Each case is traced by the mode's integer value.
        SCOPED_TRACE (static_cast<int> (c.mode));
        // 10 cycles; the loop covers the middle six.
        auto made = makeSingleRegionSynth (sineCycles (100, 10), 48000, 60, c.mode,
                                           [] (Sf2Region& region)
                                           {
                                               // The loop spans frames 200 to 799 past the start,
                                               // both ends counted, which is six 100-frame cycles.
                                               region.loopStart = region.offset + 200;
                                               region.loopEnd = region.offset + 799;
                                               region.ampEnv.release = 0.2f;
                                           });
        Sf2Synth& synth = *made.synth;
        ASSERT_TRUE (synth.noteOn (made.preset, 60, 1.0f));
        auto output = renderFrames (synth, noteOffAt);
        // Block peaks from sample 2048 on, well past the 1000-frame sample's natural end, decide
        // whether the note still sounds while held.
        const auto heldPeaks = blockPeaks (output.data() + 2048, output.size() - 2048, 64);
        EXPECT_EQ (*std::min_element (heldPeaks.begin(), heldPeaks.end()) > 0.4f, c.soundsWhileHeld);

        synth.noteOff (made.preset, 60);
        const auto after = renderFrames (synth, 24000);
        output.insert (output.end(), after.begin(), after.end());
        // Last non-zero sample relative to the note off; it is negative when the note ended before
        // the off.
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
    auto made = makeSingleRegionSynth (frames, 48000, 60, Sf2LoopMode::Continuous,
                                       [] (Sf2Region& region)
                                       {
                                           region.offset += 200;
                                           region.loopStart = region.offset;
                                           region.loopEnd = region.offset + 3;
                                           region.initialFilterFc = 13600;
                                       });
    // Four octaves up steps 16 frames per output sample, four times the loop's length. Every block
    // peak must still be 0.5 and the voice still playing, so the position wraps back into the loop
    // instead of landing in the silence around it.
    ASSERT_TRUE (made.synth->noteOn (made.preset, 60 + 48, 1.0f));
    const auto output = renderFrames (*made.synth, 4800);
    for (float peak : blockPeaks (output.data(), output.size(), 64))
        EXPECT_NEAR (peak, 0.5f, 1.0e-6f);
    EXPECT_EQ (activeVoiceCount (*made.synth), 1);
}

TEST (Sf2VoiceLoop, VoiceStartingAtItsEndIsFreedSilently)
{
    auto made = makeSingleRegionSynth (sineCycles (100, 4), 48000, 60, Sf2LoopMode::None,
                                       [] (Sf2Region& region) { region.offset = region.end; });
    ASSERT_TRUE (made.synth->noteOn (made.preset, 60, 1.0f));
    // Starting at the sample's end, a single block must produce only zeros and free the voice.
    const auto output = renderFrames (*made.synth, 64);
    EXPECT_EQ (lastIndexAbove (output.data(), output.size(), 0.0f), -1);
    EXPECT_EQ (activeVoiceCount (*made.synth), 0);
}

TEST (Sf2VoiceNotes, EveryMidiVelocityByteSelectsItsOwnLayer)
{
    Sf2SynthBuilder builder;
    const auto span = builder.addSample (sineCycles (100, 4));
    std::vector<Sf2Region> layers;
    // One layer for each velocity byte 0–127, with loVel and hiVel both equal to the byte.
    for (int velocity = 0; velocity < 128; ++velocity)
    {
        Sf2Region layer = Sf2SynthBuilder::region (span, 48000, 60, Sf2LoopMode::Continuous);
        layer.loVel = layer.hiVel = static_cast<std::uint8_t> (velocity);
        layers.push_back (layer);
    }
    const int preset = builder.addPreset (0, 0, layers);
    auto synth = builder.build (outputRate);

    // Byte 0 is skipped, since a velocity of 0 acts as a note off. Velocity b/127 must select the
    // layer whose loVel is b, in voice b − 1, the next free voice.
    for (int byte = 1; byte < 128; ++byte)
    {
        ASSERT_TRUE (synth->noteOn (preset, 60, static_cast<float> (byte) / 127.0f));
        const Sf2Voice& voice = synth->voices[static_cast<size_t> (byte - 1)];
        EXPECT_EQ (voice.region->loVel, byte);
        EXPECT_EQ (activeVoiceCount (*synth), byte);
    }

    // A velocity half way between two bytes plays the lower one.
    auto half = builder.build (outputRate);
    // A second synth built from the same builder starts with no voices. 0.5 × 127 = 63.5 selects
    // byte 63.
    ASSERT_TRUE (half->noteOn (preset, 60, 0.5f));
    EXPECT_EQ (half->voices[0].region->loVel, 63);
}

TEST (Sf2VoiceNotes, HalfVelocityIsSixDecibelsQuieter)
{
    float peaks[2] = {};
    const float velocities[2] = { 1.0f, 0.5f };
    for (int i = 0; i < 2; ++i)
    {
        auto made = makeSingleRegionSynth (constantFrames (256, 1.0f), 48000, 60, Sf2LoopMode::Continuous,
                                           [] (Sf2Region& region) { region.initialFilterFc = 13600; });
        ASSERT_TRUE (made.synth->noteOn (made.preset, 60, velocities[i]));
        const auto output = renderFrames (*made.synth, 256);
        // Peak over the first 256 samples of constant input.
        peaks[i] = *std::max_element (output.begin(), output.end());
    }
    // −6.02 dB is 20 log10 0.5, so velocity 0.5 must halve the peak.
    EXPECT_NEAR (20.0 * std::log10 (peaks[1] / peaks[0]), -6.02, 0.01);
}

TEST (Sf2VoiceNotes, NoteOffReleasesTheOldestNoteOnOfTheKey)
{
    auto made = makeSingleRegionSynth (sineCycles (100, 4), 48000, 60, Sf2LoopMode::Continuous);
    Sf2Synth& synth = *made.synth;
    // Two notes on key 60 and one on key 62 take voices 0, 1 and 2 in that order.
    ASSERT_TRUE (synth.noteOn (made.preset, 60, 1.0f));
    ASSERT_TRUE (synth.noteOn (made.preset, 60, 1.0f));
    ASSERT_TRUE (synth.noteOn (made.preset, 62, 1.0f));

    // Only the older voice of key 60 enters Release; the newer one and key 62 stay in Sustain.
    synth.noteOff (made.preset, 60);
    EXPECT_EQ (synth.voices[0].ampEnv.segment, Sf2EnvelopeSegment::Release);
    EXPECT_EQ (synth.voices[1].ampEnv.segment, Sf2EnvelopeSegment::Sustain);
    EXPECT_EQ (synth.voices[2].ampEnv.segment, Sf2EnvelopeSegment::Sustain);

    // Velocity 0 acts as the note off of the next one.
    ASSERT_TRUE (synth.noteOn (made.preset, 60, 0.0f));
    EXPECT_EQ (synth.voices[1].ampEnv.segment, Sf2EnvelopeSegment::Release);
    EXPECT_EQ (synth.voices[2].ampEnv.segment, Sf2EnvelopeSegment::Sustain);
    // Voices in their release still count as active, so all three remain.
    EXPECT_EQ (activeVoiceCount (synth), 3);
}

TEST (Sf2VoiceNotes, ExclusiveClassCutsItsPresetOnEveryChannelOnly)
{
    Sf2SynthBuilder builder;
    const auto span = builder.addSample (sineCycles (100, 4));
    Sf2Region hat = Sf2SynthBuilder::region (span, 48000, 60, Sf2LoopMode::Continuous);
    // hat is in exclusive class 1; plain is the same region with group 0.
    hat.group = 1;
    // The one-second release makes the 10 ms cut distinguishable from a normal release.
    hat.ampEnv.release = 1.0f;
    Sf2Region plain = hat;
    plain.group = 0;
    const int presetA = builder.addPreset (0, 0, { hat });
    const int presetB = builder.addPreset (0, 1, { hat });
    const int presetC = builder.addPreset (0, 2, { plain });
    auto synth = builder.build (outputRate);
    // Channels 0 and 1 both select preset number 0 (A), channel 2 selects number 1 (B), and preset
    // C is played without a channel.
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
    // Five voices sound: A's 60 and 61 (now cut), B's 62, C's 63 and A's new 64.
    ASSERT_EQ (activeVoiceCount (*synth), 5);

    for (const Sf2Voice& voice : synth->voices)
    {
        if (voice.preset < 0)
            continue;
        SCOPED_TRACE (voice.key);
        // Only A's older voices are cut, on both channels. B shares the class but not the preset,
        // so it keeps its voice.
        const bool cut = voice.preset == presetA && voice.key != 64;
        EXPECT_EQ (voice.ampEnv.segment == Sf2EnvelopeSegment::Release, cut);
    }
    // The cut is quick: 10 ms, not the region's one second.
    renderFrames (*synth, 960);
    // After 960 samples (20 ms) the two cut voices are gone while the other three remain; a
    // one-second release would still be sounding.
    EXPECT_EQ (activeVoiceCount (*synth), 3);
    (void) presetB;
}

namespace
{
// Mean power of each side of a StereoSplit render of `frames` frames.
std::pair<double, double> sidePowers (const std::vector<float>& output, int frames, int chunk)
{
    // Each chunk of `length` frames holds its left samples followed by its right samples, so chunk
    // `done` starts at index 2 × done. The sums of squares are divided by the total frame count.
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
        // Both regions cover the same keys and share class 1, so one hit starts two voices, one
        // per side.
        builder.addPreset (0, 0, { left, right });
        // StereoSplit output gives the chunked left-then-right layout that sidePowers reads.
        auto synth = builder.build (outputRate, Sf2OutputMode::StereoSplit);
        ASSERT_NE (synth->channelInit (0), nullptr);
        for (int key : c.keys)
        {
            ASSERT_TRUE (synth->channelNoteOn (0, key, 1.0f));
            // Each hit is followed by 960 frames (20 ms), leaving any cut voice time to fade
            // before the next hit or the measurement.
            renderFrames (*synth, 960, 480);
        }
        const auto output = renderFrames (*synth, 4800, 480);
        // Measures 0.1 s in 480-frame chunks, the chunk size passed to sidePowers.
        const auto [leftPower, rightPower] = sidePowers (output, 4800, 480);
        // One sine of amplitude 0.5 on each side: power 0.125.
        EXPECT_NEAR (leftPower, 0.125, 0.01);
        EXPECT_NEAR (rightPower, 0.125, 0.01);
        // Exactly one pair remains: a later hit cuts the earlier pair, but neither side of the new
        // pair cuts its partner.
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
    // The pool is fixed at three voices.
    ASSERT_TRUE (synth->setMaxVoices (3));

    ASSERT_TRUE (synth->noteOn (slow, 60, 1.0f));
    ASSERT_TRUE (synth->noteOn (fast, 62, 1.0f));
    ASSERT_TRUE (synth->noteOn (fast, 64, 1.0f));

    // Every voice held: the new note gets no voice and disturbs none.
    ASSERT_TRUE (synth->noteOn (fast, 65, 1.0f));
    // The fourth note took no voice, so voices 0–2 still hold keys 60, 62 and 64, all in Sustain.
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
    // When 67 arrives, voice 0 is 1500 samples into a 96000-sample release and voice 1 is 500 into
    // 2400. Voice 1 is further through in proportion, yet voice 0 is taken, so the choice follows
    // time spent releasing, not the fraction done.
    ASSERT_TRUE (synth->noteOn (fast, 67, 1.0f));
    EXPECT_EQ (synth->voices[0].key, 67);
    EXPECT_EQ (synth->voices[0].ampEnv.segment, Sf2EnvelopeSegment::Sustain);
    EXPECT_EQ (synth->voices[1].key, 62);
    EXPECT_EQ (synth->voices[1].ampEnv.segment, Sf2EnvelopeSegment::Release);
    // The pool does not grow past its maximum.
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
    // In the first case, 48 and 55 released under the pedal fill four voices, and 67 takes the
    // pair of 48. In the second, 48 is held while 55 is only pedal-held, so 67 takes the pair of
    // 55 even though 48 is older. In the third, with six voices, 67 takes the pair of 52, the
    // oldest pedal-held note, and the held 48 survives.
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
        // The pool holds exactly two voices per earlier note, so the new note must steal a pair.
        ASSERT_TRUE (synth->setMaxVoices (2 * static_cast<int> (c.keysUp.size() + c.keysDown.size())));
        ASSERT_NE (synth->channelInit (0), nullptr);
        // The pedal goes down before any note, so released keys keep sounding.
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
        // Skips 20 ms so cut voices have faded, then measures 0.2 s.
        renderFrames (*synth, 960);
        const auto output = renderFrames (*synth, 9600);

        // Each note: both sides of amplitude 0.5 in a mono mix, power about 0.25.
        const auto frequency = [] (int key) { return 480.0 * std::pow (2.0, (key - 60) / 12.0); };
        // The sample's 100-frame cycle at 48 kHz sounds at 480 Hz at the root key 60.
        for (int key : c.heard)
            EXPECT_GT (toneAt (output, 0, output.size(), frequency (key), outputRate), 0.03) << key << " is heard";
        for (int key : c.silent)
            EXPECT_LT (toneAt (output, 0, output.size(), frequency (key), outputRate), 0.001) << key << " is not heard";
    }
}

TEST (Sf2VoicePool, PoolWithoutMaximumGrowsByFour)
{
    auto made = makeSingleRegionSynth (sineCycles (100, 4), 48000, 60, Sf2LoopMode::Continuous);
    for (int key = 0; key < 5; ++key)
        ASSERT_TRUE (made.synth->noteOn (made.preset, key, 1.0f));
    // Five notes need more than four voices, and the pool ends at eight.
    EXPECT_EQ (made.synth->voiceCount, 8);
    EXPECT_EQ (activeVoiceCount (*made.synth), 5);
}

TEST (Sf2VoiceRender, LowCutoffSilencesATuneFarAboveIt)
{
    float peaks[2] = {};
    const int cutoffs[2] = { 13500, 6000 }; // cents: 19.9 kHz and 262 Hz
    for (int i = 0; i < 2; ++i)
    {
        // 20 frames per cycle at 48 kHz is a 2.4 kHz tone.
        auto made = makeSingleRegionSynth (sineCycles (20, 100), 48000, 60, Sf2LoopMode::Continuous,
                                           [&] (Sf2Region& region) { region.initialFilterFc = cutoffs[i]; });
        ASSERT_TRUE (made.synth->noteOn (made.preset, 60, 1.0f));
        const auto output = renderFrames (*made.synth, 9600);
        // Peaks are taken after the first 4800 samples, once the filter has settled.
        peaks[i] = *std::max_element (output.begin() + 4800, output.end());
    }
    EXPECT_NEAR (peaks[0], 0.5f, 0.05f);
    // 0.0316 is about −30 dB. 2.4 kHz is log2(2400/262) ≈ 3.2 octaves above the low cutoff, about
    // 38 dB down at 12 dB per octave.
    EXPECT_LT (peaks[1], 0.5f * 0.0316f); // 2.4 kHz is over three octaves above 262 Hz: 12 dB per octave
}

TEST (Sf2VoiceRender, VoiceWithNonFinitePitchOrGainIsFreedWithoutNan)
{
    // Each spoiler corrupts one field of the voice just started: an enormous pitch, an infinite
    // gain or a NaN pitch factor.
    const std::function<void (Sf2Synth&, int)> spoilers[] = {
        [] (Sf2Synth& synth, int) { synth.voices[0].pitchTimecents = 1.0e9; },
        [] (Sf2Synth& synth, int) { synth.voices[0].gainDb = std::numeric_limits<float>::infinity(); },
        [] (Sf2Synth& synth, int) { synth.voices[0].pitchFactor = std::numeric_limits<double>::quiet_NaN(); },
    };
    for (const auto& spoil : spoilers)
    {
        auto made = makeSingleRegionSynth (sineCycles (100, 4), 48000, 60, Sf2LoopMode::Continuous);
        ASSERT_TRUE (made.synth->noteOn (made.preset, 60, 1.0f));
        spoil (*made.synth, made.preset);
        const auto output = renderFrames (*made.synth, 256);
        for (float x : output)
            ASSERT_TRUE (std::isfinite (x));
        // Every rendered sample must be finite, and the voice must be freed within 256 frames.
        EXPECT_EQ (activeVoiceCount (*made.synth), 0);
    }
}

TEST (Sf2VoiceRender, ExtremeScaleTuningFromAFileIsFreedWithoutNan)
{
    // Root key 0 played at key 127 with pitchKeyTrack 32767, the largest 16-bit value, puts the
    // pitch about 127 × 327.67 ≈ 41600 semitones up. The output must stay finite and the voice
    // must be freed.
    auto made = makeSingleRegionSynth (sineCycles (100, 4), 48000, 0, Sf2LoopMode::Continuous,
                                       [] (Sf2Region& region) { region.pitchKeyTrack = 32767; });
    ASSERT_TRUE (made.synth->noteOn (made.preset, 127, 1.0f));
    const auto output = renderFrames (*made.synth, 256);
    for (float x : output)
        ASSERT_TRUE (std::isfinite (x));
    EXPECT_EQ (activeVoiceCount (*made.synth), 0);
}
