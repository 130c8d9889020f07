#include "engine/Sf2Synth.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

namespace
{
constexpr int renderBlockSize = 64;
constexpr float highestFilterCents = 13500.0f;
constexpr float filterActiveBelowRatio = 0.499f;
// ln of the envelope floor: the volume envelope falls about 80 dB over a decay or release time.
constexpr double envelopeFloorLog = -9.226;
constexpr float minimumRelease = 0.01f; // seconds
constexpr int sustainSamples = 2147483647;
constexpr int doneSamples = 134217727;
constexpr double pi = 3.14159265358979323846;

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

// One voice's settings for one render call, and the gains of its current block.
struct VoiceRun
{
    Sf2Voice* voice = nullptr;
    bool runModEnv = false, runModLfo = false, runVibLfo = false;
    bool dynamicFilter = false, dynamicPitch = false, dynamicGain = false;
    bool sounding = false;
    double step = 0.0;
    float noteGain = 0.0f;
    float gainLeft = 0.0f, gainRight = 0.0f;
    std::uint32_t readableEnd = 0;
};

double pitchStep (const Sf2Voice& voice) noexcept
{
    const Sf2Region& region = *voice.region;
    const double cents = region.vibLfoToPitch * static_cast<double> (voice.vibLfo.level)
                         + region.modLfoToPitch * static_cast<double> (voice.modLfo.level)
                         + region.modEnvToPitch * static_cast<double> (voice.modEnv.level) + voice.pitchTimecents;
    return std::exp2 (cents / 1200.0) * voice.pitchFactor;
}

float noteGain (const Sf2Voice& voice) noexcept
{
    return sf2units::decibelsToGain (0.1f * voice.region->modLfoToVolume * voice.modLfo.level + voice.gainDb);
}

VoiceRun startRun (Sf2Voice& voice, const Sf2SampleBuffer& samples) noexcept
{
    const Sf2Region& region = *voice.region;
    VoiceRun run;
    run.voice = &voice;
    run.runModEnv = region.modEnvToPitch != 0 || region.modEnvToFilterFc != 0;
    run.runModLfo = voice.modLfo.delta != 0.0f
                    && (region.modLfoToPitch != 0 || region.modLfoToFilterFc != 0 || region.modLfoToVolume != 0);
    run.runVibLfo = voice.vibLfo.delta != 0.0f && region.vibLfoToPitch != 0;
    run.dynamicFilter = region.modLfoToFilterFc != 0 || region.modEnvToFilterFc != 0;
    run.dynamicPitch = region.modLfoToPitch != 0 || region.modEnvToPitch != 0 || region.vibLfoToPitch != 0;
    run.dynamicGain = region.modLfoToVolume != 0;
    run.step = run.dynamicPitch ? 0.0 : pitchStep (voice);
    run.noteGain = run.dynamicGain ? 0.0f : noteGain (voice);
    // Reads end one frame before the array does, whatever the region says.
    run.readableEnd = static_cast<std::uint32_t> (std::min<size_t> (samples.empty() ? 0 : samples.size() - 1, region.end));
    run.sounding = true;
    return run;
}

// The per-block modulation of one voice; false when the voice has been freed
// because its pitch or gain left the finite range (rather than stick or write NaN).
bool beginBlock (VoiceRun& run, int blockLength, float rate, bool mono) noexcept
{
    Sf2Voice& voice = *run.voice;
    const Sf2Region& region = *voice.region;
    if (run.dynamicFilter)
        updateLowpass (voice.lowpass,
                       region.modLfoToFilterFc * voice.modLfo.level + static_cast<float> (region.initialFilterFc)
                           + region.modEnvToFilterFc * voice.modEnv.level,
                       rate);
    if (run.dynamicPitch)
        run.step = pitchStep (voice);
    if (run.dynamicGain)
        run.noteGain = noteGain (voice);
    const float blockGain = voice.ampEnv.level * run.noteGain;

    voice.ampEnv.process (blockLength, rate);
    if (run.runModEnv)
        voice.modEnv.process (blockLength, rate);
    if (run.runModLfo)
        voice.modLfo.process (blockLength);
    if (run.runVibLfo)
        voice.vibLfo.process (blockLength);

    run.gainLeft = mono ? blockGain : blockGain * voice.panLeft;
    run.gainRight = blockGain * voice.panRight;
    if (! std::isfinite (run.step) || run.step < 0.0 || ! std::isfinite (run.gainLeft) || ! std::isfinite (run.gainRight))
    {
        voice.preset = -1;
        return false;
    }
    return true;
}

bool endBlock (VoiceRun& run) noexcept
{
    Sf2Voice& voice = *run.voice;
    if (voice.position >= voice.region->end || voice.position >= run.readableEnd
        || voice.ampEnv.segment == Sf2EnvelopeSegment::Done)
    {
        voice.preset = -1;
        return false;
    }
    return true;
}

// The per-sample work of one block for up to laneCount voices side by side:
// interpolation, optional filter, step and mix. Each voice's arithmetic is
// exactly what it would be alone, and each sample is mixed in pool order, so
// the output matches rendering the voices one after another; running several
// filters at once hides the latency of each filter's feedback.
template <int laneCount, bool mono>
void renderLanes (const float* samples, VoiceRun* runs, int runCount, const BlockOutput& output, int sampleCount) noexcept
{
    struct Lane
    {
        double position, step, end, wrapPosition, loopLength;
        std::uint32_t loopStart, loopEnd;
        bool looping, filtered;
        float gainLeft, gainRight;
        Sf2Lowpass lowpass;
    };
    Lane lanes[laneCount];
    for (int k = 0; k < laneCount; ++k)
    {
        Lane& lane = lanes[k];
        if (k >= runCount || ! runs[k].sounding)
        {
            lane = Lane {};
            lane.end = -1.0;
            continue;
        }
        const Sf2Voice& voice = *runs[k].voice;
        lane.position = voice.position;
        lane.step = runs[k].step;
        lane.end = runs[k].readableEnd;
        lane.loopStart = voice.loopStart;
        lane.loopEnd = voice.loopEnd;
        lane.looping = voice.loopStart < voice.loopEnd;
        lane.wrapPosition = static_cast<double> (voice.loopEnd) + 1.0;
        lane.loopLength = static_cast<double> (voice.loopEnd - voice.loopStart) + 1.0;
        lane.filtered = voice.lowpass.active;
        lane.lowpass = voice.lowpass;
        lane.gainLeft = runs[k].gainLeft;
        lane.gainRight = runs[k].gainRight;
    }

    for (int n = 0; n < sampleCount; ++n)
    {
        // Summed in a register in lane order: the same result as adding each voice to the buffer in turn.
        float& leftOut = output.left[n * output.stride];
        float& rightOut = output.right[mono ? 0 : n * output.stride];
        float sumLeft = leftOut;
        float sumRight = mono ? 0.0f : rightOut;

#pragma GCC unroll 8
        for (int k = 0; k < laneCount; ++k)
        {
            Lane& lane = lanes[k];
            if (! (lane.position < lane.end))
                continue;
            // position < end <= the sample count, so both reads stay inside the guard frames.
            const auto index = static_cast<std::uint32_t> (lane.position);
            const std::uint32_t partner = (lane.looping && index >= lane.loopEnd) ? lane.loopStart : index + 1;
            const float fraction = static_cast<float> (lane.position - index);
            float x = samples[index] * (1.0f - fraction) + samples[partner] * fraction;
            if (lane.filtered)
                x = static_cast<float> (lane.lowpass.process (x));
            lane.position += lane.step;

            sumLeft += x * lane.gainLeft;
            if constexpr (! mono)
                sumRight += x * lane.gainRight;

            if (lane.looping && lane.position >= lane.wrapPosition)
            {
                lane.position -= lane.loopLength;
                // A step longer than the loop: stay inside it.
                if (lane.position >= lane.wrapPosition)
                    lane.position = lane.loopStart + std::fmod (lane.position - lane.loopStart, lane.loopLength);
            }
        }

        leftOut = sumLeft;
        if constexpr (! mono)
            rightOut = sumRight;
    }

    for (int k = 0; k < runCount; ++k)
        if (runs[k].sounding)
        {
            Sf2Voice& voice = *runs[k].voice;
            voice.position = lanes[k].position;
            voice.lowpass.z1 = lanes[k].lowpass.z1;
            voice.lowpass.z2 = lanes[k].lowpass.z2;
        }
}

constexpr int voicesPerGroup = 4;

// Renders up to voicesPerGroup voices, consecutive in pool order, through one call.
void renderGroup (const Sf2SampleBuffer& samples, Sf2OutputMode mode, float rate, VoiceRun* runs, int runCount,
                  float* buffer, int frameCount) noexcept
{
    const bool mono = mode == Sf2OutputMode::Mono;
    const int stride = mode == Sf2OutputMode::StereoInterleaved ? 2 : 1;

    for (int blockStart = 0; blockStart < frameCount; blockStart += renderBlockSize)
    {
        const int blockLength = std::min (renderBlockSize, frameCount - blockStart);
        bool anySounding = false;
        for (int k = 0; k < runCount; ++k)
        {
            if (runs[k].sounding)
                runs[k].sounding = beginBlock (runs[k], blockLength, rate, mono);
            anySounding = anySounding || runs[k].sounding;
        }
        if (! anySounding)
            return;

        BlockOutput output {};
        output.stride = stride;
        output.left = buffer + static_cast<size_t> (blockStart) * static_cast<size_t> (stride);
        output.right = mode == Sf2OutputMode::StereoSplit ? buffer + frameCount + blockStart : output.left + 1;
        if (mono)
            renderLanes<voicesPerGroup, true> (samples.data(), runs, runCount, output, blockLength);
        else
            renderLanes<voicesPerGroup, false> (samples.data(), runs, runCount, output, blockLength);

        for (int k = 0; k < runCount; ++k)
            if (runs[k].sounding)
                runs[k].sounding = endBlock (runs[k]);
    }
}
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
            level *= std::pow (slope, static_cast<float> (sampleCount));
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

        if (region.group != 0)
            for (int v = 0; v < voiceCount; ++v)
            {
                Sf2Voice& other = voices[static_cast<size_t> (v)];
                if (other.preset == presetIndex && other.region->group == region.group)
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

        voice.position = region.offset;
        const bool loops = region.loopMode != static_cast<int> (Sf2LoopMode::None) && region.loopStart < region.loopEnd;
        voice.loopStart = loops ? region.loopStart : 0;
        voice.loopEnd = loops ? region.loopEnd : 0;

        voice.ampEnv.setup (region.ampEnv, key, midiVelocity, true, outputSampleRate);
        voice.modEnv.setup (region.modEnv, key, midiVelocity, false, outputSampleRate);

        voice.lowpass.qInv = 1.0 / std::pow (10.0, (region.initialFilterQ / 10.0) / 20.0);
        voice.lowpass.z1 = 0.0;
        voice.lowpass.z2 = 0.0;
        updateLowpass (voice.lowpass, static_cast<float> (region.initialFilterFc), outputSampleRate);

        voice.modLfo.setup (region.delayModLfo, region.freqModLfo, outputSampleRate);
        voice.vibLfo.setup (region.delayVibLfo, region.freqVibLfo, outputSampleRate);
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

void Sf2Synth::endVoice (Sf2Voice& voice)
{
    voice.ampEnv.nextSegment (Sf2EnvelopeSegment::Sustain, outputSampleRate);
    voice.modEnv.nextSegment (Sf2EnvelopeSegment::Sustain, outputSampleRate);
    if (voice.region != nullptr && voice.region->loopMode == static_cast<int> (Sf2LoopMode::Sustain))
        voice.loopEnd = voice.loopStart;
}

void Sf2Synth::endVoiceQuick (Sf2Voice& voice)
{
    voice.ampEnv.params.release = 0.0f;
    voice.modEnv.params.release = 0.0f;
    voice.ampEnv.nextSegment (Sf2EnvelopeSegment::Sustain, outputSampleRate);
    voice.modEnv.nextSegment (Sf2EnvelopeSegment::Sustain, outputSampleRate);
}

void Sf2Synth::calcVoicePitch (Sf2Voice& voice, float shiftSemitones, float outputRate) const
{
    const Sf2Region& region = *voice.region;
    const double keyCenter = region.pitchKeyCenter;
    double note = (region.transpose + voice.key + region.tune / 100.0 - keyCenter) * (region.pitchKeyTrack / 100.0) + keyCenter;
    if (shiftSemitones != 0.0f)
        note += shiftSemitones;
    voice.pitchTimecents = note * 100.0;
    voice.pitchFactor = region.sampleRate / (std::pow (2.0, keyCenter * 100.0 / 1200.0) * outputRate);
}

void Sf2Synth::renderFloat (float* buffer, int frameCount) noexcept
{
    if (frameCount <= 0)
        return;
    const size_t floats = static_cast<size_t> (frameCount) * (outputMode == Sf2OutputMode::Mono ? 1 : 2);
    std::fill (buffer, buffer + floats, 0.0f);

    VoiceRun runs[voicesPerGroup];
    int runCount = 0;
    for (int v = 0; v < voiceCount; ++v)
    {
        Sf2Voice& voice = voices[static_cast<size_t> (v)];
        if (voice.preset < 0)
            continue;
        runs[runCount++] = startRun (voice, samples);
        if (runCount == voicesPerGroup)
        {
            renderGroup (samples, outputMode, outputSampleRate, runs, runCount, buffer, frameCount);
            runCount = 0;
        }
    }
    if (runCount > 0)
        renderGroup (samples, outputMode, outputSampleRate, runs, runCount, buffer, frameCount);
}

void Sf2Synth::renderVoice (Sf2Voice& voice, float* buffer, int frameCount) noexcept
{
    VoiceRun run = startRun (voice, samples);
    renderGroup (samples, outputMode, outputSampleRate, &run, 1, buffer, frameCount);
}
