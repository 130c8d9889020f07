/*
 * Keeps per-MIDI-channel state for the SoundFont synth and turns channel messages into changes on
 * its voices. Channel records live in a table that channelInit grows on demand. channelNoteOn
 * records the active channel, and channelSetupVoice later reads it to give a starting voice that
 * channel's gain, pitch and pan. Controller, wheel and tuning changes first update the record.
 * They then reach the channel's voices through updateChannelVoices, which either queues them at
 * the current render position or applies them at once. Batched tuning changes are marked in a
 * 64-bit mask and applied together by retuneWaitingVoices.
 */
#include "engine/sf2/Sf2Synth.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace
{
// Marks midiRpn as holding no registered parameter, so data entry changes nothing until
// controllers 101 or 100 select one.
constexpr std::uint16_t noParameter = 0xFFFF;
// midiData packs the 14-bit data-entry value in bits 0 to 13 and the sustain pedal in bit 14,
// which every data-entry write must keep.
constexpr std::uint16_t sustainBit = 0x4000;
// Set in bank by controller 0 until controller 32 completes the bank; the preset lookups mask it
// off.
constexpr std::uint16_t bankMsbPending = 0x8000;
// A 14-bit controller value runs from 0 to 16383; 8192 is the wheel at rest and the pan value a
// controller reset stores.
constexpr int wheelCentre = 8192;
constexpr float fullScale14 = 16383.0f;
// The polyphony parameter's ceiling: the first sizing reserves room for it, so
// raising polyphony later (from the audio thread's parameter push) never allocates.
constexpr size_t reservedVoiceCapacity = 256;

// The wheel maps 0..16383 linearly onto -range..+range, then tuning is added. With range 2, wheel
// 16383 gives +2 and wheel 0 gives -2 semitones. The centred wheel returns tuning alone because
// 8192/16383 is not exactly one half: the formula would leave about 0.0001 semitones of drift.
float pitchShift (const Sf2Channel& channel) noexcept // semitones
{
    if (channel.pitchWheel == wheelCentre)
        return channel.tuning;
    return channel.pitchWheel / fullScale14 * channel.pitchRange * 2.0f - channel.pitchRange + channel.tuning;
}

// Relies on the envelope segments being ordered so that every segment before Release compares
// lower.
bool isBeforeRelease (const Sf2Voice& voice) noexcept
{
    return voice.ampEnv.segment < Sf2EnvelopeSegment::Release;
}

// Replaces bits 7..13 with a 7-bit controller value and keeps the low 7 bits; any bit above 13 is
// dropped, so this is not used on midiData.
std::uint16_t withHigh7 (std::uint16_t word, int value) noexcept
{
    return static_cast<std::uint16_t> ((value << 7) | (word & 0x7F));
}

// Replaces the low 7 bits and keeps every higher bit, including a sustain flag.
std::uint16_t withLow7 (std::uint16_t word, int value) noexcept
{
    return static_cast<std::uint16_t> ((word & ~0x7F) | value);
}
} // namespace

// Returns the channel's record, growing the table to channel + 1 default-constructed records when
// the channel is new. Negative channels and allocation failure give null. A freshly created table
// is installed only after its resize succeeds, so a failed first allocation leaves channels null.
Sf2Channel* Sf2Synth::channelInit (int channel)
{
    if (channel < 0)
        return nullptr;
    if (channels != nullptr && channel < channels->channelCount)
        return &channels->channels[static_cast<size_t> (channel)];

    try
    {
        std::unique_ptr<Sf2ChannelTable> created;
        if (channels == nullptr)
            created = std::make_unique<Sf2ChannelTable>();
        Sf2ChannelTable& table = created != nullptr ? *created : *channels;
        table.channels.resize (static_cast<size_t> (channel) + 1);
        table.channelCount = channel + 1;
        if (created != nullptr)
            channels = std::move (created);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
    return &channels->channels[static_cast<size_t> (channel)];
}

// A channel with no record drops the message and reports success; unlike the other channel calls,
// this never creates a record. A velocity that is zero, negative or NaN becomes a note-off.
bool Sf2Synth::channelNoteOn (int channel, int key, float velocity)
{
    if (channels == nullptr || channel < 0 || channel >= channels->channelCount)
        return true;

    // channelSetupVoice reads this to assign the voice's channel, so it must be set before noteOn
    // starts voices.
    channels->activeChannel = channel;
    if (! (velocity > 0.0f))
        return channelNoteOff (channel, key);
    return noteOn (channels->channels[static_cast<size_t> (channel)].presetIndex, key, velocity);
}

// Releases only the oldest note on the key: the lowest serial among voices still before release
// and not already held by the pedal. Every voice sharing that serial is handled together: it is
// released, or marked held while the pedal is down. Two presses of key 60 with serials 5 and 9
// followed by one note-off affect only serial 5.
bool Sf2Synth::channelNoteOff (int channel, int key)
{
    const Sf2Channel* record = channelInit (channel);
    if (record == nullptr)
        return false;

    const auto playsKey = [channel, key] (const Sf2Voice& voice)
    { return voice.preset >= 0 && voice.channel == channel && voice.key == key && isBeforeRelease (voice); };

    bool found = false;
    std::uint32_t oldest = 0;
    for (const Sf2Voice& voice : voices)
        if (playsKey (voice) && ! voice.sustainHeld && (! found || voice.serial < oldest))
        {
            found = true;
            oldest = voice.serial;
        }
    // Finding no matching voice is not a failure.
    if (! found)
        return true;

    const bool pedalDown = (record->midiData & sustainBit) != 0;
    for (Sf2Voice& voice : voices)
        if (playsKey (voice) && voice.serial == oldest)
        {
            if (pedalDown)
                voice.sustainHeld = true;
            else
                endVoice (voice);
        }
    return true;
}

// Sends every voice of the channel that is still before release into its normal release, whatever
// the pedal state.
bool Sf2Synth::channelNoteOffAll (int channel)
{
    if (channelInit (channel) == nullptr)
        return false;
    for (Sf2Voice& voice : voices)
        if (voice.preset >= 0 && voice.channel == channel && isBeforeRelease (voice))
            endVoice (voice);
    return true;
}

// Cuts voices through endVoiceQuick: those before release, and those already releasing with a
// nonzero release time. A voice releasing with zero release time is left alone.
bool Sf2Synth::channelSoundsOff (int channel)
{
    if (channelInit (channel) == nullptr)
        return false;
    for (Sf2Voice& voice : voices)
        if (voice.preset >= 0 && voice.channel == channel && (isBeforeRelease (voice) || voice.ampEnv.params.release != 0.0f))
            endVoiceQuick (voice);
    return true;
}

bool Sf2Synth::channelSetSustain (int channel, bool down)
{
    Sf2Channel* record = channelInit (channel);
    if (record == nullptr)
        return false;
    // A repeated pedal state changes nothing, so held voices end only on a real change from down
    // to up.
    if (((record->midiData & sustainBit) != 0) == down)
        return true;

    record->midiData = static_cast<std::uint16_t> (down ? (record->midiData | sustainBit) : (record->midiData & ~sustainBit));
    // Pedal-up ends only the voices whose note-off arrived while the pedal was down.
    if (! down)
        for (Sf2Voice& voice : voices)
            if (voice.preset >= 0 && voice.channel == channel && isBeforeRelease (voice) && voice.sustainHeld)
                endVoice (voice);
    return true;
}

bool Sf2Synth::channelSetPitchWheel (int channel, int value)
{
    Sf2Channel* record = channelInit (channel);
    if (record == nullptr)
        return false;
    // Out-of-range values are clamped to 14 bits, and an unchanged position sends no voice update.
    const auto wheel = static_cast<std::uint16_t> (std::clamp (value, 0, 16383));
    if (record->pitchWheel == wheel)
        return true;
    record->pitchWheel = wheel;
    return channelApplyPitch (channel);
}

bool Sf2Synth::channelSetPitchRange (int channel, float semitones)
{
    Sf2Channel* record = channelInit (channel);
    if (record == nullptr)
        return false;
    if (record->pitchRange == semitones)
        return true;
    record->pitchRange = semitones;
    // With the wheel centred, the range has no effect in pitchShift, so voices need no update.
    return record->pitchWheel == wheelCentre || channelApplyPitch (channel);
}

bool Sf2Synth::channelSetTuning (int channel, float semitones)
{
    Sf2Channel* record = channelInit (channel);
    if (record == nullptr)
        return false;
    if (record->tuning == semitones)
        return true;
    record->tuning = semitones;
    return channelApplyPitch (channel);
}

// Sets tuning for channels 0..count-1 in one pass. Channels below 64 only store the tuning and set
// a mask bit. Their voices are retuned once: now, or with voicesLater at the caller's next
// retuneWaitingVoices. Channels from 64 up have no mask bit and update their voices at once
// through channelSetTuning. A record that cannot be made turns the result false but does not stop
// the rest.
bool Sf2Synth::channelsSetTuning (const float* semitones, int count, bool voicesLater)
{
    constexpr int maximumCount = 64;
    std::uint64_t changed = 0;
    bool ok = true;
    for (int channel = 0; channel < count; ++channel)
    {
        if (channel >= maximumCount)
        {
            ok = channelSetTuning (channel, semitones[channel]) && ok;
            continue;
        }
        Sf2Channel* record = channelInit (channel);
        if (record == nullptr)
        {
            ok = false;
            continue;
        }
        if (record->tuning != semitones[channel])
            changed |= std::uint64_t { 1 } << channel;
        record->tuning = semitones[channel];
    }
    // Adds to any changes still deferred, so one retune covers them all.
    retuneWaiting |= changed;
    if (! voicesLater)
        retuneWaitingVoices();
    return ok;
}

// Recomputes pitch for voices on every marked channel from that channel's current wheel, range and
// tuning, then clears the mask. Voices whose channel lies beyond the table are skipped.
void Sf2Synth::retuneWaitingVoices() noexcept
{
    if (retuneWaiting == 0 || channels == nullptr)
        return;
    for (Sf2Voice& voice : voices)
        if (voice.preset >= 0 && voice.channel >= 0 && voice.channel < 64 && (retuneWaiting >> voice.channel & 1) != 0
            && voice.channel < channels->channelCount)
            calcVoicePitch (voice, pitchShift (channels->channels[static_cast<size_t> (voice.channel)]), outputSampleRate);
    retuneWaiting = 0;
}

// Sends the channel's whole pitch shift rather than a change, so the same call serves a change of
// wheel, range or tuning.
bool Sf2Synth::channelApplyPitch (int channel)
{
    const Sf2Channel* record = channelInit (channel);
    if (record == nullptr)
        return false;
    updateChannelVoices (channel, Sf2VoiceUpdate::Kind::Pitch, pitchShift (*record));
    return true;
}

bool Sf2Synth::channelSetVolume (int channel, float gain)
{
    Sf2Channel* record = channelInit (channel);
    if (record == nullptr)
        return false;
    const float decibels = sf2units::gainToDecibels (gain);
    if (decibels == record->gainDb)
        return true;
    updateChannelVoices (channel, Sf2VoiceUpdate::Kind::Gain, decibels - record->gainDb);
    record->gainDb = decibels;
    return true;
}

// pan runs 0..1 with 0.5 at centre. Voices receive the absolute value, while the record keeps the
// offset from centre that channelSetupVoice adds to a region's own pan.
bool Sf2Synth::channelSetPan (int channel, float pan)
{
    Sf2Channel* record = channelInit (channel);
    if (record == nullptr)
        return false;
    updateChannelVoices (channel, Sf2VoiceUpdate::Kind::Pan, pan);
    record->panOffset = pan - 0.5f;
    return true;
}

// When no preset has exactly this bank and program, returns false and leaves bank and preset
// unchanged.
bool Sf2Synth::channelSetBankPreset (int channel, int bank, int program)
{
    Sf2Channel* record = channelInit (channel);
    if (record == nullptr)
        return false;
    const int index = getPresetIndex (bank, program);
    if (index < 0)
        return false;
    record->bank = static_cast<std::uint16_t> (bank);
    record->presetIndex = static_cast<std::uint16_t> (index);
    return true;
}

// Drum requests try the channel bank with its 128 bit set, then bank 128, then bank 128 program 0;
// if none exists they fall through to the melodic list of channel bank, then bank 0. For bank 0
// and drum program 25, the tries are 128/25, 128/25, 128/0, 0/25, 0/25.
bool Sf2Synth::channelSetPresetNumber (int channel, int program, bool drums)
{
    Sf2Channel* record = channelInit (channel);
    if (record == nullptr)
        return false;

    const int bank = record->bank;
    const int melodicBank = bank & 0x7FFF;
    const int drumBank = (bank & 0x7F7F) | 0x80;
    const std::pair<int, int> drumLookups[] = { { drumBank, program }, { 128, program }, { 128, 0 } };
    const std::pair<int, int> melodicLookups[] = { { melodicBank, program }, { 0, program } };

    int index = -1;
    if (drums)
        for (size_t i = 0; i < std::size (drumLookups) && index < 0; ++i)
            index = getPresetIndex (drumLookups[i].first, drumLookups[i].second);
    for (size_t i = 0; i < std::size (melodicLookups) && index < 0; ++i)
        index = getPresetIndex (melodicLookups[i].first, melodicLookups[i].second);

    if (index < 0)
        return false;
    record->presetIndex = static_cast<std::uint16_t> (index);
    return true;
}

bool Sf2Synth::channelMidiControl (int channel, int controller, int value)
{
    Sf2Channel* record = channelInit (channel);
    if (record == nullptr)
        return false;
    value = std::clamp (value, 0, 127);

    // Gain is the cube of expression times volume, each scaled to 0..1, so a combined level of 0.5
    // gives 0.125, about -18 dB.
    const auto applyGain = [this, channel, record]
    {
        const float level = record->midiExpression / fullScale14 * (record->midiVolume / fullScale14);
        return channelSetVolume (channel, level * level * level);
    };
    const auto applyPan = [this, channel, record] { return channelSetPan (channel, record->midiPan / fullScale14); };
    // Parameter 0 sets the bend range to MSB semitones plus LSB cents (MSB 12 and LSB 50 give
    // 12.5). Parameter 1 replaces the fractional part of tuning with (data - 8192)/8192, so 12288
    // gives +0.5. Parameter 2 replaces the whole semitones with MSB - 64, and only on the MSB
    // message.
    const auto applyRegisteredParameter = [this, channel, record, controller, value]
    {
        const int data = record->midiData & 0x3FFF;
        switch (record->midiRpn)
        {
        case 0:
            return channelSetPitchRange (channel, static_cast<float> (data >> 7) + static_cast<float> (data & 0x7F) * 0.01f);
        case 1:
            return channelSetTuning (channel, std::trunc (record->tuning) + static_cast<float> (data - 8192) / 8192.0f);
        case 2:
            if (controller == 6)
                return channelSetTuning (channel, record->tuning - std::trunc (record->tuning) + static_cast<float> (value - 64));
            return true;
        default:
            return true;
        }
    };

    switch (controller)
    {
    // The MSB waits, flagged, for controller 32: 1 then 3 gives bank 1 x 128 + 3 = 131. A
    // controller 32 with no MSB pending sets the bank to its own value.
    case 0:
        record->bank = static_cast<std::uint16_t> (value | bankMsbPending);
        return true;
    case 32:
        record->bank = static_cast<std::uint16_t> ((record->bank & bankMsbPending) != 0 ? (record->bank & 0x7F) * 128 + value : value);
        return true;
    case 6:
        // Writes bits 7..13 by hand because withHigh7 would clear the sustain bit stored in bit
        // 14.
        record->midiData = static_cast<std::uint16_t> ((record->midiData & ~(0x7F << 7)) | (value << 7));
        return applyRegisteredParameter();
    case 38:
        record->midiData = withLow7 (record->midiData, value);
        return applyRegisteredParameter();
    case 7:
        record->midiVolume = withHigh7 (record->midiVolume, value);
        return applyGain();
    case 39:
        record->midiVolume = withLow7 (record->midiVolume, value);
        return applyGain();
    case 11:
        record->midiExpression = withHigh7 (record->midiExpression, value);
        return applyGain();
    case 43:
        record->midiExpression = withLow7 (record->midiExpression, value);
        return applyGain();
    case 10:
        record->midiPan = withHigh7 (record->midiPan, value);
        return applyPan();
    case 42:
        record->midiPan = withLow7 (record->midiPan, value);
        return applyPan();
    case 64:
        return channelSetSustain (channel, value >= 64);
    // Selecting a non-registered parameter deselects any registered one, so later data entry is
    // ignored.
    case 98:
    case 99:
        record->midiRpn = noParameter;
        return true;
    // The registered parameter number is MSB x 128 + LSB. Either half may arrive first, and a half
    // that arrives with nothing selected starts from zero.
    case 100:
        record->midiRpn = static_cast<std::uint16_t> (record->midiRpn == noParameter ? value : (record->midiRpn & 0x3F80) | value);
        return true;
    case 101:
        record->midiRpn = static_cast<std::uint16_t> (value * 128 + (record->midiRpn == noParameter ? 0 : record->midiRpn & 0x7F));
        return true;
    case 120:
        return channelSoundsOff (channel);
    // Resets the controllers but keeps the sustain bit. It then pushes unity volume, centre pan, a
    // 2-semitone range and zero tuning, stopping at the first call that fails.
    case 121:
        record->bank = 0;
        record->midiData &= sustainBit;
        record->midiVolume = 16383;
        record->midiExpression = 16383;
        record->midiPan = 8192;
        record->midiRpn = noParameter;
        return channelSetVolume (channel, 1.0f) && channelSetPan (channel, 0.5f) && channelSetPitchRange (channel, 2.0f)
               && channelSetTuning (channel, 0.0f);
    case 123:
        return channelNoteOffAll (channel);
    default:
        return true;
    }
}

// Called for a voice being started, and needs a table plus an activeChannel set by channelNoteOn.
// Adds the channel gain and pan offset to the region's own values, and sets pitch from the
// channel's shift.
void Sf2Synth::channelSetupVoice (Sf2Voice& voice)
{
    voice.channel = channels->activeChannel;
    const Sf2Channel& record = channels->channels[static_cast<size_t> (voice.channel)];
    voice.gainDb += record.gainDb;
    calcVoicePitch (voice, pitchShift (record), outputSampleRate);
    setVoicePan (voice, voice.region->pan + record.panOffset);
}

// If a queue has room, the change is recorded with updatePosition so it takes effect later at that
// render position. Otherwise, including when the queue is full, it is applied to the channel's
// voices at once at gridOffset.
void Sf2Synth::updateChannelVoices (int channel, Sf2VoiceUpdate::Kind kind, float value)
{
    if (updateQueue != nullptr && updateCount < updateCapacity)
    {
        updateQueue[updateCount++] = { updatePosition, channel, kind, value };
        return;
    }
    for (Sf2Voice& voice : voices)
        if (voice.preset >= 0 && voice.channel == channel)
            applyVoiceUpdate (voice, kind, value, gridOffset);
}

// Messages that touch no voice but through one update of the channel's gain,
// pan or pitch: the pitch wheel, volume, expression and pan, and the
// controllers this synth does not use.
bool Sf2Synth::isRenderEvent (int status, int data1) noexcept
{
    if ((status & 0xF0) == 0xE0)
        return true;
    if ((status & 0xF0) != 0xB0)
        return false;
    // The controllers listed below are handled by channel state rather than by a render-time
    // update; numbers outside 0..127 never count.
    switch (data1)
    {
    case 0: case 32: case 6: case 38: case 64: case 98: case 99: case 100: case 101: case 120: case 121: case 123:
        return false;
    default:
        return data1 >= 0 && data1 < 128;
    }
}

// Pitch is computed as if the channel had this tuning, using a copy of the record, so the
// channel's own tuning stays as it was.
void Sf2Synth::channelTuneVoice (Sf2Voice& voice, float semitones) const noexcept
{
    Sf2Channel record = channels->channels[static_cast<size_t> (voice.channel)];
    record.tuning = semitones;
    calcVoicePitch (voice, pitchShift (record), outputSampleRate);
}

// Never shrinks: a count at or below the current one keeps the voices and sets the maximum to the
// current count. Growth reserves at least reservedVoiceCapacity, and if the reserve fails, nothing
// changes and the call returns false.
bool Sf2Synth::setMaxVoices (int count)
{
    if (count <= voiceCount)
    {
        maxVoices = voiceCount;
        return true;
    }

    try
    {
        if (static_cast<size_t> (count) > voices.capacity())
            voices.reserve (std::max (static_cast<size_t> (count), reservedVoiceCapacity));
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    voices.resize (static_cast<size_t> (count));
    voiceCount = count;
    maxVoices = count;
    return true;
}

void Sf2Synth::setVolume (float gain)
{
    // Converts linear gain to decibels through 1/gain: 0.5 gives -6.02 dB, and any gain of 100000
    // or more is capped at +100 dB.
    if (gain == 1.0f)
        globalGainDb = 0.0f;
    else if (! (gain > 0.0f))
        globalGainDb = -100.0f; // silence rather than a non-finite gain
    else if (1.0f / gain <= 0.00001f)
        globalGainDb = 100.0f;
    else
        globalGainDb = -20.0f * std::log10 (1.0f / gain);
}

void Sf2Synth::setOutput (Sf2OutputMode mode, int sampleRate, float gainDb)
{
    outputMode = mode;
    // A rate below 1 falls back to 44100 Hz.
    outputSampleRate = sampleRate < 1 ? 44100.0f : static_cast<float> (sampleRate);
    globalGainDb = gainDb;
}

// Linear search returning the first match in the sorted preset order, bounded by both presetCount
// and the vector's size; -1 when nothing matches.
int Sf2Synth::getPresetIndex (int bank, int program) const
{
    const int count = std::min (presetCount, static_cast<int> (presets.size()));
    for (int i = 0; i < count; ++i)
        if (presets[static_cast<size_t> (i)].bank == bank && presets[static_cast<size_t> (i)].program == program)
            return i;
    return -1;
}

// Deferred retunes run while the table still exists. Voices are then cut as in channelSoundsOff
// and the table dropped, so the next channel call starts from fresh records.
void Sf2Synth::reset()
{
    retuneWaitingVoices(); // from the channels they had
    for (Sf2Voice& voice : voices)
        if (voice.preset >= 0 && (isBeforeRelease (voice) || voice.ampEnv.params.release != 0.0f))
            endVoiceQuick (voice);
    channels.reset();
}

void Sf2Synth::close (std::unique_ptr<Sf2Synth>& synth)
{
    synth.reset();
}
