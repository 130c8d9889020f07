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

// One block of one voice: interpolation, optional filter, step and mix. The
// variants keep tests that never change within a block out of the sample loop.
template <bool filtered, bool looping, bool mono>
void renderSamples (const float* samples, Sf2Voice& voice, double step, std::uint32_t end, float gainLeft, float gainRight,
                    const BlockOutput& output, int sampleCount) noexcept
{
    double position = voice.position;
    const double endPosition = end;
    const std::uint32_t loopStart = voice.loopStart;
    const std::uint32_t loopEnd = voice.loopEnd;
    const double wrapPosition = static_cast<double> (loopEnd) + 1.0;
    const double loopLength = static_cast<double> (loopEnd - loopStart) + 1.0;
    Sf2Lowpass lowpass = voice.lowpass;
    float* left = output.left;
    float* right = output.right;

    for (int n = 0; n < sampleCount && position < endPosition; ++n)
    {
        // position < end <= the sample count, so both reads stay before the guard frame's end.
        const auto index = static_cast<std::uint32_t> (position);
        const std::uint32_t partner = (looping && index >= loopEnd) ? loopStart : index + 1;
        const float fraction = static_cast<float> (position - index);
        float x = samples[index] * (1.0f - fraction) + samples[partner] * fraction;
        if constexpr (filtered)
            x = static_cast<float> (lowpass.process (x));
        position += step;

        if constexpr (mono)
        {
            left[n] += x * gainLeft;
        }
        else
        {
            left[n * output.stride] += x * gainLeft;
            right[n * output.stride] += x * gainRight;
        }

        if constexpr (looping)
        {
            if (position >= wrapPosition)
            {
                position -= loopLength;
                // A step longer than the loop: stay inside it.
                if (position >= wrapPosition)
                    position = loopStart + std::fmod (position - loopStart, loopLength);
            }
        }
    }

    voice.position = position;
    if constexpr (filtered)
    {
        voice.lowpass.z1 = lowpass.z1;
        voice.lowpass.z2 = lowpass.z2;
    }
}

template <bool filtered, bool looping>
void renderSamplesForLayout (Sf2OutputMode mode, const float* samples, Sf2Voice& voice, double step, std::uint32_t end,
                             float gainLeft, float gainRight, const BlockOutput& output, int sampleCount) noexcept
{
    if (mode == Sf2OutputMode::Mono)
        renderSamples<filtered, looping, true> (samples, voice, step, end, gainLeft, gainRight, output, sampleCount);
    else
        renderSamples<filtered, looping, false> (samples, voice, step, end, gainLeft, gainRight, output, sampleCount);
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

    switch (leaving)
    {
    case Segment::None:
        samplesLeft = toSampleCount (rate * params.delay);
        if (samplesLeft > 0)
        {
            segment = Segment::Delay;
            level = 0.0f;
            slope = 0.0f;
            exponential = false;
            return;
        }
        [[fallthrough]];

    case Segment::Delay:
        samplesLeft = toSampleCount (params.attack * rate);
        if (samplesLeft > 0 && ! isAmp)
            samplesLeft = toSampleCount ((145.0 - velocity) / 144.0 * params.attack * rate);
        if (samplesLeft > 0)
        {
            segment = Segment::Attack;
            level = 0.0f;
            slope = 1.0f / static_cast<float> (samplesLeft);
            exponential = false;
            return;
        }
        [[fallthrough]];

    case Segment::Attack:
        samplesLeft = toSampleCount (rate * params.hold);
        if (samplesLeft > 0)
        {
            segment = Segment::Hold;
            level = 1.0f;
            slope = 0.0f;
            exponential = false;
            return;
        }
        [[fallthrough]];

    case Segment::Hold:
    {
        const int decaySamples = toSampleCount (params.decay * rate);
        if (decaySamples > 0)
        {
            segment = Segment::Decay;
            level = 1.0f;
            if (isAmp)
            {
                const double perSample = envelopeFloorLog / decaySamples;
                slope = static_cast<float> (std::exp (perSample));
                exponential = true;
                samplesLeft = params.sustain > 0.0f ? toSampleCount (std::log (params.sustain) / perSample) : decaySamples;
            }
            else
            {
                slope = -1.0f / static_cast<float> (decaySamples);
                exponential = false;
                samplesLeft = toSampleCount ((1.0 - params.sustain) * params.decay * rate);
            }
            return;
        }
    }
        [[fallthrough]];

    case Segment::Decay:
        segment = Segment::Sustain;
        level = params.sustain;
        slope = 0.0f;
        exponential = false;
        samplesLeft = sustainSamples;
        return;

    case Segment::Sustain:
    {
        // At least one sample, so the slope stays finite at any output rate.
        samplesLeft = std::max (1, toSampleCount (releaseSeconds (*this) * rate));
        segment = Segment::Release;
        if (isAmp)
        {
            slope = static_cast<float> (std::exp (envelopeFloorLog / samplesLeft));
            exponential = true;
        }
        else
        {
            slope = -level / static_cast<float> (samplesLeft);
            exponential = false;
        }
        return;
    }

    case Segment::Release:
    case Segment::Done:
    default:
        segment = Segment::Done;
        level = 0.0f;
        slope = 0.0f;
        exponential = false;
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

    for (int v = 0; v < voiceCount; ++v)
        if (voices[static_cast<size_t> (v)].preset >= 0)
            renderVoice (voices[static_cast<size_t> (v)], buffer, frameCount);
}

void Sf2Synth::renderVoice (Sf2Voice& voice, float* buffer, int frameCount) noexcept
{
    const Sf2Region& region = *voice.region;
    const float rate = outputSampleRate;

    const bool runModEnv = region.modEnvToPitch != 0 || region.modEnvToFilterFc != 0;
    const bool runModLfo = voice.modLfo.delta != 0.0f
                           && (region.modLfoToPitch != 0 || region.modLfoToFilterFc != 0 || region.modLfoToVolume != 0);
    const bool runVibLfo = voice.vibLfo.delta != 0.0f && region.vibLfoToPitch != 0;
    const bool dynamicFilter = region.modLfoToFilterFc != 0 || region.modEnvToFilterFc != 0;
    const bool dynamicPitch = region.modLfoToPitch != 0 || region.modEnvToPitch != 0 || region.vibLfoToPitch != 0;
    const bool dynamicGain = region.modLfoToVolume != 0;

    const auto pitchStep = [&voice, &region]
    {
        const double cents = region.vibLfoToPitch * static_cast<double> (voice.vibLfo.level)
                             + region.modLfoToPitch * static_cast<double> (voice.modLfo.level)
                             + region.modEnvToPitch * static_cast<double> (voice.modEnv.level) + voice.pitchTimecents;
        return std::exp2 (cents / 1200.0) * voice.pitchFactor;
    };
    const auto noteGain = [&voice, &region]
    { return sf2units::decibelsToGain (0.1f * region.modLfoToVolume * voice.modLfo.level + voice.gainDb); };

    double step = dynamicPitch ? 0.0 : pitchStep();
    float gain = dynamicGain ? 0.0f : noteGain();

    // Reads end one frame before the array does, whatever the region says.
    const auto readableEnd = static_cast<std::uint32_t> (std::min<size_t> (samples.empty() ? 0 : samples.size() - 1, region.end));
    const bool looping = voice.loopStart < voice.loopEnd;
    const bool split = outputMode == Sf2OutputMode::StereoSplit;
    const int stride = outputMode == Sf2OutputMode::StereoInterleaved ? 2 : 1;

    for (int blockStart = 0; blockStart < frameCount; blockStart += renderBlockSize)
    {
        const int blockLength = std::min (renderBlockSize, frameCount - blockStart);

        if (dynamicFilter)
            updateLowpass (voice.lowpass,
                           region.modLfoToFilterFc * voice.modLfo.level + static_cast<float> (region.initialFilterFc)
                               + region.modEnvToFilterFc * voice.modEnv.level,
                           rate);
        if (dynamicPitch)
            step = pitchStep();
        if (dynamicGain)
            gain = noteGain();
        const float blockGain = voice.ampEnv.level * gain;

        voice.ampEnv.process (blockLength, rate);
        if (runModEnv)
            voice.modEnv.process (blockLength, rate);
        if (runModLfo)
            voice.modLfo.process (blockLength);
        if (runVibLfo)
            voice.vibLfo.process (blockLength);

        const float gainLeft = outputMode == Sf2OutputMode::Mono ? blockGain : blockGain * voice.panLeft;
        const float gainRight = blockGain * voice.panRight;
        // A voice whose pitch or gain went out of range is dropped rather than left stuck or made to write NaN.
        if (! std::isfinite (step) || step < 0.0 || ! std::isfinite (gainLeft) || ! std::isfinite (gainRight))
        {
            voice.preset = -1;
            return;
        }

        BlockOutput output {};
        output.stride = stride;
        output.left = buffer + static_cast<size_t> (blockStart) * static_cast<size_t> (stride);
        output.right = split ? buffer + frameCount + blockStart : output.left + 1;

        const float* data = samples.data();
        if (voice.lowpass.active)
        {
            if (looping)
                renderSamplesForLayout<true, true> (outputMode, data, voice, step, readableEnd, gainLeft, gainRight, output, blockLength);
            else
                renderSamplesForLayout<true, false> (outputMode, data, voice, step, readableEnd, gainLeft, gainRight, output, blockLength);
        }
        else
        {
            if (looping)
                renderSamplesForLayout<false, true> (outputMode, data, voice, step, readableEnd, gainLeft, gainRight, output, blockLength);
            else
                renderSamplesForLayout<false, false> (outputMode, data, voice, step, readableEnd, gainLeft, gainRight, output, blockLength);
        }

        if (voice.position >= region.end || voice.position >= readableEnd || voice.ampEnv.segment == Sf2EnvelopeSegment::Done)
        {
            voice.preset = -1;
            return;
        }
    }
}
