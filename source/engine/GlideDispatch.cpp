// MIDI dispatch, the glide modes and the sliced rendering of the engine. All
// of it runs with the engine lock held, mostly on the audio thread.
#include "engine/GlideMode.h"
#include "engine/SoundFontEngine.h"
#include "engine/sfz/SfzPlayer.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int drumChannel = 9;
constexpr float glideEpsilon = 0.0001f; // semitones

} // namespace

bool SoundFontEngine::HeldNoteStack::push (int key) noexcept
{
    if (size >= (int) keys.size())
        return false;
    keys[(size_t) size++] = key;
    return true;
}

bool SoundFontEngine::HeldNoteStack::contains (int key) const noexcept
{
    return std::find (keys.begin(), keys.begin() + size, key) != keys.begin() + size;
}

void SoundFontEngine::removeHeldNote (HeldNoteStack& stack, int key) noexcept
{
    for (int i = stack.size - 1; i >= 0; --i)
    {
        if (stack.keys[(size_t) i] == key)
        {
            std::copy (stack.keys.begin() + i + 1, stack.keys.begin() + stack.size, stack.keys.begin() + i);
            --stack.size;
            return;
        }
    }
}

void SoundFontEngine::handleMidiMessage (const juce::MidiMessage& message)
{
    if (engineKind == EngineKind::Sfz && sfzState != nullptr)
    {
        sfzState->handleMidiMessage (message);
        return;
    }
    if (sf2Synth == nullptr)
        return;

    const auto* data = message.getRawData();
    const int size = message.getRawDataSize();
    if (size < 1)
        return;

    const int status = data[0];
    const int channel = status >= 0xF0 ? 0 : (status & 0x0F);
    const int type = status & 0xF0;
    const int data1 = size > 1 ? (data[1] & 0x7F) : 0;
    const int data2 = size > 2 ? (data[2] & 0x7F) : 0;

    switch (type)
    {
        case 0x90:
            if (size < 3)
                return;
            if (data2 == 0)
            {
                noteOff (channel, data1);
                return;
            }
            {
                // The core maps byte / 127 back to the byte exactly.
                const float velocity = (float) data2 / 127.0f;
                if (glideMode == (int) GlideMode::Slide)
                {
                    noteOnSlide (channel, data1, velocity);
                    return;
                }
                if (glideMode == (int) GlideMode::Legato)
                {
                    noteOnLegato (channel, data1, velocity);
                    return;
                }
                if (glideMode == (int) GlideMode::Always || glideMode == (int) GlideMode::Stepped)
                    noteOnAlways (channel, data1, velocity);
                else
                    noteOnSweep (channel, data1, velocity);
                countOwnNoteOn (directNoteCount[(size_t)channel][(size_t)data1]);
            }
            return;

        case 0x80:
            if (size >= 3)
                noteOff (channel, data1);
            return;

        case 0xE0:
            if (size >= 3)
                sf2Synth->channelSetPitchWheel (channel, data2 * 128 + data1);
            return;

        case 0xB0:
            if (size < 3)
                return;
            if (data1 == 120 || data1 == 123)
            {
                resetChannel (channel);
                directNoteCount[(size_t) channel].fill (0);
                handedOverVoiceKey[(size_t) channel].fill (-1);
            }
            sf2Synth->channelMidiControl (channel, data1, data2);
            return;

        case 0xC0:
            if (size < 2)
                return;
            handOverPhraseVoice (channel);
            resetChannel (channel);
            sf2Synth->channelSetPresetNumber (channel, data1, channel == drumChannel);
            return;

        default:
            return;
    }
}

void SoundFontEngine::noteOnSweep (int channel, int key, float velocity)
{
    float start = 0.0f;
    if (glissandoTimeMs > 0.0f && std::abs (sweepOffsetSemitones) > glideEpsilon)
        start = sweepOffsetSemitones;
    startNoteGliding (channel, key, velocity, start);
}

void SoundFontEngine::noteOnAlways (int channel, int key, float velocity)
{
    const auto c = (size_t) channel;
    float start = 0.0f;
    if (glissandoTimeMs > 0.0f)
    {
        if (lastNote[c] >= 0)
            start = (float) (lastNote[c] - key);
        else if (std::abs (sweepOffsetSemitones) > glideEpsilon)
            start = sweepOffsetSemitones;
    }

    glideBaseNote[c] = key;
    startNoteGliding (channel, key, velocity, start);
}

// Starts the key's voice `startOffset` semitones away from its pitch, gliding
// to it.
void SoundFontEngine::startNoteGliding (int channel, int key, float velocity, float startOffset)
{
    const auto c = (size_t) channel;
    glideOffset[c] = startOffset;
    startGlide (channel, 0.0f);
    glideTargetNote[c] = key;
    lastNote[c] = key;
    sf2Synth->channelNoteOn (channel, key, velocity);
}

void SoundFontEngine::noteOnSlide (int channel, int key, float velocity)
{
    noteOnWithStack (channel, key, velocity, false);
}

void SoundFontEngine::noteOnLegato (int channel, int key, float velocity)
{
    noteOnWithStack (channel, key, velocity, true);
}

// Slide and Legato: one voice per phrase, later keys move its pitch. Legato
// also remembers each new target as the last note and sweeps into a phrase.
void SoundFontEngine::noteOnWithStack (int channel, int key, float velocity, bool legato)
{
    const auto c = (size_t) channel;
    auto& stack = heldNotes[c];

    if (phraseNote[c] >= 0 && ! stack.empty())
    {
        if (! stack.push (key))
            return;
        if (key != glideTargetNote[c])
        {
            glideTargetNote[c] = key;
            if (legato)
                lastNote[c] = key;
            startGlide (channel, (float) (key - phraseNote[c]));
        }
        return;
    }

    resetChannel (channel);
    glideBaseNote[c] = key;
    glideTargetNote[c] = key;
    phraseNote[c] = key;
    stack.push (key);
    if (legato)
    {
        noteOnSweep (channel, key, velocity);
        return;
    }
    startGlide (channel, 0.0f);
    sf2Synth->channelNoteOn (channel, key, velocity);
}

// A note-off ends what its own note-on started (noteOffEnds, as in the SFZ player).
void SoundFontEngine::noteOff (int channel, int key)
{
    const auto c = (size_t) channel;
    const bool heldInPhrase = heldNotes[c].contains (key);

    // Only here: a program change hands a phrase's voice over to a held key, and SFZ instruments have no programs.
    auto& handedOver = handedOverVoiceKey[c][(size_t) key];
    if (!heldInPhrase && handedOver >= 0)
    {
        const int voiceKey = handedOver;
        handedOver = -1;
        sf2Synth->channelNoteOff (channel, voiceKey);
        return;
    }

    if (noteOffEnds (heldInPhrase, directNoteCount[c][(size_t)key], glideMode) == NoteOffEnds::PhraseKey)
        noteOffWithStack (channel, key);
    else
        sf2Synth->channelNoteOff (channel, key);
}

// A program change closes the channel's open phrase but not its voice: the
// voice keeps sounding until its key is released, as if started outside a
// phrase. When that key is already up the voice sounds only for the keys still
// held, and the release of the key it glided to last (the stack's top) ends it.
void SoundFontEngine::handOverPhraseVoice (int channel)
{
    const auto c = (size_t) channel;
    const int voiceKey = phraseNote[c];
    const auto& stack = heldNotes[c];
    if (voiceKey < 0 || stack.empty())
        return;

    if (stack.contains (voiceKey))
    {
        auto& count = directNoteCount[c][(size_t) voiceKey];
        if (count < 255)
            ++count;
        return;
    }

    auto& handedOver = handedOverVoiceKey[c][(size_t) stack.top()];
    if (handedOver >= 0)
        sf2Synth->channelNoteOff (channel, handedOver);
    handedOver = (std::int8_t) voiceKey;
}

void SoundFontEngine::noteOffWithStack (int channel, int key)
{
    const auto c = (size_t) channel;
    if (phraseNote[c] < 0)
    {
        sf2Synth->channelNoteOff (channel, key);
        return;
    }

    const int target = glideTargetNote[c];
    auto& stack = heldNotes[c];
    removeHeldNote (stack, key);

    if (stack.empty())
    {
        // The phrase's voice was started with the phrase's first key.
        const int voiceKey = phraseNote[c];
        phraseNote[c] = -1;
        sf2Synth->channelNoteOff (channel, voiceKey);
        resetChannel (channel);
        return;
    }

    if (key == target)
    {
        const int newTarget = stack.top();
        glideTargetNote[c] = newTarget;
        startGlide (channel, (float) (newTarget - phraseNote[c]));
    }
}

void SoundFontEngine::startGlide (int channel, float targetOffset)
{
    const auto c = (size_t) channel;
    glideTargetOffset[c] = targetOffset;

    if (glissandoTimeMs <= 0.0f || sampleRate <= 0.0 || std::abs (glideOffset[c] - targetOffset) < glideEpsilon)
    {
        glideOffset[c] = targetOffset;
        glideSamplesRemaining[c] = 0;
    }
    else
    {
        glideSamplesRemaining[c] = juce::jmax (1, juce::roundToInt ((glissandoTimeMs / 1000.0f) * (float) sampleRate));
    }
    applyChannelTuning();
}

// Moves every glide on by numSamples; true when a channel was gliding. The
// synth's tuning is left as it was.
bool SoundFontEngine::advanceGlideOffsets (int numSamples)
{
    bool anyGliding = false;
    for (size_t c = 0; c < (size_t) midiChannelCount; ++c)
    {
        const int remaining = glideSamplesRemaining[c];
        if (remaining <= 0)
            continue;

        anyGliding = true;
        if (numSamples < remaining)
        {
            glideOffset[c] += ((float) numSamples / (float) remaining) * (glideTargetOffset[c] - glideOffset[c]);
            glideSamplesRemaining[c] = remaining - numSamples;
        }
        else
        {
            glideOffset[c] = glideTargetOffset[c];
            glideSamplesRemaining[c] = 0;
        }
    }

    return anyGliding;
}

bool SoundFontEngine::isAnyChannelGliding() const noexcept
{
    return std::any_of (glideSamplesRemaining.begin(), glideSamplesRemaining.end(), [] (int r) { return r > 0; });
}

// Renders in calls no longer than the scratch buffer prepared for the
// announced block size, so a longer host block never allocates here. While a
// channel glides its tuning moves on after every slice of glideSliceSamples;
// one call takes the slices that fit in the scratch buffer with the tunings
// between them, and the synth slices only the voices that need it.
void SoundFontEngine::renderBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    if (numSamples <= 0)
        return;
    if (engineKind == EngineKind::Sfz && sfzState != nullptr)
    {
        sfzState->render (buffer, startSample, numSamples);
        return;
    }
    if (sf2Synth == nullptr)
        return;

    const int scratchFrames = (int) (renderScratch.size() / 2);
    const int maximumSlices = (int) sliceLengths.size();
    if (scratchFrames < 1 || maximumSlices < 1)
        return;

    const int numChannels = buffer.getNumChannels();
    int position = startSample;
    int samplesLeft = numSamples;
    while (samplesLeft > 0)
    {
        int frames = 0;
        int sliceCount = 0;
        bool glided = false;
        while (frames < samplesLeft && sliceCount < maximumSlices)
        {
            const bool gliding = isAnyChannelGliding();
            const int slice = juce::jmin (samplesLeft - frames, scratchFrames, gliding ? glideSliceSamples : samplesLeft);
            if (frames + slice > scratchFrames)
                break;
            // The first slice plays with the tunings already set.
            float* tunings = sliceTunings.data() + (size_t) sliceCount * midiChannelCount;
            for (int channel = 0; channel < midiChannelCount && sliceCount > 0; ++channel)
                tunings[channel] = channelTuning (channel);
            sliceLengths[(size_t) sliceCount++] = slice;
            frames += slice;
            if (gliding)
                glided = advanceGlideOffsets (slice) || glided;
        }

        float* scratch = renderScratch.data();
        sf2Synth->renderFloatSliced (scratch, sliceLengths.data(), sliceCount, sliceTunings.data(), midiChannelCount);

        if (numChannels > 0)
            buffer.copyFrom (0, position, scratch, frames);
        if (numChannels > 1)
            buffer.copyFrom (1, position, scratch + frames, frames);

        if (glided)
            applyChannelTuning();
        position += frames;
        samplesLeft -= frames;
    }

    for (int channel = 2; channel < numChannels; ++channel)
        buffer.clear (channel, startSample, numSamples);
}

// A channel message the SoundFont 2 synth can take inside a render call:
// while no channel glides, these touch nothing of the engine's own.
bool SoundFontEngine::takesAsRenderEvent (const juce::uint8* data, int size) const noexcept
{
    return engineKind == EngineKind::Sf2 && sf2Synth != nullptr && size >= 3 && Sf2Synth::isRenderEvent (data[0], data[1] & 0x7F)
           && (data[0] & 0xF0) != 0xF0 && ! isAnyChannelGliding();
}

// Renders the span with the channel messages read ahead for it, as if the
// span were rendered up to each message and the message handled there.
void SoundFontEngine::renderBlockWithEvents (juce::AudioBuffer<float>& buffer, int startSample, int numSamples, int eventCount)
{
    if (eventCount == 0)
    {
        renderBlock (buffer, startSample, numSamples);
        return;
    }
    const int scratchFrames = (int) (renderScratch.size() / 2);
    if (sf2Synth == nullptr || numSamples > scratchFrames)
    {
        int at = startSample;
        for (int e = 0; e < eventCount; ++e)
        {
            const auto& event = renderEvents[(size_t) e];
            renderBlock (buffer, at, startSample + event.position - at);
            at = startSample + event.position;
            if (sf2Synth == nullptr)
                continue;
            if ((event.status & 0xF0) == 0xE0)
                sf2Synth->channelSetPitchWheel (event.channel, event.data2 * 128 + event.data1);
            else
                sf2Synth->channelMidiControl (event.channel, event.data1, event.data2);
        }
        renderBlock (buffer, at, startSample + numSamples - at);
        return;
    }

    float* scratch = renderScratch.data();
    sf2Synth->renderFloatWithEvents (scratch, numSamples, renderEvents.data(), eventCount, renderUpdates.data());
    const int numChannels = buffer.getNumChannels();
    if (numSamples <= 0)
        return;
    if (numChannels > 0)
        buffer.copyFrom (0, startSample, scratch, numSamples);
    if (numChannels > 1)
        buffer.copyFrom (1, startSample, scratch + numSamples, numSamples);
    for (int channel = 2; channel < numChannels; ++channel)
        buffer.clear (channel, startSample, numSamples);
}

float SoundFontEngine::channelTuning (int channel) const noexcept
{
    const auto c = (size_t) channel;
    float offset = glideOffset[c];
    if (glideMode == (int) GlideMode::Stepped && glideSamplesRemaining[c] > 0)
        offset = std::round (offset);
    return offset + transpose;
}

void SoundFontEngine::applyChannelTuning()
{
    if (sf2Synth == nullptr)
        return;
    std::array<float, midiChannelCount> tunings;
    for (int channel = 0; channel < midiChannelCount; ++channel)
        tunings[(size_t) channel] = channelTuning (channel);
    sf2Synth->channelsSetTuning (tunings.data(), midiChannelCount, true);
}

void SoundFontEngine::applyPitchBendRange()
{
    if (sf2Synth == nullptr)
        return;
    for (int channel = 0; channel < midiChannelCount; ++channel)
        if (const auto* record = sf2Synth->channelInit (channel); record != nullptr && record->pitchRange != pitchBendRange)
            sf2Synth->channelSetPitchRange (channel, pitchBendRange);
}

void SoundFontEngine::applyPresetToAllChannels()
{
    if (sf2Synth == nullptr)
        return;
    for (int channel = 0; channel < midiChannelCount; ++channel)
    {
        sf2Synth->channelSetBankPreset (channel, currentBank, currentProgram);
        sf2Synth->channelSetVolume (channel, 1.0f);
        sf2Synth->channelSetPan (channel, 0.5f);
    }
    applyPitchBendRange();
    applyChannelTuning();
}

int SoundFontEngine::coreOutputRate (double rate) noexcept
{
    const int rounded = juce::roundToInt (rate);
    return rounded < 1 ? 44100 : rounded;
}

void SoundFontEngine::configureEngineOutput()
{
    if (sf2Synth == nullptr)
        return;
    sf2Synth->setOutput (Sf2OutputMode::StereoSplit, coreOutputRate (sampleRate), 0.0f);
    sf2Synth->setVolume (juce::jmax (masterGain, minimumCoreVolume));
    sf2Synth->setMaxVoices (polyphony);
    applyPitchBendRange();
    applyChannelTuning();
}

void SoundFontEngine::resetAllChannels()
{
    glideBaseNote.fill (-1);
    glideTargetNote.fill (-1);
    lastNote.fill (-1);
    phraseNote.fill (-1);
    glideOffset.fill (0.0f);
    glideTargetOffset.fill (0.0f);
    glideSamplesRemaining.fill (0);
    for (auto& stack : heldNotes)
        stack.clear();
    for (auto& counts : directNoteCount)
        counts.fill (0);
    for (auto& keys : handedOverVoiceKey)
        keys.fill (-1);
}

void SoundFontEngine::resetChannel (int channel)
{
    const auto c = (size_t) channel;
    glideBaseNote[c] = -1;
    glideTargetNote[c] = -1;
    phraseNote[c] = -1;
    glideOffset[c] = 0.0f;
    glideTargetOffset[c] = 0.0f;
    glideSamplesRemaining[c] = 0;
    heldNotes[c].clear();
    applyChannelTuning();
}
