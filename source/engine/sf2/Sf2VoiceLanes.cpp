// The lane renderer: loading, checking and storing the lanes, the scalar and
// AVX2 kernels, and the mixing of the lanes into the output.
#include "engine/sf2/Sf2VoiceLanes.h"

#include <algorithm>
#include <climits>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

using namespace sf2voice;

// The kernels and their helpers: nothing outside this file calls them.
namespace
{
constexpr double fixedOne = 4294967296.0;

// A step rounded to the nearest 2^-32 frame. Sample data holds fewer than 2^31
// frames (a 32-bit chunk of 16-bit frames), so steps beyond that pass the end of
// any sample at once; capped there, a position plus a step never overflows.
std::uint64_t toFixedStep (double step) noexcept
{
    return static_cast<std::uint64_t> (std::min (step, 2147483647.0) * fixedOne + 0.5);
}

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
} // namespace

namespace sf2voice
{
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
} // namespace sf2voice
