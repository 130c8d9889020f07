/*
 * Plays an SFZ instrument from MIDI. loadFromFile parses the file, decodes each distinct sample
 * once and builds immutable regions that voices share through shared pointers. handleMidiMessage
 * routes note, pitch-wheel and controller messages; note-ons and note-offs pass through the glide
 * logic selected by glideMode before triggerNote starts voices on the matching regions. render
 * mixes the active voices into the output in slices and advances each channel's glide offset
 * between slices, re-deriving voice pitches as it goes. Per-channel state (wheel, pedal, volume,
 * glide, held-note stack) is shared by these paths, and prepare must set the output rate before
 * voices start.
 */
#include "engine/sfz/SfzPlayer.h"

#include "engine/GlideMode.h"
#include "engine/samples/SampleFormats.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace
{
// Offsets closer than this count as equal: startGlide snaps instead of gliding, and a smaller
// sweep offset counts as no sweep.
constexpr float glideEpsilon = 0.0001f; // semitones
// A choked voice stops the format's "fast" way: a linear fade this long, not its own release.
constexpr float chokeReleaseSeconds = 0.005f;

// Returns a voice to idle so the voice pickers treat it as free; it also drops the voice's
// reference to its region.
void resetVoice (SoundFontEngine::SfzState::Voice& voice) noexcept
{
    voice.active = voice.held = voice.sustained = voice.looping = false;
    voice.position = 0.0;
    voice.step = 1.0;
    voice.group = 0;
    voice.region.reset ();
    voice.envelope.reset ();
}

// Copies the parsed opcodes into the Region's SfzParsedRegion base, attaches the decoded buffer
// and clamps the play range to the sample. For example, with 1000 frames: offset 5000 becomes 999;
// end 499 gives a bound of 500; end 0 gives 1000; and end 3 with offset 10 is raised to a bound of
// 11, so at least one frame plays.
SoundFontEngine::SfzState::Region makeRegion (const SfzParsedRegion& parsed,
                                              const SoundFontEngine::SfzState::LoadedSample& sample)
{
    SoundFontEngine::SfzState::Region region;
    static_cast<SfzParsedRegion&> (region) = parsed;
    region.buffer = sample.buffer;
    region.sampleRate = sample.sampleRate;
    region.frameCount = sample.frameCount;

    // The arithmetic uses 64 bits so that end + 1 cannot overflow when end is the largest int32.
    const auto frames = static_cast<std::int64_t> (sample.frameCount);
    region.offset = frames < 2 ? 0 : static_cast<std::int32_t> (juce::jlimit<std::int64_t> (0, frames - 1, parsed.offset));
    // The file's end is the last frame played, so the bound is one past it.
    region.end =
        parsed.end < 1
            ? static_cast<std::int32_t> (frames)
            : static_cast<std::int32_t> (juce::jlimit<std::int64_t> (region.offset + 1, frames, std::int64_t{parsed.end} + 1));
    return region;
}

bool isLoopMode (SfzLoopMode mode) noexcept
{
    return mode == SfzLoopMode::Loop || mode == SfzLoopMode::LoopSustain;
}

// Both ranges are inclusive, and the trigger must match, so attack regions never sound on a
// note-off and release regions never sound on a note-on.
bool matchesKeyAndVelocity (const SoundFontEngine::SfzState::Region& region, int note, int velocity, SfzTrigger trigger) noexcept
{
    return region.trigger == trigger && region.loKey <= note && note <= region.hiKey && region.loVel <= velocity &&
           velocity <= region.hiVel;
}

// A region joins round robin only when both seq_length and seq_position are positive.
bool hasSequence (const SoundFontEngine::SfzState::Region& region) noexcept
{
    return region.seqLength > 0 && region.seqPosition > 0;
}
} // namespace

// Storage is reserved up front: voices up to reservedVoiceCount, and 128 held notes per channel,
// which pushHeldNote relies on so that it never allocates.
SoundFontEngine::SfzState::SfzState ()
{
    registerSampleFormats (formatManager);
    voices.reserve (reservedVoiceCount);
    voices.resize (static_cast<size_t> (voiceCount));
    for (auto& channel : channels)
        channel.heldNotes.reserve (128);
}

// At least one voice is always kept, which guarantees that triggerNote finds a voice to use or
// steal. Resizing keeps the existing voices; added voices are default-constructed.
void SoundFontEngine::SfzState::setVoiceCount (int count)
{
    voiceCount = juce::jmax (1, count);
    if (static_cast<size_t> (voiceCount) > voices.capacity ())
        voices.reserve (static_cast<size_t> (voiceCount));
    voices.resize (static_cast<size_t> (voiceCount));
}

// A non-positive rate falls back to 44100. Active voices are re-pitched because their step depends
// on the output rate.
void SoundFontEngine::SfzState::prepare (double newSampleRate, int newVoiceCount)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    setVoiceCount (newVoiceCount);
    updateAllPitches ();
}

void SoundFontEngine::SfzState::reset () noexcept
{
    for (auto& channel : channels)
    {
        // The stack's storage survives the reset so note events never allocate.
        auto held = std::move (channel.heldNotes);
        held.clear ();
        channel = ChannelState{};
        channel.heldNotes = std::move (held);
    }
    for (auto& voice : voices)
        resetVoice (voice);
    for (auto& keys : noteOnVelocity)
        keys.fill (0);
}

// Parsing and decoding fill only locals, so on failure the method returns false and the current
// instrument keeps playing unchanged. On success it swaps in the new regions, clamps the bend
// range to 0..24 semitones, the glide time to 0..2000 ms and the sweep to ±24 semitones, and
// clears all channel state.
bool SoundFontEngine::SfzState::loadFromFile (const juce::File& file, int newVoiceCount, float gain, float newTranspose,
                                              juce::String& error)
{
    SfzParseResult parsed;
    if (!parseSfzFile (file, parsed, error))
        return false;

    std::vector<juce::String> distinctPaths;
    // Maps each sample path to its index in distinctPaths; emplace fails on a repeated path, so
    // each file is listed once, in first-seen order. For regions a, b, a: distinctPaths is {a, b},
    // with a→0 and b→1.
    std::unordered_map<juce::String, size_t> sampleIndex;
    for (const auto& region : parsed.regions)
        if (sampleIndex.emplace (region.samplePath, distinctPaths.size ()).second)
            distinctPaths.push_back (region.samplePath);

    std::vector<LoadedSample> samples;
    if (!loadAudioSamples (distinctPaths, samples, error))
        return false;

    std::vector<std::shared_ptr<const Region>> newRegions;
    newRegions.reserve (parsed.regions.size ());
    for (const auto& region : parsed.regions)
        newRegions.push_back (std::make_shared<const Region> (makeRegion (region, samples[sampleIndex.at (region.samplePath)])));

    for (auto& voice : voices)
        resetVoice (voice);
    regions = std::move (newRegions);
    // One counter per region, all starting at zero, so every sequence begins at position 1.
    roundRobinCounters.assign (regions.size (), 0);
    path = file.getFullPathName ();
    masterGain = gain;
    transpose = newTranspose;
    setVoiceCount (newVoiceCount);
    pitchBendRange = juce::jlimit (0.0f, 24.0f, pitchBendRange);
    updateAllPitches ();
    glissandoTimeMs = juce::jlimit (0.0f, 2000.0f, glissandoTimeMs);
    sweepOffsetSemitones = juce::jlimit (-24.0f, 24.0f, sweepOffsetSemitones);
    reset ();
    error.clear ();
    return true;
}

// Step is the number of sample frames advanced per output sample. Example: bend range 2 with wheel
// 12288 gives +1 semitone; note 62 at keycenter 60 with keytrack 100 gives +2; 3 semitones is a
// factor of 1.189, and a 48 kHz sample at a 44.1 kHz output gives a step of about 1.294.
void SoundFontEngine::SfzState::updateVoicePitch (Voice& voice) const noexcept
{
    const auto& region = *voice.region;
    // A region with no sample rate keeps its previous step.
    if (region.sampleRate <= 0.0)
        return;
    const auto& channel = channels[static_cast<size_t> (voice.channel)];
    // Stepped glides are heard in whole semitones while the offset itself moves evenly.
    const bool stepped = glideMode == static_cast<int> (GlideMode::Stepped) && channel.glideSamplesRemaining > 0;
    // For example, an offset of -2.4 sounds as -2 until the glide finishes.
    const double glide = stepped ? std::round (channel.glideOffset) : channel.glideOffset;
    const double semitones = pitchBendRange * (channel.pitchWheel - 8192) / 8192.0 +
                             (voice.note - region.pitchKeycenter) * static_cast<double> (region.pitchKeytrack) / 100.0 +
                             region.transpose + transpose + glide + region.tune / 100.0;
    voice.step = std::pow (2.0, semitones / 12.0) * region.sampleRate / sampleRate;
}

void SoundFontEngine::SfzState::updateChannelPitches (int channel) noexcept
{
    for (auto& voice : voices)
        if (voice.active && voice.region != nullptr && voice.channel == channel)
            updateVoicePitch (voice);
}

void SoundFontEngine::SfzState::updateAllPitches () noexcept
{
    for (auto& voice : voices)
        if (voice.active && voice.region != nullptr)
            updateVoicePitch (voice);
}

// Gain follows the amp velocity tracking: with tracking 100, velocity 64 gives about 0.504; with
// tracking 0, every velocity gives 1. Pan attenuates only the opposite side, so pan 0.5 gives a
// left gain of 0.5 and a right gain of 1. A voice loops only while held, with a loop mode and
// loopStart below loopEnd, so the -1 defaults never loop.
void SoundFontEngine::SfzState::startVoice (Voice& voice, const std::shared_ptr<const Region>& region, int channel, int note,
                                            int velocity) noexcept
{
    resetVoice (voice);
    voice.region = region;
    voice.channel = channel;
    voice.note = note;
    voice.active = true;
    // A release-triggered voice answers to no key: it plays its sample through once.
    voice.held = region->trigger == SfzTrigger::Attack;
    voice.sustained = false;
    voice.looping = voice.held && isLoopMode (region->loopMode) && region->loopStart < region->loopEnd;
    voice.position = region->offset;
    voice.group = region->group;

    const float tracking = region->ampVeltrack / 100.0f;
    const float velocityLevel = juce::jlimit (0.0f, 1.0f, velocity / 127.0f);
    const float level = juce::jlimit (0.0f, 1.0f, 1.0f - tracking + tracking * velocityLevel);
    voice.gainLeft = (region->pan <= 0.0f ? 1.0f : 1.0f - region->pan) * region->volume * level;
    voice.gainRight = (region->pan >= 0.0f ? 1.0f : 1.0f + region->pan) * region->volume * level;

    voice.attack = region->ampegAttack;
    voice.decay = region->ampegDecay;
    voice.sustain = region->ampegSustain;
    voice.release = region->ampegRelease;
    voice.envelope.setSampleRate (sampleRate);
    voice.envelope.setParameters ({voice.attack, voice.decay, voice.sustain, voice.release});
    voice.envelope.noteOn ();

    // Serials increase with each start; the voice picker steals the lowest serial, and group
    // chokes skip voices with a serial above the event's starting value.
    voice.startSerial = ++voiceSerial;
    updateVoicePitch (voice);
}

// With the pedal down the voice is only marked sustained and keeps sounding until the pedal lifts.
// Otherwise loop_continuous keeps looping through the release, while loop_sustain leaves the loop
// and plays on towards the region's end.
void SoundFontEngine::SfzState::releaseVoice (Voice& voice, bool honourPedal) noexcept
{
    voice.held = false;
    if (honourPedal && channels[static_cast<size_t> (voice.channel)].sustainPedal)
    {
        voice.sustained = true;
        return;
    }
    voice.sustained = false;
    if (voice.region->loopMode != SfzLoopMode::Loop)
        voice.looping = false;
    voice.envelope.noteOff ();
}

// The short release is written into the envelope before noteOff so that the fade uses it instead
// of the region's release.
void SoundFontEngine::SfzState::chokeVoice (Voice& voice) noexcept
{
    voice.held = voice.sustained = voice.looping = false;
    voice.release = chokeReleaseSeconds;
    voice.envelope.setParameters ({voice.attack, voice.decay, voice.sustain, voice.release});
    voice.envelope.noteOff ();
}

// One random draw serves the whole event, so every region's lorand/hirand range is tested against
// the same value. A sequenced region plays only when its counter modulo seq_length, plus one,
// equals seq_position: with length 3 and counter 4, only position 2 plays. Each matching region
// takes the first idle voice, or steals the one with the lowest start serial.
void SoundFontEngine::SfzState::triggerNote (int channel, int note, int velocity, SfzTrigger trigger) noexcept
{
    // A zero velocity is a note-off, which is why release triggers are always given at least 1.
    if (velocity <= 0)
    {
        noteOff (channel, note);
        return;
    }

    const float randomValue = random.nextFloat ();
    const auto serialBefore = voiceSerial;

    for (size_t index = 0; index < regions.size (); ++index)
    {
        const auto& region = regions[index];
        if (!matchesKeyAndVelocity (*region, note, velocity, trigger) || randomValue < region->loRand ||
            randomValue > region->hiRand)
            continue;
        if (hasSequence (*region) &&
            static_cast<std::int32_t> (roundRobinCounters[index] % static_cast<std::uint32_t> (region->seqLength)) + 1 !=
                region->seqPosition)
            continue;

        // A region of group G chokes the voices whose region names G in off_by
        // (closed hi-hat chokes the open one), except those this same note started.
        if (region->group > 0)
            for (auto& voice : voices)
                if (voice.active && voice.region != nullptr && voice.channel == channel && voice.startSerial <= serialBefore &&
                    voice.region->offBy == region->group)
                    chokeVoice (voice);

        Voice* chosen = nullptr;
        for (auto& voice : voices)
        {
            if (!voice.active)
            {
                chosen = &voice;
                break;
            }
            if (chosen == nullptr || voice.startSerial < chosen->startSerial)
                chosen = &voice;
        }
        if (chosen != nullptr)
            startVoice (*chosen, region, channel, note, velocity);
    }

    // Each sequence advances once per note event that reaches it.
    for (size_t index = 0; index < regions.size (); ++index)
        if (hasSequence (*regions[index]) && matchesKeyAndVelocity (*regions[index], note, velocity, trigger))
            ++roundRobinCounters[index];
}

// Every voice of the key lets go, as the player's note-off is designed; the
// SoundFont 2 core releases only the key's oldest note-on.
void SoundFontEngine::SfzState::noteOff (int channel, int note) noexcept
{
    // One-shot and release-triggered voices ignore note-off and play to their end; every other
    // voice of the key is released, honouring the pedal.
    for (auto& voice : voices)
        if (voice.active && voice.region != nullptr && voice.channel == channel && voice.note == note &&
            voice.region->loopMode != SfzLoopMode::OneShot && voice.region->trigger == SfzTrigger::Attack)
            releaseVoice (voice, true);
}

// Voices in their release tail still count as sounding, so a slide phrase can continue after its
// keys are lifted.
bool SoundFontEngine::SfzState::isChannelSounding (int channel) const noexcept
{
    for (const auto& voice : voices)
        if (voice.active && voice.channel == channel)
            return true;
    return false;
}

// For example, 100 ms at 48000 Hz gives 4800 samples; a zero time still gives 1.
int SoundFontEngine::SfzState::glideSampleCount () const noexcept
{
    return juce::jmax (1, juce::roundToInt (glissandoTimeMs / 1000.0f * static_cast<float> (sampleRate)));
}

void SoundFontEngine::SfzState::pushHeldNote (std::vector<std::int32_t>& stack, int note) noexcept
{
    // The storage is reserved; a stack that is full keeps its oldest keys.
    if (stack.size () < stack.capacity ())
        stack.push_back (note);
}

// Removes the most recent occurrence of the key; std::next(it).base() turns the reverse iterator
// into a forward one pointing at that same element.
void SoundFontEngine::SfzState::removeHeldNote (std::vector<std::int32_t>& stack, int note) noexcept
{
    for (auto it = stack.rbegin (); it != stack.rend (); ++it)
        if (*it == note)
        {
            stack.erase (std::next (it).base ());
            return;
        }
}

// When a glide time and a sweep are set, the note starts offset by the sweep and glides to its own
// pitch; otherwise it starts at pitch.
void SoundFontEngine::SfzState::noteOnSweep (int channel, int note, int velocity) noexcept
{
    auto& state = channels[static_cast<size_t> (channel)];
    state.glideOffset = glissandoTimeMs > 0.0f && std::abs (sweepOffsetSemitones) > glideEpsilon ? sweepOffsetSemitones : 0.0f;
    startGlide (channel, 0.0f);
    state.glideTargetNote = state.lastNote = note;
    triggerNote (channel, note, velocity, SfzTrigger::Attack);
}

// The offset snaps to the target when there is no glide time, no sample rate, or the distance is
// already within epsilon. Otherwise advanceGlides moves it over glideSampleCount samples. Pitches
// are refreshed immediately, so the glide's start pitch applies from the voice's first sample.
void SoundFontEngine::SfzState::startGlide (int channel, float targetOffset) noexcept
{
    auto& state = channels[static_cast<size_t> (channel)];
    state.glideTargetOffset = targetOffset;
    if (glissandoTimeMs <= 0.0f || sampleRate <= 0.0 || std::abs (state.glideOffset - targetOffset) < glideEpsilon)
    {
        state.glideOffset = targetOffset;
        state.glideSamplesRemaining = 0;
    }
    else
    {
        state.glideSamplesRemaining = glideSampleCount ();
    }
    updateChannelPitches (channel);
}

// -1 marks no phrase and no last note; clearing the stack keeps its reserved storage.
void SoundFontEngine::SfzState::resetChannelGlide (int channel) noexcept
{
    auto& state = channels[static_cast<size_t> (channel)];
    state.glideTargetNote = state.lastNote = state.phraseNote = -1;
    state.glideOffset = state.glideTargetOffset = 0.0f;
    state.glideSamplesRemaining = 0;
    state.heldNotes.clear ();
    updateChannelPitches (channel);
}

bool SoundFontEngine::SfzState::isAnyChannelGliding () const noexcept
{
    for (const auto& channel : channels)
        if (channel.glideSamplesRemaining > 0)
            return true;
    return false;
}

// Each slice covers its share of the remaining distance, so the glide moves linearly. For example,
// offset -4, target 0, 128 samples remaining and slices of 32: the offset goes to -3 with 96
// remaining, then to -2 with 64 remaining, and so on.
void SoundFontEngine::SfzState::advanceGlides (int sampleCount) noexcept
{
    for (int channel = 0; channel < midiChannelCount; ++channel)
    {
        auto& state = channels[static_cast<size_t> (channel)];
        const int remaining = state.glideSamplesRemaining;
        if (remaining <= 0)
            continue;
        if (sampleCount >= remaining)
        {
            state.glideOffset = state.glideTargetOffset;
            state.glideSamplesRemaining = 0;
        }
        else
        {
            state.glideOffset +=
                static_cast<float> (sampleCount) / static_cast<float> (remaining) * (state.glideTargetOffset - state.glideOffset);
            state.glideSamplesRemaining = remaining - sampleCount;
        }
        updateChannelPitches (channel);
    }
}

// A phrase's first key anchors the glide offsets: later keys bend the voice started for it instead
// of starting voices of their own.
void SoundFontEngine::SfzState::openPhrase (int channel, int note) noexcept
{
    resetChannelGlide (channel);
    auto& state = channels[static_cast<size_t> (channel)];
    state.glideTargetNote = state.phraseNote = note;
    pushHeldNote (state.heldNotes, note);
}

// Returns false when the key is already the target. For example, phrase note 60 and a new key 64
// glide the phrase's voice to +4 semitones; no voice is started.
bool SoundFontEngine::SfzState::glideWithinPhrase (int channel, int note) noexcept
{
    auto& state = channels[static_cast<size_t> (channel)];
    pushHeldNote (state.heldNotes, note);
    if (note == state.glideTargetNote)
        return false;
    state.glideTargetNote = note;
    startGlide (channel, static_cast<float> (note - state.phraseNote));
    return true;
}

// The note-on velocity is kept for the release regions of the matching note-off.
void SoundFontEngine::SfzState::handleNoteOn (int channel, int note, int velocity) noexcept
{
    auto& state = channels[static_cast<size_t> (channel)];
    noteOnVelocity[static_cast<size_t> (channel)][static_cast<size_t> (note)] = static_cast<std::uint8_t> (velocity);

    // Slide and Legato keep their count in the phrase; every other note-on starts voices of its own.
    if (!usesHeldNoteStack (glideMode))
        countOwnNoteOn (state.directNoteCount[static_cast<size_t> (note)]);

    switch (glideMode)
    {
    case static_cast<int> (GlideMode::Slide):
        // Slide continues the phrase while anything on the channel still sounds, even with no key
        // held; a new phrase starts at pitch with no sweep.
        if (state.phraseNote >= 0 && isChannelSounding (channel))
        {
            glideWithinPhrase (channel, note);
            return;
        }
        openPhrase (channel, note);
        state.glideOffset = 0.0f;
        startGlide (channel, 0.0f);
        triggerNote (channel, note, velocity, SfzTrigger::Attack);
        return;

    case static_cast<int> (GlideMode::Legato):
        // Legato also needs a key still held; lastNote moves only when a glide actually starts.
        if (state.phraseNote >= 0 && !state.heldNotes.empty () && isChannelSounding (channel))
        {
            if (glideWithinPhrase (channel, note))
                state.lastNote = note;
            return;
        }
        openPhrase (channel, note);
        noteOnSweep (channel, note, velocity);
        return;

    case static_cast<int> (GlideMode::Always):
    case static_cast<int> (GlideMode::Stepped):
    {
        // Every note starts at the previous note's pitch and glides to its own. For example, last
        // note 60 and new note 67 start at -7 semitones; with no earlier note the sweep offset is
        // used instead.
        float start = 0.0f;
        if (glissandoTimeMs > 0.0f)
            start = state.lastNote >= 0                              ? static_cast<float> (state.lastNote - note)
                    : std::abs (sweepOffsetSemitones) > glideEpsilon ? sweepOffsetSemitones
                                                                     : 0.0f;
        state.glideOffset = start;
        startGlide (channel, 0.0f);
        state.glideTargetNote = state.lastNote = note;
        triggerNote (channel, note, velocity, SfzTrigger::Attack);
        return;
    }

    default:
        noteOnSweep (channel, note, velocity);
        return;
    }
}

// Clearing the stored velocity means that a later note-off with no note-on uses its own velocity,
// limited to at least 1 because triggerNote treats 0 as a note-off.
void SoundFontEngine::SfzState::handleNoteOff (int channel, int note, int releaseVelocity) noexcept
{
    auto& velocity = noteOnVelocity[static_cast<size_t> (channel)][static_cast<size_t> (note)];
    // Release regions sound with the velocity of the note-on that this note-off
    // ends, or with the note-off's own when no note-on was seen.
    const int triggerVelocity = velocity > 0 ? velocity : juce::jlimit (1, 127, releaseVelocity);
    velocity = 0;
    triggerNote (channel, note, triggerVelocity, SfzTrigger::Release);

    // A note-off ends what its own note-on started (noteOffEnds, as in the SoundFont 2 dispatch).
    auto& state = channels[static_cast<size_t> (channel)];
    const bool heldInPhrase = std::find (state.heldNotes.begin (), state.heldNotes.end (), note) != state.heldNotes.end ();
    if (noteOffEnds (heldInPhrase, state.directNoteCount[static_cast<size_t> (note)], glideMode) == NoteOffEnds::PhraseKey)
        noteOffWithStack (channel, note);
    else
        noteOff (channel, note);
}

// The SoundFont 2 dispatch's rule, except that closing the phrase also forgets
// the channel's last note: the player's channel glide reset always does.
void SoundFontEngine::SfzState::noteOffWithStack (int channel, int note) noexcept
{
    // With no open phrase this is a plain note-off. Releasing the last held key releases the
    // phrase's voice and closes the phrase. Releasing the current target glides back to the most
    // recent key still held: with phrase note 60, keys 60 and 64 held and target 64, releasing 64
    // glides to 0. Releasing any other key only removes it from the stack.
    auto& state = channels[static_cast<size_t> (channel)];
    if (state.phraseNote < 0)
    {
        noteOff (channel, note);
        return;
    }

    const int target = state.glideTargetNote;
    removeHeldNote (state.heldNotes, note);
    if (state.heldNotes.empty ())
    {
        // The phrase's voice was started with the phrase's first key.
        noteOff (channel, state.phraseNote);
        resetChannelGlide (channel);
    }
    else if (note == target)
    {
        state.glideTargetNote = state.heldNotes.back ();
        startGlide (channel, static_cast<float> (state.glideTargetNote - state.phraseNote));
    }
}

void SoundFontEngine::SfzState::handleMidiMessage (const juce::MidiMessage& message) noexcept
{
    const auto* data = message.getRawData ();
    const int size = message.getRawDataSize ();
    if (data == nullptr || size < 1)
        return;

    // Channel messages carry the channel in the low nibble; system messages map to channel 0 and
    // reach only the default case. Data bytes are masked to 7 bits.
    const int status = data[0];
    const int channel = status < 0xF0 ? (status & 0x0F) : 0;
    const int first = size > 1 ? (data[1] & 0x7F) : 0;
    const int second = size > 2 ? (data[2] & 0x7F) : 0;
    auto& state = channels[static_cast<size_t> (channel)];

    switch (status & 0xF0)
    {
    case 0x90:
        if (second > 0)
            handleNoteOn (channel, first, second);
        else
            handleNoteOff (channel, first, 0);
        break;
    case 0x80:
        handleNoteOff (channel, first, second);
        break;
    case 0xE0:
        // The 14-bit wheel value comes least significant byte first: bytes 0x00 and 0x40 give the
        // centre value 8192.
        state.pitchWheel = second * 128 + first;
        updateChannelPitches (channel);
        break;
    case 0xB0:
        if (first == 7)
        {
            // Channel volume scales the voice's output linearly in renderVoice.
            state.volume = static_cast<float> (second) / 127.0f;
        }
        else if (first == 64)
        {
            // A repeated pedal state is ignored; on release the sustained voices are let go
            // without checking the pedal again.
            const bool down = second >= 64;
            if (down == state.sustainPedal)
                break;
            state.sustainPedal = down;
            if (!down)
                for (auto& voice : voices)
                    if (voice.active && voice.region != nullptr && voice.channel == channel && voice.sustained)
                        releaseVoice (voice, false);
        }
        else if (first == 120 || first == 123)
        {
            // Controllers 120 and 123 both silence the channel at once, with no release, and clear
            // its glide and note counts.
            for (auto& voice : voices)
                if (voice.active && voice.channel == channel)
                    resetVoice (voice);
            resetChannelGlide (channel);
            state.directNoteCount.fill (0);
        }
        break;
    default:
        break;
    }
}

// Reads the sample with linear interpolation, and a mono sample feeds both sides. An unset loop
// start, or one before the offset, becomes the offset; the inclusive loop end becomes a bound, or
// the region's end when it does not pass the start. For example, loop_start 100 and loop_end 199
// give the loop 100..200 with a length of 100, and a position of 203.5 wraps to 103.5.
void SoundFontEngine::SfzState::renderVoice (Voice& voice, juce::AudioBuffer<float>& buffer, int startSample,
                                             int numSamples) noexcept
{
    const auto& region = *voice.region;
    const auto& data = *region.buffer;
    const float* left = data.getReadPointer (0);
    const float* right = data.getNumChannels () > 1 ? data.getReadPointer (1) : left;

    const std::int64_t offset = region.offset;
    const std::int64_t end = region.end;
    const std::int64_t loopStart =
        region.loopStart >= 0 && region.loopStart >= offset ? juce::jmin<std::int64_t> (region.loopStart, end - 1) : offset;
    // loop_end names the loop's last frame.
    const std::int64_t loopEndBound = std::int64_t{region.loopEnd} + 1;
    const std::int64_t loopEnd = loopEndBound > loopStart ? juce::jlimit (loopStart + 1, end, loopEndBound) : end;
    const double loopLength = static_cast<double> (juce::jmax<std::int64_t> (1, loopEnd - loopStart));

    float* outLeft = buffer.getWritePointer (0, startSample);
    float* outRight = buffer.getNumChannels () > 1 ? buffer.getWritePointer (1, startSample) : nullptr;
    const float level = masterGain * channels[static_cast<size_t> (voice.channel)].volume;

    for (int i = 0; i < numSamples; ++i)
    {
        double position = voice.position;
        if (voice.looping && position >= static_cast<double> (loopEnd))
            position = static_cast<double> (loopStart) + std::fmod (position - static_cast<double> (loopStart), loopLength);
        // Passing the end, which includes a non-looping voice running off the sample, frees the
        // voice.
        if (position >= static_cast<double> (end))
        {
            resetVoice (voice);
            return;
        }

        const auto index = juce::jlimit<std::int64_t> (offset, end - 1, static_cast<std::int64_t> (position));
        // The last frame interpolates with itself, so reads never pass the play range.
        const auto next = juce::jmin (index + 1, end - 1);
        const auto fraction = static_cast<float> (position - static_cast<double> (index));
        const float envelopeLevel = voice.envelope.getNextSample () * level;

        outLeft[i] += (left[index] + (left[next] - left[index]) * fraction) * voice.gainLeft * envelopeLevel;
        if (outRight != nullptr)
            outRight[i] += (right[index] + (right[next] - right[index]) * fraction) * voice.gainRight * envelopeLevel;

        voice.position = position + voice.step;
        // The voice is freed once its envelope has finished and neither a key nor the pedal holds
        // it.
        if (!voice.envelope.isActive () && !voice.held && !voice.sustained)
        {
            resetVoice (voice);
            return;
        }
    }
}

void SoundFontEngine::SfzState::render (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept
{
    // The range is clamped to the buffer; an empty range or a buffer with no channels does
    // nothing.
    startSample = juce::jmax (0, startSample);
    numSamples = juce::jmin (numSamples, buffer.getNumSamples () - startSample);
    if (numSamples < 1 || buffer.getNumChannels () < 1)
        return;

    const juce::ScopedNoDenormals noDenormals;
    int done = 0;
    while (done < numSamples)
    {
        // While a channel glides, pitches follow it every 32 samples.
        const int slice = isAnyChannelGliding () ? juce::jmin (32, numSamples - done) : numSamples - done;
        for (auto& voice : voices)
            if (voice.active && voice.region != nullptr && voice.region->buffer != nullptr)
                renderVoice (voice, buffer, startSample + done, slice);
        advanceGlides (slice);
        done += slice;
    }

    // Voices write only the first two channels, so any further channels are cleared over the
    // rendered range.
    for (int channel = 2; channel < buffer.getNumChannels (); ++channel)
        buffer.clear (channel, startSample, numSamples);
}
