#pragma once

#include "engine/sf2/Sf2Synth.h"

#include <cstdint>

// What the voice renderer's files share: a voice's settings for one render
// call, and the per-block work around its samples that Sf2Voice.cpp does.
// Audio thread only.
namespace sf2voice
{
constexpr int renderBlockSize = Sf2Synth::blockSize;
constexpr int fixedShift = 32; // positions and steps: frames in 32.32 fixed point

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
    constexpr GridRamp () : weights ()
    {
        for (int n = 0; n < renderBlockSize; ++n)
            weights[n] = static_cast<float> (n + 1) / static_cast<float> (renderBlockSize);
    }
};
inline constexpr GridRamp gridRamp;
inline constexpr const float* gridWeights = gridRamp.weights;

// The voice's pitch step for `cents`; the same input gives the same result.
double pitchStep (Sf2Voice& voice, double cents) noexcept;
void freeVoice (Sf2Voice& voice) noexcept;
void startRun (VoiceRun& run, Sf2Voice& voice) noexcept;
// Opens the voice's block at grid offset `offset`; false when the voice was freed.
bool beginBlock (VoiceRun& run, int offset, float rate, bool mono) noexcept;
// Takes the voice's pitch and gains into the run; false when the voice was freed.
bool refreshRun (VoiceRun& run) noexcept;
// Closes the voice's block at a grid line; false when the voice has ended.
bool endBlock (VoiceRun& run) noexcept;
} // namespace sf2voice
