#pragma once

#include "engine/sf2/Sf2Synth.h"

#include <cmath>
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

// Small enough to inline where the renderer calls them, per voice and piece.
// The same input gives the same result, so a pitch at rest is not recomputed.
inline double pitchStep (Sf2Voice& voice, double cents) noexcept
{
    if (!(cents == voice.stepCents && voice.pitchFactor == voice.stepPitchFactor))
    {
        voice.step = std::exp2 (cents / 1200.0) * voice.pitchFactor;
        voice.stepCents = cents;
        voice.stepPitchFactor = voice.pitchFactor;
    }
    return voice.step;
}

inline void freeVoice (Sf2Voice& voice) noexcept
{
    voice.preset = -1;
    voice.blockOpen = false;
}

inline void startRun (VoiceRun& run, Sf2Voice& voice) noexcept
{
    run.voice = &voice;
    run.modulation = voice.modulation;
    run.sounding = voice.preset >= 0;
}

// Opens the voice's block at grid offset `offset`; false when the voice was freed.
bool beginBlock (VoiceRun& run, int offset, float rate, bool mono) noexcept;

// What a run takes from its voice at the start of each piece of a call, where
// an event may have changed the voice's pitch or gains; false when the pitch
// has left the finite range and the voice has been freed.
inline bool refreshRun (VoiceRun& run) noexcept
{
    Sf2Voice& voice = *run.voice;
    run.step = pitchStep (voice, voice.blockModCents + voice.pitchTimecents);
    if (!std::isfinite (run.step) || run.step < 0.0)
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

// Closes the voice's block at a grid line; false when the voice has ended.
inline bool endBlock (VoiceRun& run) noexcept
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
} // namespace sf2voice
