// A SoundFont 2 voice's life: its start and release, its envelopes, LFOs and
// filter, and the per-block work around its samples (gains ramped from block
// to block, modulation stepped at the grid lines).
#include "engine/sf2/Sf2VoiceBlock.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <new>

using namespace sf2voice;

namespace
{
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

// The LFOs' and modulation envelope's pitch, in cents, as they stand.
double modulationCents (const Sf2Voice& voice) noexcept
{
    const Sf2Region& region = *voice.region;
    return region.vibLfoToPitch * static_cast<double> (voice.vibLfo.level)
           + region.modLfoToPitch * static_cast<double> (voice.modLfo.level)
           + region.modEnvToPitch * static_cast<double> (voice.modEnv.level);
}

// As pitchStep: a gain at rest is not recomputed.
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
} // namespace

namespace sf2voice
{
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

} // namespace sf2voice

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
