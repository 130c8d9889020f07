#include "engine/Sf2Synth.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace
{
constexpr int renderBlockSize = Sf2Synth::blockSize;
constexpr float highestFilterCents = 13500.0f;
constexpr float filterActiveBelowRatio = 0.499f;
// ln of the envelope floor: the volume envelope falls about 80 dB over a decay or release time.
constexpr double envelopeFloorLog = -9.226;
constexpr float minimumRelease = 0.01f; // seconds
constexpr int sustainSamples = 2147483647;
constexpr int doneSamples = 134217727;
constexpr double pi = 3.14159265358979323846;
constexpr int fixedShift = 32; // positions and steps: frames in 32.32 fixed point
constexpr double fixedOne = 4294967296.0;

// A step rounded to the nearest 2^-32 frame. Sample data holds fewer than 2^31
// frames (a 32-bit chunk of 16-bit frames), so steps beyond that pass the end of
// any sample at once; capped there, a position plus a step never overflows.
std::uint64_t toFixedStep (double step) noexcept
{
    return static_cast<std::uint64_t> (std::min (step, 2147483647.0) * fixedOne + 0.5);
}

// Clamped so that huge key-scaled times or non-finite values never overflow the int.
int toSampleCount (double samples) noexcept
{
    if (! (samples > 0.0))
        return 0;
    if (samples >= static_cast<double> (INT_MAX))
        return INT_MAX;
    return static_cast<int> (samples);
}

// The MIDI byte the velocity came from (the engine passes byte / 127), so that
// float rounding never moves a note into the velocity layer below.
int velocityToMidi (float velocity) noexcept
{
    double scaled = static_cast<double> (velocity) * 127.0;
    const double nearest = std::round (scaled);
    if (std::abs (scaled - nearest) < 1.0e-4)
        scaled = nearest;
    return std::clamp (static_cast<int> (std::floor (scaled)), 0, 127);
}

float releaseSeconds (const Sf2Envelope& envelope) noexcept
{
    return envelope.params.release > 0.0f ? envelope.params.release : minimumRelease;
}

void updateLowpass (Sf2Lowpass& lowpass, float cutoffCents, float outputRate) noexcept
{
    const float ratio = cutoffCents <= highestFilterCents ? sf2units::centsToHertz (cutoffCents) / outputRate : 1.0f;
    lowpass.active = ratio < filterActiveBelowRatio;
    if (lowpass.active)
        lowpass.setup (ratio);
}

struct BlockOutput
{
    float* left;
    float* right;
    int stride; // floats between two frames of one output
};

// One voice's settings for one render call, and what its lane mixes with in
// the current piece of the call.
struct VoiceRun
{
    Sf2Voice* voice = nullptr;
    Sf2VoiceModulation modulation;
    bool sounding = false;
    double step = 0.0;
    // The gain at grid offset n is base + slope * gridWeights[n].
    float gainBaseLeft = 0.0f, gainBaseRight = 0.0f;
    float gainSlopeLeft = 0.0f, gainSlopeRight = 0.0f;
    std::uint32_t readableEnd = 0;
};

// Weight of grid offset n in a block's gain ramp: the block's last sample,
// at the grid line, reaches the block's own gain.
struct GridRamp
{
    alignas (32) float weights[renderBlockSize];
    constexpr GridRamp() : weights()
    {
        for (int n = 0; n < renderBlockSize; ++n)
            weights[n] = static_cast<float> (n + 1) / static_cast<float> (renderBlockSize);
    }
};
constexpr GridRamp gridRamp;
constexpr const float* gridWeights = gridRamp.weights;

// The LFOs' and modulation envelope's pitch, in cents, as they stand.
double modulationCents (const Sf2Voice& voice) noexcept
{
    const Sf2Region& region = *voice.region;
    return region.vibLfoToPitch * static_cast<double> (voice.vibLfo.level)
           + region.modLfoToPitch * static_cast<double> (voice.modLfo.level)
           + region.modEnvToPitch * static_cast<double> (voice.modEnv.level);
}

// The same input gives the same result, so a pitch or gain at rest is not recomputed.
double pitchStep (Sf2Voice& voice, double cents) noexcept
{
    if (! (cents == voice.stepCents && voice.pitchFactor == voice.stepPitchFactor))
    {
        voice.step = std::exp2 (cents / 1200.0) * voice.pitchFactor;
        voice.stepCents = cents;
        voice.stepPitchFactor = voice.pitchFactor;
    }
    return voice.step;
}

float noteGain (Sf2Voice& voice, float gainDb) noexcept
{
    if (! (gainDb == voice.noteGainDb))
    {
        voice.noteGain = sf2units::decibelsToGain (gainDb);
        voice.noteGainDb = gainDb;
    }
    return voice.noteGain;
}

void updateVoiceLowpass (Sf2Voice& voice, float cutoffCents, float outputRate) noexcept
{
    if (cutoffCents == voice.filterCents && outputRate == voice.filterRate)
        return;
    updateLowpass (voice.lowpass, cutoffCents, outputRate);
    voice.filterCents = cutoffCents;
    voice.filterRate = outputRate;
}

void advanceModulators (Sf2Voice& voice, const Sf2VoiceModulation& running, int sampleCount, float rate) noexcept
{
    voice.ampEnv.process (sampleCount, rate);
    if (running.runModEnv)
        voice.modEnv.process (sampleCount, rate);
    if (running.runModLfo)
        voice.modLfo.process (sampleCount);
    if (running.runVibLfo)
        voice.vibLfo.process (sampleCount);
}

// The ramp from `start` at grid offset `offset` to `target` at the grid line,
// written in the form all lanes of a group mix with.
void setGainRamp (Sf2Voice& voice, int offset, float startLeft, float startRight, float targetLeft, float targetRight) noexcept
{
    const float changeLeft = targetLeft - startLeft, changeRight = targetRight - startRight;
    voice.rampStartLeft = startLeft;
    voice.rampStartRight = startRight;
    if (offset == 0)
    {
        voice.rampBaseLeft = startLeft;
        voice.rampBaseRight = startRight;
        voice.rampSlopeLeft = changeLeft;
        voice.rampSlopeRight = changeRight;
    }
    else
    {
        const auto length = static_cast<float> (renderBlockSize - offset);
        const float before = static_cast<float> (offset) / length, stretch = static_cast<float> (renderBlockSize) / length;
        voice.rampBaseLeft = startLeft - changeLeft * before;
        voice.rampBaseRight = startRight - changeRight * before;
        voice.rampSlopeLeft = changeLeft * stretch;
        voice.rampSlopeRight = changeRight * stretch;
    }
    voice.lastGainLeft = targetLeft;
    voice.lastGainRight = targetRight;
}

// The gains of the last sample before grid offset `offset` within the open block.
std::pair<float, float> gainsReached (const Sf2Voice& voice, int offset) noexcept
{
    if (offset <= voice.blockStart)
        return { voice.rampStartLeft, voice.rampStartRight };
    const float weight = gridWeights[offset - 1];
    return { voice.rampBaseLeft + voice.rampSlopeLeft * weight, voice.rampBaseRight + voice.rampSlopeRight * weight };
}

// The gains the voice's block ends at, from its envelope as advanced to the
// block's end and its note gain; false when they are not finite. Up to its
// first grid line a voice rises from silence no faster than over one whole
// block, so an envelope that starts at full level (a zero-length attack) does
// not start the note with a step, wherever the note on falls in the grid.
bool blockEndGains (Sf2Voice& voice, bool mono, float& left, float& right) noexcept
{
    float level = voice.ampEnv.level;
    if (voice.onsetOffset >= 0)
        level = std::min (level, static_cast<float> (renderBlockSize - voice.onsetOffset) / static_cast<float> (renderBlockSize));
    const float blockGain = level * noteGain (voice, voice.blockModGainDb + voice.gainDb);
    left = mono ? blockGain : blockGain * voice.panLeft;
    right = blockGain * voice.panRight;
    return std::isfinite (left) && std::isfinite (right);
}

void freeVoice (Sf2Voice& voice) noexcept
{
    voice.preset = -1;
    voice.blockOpen = false;
}

void startRun (VoiceRun& run, Sf2Voice& voice) noexcept
{
    run.voice = &voice;
    run.modulation = voice.modulation;
    run.sounding = voice.preset >= 0;
}

// Opens the voice's block at grid offset `offset`: the per-block modulation,
// and the gain ramp to the block's end. False when the voice has been freed
// because its gain left the finite range (rather than stick or write NaN).
bool beginBlock (VoiceRun& run, int offset, float rate, bool mono) noexcept
{
    Sf2Voice& voice = *run.voice;
    const Sf2Region& region = *voice.region;
    voice.blockAmpStage = voice.ampEnv.stage();
    if (run.modulation.runModEnv)
        voice.blockModStage = voice.modEnv.stage();
    if (run.modulation.runModLfo)
        voice.blockModLfo = voice.modLfo;
    if (run.modulation.runVibLfo)
        voice.blockVibLfo = voice.vibLfo;
    if (run.modulation.dynamicFilter)
    {
        const float cutoff = region.modLfoToFilterFc * voice.modLfo.level + static_cast<float> (region.initialFilterFc)
                             + region.modEnvToFilterFc * voice.modEnv.level;
        updateVoiceLowpass (voice, cutoff, rate);
    }
    voice.blockModCents = run.modulation.dynamicPitch ? modulationCents (voice) : 0.0;
    voice.blockModGainDb = run.modulation.dynamicGain ? 0.1f * region.modLfoToVolume * voice.modLfo.level : 0.0f;
    advanceModulators (voice, run.modulation, renderBlockSize - offset, rate);
    voice.blockStart = offset;

    // The gain ramps from where the previous block left it to the envelope's
    // level at the block's end, so neither the envelope nor a change of
    // volume or pan jumps between two samples.
    float gainLeft = 0.0f, gainRight = 0.0f;
    if (! blockEndGains (voice, mono, gainLeft, gainRight) || ! std::isfinite (voice.lastGainLeft)
        || ! std::isfinite (voice.lastGainRight))
    {
        freeVoice (voice);
        return false;
    }
    setGainRamp (voice, offset, voice.lastGainLeft, voice.lastGainRight, gainLeft, gainRight);
    voice.blockOpen = true;
    return true;
}

// What a run takes from its voice at the start of each piece of a call, where
// an event may have changed the voice's pitch or gains; false when the pitch
// has left the finite range and the voice has been freed.
bool refreshRun (VoiceRun& run) noexcept
{
    Sf2Voice& voice = *run.voice;
    run.step = pitchStep (voice, voice.blockModCents + voice.pitchTimecents);
    if (! std::isfinite (run.step) || run.step < 0.0)
    {
        freeVoice (voice);
        return false;
    }
    run.gainBaseLeft = voice.rampBaseLeft;
    run.gainBaseRight = voice.rampBaseRight;
    run.gainSlopeLeft = voice.rampSlopeLeft;
    run.gainSlopeRight = voice.rampSlopeRight;
    return true;
}

bool endBlock (VoiceRun& run) noexcept
{
    Sf2Voice& voice = *run.voice;
    const auto frame = static_cast<std::uint32_t> (voice.position >> fixedShift);
    voice.blockOpen = false;
    voice.onsetOffset = -1;
    if (frame >= voice.region->end || frame >= run.modulation.readableEnd || voice.ampEnv.segment == Sf2EnvelopeSegment::Done)
    {
        freeVoice (voice);
        return false;
    }
    return true;
}

constexpr int laneCount = 8;

// Up to laneCount voices of one block side by side. A lane without a sounding
// voice stands still on frame 0. Positions and loop points in 32.32 fixed point.
struct LaneSet
{
    std::uint64_t position[laneCount];
    std::uint64_t step[laneCount];
    std::uint64_t end[laneCount];
    std::uint64_t wrapAt[laneCount]; // loopEnd + 1; never reached without a loop
    std::uint64_t loopLength[laneCount];
    std::uint32_t partnerFrom[laneCount]; // loopEnd: a read from it pairs with the loop start
    alignas (32) double a0[laneCount];
    alignas (32) double a1[laneCount];
    alignas (32) double b1[laneCount];
    alignas (32) double b2[laneCount];
    alignas (32) double z1[laneCount];
    alignas (32) double z2[laneCount];
    alignas (32) float loopStartSample[laneCount]; // the partner of a read from the loop end
    float loopStartValue[laneCount]; // the sample at the loop start, whether or not the vector path may read it
    bool readsInside[laneCount];     // four frames from the readable end still lie in the sample data
    alignas (32) std::int32_t filteredMask[laneCount]; // all bits set when filtered
    std::uint32_t loopStartFrame[laneCount], loopEndFrame[laneCount];
    bool sounding[laneCount], looping[laneCount], filtered[laneCount];
    bool anyFiltered;
    // The vector path's view of the lanes, in 32-bit fields.
    struct Vectors
    {
        alignas (32) std::int32_t whole[laneCount];
        alignas (32) std::int32_t fraction[laneCount]; // offset by 2^31
        alignas (32) std::int32_t stepWhole[laneCount];
        alignas (32) std::int32_t stepFraction[laneCount];
        alignas (32) std::int32_t wrapAfter[laneCount]; // loopEnd; INT_MAX without a loop
        alignas (32) std::int32_t loopLength[laneCount];
        alignas (32) std::int32_t frame[laneCount];
    } vectors;
    // True when no lane can reach its end, start past its loop or step over a
    // whole loop within the block: no lane needs a per-sample check, and every
    // frame read lies below 2^30, so the vector path counts frames in 32 bits.
    bool plainSailing;
    // True when no lane reads from its loop end within the block, so none wraps.
    bool clearOfLoopEnds;
};

// How far a lane moves in a block: steps of 2^23 frames or more count as
// infinitely far, so that the product never overflows (a block has at most
// renderBlockSize samples) and such a lane is never plain sailing.
std::uint64_t stepsAhead (std::uint64_t step, int sampleCount) noexcept
{
    static_assert (renderBlockSize <= 256);
    return step < (std::uint64_t { 1 } << (23 + fixedShift)) ? step * static_cast<std::uint64_t> (sampleCount) : ~std::uint64_t {};
}

bool laneStaysInside (const LaneSet& lanes, int k, int sampleCount) noexcept
{
    constexpr std::uint64_t one = std::uint64_t { 1 } << fixedShift;
    const std::uint64_t position = lanes.position[k], end = lanes.end[k];
    if (! (position < end) || end > (std::uint64_t { 1 } << (30 + fixedShift)))
        return false;
    if (lanes.looping[k])
        return position < lanes.wrapAt[k] && lanes.wrapAt[k] <= end && lanes.step[k] + one <= lanes.loopLength[k];
    return stepsAhead (lanes.step[k], sampleCount) < end - position;
}

// Whether lane k may take the vector path (plainSailing), and whether it stays
// clear of its loop end (the result), over the next sampleCount samples from
// its position and step as they stand.
inline bool checkLane (LaneSet& lanes, int k, int sampleCount, bool& plainSailing) noexcept
{
    const bool looping = lanes.looping[k];
    const bool staysInside = laneStaysInside (lanes, k, sampleCount) && lanes.readsInside[k];
    // Inside the loop, the loop start lies below the readable end.
    lanes.loopStartSample[k] = staysInside && looping ? lanes.loopStartValue[k] : 0.0f;
    plainSailing = plainSailing && staysInside;
    const std::uint64_t position = lanes.position[k];
    const std::uint64_t loopEnd = static_cast<std::uint64_t> (lanes.loopEndFrame[k]) << fixedShift;
    return ! looping || (staysInside && position < loopEnd && stepsAhead (lanes.step[k], sampleCount) < loopEnd - position);
}

// Fills the lanes from up to laneCount runs, checked for the next sampleCount samples.
void loadLanes (LaneSet& lanes, const Sf2SampleBuffer& samples, const VoiceRun* runs, int runCount, int sampleCount) noexcept
{
    bool anyFiltered = false, plainSailing = true, clearOfLoopEnds = true;
    for (int k = 0; k < laneCount; ++k)
    {
        const bool sounding = k < runCount && runs[k].sounding;
        lanes.sounding[k] = sounding;
        if (! sounding)
        {
            lanes.position[k] = lanes.step[k] = lanes.end[k] = lanes.loopLength[k] = 0;
            lanes.wrapAt[k] = ~std::uint64_t {};
            lanes.partnerFrom[k] = ~std::uint32_t {};
            lanes.a0[k] = lanes.a1[k] = lanes.b1[k] = lanes.b2[k] = lanes.z1[k] = lanes.z2[k] = 0.0;
            lanes.filteredMask[k] = 0;
            lanes.loopStartSample[k] = lanes.loopStartValue[k] = 0.0f;
            lanes.loopStartFrame[k] = lanes.loopEndFrame[k] = 0;
            lanes.looping[k] = lanes.filtered[k] = lanes.readsInside[k] = false;
            continue;
        }
        const Sf2Voice& voice = *runs[k].voice;
        const bool looping = voice.loopStart < voice.loopEnd;
        const bool filtered = voice.lowpass.active;
        lanes.position[k] = voice.position;
        lanes.step[k] = toFixedStep (runs[k].step);
        lanes.end[k] = static_cast<std::uint64_t> (runs[k].modulation.readableEnd) << fixedShift;
        lanes.wrapAt[k] = looping ? (static_cast<std::uint64_t> (voice.loopEnd) + 1) << fixedShift : ~std::uint64_t {};
        lanes.loopLength[k] = (static_cast<std::uint64_t> (voice.loopEnd - voice.loopStart) + 1) << fixedShift;
        lanes.partnerFrom[k] = looping ? voice.loopEnd : ~std::uint32_t {};
        lanes.a0[k] = filtered ? voice.lowpass.a0 : 0.0;
        lanes.a1[k] = filtered ? voice.lowpass.a1 : 0.0;
        lanes.b1[k] = filtered ? voice.lowpass.b1 : 0.0;
        lanes.b2[k] = filtered ? voice.lowpass.b2 : 0.0;
        lanes.z1[k] = voice.lowpass.z1;
        lanes.z2[k] = voice.lowpass.z2;
        lanes.filteredMask[k] = filtered ? -1 : 0;
        lanes.loopStartValue[k] = voice.loopStartSample;
        lanes.loopStartFrame[k] = voice.loopStart;
        lanes.loopEndFrame[k] = voice.loopEnd;
        lanes.looping[k] = looping;
        lanes.filtered[k] = filtered;
        anyFiltered = anyFiltered || filtered;
        // The vector path reads four frames from each lane's frame on.
        lanes.readsInside[k] = runs[k].modulation.readableEnd + size_t { 3 } <= samples.size();
        clearOfLoopEnds = checkLane (lanes, k, sampleCount, plainSailing) && clearOfLoopEnds;
    }
    lanes.anyFiltered = anyFiltered;
    lanes.plainSailing = plainSailing;
    lanes.clearOfLoopEnds = clearOfLoopEnds;
}

// The lanes checked again for the next sampleCount samples, as they stand.
void checkLanes (LaneSet& lanes, int sampleCount) noexcept
{
    bool plainSailing = true, clearOfLoopEnds = true;
    for (int k = 0; k < laneCount; ++k)
        if (lanes.sounding[k])
            clearOfLoopEnds = checkLane (lanes, k, sampleCount, plainSailing) && clearOfLoopEnds;
    lanes.plainSailing = plainSailing;
    lanes.clearOfLoopEnds = clearOfLoopEnds;
}

void storeLanes (const LaneSet& lanes, VoiceRun* runs) noexcept
{
    for (int k = 0; k < laneCount; ++k)
        if (lanes.sounding[k])
        {
            Sf2Voice& voice = *runs[k].voice;
            voice.position = lanes.position[k];
            if (lanes.filtered[k])
            {
                voice.lowpass.z1 = lanes.z1[k];
                voice.lowpass.z2 = lanes.z2[k];
            }
        }
}

using LaneOutput = float[laneCount];

// The interpolation weight of a position's fraction: its top 24 bits, so the
// float is exact.
inline float fractionOf (std::uint64_t position) noexcept
{
    return static_cast<float> (static_cast<std::uint32_t> (position) >> 8) * 0x1p-24f;
}

// The per-sample work of one block, one lane after another within each sample:
// interpolation, optional filter and step, each lane's arithmetic exactly that
// of the voice alone. `checked` handles every case, and a lane that has ended
// gives 0; without it, only blocks where LaneSet::plainSailing holds and every
// lane sounds. `allFiltered`: every lane is filtered; `loopEnds`: a lane may
// read from its loop end (always so when checked).
template <bool checked, bool allFiltered, bool loopEnds>
void renderLanesInOrder (const float* samples, LaneSet& lanes, LaneOutput* output, int sampleCount) noexcept
{
    for (int n = 0; n < sampleCount; ++n)
    {
#pragma GCC unroll 8
        for (int k = 0; k < laneCount; ++k)
        {
            std::uint64_t& position = lanes.position[k];
            if (checked && ! (position < lanes.end[k]))
            {
                output[n][k] = 0.0f;
                continue;
            }
            // position < end <= the last readable frame, so both reads stay inside the guard frames.
            const auto index = static_cast<std::uint32_t> (position >> fixedShift);
            const std::uint32_t partner = loopEnds && index >= lanes.partnerFrom[k] ? lanes.loopStartFrame[k] : index + 1;
            const float fraction = fractionOf (position);
            float x = samples[index] * (1.0f - fraction) + samples[partner] * fraction;
            if (allFiltered || lanes.filtered[k])
            {
                const double input = x;
                const double y = lanes.a0[k] * input + lanes.z1[k];
                lanes.z1[k] = lanes.a1[k] * input + lanes.z2[k] - lanes.b1[k] * y;
                lanes.z2[k] = lanes.a0[k] * input - lanes.b2[k] * y;
                x = static_cast<float> (y);
            }
            output[n][k] = x;
            position += lanes.step[k];

            if (loopEnds && position >= lanes.wrapAt[k])
            {
                position -= lanes.loopLength[k];
                // A step longer than the loop: stay inside it.
                if (checked && position >= lanes.wrapAt[k])
                {
                    const std::uint64_t loopStart = static_cast<std::uint64_t> (lanes.loopStartFrame[k]) << fixedShift;
                    position = loopStart + (position - loopStart) % lanes.loopLength[k];
                }
            }
        }
    }
}

// QUORVANE_SF2_NO_AVX2 builds the fallback alone, to measure and test it on any machine.
#if (defined(__x86_64__) || defined(__i386__)) && ! defined(QUORVANE_SF2_NO_AVX2)
#define QUORVANE_SF2_AVX2 1

constexpr int minimumVectorSamples = 4;

bool cpuHasAvx2() noexcept
{
    static const bool hasAvx2 = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") != 0;
    }();
    return hasAvx2;
}

// The same arithmetic as renderLanesInOrder, all eight lanes per instruction,
// for blocks where LaneSet::plainSailing holds. Positions split into whole
// frames and fractions of 32 bits each; the fraction is kept offset by 2^31 so
// that a signed comparison finds its carry. Built without fused multiply-adds,
// so every lane rounds exactly as the scalar code. `allFiltered`: no lane
// passes its input through unfiltered; `loopEnds`: a lane may read from its
// loop end (LaneSet::clearOfLoopEnds does not hold).
template <bool filtered, bool allFiltered, bool loopEnds>
__attribute__ ((target ("avx2"))) void renderLanesAvx2 (const float* samples, LaneSet& lanes, LaneOutput* output,
                                                        int sampleCount) noexcept
{
    LaneSet::Vectors& vectors = lanes.vectors;
    for (int k = 0; k < laneCount; ++k)
    {
        // Every frame lies below 2^30 here (plainSailing), and so do whole steps.
        vectors.whole[k] = static_cast<std::int32_t> (lanes.position[k] >> fixedShift);
        vectors.fraction[k] = static_cast<std::int32_t> (static_cast<std::uint32_t> (lanes.position[k]) ^ 0x80000000u);
        vectors.stepWhole[k] = static_cast<std::int32_t> (lanes.step[k] >> fixedShift);
        vectors.stepFraction[k] = static_cast<std::int32_t> (static_cast<std::uint32_t> (lanes.step[k]));
        vectors.wrapAfter[k] = lanes.looping[k] ? static_cast<std::int32_t> (lanes.loopEndFrame[k]) : INT_MAX;
        vectors.loopLength[k] = static_cast<std::int32_t> (lanes.loopLength[k] >> fixedShift);
    }
    const auto vectorOf = [] (const std::int32_t* values) { return reinterpret_cast<const __m256i*> (values); };
    __m256i whole = _mm256_load_si256 (vectorOf (vectors.whole)), fraction = _mm256_load_si256 (vectorOf (vectors.fraction));
    __m256d z1[2], z2[2];
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h)
    {
        z1[h] = _mm256_load_pd (lanes.z1 + 4 * h);
        z2[h] = _mm256_load_pd (lanes.z2 + 4 * h);
    }
    const __m256 half = _mm256_set1_ps (0.5f), fractionUnit = _mm256_set1_ps (0x1p-24f);

    for (int n = 0; n < sampleCount; ++n)
    {
        // Steps, loop points and coefficients are read from memory every
        // sample: held in registers, they would push the filter's state out.
        asm volatile ("" ::: "memory");
        // Each lane's frame and the one after it from one read of four frames,
        // lanes k and k + 4 side by side; the frames go through memory, as
        // loads cost less here than lane extracts.
        _mm256_store_si256 (reinterpret_cast<__m256i*> (vectors.frame), whole);
        asm volatile ("" ::: "memory");
        __m256 reads[4];
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k)
            reads[k] = _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (samples + vectors.frame[k])),
                                             _mm_loadu_ps (samples + vectors.frame[k + 4]), 1);
        const __m256 pairsA = _mm256_castpd_ps (_mm256_unpacklo_pd (_mm256_castps_pd (reads[0]), _mm256_castps_pd (reads[1])));
        const __m256 pairsB = _mm256_castpd_ps (_mm256_unpacklo_pd (_mm256_castps_pd (reads[2]), _mm256_castps_pd (reads[3])));
        const __m256 here = _mm256_shuffle_ps (pairsA, pairsB, _MM_SHUFFLE (2, 0, 2, 0));
        __m256 next = _mm256_shuffle_ps (pairsA, pairsB, _MM_SHUFFLE (3, 1, 3, 1));
        // A read from the loop end takes the loop start's sample as its partner.
        const __m256i wrapAfter = _mm256_load_si256 (vectorOf (vectors.wrapAfter));
        if constexpr (loopEnds)
            next = _mm256_blendv_ps (_mm256_load_ps (lanes.loopStartSample), next,
                                     _mm256_castsi256_ps (_mm256_cmpgt_epi32 (wrapAfter, whole)));
        // The top 24 bits of the fraction less one half, exact; adding or
        // taking it from one half gives fractionOf and 1 - fractionOf exactly.
        const __m256 centred = _mm256_mul_ps (_mm256_cvtepi32_ps (_mm256_srai_epi32 (fraction, 8)), fractionUnit);
        const __m256 x = _mm256_add_ps (_mm256_mul_ps (here, _mm256_sub_ps (half, centred)),
                                        _mm256_mul_ps (next, _mm256_add_ps (centred, half)));
        if constexpr (filtered)
        {
            // Unfiltered lanes run with zero coefficients; their result is not used.
            __m128 y[2];
#pragma GCC unroll 2
            for (int h = 0; h < 2; ++h)
            {
                const __m256d input = _mm256_cvtps_pd (h == 0 ? _mm256_castps256_ps128 (x) : _mm256_extractf128_ps (x, 1));
                const __m256d scaled = _mm256_mul_pd (_mm256_load_pd (lanes.a0 + 4 * h), input);
                const __m256d filteredOutput = _mm256_add_pd (scaled, z1[h]);
                z1[h] = _mm256_sub_pd (_mm256_add_pd (_mm256_mul_pd (_mm256_load_pd (lanes.a1 + 4 * h), input), z2[h]),
                                       _mm256_mul_pd (_mm256_load_pd (lanes.b1 + 4 * h), filteredOutput));
                z2[h] = _mm256_sub_pd (scaled, _mm256_mul_pd (_mm256_load_pd (lanes.b2 + 4 * h), filteredOutput));
                y[h] = _mm256_cvtpd_ps (filteredOutput);
            }
            if constexpr (allFiltered)
            {
                _mm_store_ps (output[n], y[0]);
                _mm_store_ps (output[n] + 4, y[1]);
            }
            else
            {
                _mm256_store_ps (output[n], _mm256_blendv_ps (x, _mm256_set_m128 (y[1], y[0]),
                                                              _mm256_load_ps (reinterpret_cast<const float*> (lanes.filteredMask))));
            }
        }
        else
        {
            _mm256_store_ps (output[n], x);
        }

        const __m256i advanced = _mm256_add_epi32 (fraction, _mm256_load_si256 (vectorOf (vectors.stepFraction)));
        const __m256i carry = _mm256_cmpgt_epi32 (fraction, advanced); // all bits set: minus one
        fraction = advanced;
        whole = _mm256_sub_epi32 (_mm256_add_epi32 (whole, _mm256_load_si256 (vectorOf (vectors.stepWhole))), carry);
        if constexpr (loopEnds)
            whole = _mm256_sub_epi32 (whole, _mm256_and_si256 (_mm256_cmpgt_epi32 (whole, wrapAfter),
                                                               _mm256_load_si256 (vectorOf (vectors.loopLength))));
    }

    _mm256_store_si256 (reinterpret_cast<__m256i*> (vectors.whole), whole);
    _mm256_store_si256 (reinterpret_cast<__m256i*> (vectors.fraction), fraction);
    for (int k = 0; k < laneCount; ++k)
        lanes.position[k] = (static_cast<std::uint64_t> (static_cast<std::uint32_t> (vectors.whole[k])) << fixedShift)
                            | (static_cast<std::uint32_t> (vectors.fraction[k]) ^ 0x80000000u);
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h)
    {
        _mm256_store_pd (lanes.z1 + 4 * h, z1[h]);
        _mm256_store_pd (lanes.z2 + 4 * h, z2[h]);
    }
}
#endif

void renderLanes (const float* samples, LaneSet& lanes, LaneOutput* output, int sampleCount) noexcept
{
    bool allSounding = true, allFiltered = true;
    for (int k = 0; k < laneCount; ++k)
    {
        allSounding = allSounding && lanes.sounding[k];
        // Silent lanes run with zero coefficients either way; their output is not used.
        allFiltered = allFiltered && (lanes.filtered[k] || ! lanes.sounding[k]);
    }
#if QUORVANE_SF2_AVX2
    // A few samples, as between events close together, do not pay back loading
    // the vector registers from the lanes just written.
    if (lanes.plainSailing && sampleCount >= minimumVectorSamples && cpuHasAvx2())
    {
        const bool loopEnds = ! lanes.clearOfLoopEnds;
        const auto render = allFiltered ? (loopEnds ? renderLanesAvx2<true, true, true> : renderLanesAvx2<true, true, false>)
                            : lanes.anyFiltered
                                ? (loopEnds ? renderLanesAvx2<true, false, true> : renderLanesAvx2<true, false, false>)
                                : (loopEnds ? renderLanesAvx2<false, false, true> : renderLanesAvx2<false, false, false>);
        render (samples, lanes, output, sampleCount);
        return;
    }
#endif
    // The checked loop passes over silent lanes at the cost of one comparison.
    if (! lanes.plainSailing || ! allSounding)
    {
        renderLanesInOrder<true, false, true> (samples, lanes, output, sampleCount);
        return;
    }
    const bool loopEnds = ! lanes.clearOfLoopEnds;
    const auto render = allFiltered ? (loopEnds ? renderLanesInOrder<false, true, true> : renderLanesInOrder<false, true, false>)
                                    : (loopEnds ? renderLanesInOrder<false, false, true> : renderLanesInOrder<false, false, false>);
    render (samples, lanes, output, sampleCount);
}

#if defined(__SSE2__)
// The four-frame part of mixLanes for contiguous outputs; returns the frames
// done. Without a ramp every gain is its start value, exactly what the ramp
// gives when the change is 0, so the steady case skips the ramp's arithmetic.
template <bool ramping, bool allSounding>
int mixLanesByFour (const LaneOutput* laneOutput, const VoiceRun* runs, const int* order, int sounding, const BlockOutput& output,
                    int n, int sampleCount, bool mono, const float* weights) noexcept
{
    // Lanes in sets of four, up to the set of the last sounding lane.
    const int usedLanes = allSounding ? laneCount : (order[sounding - 1] / 4 + 1) * 4;
    const int count = allSounding ? laneCount : sounding;
    for (; n + 4 <= sampleCount; n += 4)
    {
        // lane[k] holds lane k's samples n .. n + 3.
        __m128 lane[laneCount];
#pragma GCC unroll 2
        for (int k = 0; k < usedLanes; k += 4)
        {
#pragma GCC unroll 4
            for (int i = 0; i < 4; ++i)
                lane[k + i] = _mm_load_ps (laneOutput[n + i] + k);
            _MM_TRANSPOSE4_PS (lane[k], lane[k + 1], lane[k + 2], lane[k + 3]);
        }
        const __m128 weight = _mm_loadu_ps (weights + n);
        __m128 left = _mm_loadu_ps (output.left + n);
#pragma GCC unroll 8
        for (int i = 0; i < count; ++i)
        {
            const int k = allSounding ? i : order[i];
            const __m128 start = _mm_set1_ps (runs[k].gainBaseLeft);
            const __m128 gain = ramping ? _mm_add_ps (start, _mm_mul_ps (_mm_set1_ps (runs[k].gainSlopeLeft), weight)) : start;
            left = _mm_add_ps (left, _mm_mul_ps (lane[k], gain));
        }
        _mm_storeu_ps (output.left + n, left);
        if (! mono)
        {
            __m128 right = _mm_loadu_ps (output.right + n);
#pragma GCC unroll 8
            for (int i = 0; i < count; ++i)
            {
                const int k = allSounding ? i : order[i];
                const __m128 start = _mm_set1_ps (runs[k].gainBaseRight);
                const __m128 gain = ramping ? _mm_add_ps (start, _mm_mul_ps (_mm_set1_ps (runs[k].gainSlopeRight), weight)) : start;
                right = _mm_add_ps (right, _mm_mul_ps (lane[k], gain));
            }
            _mm_storeu_ps (output.right + n, right);
        }
    }
    return n;
}
#endif

#if QUORVANE_SF2_AVX2
// The same sums as mixLanesByFour, eight frames at a time, for groups whose
// eight lanes were all written (any of them may be silent). `allSounding`:
// every lane sounds, in order, so the lanes stay in registers.
template <bool ramping, bool allSounding>
__attribute__ ((target ("avx2"))) int mixLanesByEightAvx2 (const LaneOutput* laneOutput, const VoiceRun* runs, const int* order,
                                                           int sounding, const BlockOutput& output, int sampleCount, bool mono,
                                                           const float* weights) noexcept
{
    static_assert (laneCount == 8);
    // Gains are broadcast from the runs where they are used: held in registers
    // they would only be spilled.
    const int count = allSounding ? laneCount : sounding;
    int n = 0;
    for (; n + 8 <= sampleCount; n += 8)
    {
        // Rows hold frames n .. n + 7 of all lanes; lane[k] gets lane k's frames.
        __m256 row[laneCount];
#pragma GCC unroll 8
        for (int i = 0; i < laneCount; ++i)
            row[i] = _mm256_load_ps (laneOutput[n + i]);
        __m256 pairs[laneCount], quads[laneCount], lane[laneCount];
#pragma GCC unroll 8
        for (int i = 0; i < laneCount; i += 2)
        {
            pairs[i] = _mm256_unpacklo_ps (row[i], row[i + 1]);
            pairs[i + 1] = _mm256_unpackhi_ps (row[i], row[i + 1]);
        }
#pragma GCC unroll 8
        for (int i = 0; i < laneCount; i += 4)
        {
            quads[i] = _mm256_shuffle_ps (pairs[i], pairs[i + 2], _MM_SHUFFLE (1, 0, 1, 0));
            quads[i + 1] = _mm256_shuffle_ps (pairs[i], pairs[i + 2], _MM_SHUFFLE (3, 2, 3, 2));
            quads[i + 2] = _mm256_shuffle_ps (pairs[i + 1], pairs[i + 3], _MM_SHUFFLE (1, 0, 1, 0));
            quads[i + 3] = _mm256_shuffle_ps (pairs[i + 1], pairs[i + 3], _MM_SHUFFLE (3, 2, 3, 2));
        }
#pragma GCC unroll 8
        for (int k = 0; k < 4; ++k)
        {
            lane[k] = _mm256_permute2f128_ps (quads[k], quads[k + 4], 0x20);
            lane[k + 4] = _mm256_permute2f128_ps (quads[k], quads[k + 4], 0x31);
        }

        const __m256 weight = _mm256_loadu_ps (weights + n);
        __m256 left = _mm256_loadu_ps (output.left + n);
#pragma GCC unroll 8
        for (int i = 0; i < count; ++i)
        {
            const int k = allSounding ? i : order[i];
            const __m256 start = _mm256_set1_ps (runs[k].gainBaseLeft);
            const __m256 gain = ramping ? _mm256_add_ps (start, _mm256_mul_ps (_mm256_set1_ps (runs[k].gainSlopeLeft), weight)) : start;
            left = _mm256_add_ps (left, _mm256_mul_ps (lane[k], gain));
        }
        _mm256_storeu_ps (output.left + n, left);
        if (! mono)
        {
            __m256 right = _mm256_loadu_ps (output.right + n);
#pragma GCC unroll 8
            for (int i = 0; i < count; ++i)
            {
                const int k = allSounding ? i : order[i];
                const __m256 start = _mm256_set1_ps (runs[k].gainBaseRight);
                const __m256 gain = ramping ? _mm256_add_ps (start, _mm256_mul_ps (_mm256_set1_ps (runs[k].gainSlopeRight), weight)) : start;
                right = _mm256_add_ps (right, _mm256_mul_ps (lane[k], gain));
            }
            _mm256_storeu_ps (output.right + n, right);
        }
    }
    return n;
}
#endif

// Adds each sounding lane's samples times its ramped gains to the output, lane
// after lane for every frame: the same sums as adding the voices one by one in
// pool order. `weights` are the grid weights from the piece's first sample on.
void mixLanes (const LaneOutput* laneOutput, const VoiceRun* runs, int runCount, const BlockOutput& output, int sampleCount,
               bool mono, const float* weights) noexcept
{
    int order[laneCount];
    int sounding = 0;
    bool ramping = false;
    for (int k = 0; k < runCount; ++k)
        if (runs[k].sounding)
        {
            order[sounding++] = k;
            ramping = ramping || runs[k].gainSlopeLeft != 0.0f || runs[k].gainSlopeRight != 0.0f;
        }

    if (sounding == 0)
        return;

    int n = 0;
#if QUORVANE_SF2_AVX2
    // Lanes 4 .. 7 are written only when a voice sounds among them.
    if (output.stride == 1 && order[sounding - 1] >= 4 && cpuHasAvx2())
    {
        const bool allSounding = sounding == laneCount;
        if (ramping)
            n = (allSounding ? mixLanesByEightAvx2<true, true> : mixLanesByEightAvx2<true, false>) (
                laneOutput, runs, order, sounding, output, sampleCount, mono, weights);
        else
            n = (allSounding ? mixLanesByEightAvx2<false, true> : mixLanesByEightAvx2<false, false>) (
                laneOutput, runs, order, sounding, output, sampleCount, mono, weights);
    }
#endif
#if defined(__SSE2__)
    if (output.stride == 1)
    {
        const bool allSounding = sounding == laneCount;
        const auto mixByFour = ramping ? (allSounding ? mixLanesByFour<true, true> : mixLanesByFour<true, false>)
                                       : (allSounding ? mixLanesByFour<false, true> : mixLanesByFour<false, false>);
        n = mixByFour (laneOutput, runs, order, sounding, output, n, sampleCount, mono, weights);
    }
#endif
    for (; n < sampleCount; ++n)
    {
        float& leftOut = output.left[n * output.stride];
        float left = leftOut;
        for (int i = 0; i < sounding; ++i)
        {
            const VoiceRun& run = runs[order[i]];
            left += laneOutput[n][order[i]] * (run.gainBaseLeft + run.gainSlopeLeft * weights[n]);
        }
        leftOut = left;
        if (! mono)
        {
            float& rightOut = output.right[n * output.stride];
            float right = rightOut;
            for (int i = 0; i < sounding; ++i)
            {
                const VoiceRun& run = runs[order[i]];
                right += laneOutput[n][order[i]] * (run.gainBaseRight + run.gainSlopeRight * weights[n]);
            }
            rightOut = right;
        }
    }
}

// Pieces shorter than this, as between events close together, are rendered
// voice by voice: setting up the lanes would cost more than the samples.
constexpr int shortPieceSamples = 8;

// The same arithmetic as renderLanesInOrder and the same sums as mixLanes,
// one sounding voice after another: every frame still receives the voices'
// products in pool order.
void renderShortPiece (const float* samples, const VoiceRun* runs, int runCount, const BlockOutput& output, int sampleCount,
                       bool mono, const float* weights) noexcept
{
    for (int k = 0; k < runCount; ++k)
    {
        const VoiceRun& run = runs[k];
        if (! run.sounding)
            continue;
        Sf2Voice& voice = *run.voice;
        const std::uint64_t step = toFixedStep (run.step);
        const std::uint64_t end = static_cast<std::uint64_t> (run.modulation.readableEnd) << fixedShift;
        const bool looping = voice.loopStart < voice.loopEnd;
        const std::uint64_t wrapAt = looping ? (static_cast<std::uint64_t> (voice.loopEnd) + 1) << fixedShift : ~std::uint64_t {};
        const std::uint64_t loopStart = static_cast<std::uint64_t> (voice.loopStart) << fixedShift;
        const std::uint64_t loopLength = (static_cast<std::uint64_t> (voice.loopEnd - voice.loopStart) + 1) << fixedShift;
        const std::uint32_t partnerFrom = looping ? voice.loopEnd : ~std::uint32_t {};
        Sf2Lowpass& lowpass = voice.lowpass;
        std::uint64_t position = voice.position;
        for (int n = 0; n < sampleCount; ++n)
        {
            float x = 0.0f;
            if (position < end)
            {
                const auto index = static_cast<std::uint32_t> (position >> fixedShift);
                const std::uint32_t partner = index >= partnerFrom ? voice.loopStart : index + 1;
                const float fraction = fractionOf (position);
                x = samples[index] * (1.0f - fraction) + samples[partner] * fraction;
                if (lowpass.active)
                    x = static_cast<float> (lowpass.process (x));
                position += step;
                if (position >= wrapAt)
                {
                    position -= loopLength;
                    if (position >= wrapAt)
                        position = loopStart + (position - loopStart) % loopLength;
                }
            }
            float& left = output.left[n * output.stride];
            left += x * (run.gainBaseLeft + run.gainSlopeLeft * weights[n]);
            if (! mono)
            {
                float& right = output.right[n * output.stride];
                right += x * (run.gainBaseRight + run.gainSlopeRight * weights[n]);
            }
        }
        voice.position = position;
    }
}

// The new steps of the `retuned` lanes (one bit per lane) after a change of
// pitch inside a piece, from `done` on. A voice whose pitch has left the finite range is freed; its lane keeps
// what it played and is silent for the rest of the piece.
void retuneLanes (LaneSet& lanes, VoiceRun* runs, int runCount, unsigned retuned, LaneOutput* laneOutput, int done,
                  int pieceLength) noexcept
{
    for (int k = 0; k < runCount; ++k)
    {
        if (! lanes.sounding[k] || (retuned >> k & 1) == 0)
            continue;
        Sf2Voice& voice = *runs[k].voice;
        const double step = pitchStep (voice, voice.blockModCents + voice.pitchTimecents);
        if (std::isfinite (step) && step >= 0.0)
        {
            runs[k].step = step;
            lanes.step[k] = toFixedStep (step);
            continue;
        }
        voice.position = lanes.position[k];
        if (lanes.filtered[k])
        {
            voice.lowpass.z1 = lanes.z1[k];
            voice.lowpass.z2 = lanes.z2[k];
        }
        freeVoice (voice);
        lanes.sounding[k] = false;
        lanes.position[k] = lanes.step[k] = lanes.end[k] = 0;
        lanes.looping[k] = false;
        for (int n = done; n < pieceLength; ++n)
            laneOutput[n][k] = 0.0f;
    }
}

// Renders one piece of a call for up to laneCount voices, consecutive in pool
// order: frames [pieceStart, pieceStart + pieceLength) of a buffer of
// frameCount frames, starting at grid offset `offset` and ending at the next
// grid line at the latest. A voice without an open block opens one here.
// Where `changes` only retunes voices (Changes::pitchStopAfter), the lanes
// take their new steps without the piece being cut.
template <typename Changes>
void renderPiece (const Sf2Synth& synth, VoiceRun* runs, int runCount, float* buffer, int frameCount, int pieceStart,
                  int pieceLength, int offset, Changes& changes) noexcept
{
    const bool mono = synth.outputMode == Sf2OutputMode::Mono;
    bool anySounding = false;
    for (int k = 0; k < runCount; ++k)
    {
        VoiceRun& run = runs[k];
        if (run.sounding)
            run.sounding = run.voice->preset >= 0
                           && (run.voice->blockOpen || beginBlock (run, offset, synth.outputSampleRate, mono))
                           && refreshRun (run);
        anySounding = anySounding || run.sounding;
    }
    if (! anySounding)
        return;

    BlockOutput output {};
    output.stride = synth.outputMode == Sf2OutputMode::StereoInterleaved ? 2 : 1;
    output.left = buffer + static_cast<size_t> (pieceStart) * static_cast<size_t> (output.stride);
    output.right = synth.outputMode == Sf2OutputMode::StereoSplit ? buffer + frameCount + pieceStart : output.left + 1;
    const int pieceEnd = pieceStart + pieceLength;
    if (pieceLength < shortPieceSamples && changes.pitchStopAfter (pieceStart) >= pieceEnd)
    {
        renderShortPiece (synth.samples.data(), runs, runCount, output, pieceLength, mono, gridWeights + offset);
    }
    else
    {
        LaneSet lanes;
        alignas (32) LaneOutput laneOutput[renderBlockSize];
        for (int done = 0; done < pieceLength;)
        {
            const int stop = std::min (pieceEnd, changes.pitchStopAfter (pieceStart + done)) - pieceStart;
            if (done == 0)
                loadLanes (lanes, synth.samples, runs, runCount, stop);
            else
                checkLanes (lanes, stop - done);
            renderLanes (synth.samples.data(), lanes, laneOutput + done, stop - done);
            done = stop;
            if (done < pieceLength)
            {
                changes.applyAt (pieceStart + done);
                retuneLanes (lanes, runs, runCount, changes.retuned, laneOutput, done, pieceLength);
            }
        }
        storeLanes (lanes, runs);
        mixLanes (laneOutput, runs, runCount, output, pieceLength, mono, gridWeights + offset);
    }

    if (offset + pieceLength == renderBlockSize)
        for (int k = 0; k < runCount; ++k)
            if (runs[k].sounding)
                runs[k].sounding = endBlock (runs[k]);
}

// Renders one group of voices over a whole call, in pieces that end at grid
// lines and wherever `changes` changes one of the group's voices. Changes:
// applyAt (position) changes the voices for the frames from `position` on;
// nextAfter (position) is the next position where it will, or frameCount.
template <typename Changes>
void renderGroup (const Sf2Synth& synth, Sf2Voice* const* group, int groupCount, float* buffer, int frameCount,
                  Changes& changes) noexcept
{
    VoiceRun runs[laneCount];
    for (int k = 0; k < groupCount; ++k)
        startRun (runs[k], *group[k]);
    for (int position = 0;;)
    {
        changes.applyAt (position);
        if (position >= frameCount)
            return;
        const int offset = (synth.gridOffset + position) % renderBlockSize;
        const int end = std::min ({ frameCount, position + renderBlockSize - offset, changes.nextAfter (position) });
        renderPiece (synth, runs, groupCount, buffer, frameCount, position, end - position, offset, changes);
        position = end;
    }
}

// Calls the renderer for each group of up to laneCount voices in pool order,
// with the changes `makeChanges` gives for that group.
template <typename MakeChanges>
void renderGroups (Sf2Synth& synth, float* buffer, int frameCount, MakeChanges&& makeChanges) noexcept
{
    Sf2Voice* group[laneCount];
    int groupCount = 0;
    for (int v = 0; v <= synth.voiceCount; ++v)
    {
        if (v < synth.voiceCount && synth.voices[static_cast<size_t> (v)].preset >= 0)
            group[groupCount++] = &synth.voices[static_cast<size_t> (v)];
        if (groupCount == laneCount || (v == synth.voiceCount && groupCount > 0))
        {
            auto changes = makeChanges (group, groupCount);
            renderGroup (synth, group, groupCount, buffer, frameCount, changes);
            groupCount = 0;
        }
    }
}

// Which channels change their tuning between the slices of one sliced render
// call: the tuning of slice k is row k; row 0 is already in force.
struct SliceTuning
{
    static constexpr int maximumChannels = 64;
    const Sf2ChannelTable* table = nullptr;
    const float* rows = nullptr;
    int rowLength = 0;
    int channelCount = 0;
    bool glides[maximumChannels] = {};

    float at (int slice, int channel) const noexcept { return rows[slice * rowLength + channel]; }
    bool changesAt (int slice, int channel) const noexcept
    {
        const float before = slice == 1 ? table->channels[static_cast<size_t> (channel)].tuning : at (slice - 1, channel);
        return ! (at (slice, channel) == before);
    }
    bool glidesOn (const Sf2Voice& voice) const noexcept
    {
        return voice.channel >= 0 && voice.channel < channelCount && glides[voice.channel];
    }
};

// The voices of gliding channels take their channel's tuning at the start of each slice.
struct SliceChanges
{
    const Sf2Synth& synth;
    Sf2Voice* const* group;
    int groupCount;
    const int* sliceLengths;
    int sliceCount;
    const SliceTuning& tuning;
    int frameCount;
    bool glides = false;
    int slice = 0;      // the slice in force
    int sliceStart = 0; // where it starts
    unsigned retuned = 0; // the voices the last applyAt retuned, one bit each

    void applyAt (int position) noexcept
    {
        retuned = 0;
        if (! glides)
            return;
        while (slice + 1 < sliceCount && sliceStart + std::max (0, sliceLengths[slice]) <= position)
        {
            sliceStart += std::max (0, sliceLengths[slice++]);
            for (int k = 0; k < groupCount; ++k)
            {
                Sf2Voice& voice = *group[k];
                if (voice.preset >= 0 && tuning.glidesOn (voice) && tuning.changesAt (slice, voice.channel))
                {
                    synth.channelTuneVoice (voice, tuning.at (slice, voice.channel));
                    retuned |= 1u << k;
                }
            }
        }
    }
    // A new slice only retunes voices: the pieces run on through it.
    int nextAfter (int) const noexcept { return frameCount; }
    int pitchStopAfter (int) const noexcept
    {
        return glides && slice + 1 < sliceCount ? sliceStart + std::max (0, sliceLengths[slice]) : frameCount;
    }
};

// The updates of a render call with events that reach the group's voices.
struct UpdateChanges
{
    const Sf2Synth& synth;
    Sf2Voice* const* group;
    int groupCount;
    const Sf2VoiceUpdate* updates;
    int updateCount;
    int frameCount;
    std::uint64_t channels = 0; // of the group's voices
    int next = 0;
    int upcoming = -1; // the first update from `next` on that reaches the group, once looked for

    bool reaches (const Sf2VoiceUpdate& update) const noexcept
    {
        return update.channel >= 0 && update.channel < 64 && (channels >> update.channel & 1) != 0;
    }
    void applyAt (int position) noexcept
    {
        for (; next < updateCount && updates[next].position <= position; ++next)
        {
            const Sf2VoiceUpdate& update = updates[next];
            if (! reaches (update))
                continue;
            const int offset = (synth.gridOffset + update.position) % renderBlockSize;
            for (int k = 0; k < groupCount; ++k)
                if (group[k]->preset >= 0 && group[k]->channel == update.channel)
                    synth.applyVoiceUpdate (*group[k], update.kind, update.value, offset);
        }
    }
    static constexpr unsigned retuned = 0;
    int pitchStopAfter (int) const noexcept { return frameCount; }
    int nextAfter (int) noexcept
    {
        if (upcoming < next)
            for (upcoming = next; upcoming < updateCount && ! reaches (updates[upcoming]); ++upcoming) {}
        return upcoming < updateCount ? std::min (frameCount, updates[upcoming].position) : frameCount;
    }
};
} // namespace

void Sf2Envelope::setup (const Sf2EnvelopeParams& newParams, int key, int newVelocity, bool isVolumeEnvelope, float outputRate)
{
    params = newParams;
    const auto keyScaled = [key] (float& time, float keynumToTime)
    {
        if (keynumToTime == 0.0f)
            return;
        const float timecents = static_cast<float> (60 - key) * keynumToTime + time;
        time = timecents < -10000.0f ? 0.0f : sf2units::timecentsToSeconds (timecents);
    };
    keyScaled (params.hold, params.keynumToHold);
    keyScaled (params.decay, params.keynumToDecay);

    velocity = static_cast<std::int16_t> (std::clamp (newVelocity, 0, 127));
    isAmp = isVolumeEnvelope;
    nextSegment (Sf2EnvelopeSegment::None, outputRate);
}

void Sf2Envelope::nextSegment (Sf2EnvelopeSegment leaving, float outputRate)
{
    using Segment = Sf2EnvelopeSegment;
    const double rate = outputRate;
    const auto enter = [this] (Segment next, float newLevel, float newSlope, bool isExponential)
    {
        segment = next;
        level = newLevel;
        slope = newSlope;
        exponential = isExponential;
    };

    switch (leaving)
    {
    case Segment::None:
        samplesLeft = toSampleCount (rate * params.delay);
        if (samplesLeft > 0)
        {
            enter (Segment::Delay, 0.0f, 0.0f, false);
            return;
        }
        [[fallthrough]];

    case Segment::Delay:
        samplesLeft = toSampleCount (params.attack * rate);
        if (samplesLeft > 0 && ! isAmp)
            samplesLeft = toSampleCount ((145.0 - velocity) / 144.0 * params.attack * rate);
        if (samplesLeft > 0)
        {
            enter (Segment::Attack, 0.0f, 1.0f / static_cast<float> (samplesLeft), false);
            return;
        }
        [[fallthrough]];

    case Segment::Attack:
        samplesLeft = toSampleCount (rate * params.hold);
        if (samplesLeft > 0)
        {
            enter (Segment::Hold, 1.0f, 0.0f, false);
            return;
        }
        [[fallthrough]];

    case Segment::Hold:
    {
        const int decaySamples = toSampleCount (params.decay * rate);
        if (decaySamples > 0)
        {
            if (isAmp)
            {
                const double perSample = envelopeFloorLog / decaySamples;
                enter (Segment::Decay, 1.0f, static_cast<float> (std::exp (perSample)), true);
                samplesLeft = params.sustain > 0.0f ? toSampleCount (std::log (params.sustain) / perSample) : decaySamples;
            }
            else
            {
                enter (Segment::Decay, 1.0f, -1.0f / static_cast<float> (decaySamples), false);
                samplesLeft = toSampleCount ((1.0 - params.sustain) * params.decay * rate);
            }
            return;
        }
    }
        [[fallthrough]];

    case Segment::Decay:
        enter (Segment::Sustain, params.sustain, 0.0f, false);
        samplesLeft = sustainSamples;
        return;

    case Segment::Sustain:
    {
        // At least one sample, so the slope stays finite at any output rate.
        samplesLeft = std::max (1, toSampleCount (releaseSeconds (*this) * rate));
        if (isAmp)
            enter (Segment::Release, level, static_cast<float> (std::exp (envelopeFloorLog / samplesLeft)), true);
        else
            enter (Segment::Release, level, -level / static_cast<float> (samplesLeft), false);
        return;
    }

    case Segment::Release:
    case Segment::Done:
    default:
        enter (Segment::Done, 0.0f, 0.0f, false);
        samplesLeft = doneSamples;
        return;
    }
}

void Sf2Envelope::process (int sampleCount, float outputRate)
{
    if (slope != 0.0f)
    {
        if (exponential)
        {
            if (! (slope == powerSlope && sampleCount == powerCount))
            {
                power = std::pow (slope, static_cast<float> (sampleCount));
                powerSlope = slope;
                powerCount = sampleCount;
            }
            level *= power;
        }
        else
            level += slope * static_cast<float> (sampleCount);
    }

    samplesLeft -= sampleCount;
    if (samplesLeft <= 0)
        nextSegment (segment, outputRate);
}

void Sf2Lowpass::setup (double ratio)
{
    const double k = std::tan (pi * ratio);
    const double kk = k * k;
    const double norm = 1.0 / (1.0 + k * qInv + kk);
    a0 = kk * norm;
    a1 = 2.0 * a0;
    b1 = 2.0 * (kk - 1.0) * norm;
    b2 = (1.0 - k * qInv + kk) * norm;
}

void Sf2Lfo::setup (float delaySeconds, int frequencyCents, float outputRate)
{
    delaySamples = toSampleCount (static_cast<double> (outputRate) * delaySeconds);
    level = 0.0f;
    // A full triangle cycle spans 4 units of level.
    delta = sf2units::centsToHertz (static_cast<float> (frequencyCents)) * 4.0f / outputRate;
}

void Sf2Lfo::process (int sampleCount)
{
    if (sampleCount < delaySamples)
    {
        delaySamples -= sampleCount;
        return;
    }

    level += static_cast<float> (sampleCount) * delta;
    if (level > 1.0f)
    {
        level = 2.0f - level;
        delta = -delta;
    }
    else if (level < -1.0f)
    {
        level = -2.0f - level;
        delta = -delta;
    }
}

void Sf2Synth::setVoicePan (Sf2Voice& voice, float pan) noexcept
{
    if (pan <= -0.5f)
    {
        voice.panLeft = 1.0f;
        voice.panRight = 0.0f;
    }
    else if (pan >= 0.5f)
    {
        voice.panLeft = 0.0f;
        voice.panRight = 1.0f;
    }
    else
    {
        voice.panLeft = std::sqrt (0.5f - pan);
        voice.panRight = std::sqrt (0.5f + pan);
    }
}

bool Sf2Synth::noteOn (int presetIndex, int key, float velocity)
{
    if (presetIndex < 0 || presetIndex >= presetCount)
        return true;

    // Not a number counts as silence.
    if (! (velocity > 0.0f))
    {
        noteOff (presetIndex, key);
        return true;
    }
    velocity = std::min (velocity, 1.0f);

    const auto serial = static_cast<std::uint32_t> (noteSerial++);
    const int midiVelocity = velocityToMidi (velocity);
    const Sf2Preset& preset = presets[static_cast<size_t> (presetIndex)];
    const int regionTotal = std::min (preset.regionCount, static_cast<int> (preset.regions.size()));

    for (int r = 0; r < regionTotal; ++r)
    {
        const Sf2Region& region = preset.regions[static_cast<size_t> (r)];
        if (key < region.loKey || key > region.hiKey || midiVelocity < region.loVel || midiVelocity > region.hiVel)
            continue;

        // Only voices of earlier note-ons: the other side of a stereo pair this
        // note-on has just started shares the class and keeps sounding.
        if (region.group != 0)
            for (int v = 0; v < voiceCount; ++v)
            {
                Sf2Voice& other = voices[static_cast<size_t> (v)];
                if (other.preset == presetIndex && other.serial != serial && other.region->group == region.group)
                    endVoiceQuick (other);
            }

        int chosen = -1;
        for (int v = 0; v < voiceCount && chosen < 0; ++v)
            if (voices[static_cast<size_t> (v)].preset < 0)
                chosen = v;

        if (chosen < 0 && maxVoices != 0)
        {
            int bestElapsed = -999999999;
            for (int v = 0; v < voiceCount; ++v)
            {
                const Sf2Envelope& envelope = voices[static_cast<size_t> (v)].ampEnv;
                if (envelope.segment != Sf2EnvelopeSegment::Release)
                    continue;
                const int elapsed = toSampleCount (releaseSeconds (envelope) * outputSampleRate) - envelope.samplesLeft;
                if (elapsed > bestElapsed)
                {
                    bestElapsed = elapsed;
                    chosen = v;
                }
            }
            // Then the oldest voice kept only by the sustain pedal (its key is
            // up); a voice whose key is down is never taken.
            if (chosen < 0)
                for (int v = 0; v < voiceCount; ++v)
                {
                    const Sf2Voice& candidate = voices[static_cast<size_t> (v)];
                    if (candidate.preset >= 0 && candidate.sustainHeld && candidate.ampEnv.segment < Sf2EnvelopeSegment::Release
                        && (chosen < 0 || candidate.serial < voices[static_cast<size_t> (chosen)].serial))
                        chosen = v;
                }
            if (chosen < 0)
                continue;
        }
        else if (chosen < 0)
        {
            try
            {
                voices.resize (static_cast<size_t> (voiceCount) + 4);
            }
            catch (const std::bad_alloc&)
            {
                return false;
            }
            chosen = voiceCount;
            voiceCount += 4;
        }

        Sf2Voice& voice = voices[static_cast<size_t> (chosen)];
        voice.region = &region;
        voice.preset = presetIndex;
        voice.key = key;
        voice.serial = serial;
        voice.sustainHeld = false;
        // Every note starts from silence.
        voice.onsetOffset = gridOffset;
        voice.lastGainLeft = 0.0f;
        voice.lastGainRight = 0.0f;
        voice.blockOpen = false;
        voice.pitchRate = std::numeric_limits<float>::quiet_NaN();
        voice.gainDb = globalGainDb - region.attenuation - 20.0f * std::log10 (1.0f / velocity);

        if (channels != nullptr)
        {
            channelSetupVoice (voice);
        }
        else
        {
            voice.channel = 0;
            calcVoicePitch (voice, 0.0f, outputSampleRate);
            setVoicePan (voice, region.pan);
        }

        voice.position = static_cast<std::uint64_t> (region.offset) << fixedShift;
        const bool loops = region.loopMode != static_cast<int> (Sf2LoopMode::None) && region.loopStart < region.loopEnd;
        voice.loopStart = loops ? region.loopStart : 0;
        voice.loopEnd = loops ? region.loopEnd : 0;
        // Read once here rather than at every render call, where it would miss the cache.
        voice.loopStartSample = voice.loopStart < samples.size() ? samples[voice.loopStart] : 0.0f;

        voice.ampEnv.setup (region.ampEnv, key, midiVelocity, true, outputSampleRate);
        voice.modEnv.setup (region.modEnv, key, midiVelocity, false, outputSampleRate);

        voice.lowpass.qInv = 1.0 / std::pow (10.0, (region.initialFilterQ / 10.0) / 20.0);
        voice.lowpass.z1 = 0.0;
        voice.lowpass.z2 = 0.0;
        updateLowpass (voice.lowpass, static_cast<float> (region.initialFilterFc), outputSampleRate);
        voice.filterCents = static_cast<float> (region.initialFilterFc);
        voice.filterRate = outputSampleRate;

        voice.modLfo.setup (region.delayModLfo, region.freqModLfo, outputSampleRate);
        voice.vibLfo.setup (region.delayVibLfo, region.freqVibLfo, outputSampleRate);

        Sf2VoiceModulation& modulation = voice.modulation;
        modulation.runModEnv = region.modEnvToPitch != 0 || region.modEnvToFilterFc != 0;
        modulation.runModLfo = voice.modLfo.delta != 0.0f
                               && (region.modLfoToPitch != 0 || region.modLfoToFilterFc != 0 || region.modLfoToVolume != 0);
        modulation.runVibLfo = voice.vibLfo.delta != 0.0f && region.vibLfoToPitch != 0;
        modulation.dynamicFilter = region.modLfoToFilterFc != 0 || region.modEnvToFilterFc != 0;
        modulation.dynamicPitch = region.modLfoToPitch != 0 || region.modEnvToPitch != 0 || region.vibLfoToPitch != 0;
        modulation.dynamicGain = region.modLfoToVolume != 0;
        // Reads end one frame before the array does, whatever the region says.
        modulation.readableEnd = static_cast<std::uint32_t> (std::min<size_t> (samples.empty() ? 0 : samples.size() - 1, region.end));
    }
    return true;
}

void Sf2Synth::noteOff (int presetIndex, int key)
{
    bool found = false;
    std::uint32_t oldest = 0;
    for (const Sf2Voice& voice : voices)
        if (voice.preset == presetIndex && voice.key == key && voice.ampEnv.segment < Sf2EnvelopeSegment::Release
            && (! found || voice.serial < oldest))
        {
            found = true;
            oldest = voice.serial;
        }

    if (! found)
        return;

    for (Sf2Voice& voice : voices)
        if (voice.preset == presetIndex && voice.key == key && voice.ampEnv.segment < Sf2EnvelopeSegment::Release
            && voice.serial == oldest)
            endVoice (voice);
}

void Sf2Synth::cutVoiceBlock (Sf2Voice& voice) const noexcept
{
    if (! voice.blockOpen)
        return;
    const auto [left, right] = gainsReached (voice, gridOffset);
    const Sf2VoiceModulation& running = voice.modulation;
    voice.ampEnv.setStage (voice.blockAmpStage);
    if (running.runModEnv)
        voice.modEnv.setStage (voice.blockModStage);
    if (running.runModLfo)
        voice.modLfo = voice.blockModLfo;
    if (running.runVibLfo)
        voice.vibLfo = voice.blockVibLfo;
    if (gridOffset > voice.blockStart)
        advanceModulators (voice, running, gridOffset - voice.blockStart, outputSampleRate);
    voice.lastGainLeft = left;
    voice.lastGainRight = right;
    voice.blockOpen = false;
}

void Sf2Synth::applyVoiceUpdate (Sf2Voice& voice, Sf2VoiceUpdate::Kind kind, float value, int offset) const noexcept
{
    switch (kind)
    {
    case Sf2VoiceUpdate::Kind::Gain: voice.gainDb += value; break;
    case Sf2VoiceUpdate::Kind::Pan: setVoicePan (voice, value + voice.region->pan - 0.5f); break;
    // The next piece of the block plays at the new pitch.
    case Sf2VoiceUpdate::Kind::Pitch: calcVoicePitch (voice, value, outputSampleRate); return;
    }
    if (! voice.blockOpen)
        return;
    const auto [left, right] = gainsReached (voice, offset);
    float targetLeft = 0.0f, targetRight = 0.0f;
    if (! blockEndGains (voice, outputMode == Sf2OutputMode::Mono, targetLeft, targetRight))
    {
        freeVoice (voice);
        return;
    }
    setGainRamp (voice, offset, left, right, targetLeft, targetRight);
}

void Sf2Synth::endVoice (Sf2Voice& voice)
{
    cutVoiceBlock (voice);
    voice.ampEnv.nextSegment (Sf2EnvelopeSegment::Sustain, outputSampleRate);
    voice.modEnv.nextSegment (Sf2EnvelopeSegment::Sustain, outputSampleRate);
    if (voice.region != nullptr && voice.region->loopMode == static_cast<int> (Sf2LoopMode::Sustain))
        voice.loopEnd = voice.loopStart;
}

void Sf2Synth::endVoiceQuick (Sf2Voice& voice)
{
    cutVoiceBlock (voice);
    voice.ampEnv.params.release = 0.0f;
    voice.modEnv.params.release = 0.0f;
    voice.ampEnv.nextSegment (Sf2EnvelopeSegment::Sustain, outputSampleRate);
    voice.modEnv.nextSegment (Sf2EnvelopeSegment::Sustain, outputSampleRate);
}

void Sf2Synth::calcVoicePitch (Sf2Voice& voice, float shiftSemitones, float outputRate) const
{
    if (! (outputRate == voice.pitchRate))
    {
        const Sf2Region& region = *voice.region;
        const double keyCenter = region.pitchKeyCenter;
        // Scale tuning scales the key's distance from the root only; coarse and
        // fine tune (with the sample's pitch correction) are added after it.
        voice.noteBase = (voice.key - keyCenter) * (region.pitchKeyTrack / 100.0) + keyCenter + region.transpose + region.tune / 100.0;
        voice.pitchFactor = region.sampleRate / (std::pow (2.0, keyCenter * 100.0 / 1200.0) * outputRate);
        voice.pitchRate = outputRate;
    }
    double note = voice.noteBase;
    if (shiftSemitones != 0.0f)
        note += shiftSemitones;
    voice.pitchTimecents = note * 100.0;
}

void Sf2Synth::renderFloat (float* buffer, int frameCount) noexcept
{
    renderFloatSliced (buffer, &frameCount, 1, nullptr, 0);
}

void Sf2Synth::renderFloatWithEvents (float* buffer, int frameCount, const Sf2ChannelEvent* events, int eventCount,
                                      Sf2VoiceUpdate* updates) noexcept
{
    // The channels take every event now; the voices get what the events do to
    // them as updates, when they reach each event's position.
    retuneWaitingVoices();
    updateQueue = updates;
    updateCount = 0;
    updateCapacity = eventCount;
    for (int e = 0; e < eventCount; ++e)
    {
        const Sf2ChannelEvent& event = events[e];
        updatePosition = std::clamp (event.position, 0, std::max (frameCount, 0));
        if ((event.status & 0xF0) == 0xE0)
            channelSetPitchWheel (event.channel, event.data2 * 128 + event.data1);
        else if (isRenderEvent (event.status, event.data1))
            channelMidiControl (event.channel, event.data1, event.data2);
    }
    updateQueue = nullptr;
    const int queued = updateCount;
    frameCount = std::max (frameCount, 0);

    const size_t floats = static_cast<size_t> (frameCount) * (outputMode == Sf2OutputMode::Mono ? 1 : 2);
    std::fill (buffer, buffer + floats, 0.0f);
    renderGroups (*this, buffer, frameCount,
                  [&] (Sf2Voice* const* group, int groupCount)
                  {
                      UpdateChanges changes { *this, group, groupCount, updates, queued, frameCount };
                      for (int k = 0; k < groupCount; ++k)
                          if (group[k]->channel >= 0 && group[k]->channel < 64)
                              changes.channels |= std::uint64_t { 1 } << group[k]->channel;
                      return changes;
                  });
    gridOffset = (gridOffset + frameCount) % blockSize;
}

// As one renderFloat call per slice, with the channels' tunings set between
// the slices (row k of sliceTunings before slice k, row 0 being the tunings in
// force). Only groups holding a gliding channel's voice are rendered slice by slice.
void Sf2Synth::renderFloatSliced (float* buffer, const int* sliceLengths, int sliceCount, const float* sliceTunings,
                                  int tuningCount) noexcept
{
    int frameCount = 0;
    for (int slice = 0; slice < sliceCount; ++slice)
        frameCount += std::max (0, sliceLengths[slice]);
    if (frameCount <= 0)
        return;
    retuneWaitingVoices();
    const size_t floats = static_cast<size_t> (frameCount) * (outputMode == Sf2OutputMode::Mono ? 1 : 2);
    std::fill (buffer, buffer + floats, 0.0f);

    SliceTuning tuning;
    tuning.table = channels.get();
    tuning.rows = sliceTunings;
    tuning.rowLength = tuningCount;
    tuning.channelCount = channels == nullptr ? 0 : std::min ({ tuningCount, channels->channelCount, SliceTuning::maximumChannels });
    for (int channel = 0; channel < tuning.channelCount; ++channel)
        for (int slice = 1; slice < sliceCount; ++slice)
            tuning.glides[channel] = tuning.glides[channel] || tuning.changesAt (slice, channel);

    renderGroups (*this, buffer, frameCount,
                  [&] (Sf2Voice* const* group, int groupCount)
                  {
                      SliceChanges changes { *this, group, groupCount, sliceLengths, sliceCount, tuning, frameCount };
                      for (int k = 0; k < groupCount; ++k)
                          changes.glides = changes.glides || tuning.glidesOn (*group[k]);
                      return changes;
                  });
    gridOffset = (gridOffset + frameCount) % blockSize;

    // The channels end tuned as after the last slice.
    if (sliceCount > 1)
        for (int channel = 0; channel < tuning.channelCount; ++channel)
            channels->channels[static_cast<size_t> (channel)].tuning = tuning.at (sliceCount - 1, channel);
}
