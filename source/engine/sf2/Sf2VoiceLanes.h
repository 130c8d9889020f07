#pragma once

#include "engine/sf2/Sf2VoiceBlock.h"

// The lane renderer: up to laneCount voices of one piece of a block side by
// side, through a scalar or an AVX2 kernel, then mixed into the output. Audio
// thread only.
namespace sf2voice
{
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
    alignas (32) float loopStartSample[laneCount];     // the partner of a read from the loop end
    float loopStartValue[laneCount];                   // the sample at the loop start, whether or not the vector path may read it
    bool readsInside[laneCount];                       // four frames from the readable end still lie in the sample data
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

using LaneOutput = float[laneCount];

// Pieces shorter than this, as between events close together, are rendered
// voice by voice: setting up the lanes would cost more than the samples.
constexpr int shortPieceSamples = 8;

// Fills the lanes from up to laneCount runs, checked for the next sampleCount samples.
void loadLanes (LaneSet& lanes, const Sf2SampleBuffer& samples, const VoiceRun* runs, int runCount, int sampleCount) noexcept;
// The lanes checked again for the next sampleCount samples, as they stand.
void checkLanes (LaneSet& lanes, int sampleCount) noexcept;
// The lanes' positions and filter states back into their voices.
inline void storeLanes (const LaneSet& lanes, VoiceRun* runs) noexcept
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

// The lanes' next sampleCount samples into `output`, by the fastest kernel that renders the same bits.
void renderLanes (const float* samples, LaneSet& lanes, LaneOutput* output, int sampleCount) noexcept;
// Adds the sounding lanes' samples times their ramped gains to the output.
void mixLanes (const LaneOutput* laneOutput, const VoiceRun* runs, int runCount, const BlockOutput& output, int sampleCount,
               bool mono, const float* weights) noexcept;
// A piece shorter than shortPieceSamples, voice by voice, with the same sums.
void renderShortPiece (const float* samples, const VoiceRun* runs, int runCount, const BlockOutput& output, int sampleCount,
                       bool mono, const float* weights) noexcept;
// The `retuned` lanes (one bit per lane) take their voices' new steps from `done` on.
void retuneLanes (LaneSet& lanes, VoiceRun* runs, int runCount, unsigned retuned, LaneOutput* laneOutput, int done,
                  int pieceLength) noexcept;
} // namespace sf2voice
