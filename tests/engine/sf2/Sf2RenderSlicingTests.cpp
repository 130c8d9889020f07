// A render call cut at events, grid lines and glide slices sounds like the
// separate calls it stands for, whatever else plays beside it.
#include "fixtures/AudioAnalysis.h"
#include "fixtures/Sf2SynthFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{
// Two presets of a looped sine: one with a delayed, held volume envelope and a
// delayed tremolo, one with a delayed vibrato and a held filter envelope.
std::unique_ptr<Sf2Synth> buildHeldAndVibratoSynth()
{
    Sf2SynthBuilder builder;
    const auto sine = builder.addSample (sineCycles (97, 40));
    Sf2Region held = Sf2SynthBuilder::region (sine, 48000, 60, Sf2LoopMode::Continuous);
    held.ampEnv.delay = 0.002f;
    held.ampEnv.hold = 0.004f;
    held.ampEnv.sustain = 1.0f;
    held.modLfoToVolume = 30;
    held.freqModLfo = 1000;
    held.delayModLfo = 0.005f;
    Sf2Region vibrato = Sf2SynthBuilder::region (sine, 48000, 60, Sf2LoopMode::Continuous);
    vibrato.vibLfoToPitch = 50;
    vibrato.freqVibLfo = 700;
    vibrato.delayVibLfo = 0.003f;
    vibrato.modEnv = { 0.001f, 0.0f, 0.003f, 0.0f, 1.0f, 0.05f, 0.0f, 0.0f };
    vibrato.modEnvToFilterFc = -2000;
    vibrato.initialFilterFc = 9000;
    builder.addPreset (0, 0, { held });
    builder.addPreset (0, 1, { vibrato });
    return builder.build (48000, Sf2OutputMode::StereoSplit);
}

// Drives two synths built alike through notes and pitch wheel moves; one renders
// each call sliced, the other renders one call per slice with the channel
// tunings set between them, as the engine did while a channel glides.
void expectSlicedRenderingMatchesOneCallPerSlice (Sf2Synth& sliced, Sf2Synth& reference, int programs)
{
    for (Sf2Synth* synth : { &sliced, &reference })
    {
        synth->setOutput (Sf2OutputMode::StereoSplit, 48000, 0.0f);
        synth->setMaxVoices (256);
        for (int channel = 0; channel < 16; ++channel)
        {
            synth->channelInit (channel);
            synth->channelSetPresetNumber (channel, channel % programs, false);
        }
    }

    std::mt19937 random (20261212u);
    const auto pick = [&random] (int count) { return static_cast<int> (random() % static_cast<std::uint32_t> (count)); };
    std::vector<float> tunings (16, 0.0f);
    std::vector<float> slicedOutput, referenceOutput, piece (2 * 512);
    int maxSounding = 0;
    for (int call = 0; call < 400; ++call)
    {
        for (int event = pick (6); event > 0; --event)
        {
            const int channel = pick (16), key = 30 + pick (70), kind = pick (4);
            for (Sf2Synth* synth : { &sliced, &reference })
            {
                if (kind < 2)
                    synth->channelNoteOn (channel, key, static_cast<float> (20 + key) / 127.0f);
                else if (kind == 2)
                    synth->channelNoteOff (channel, key);
                else
                    synth->channelSetPitchWheel (channel, (key * 197) % 16384);
            }
        }

        // Slices of 32 frames while some channels glide, sometimes a longer rest at the end.
        const int sliceCount = 1 + pick (17);
        std::vector<int> lengths (static_cast<size_t> (sliceCount), 32);
        if (pick (2) == 0)
            lengths.back() = 1 + pick (480);
        std::vector<float> rows (static_cast<size_t> (sliceCount) * 16);
        const int gliders = pick (4);
        for (int slice = 0; slice < sliceCount; ++slice)
        {
            for (int glider = 0; glider < gliders && slice > 0; ++glider)
                tunings[static_cast<size_t> ((call + 5 * glider) % 16)] += 0.01f * static_cast<float> (1 + glider);
            std::copy (tunings.begin(), tunings.end(), rows.begin() + slice * 16);
        }
        int frames = 0;
        for (int length : lengths)
            frames += length;

        slicedOutput.assign (static_cast<size_t> (2 * frames), 0.0f);
        sliced.renderFloatSliced (slicedOutput.data(), lengths.data(), sliceCount, rows.data(), 16);

        referenceOutput.assign (static_cast<size_t> (2 * frames), 0.0f);
        int start = 0;
        for (int slice = 0; slice < sliceCount; ++slice)
        {
            if (slice > 0)
                reference.channelsSetTuning (rows.data() + slice * 16, 16);
            const int length = lengths[static_cast<size_t> (slice)];
            reference.renderFloat (piece.data(), length);
            std::copy (piece.begin(), piece.begin() + length, referenceOutput.begin() + start);
            std::copy (piece.begin() + length, piece.begin() + 2 * length, referenceOutput.begin() + frames + start);
            start += length;
        }
        for (Sf2Synth* synth : { &sliced, &reference })
            synth->channelsSetTuning (tunings.data(), 16);

        ASSERT_EQ (std::memcmp (slicedOutput.data(), referenceOutput.data(), slicedOutput.size() * sizeof (float)), 0) << "call " << call;
        for (int v = 0; v < sliced.voiceCount; ++v)
        {
            const Sf2Voice& a = sliced.voices[static_cast<size_t> (v)];
            const Sf2Voice& b = reference.voices[static_cast<size_t> (v)];
            ASSERT_EQ (a.preset, b.preset) << "call " << call << " voice " << v;
            if (a.preset < 0)
                continue;
            ASSERT_EQ (std::memcmp (&a.position, &b.position, sizeof (double)), 0) << "call " << call << " voice " << v;
            ASSERT_EQ (a.pitchTimecents, b.pitchTimecents) << "call " << call << " voice " << v;
            ASSERT_EQ (a.ampEnv.level, b.ampEnv.level);
            ASSERT_EQ (a.ampEnv.segment, b.ampEnv.segment);
            ASSERT_EQ (a.ampEnv.samplesLeft, b.ampEnv.samplesLeft);
            ASSERT_EQ (a.modEnv.segment, b.modEnv.segment);
            ASSERT_EQ (a.modLfo.level, b.modLfo.level);
            ASSERT_EQ (a.modLfo.delaySamples, b.modLfo.delaySamples);
        }
        for (int channel = 0; channel < 16; ++channel)
            ASSERT_EQ (sliced.channels->channels[static_cast<size_t> (channel)].tuning,
                       reference.channels->channels[static_cast<size_t> (channel)].tuning);
        maxSounding = std::max (maxSounding, activeVoiceCount (sliced));
    }
    EXPECT_GT (maxSounding, 32);
}
// Drives two synths built alike through notes, then render calls with pitch
// wheel, volume, expression, pan and unused controller messages at many
// positions; one takes each call with its events, the other renders up to each
// event, applies it, and renders on, as the engine did.
void expectEventRenderingMatchesSplitRendering (Sf2Synth& withEvents, Sf2Synth& reference, int programs)
{
    for (Sf2Synth* synth : { &withEvents, &reference })
    {
        synth->setOutput (Sf2OutputMode::StereoSplit, 48000, 0.0f);
        synth->setMaxVoices (256);
        for (int channel = 0; channel < 16; ++channel)
        {
            synth->channelInit (channel);
            synth->channelSetPresetNumber (channel, channel % programs, false);
        }
    }

    std::mt19937 random (20261213u);
    const auto pick = [&random] (int count) { return static_cast<int> (random() % static_cast<std::uint32_t> (count)); };
    std::vector<float> eventOutput, referenceOutput, piece (2 * 512);
    std::vector<Sf2VoiceUpdate> updates;
    int maxSounding = 0;
    for (int call = 0; call < 300; ++call)
    {
        for (int event = pick (5); event > 0; --event)
        {
            const int channel = pick (16), key = 30 + pick (70), kind = pick (3);
            for (Sf2Synth* synth : { &withEvents, &reference })
            {
                if (kind > 0)
                    synth->channelNoteOn (channel, key, static_cast<float> (20 + key) / 127.0f);
                else
                    synth->channelNoteOff (channel, key);
            }
        }

        const int frames = 1 + pick (512);
        std::vector<Sf2ChannelEvent> events (static_cast<size_t> (pick (3) == 0 ? pick (4) : pick (300)));
        for (auto& event : events)
        {
            const std::uint8_t controllers[] = { 7, 11, 10, 39, 43, 42, 1, 74 };
            event.position = pick (frames + 1);
            event.channel = pick (4) == 0 ? 16 + pick (4) : pick (16); // some on channels without a record
            const int value = pick (128);
            if (pick (3) == 0)
                event = { event.position, event.channel, 0xE0, static_cast<std::uint8_t> (value), static_cast<std::uint8_t> (pick (128)) };
            else
                event = { event.position, event.channel, 0xB0, controllers[pick (8)], static_cast<std::uint8_t> (value) };
        }
        std::stable_sort (events.begin(), events.end(), [] (const auto& a, const auto& b) { return a.position < b.position; });

        eventOutput.assign (static_cast<size_t> (2 * frames), 0.0f);
        updates.resize (events.size());
        withEvents.renderFloatWithEvents (eventOutput.data(), frames, events.data(), static_cast<int> (events.size()), updates.data());

        referenceOutput.assign (static_cast<size_t> (2 * frames), 0.0f);
        int start = 0;
        const auto renderTo = [&] (int end)
        {
            if (end <= start)
                return;
            reference.renderFloat (piece.data(), end - start);
            std::copy (piece.begin(), piece.begin() + (end - start), referenceOutput.begin() + start);
            std::copy (piece.begin() + (end - start), piece.begin() + 2 * (end - start), referenceOutput.begin() + frames + start);
            start = end;
        };
        for (const auto& event : events)
        {
            renderTo (event.position);
            if (event.status == 0xE0)
                reference.channelSetPitchWheel (event.channel, event.data2 * 128 + event.data1);
            else
                reference.channelMidiControl (event.channel, event.data1, event.data2);
        }
        renderTo (frames);

        ASSERT_EQ (std::memcmp (eventOutput.data(), referenceOutput.data(), eventOutput.size() * sizeof (float)), 0) << "call " << call;
        for (int v = 0; v < withEvents.voiceCount; ++v)
        {
            const Sf2Voice& a = withEvents.voices[static_cast<size_t> (v)];
            const Sf2Voice& b = reference.voices[static_cast<size_t> (v)];
            ASSERT_EQ (a.preset, b.preset) << "call " << call << " voice " << v;
            if (a.preset < 0)
                continue;
            ASSERT_EQ (std::memcmp (&a.position, &b.position, sizeof (double)), 0) << "call " << call << " voice " << v;
            ASSERT_EQ (a.pitchTimecents, b.pitchTimecents);
            ASSERT_EQ (a.gainDb, b.gainDb);
            ASSERT_EQ (a.panLeft, b.panLeft);
            ASSERT_EQ (a.ampEnv.level, b.ampEnv.level);
            ASSERT_EQ (a.ampEnv.samplesLeft, b.ampEnv.samplesLeft);
            ASSERT_EQ (a.modLfo.level, b.modLfo.level);
            ASSERT_EQ (std::memcmp (&a.lowpass.z1, &b.lowpass.z1, sizeof (double)), 0);
        }
        ASSERT_EQ (withEvents.channels->channelCount, reference.channels->channelCount);
        for (int channel = 0; channel < withEvents.channels->channelCount; ++channel)
        {
            const Sf2Channel& a = withEvents.channels->channels[static_cast<size_t> (channel)];
            const Sf2Channel& b = reference.channels->channels[static_cast<size_t> (channel)];
            ASSERT_EQ (std::memcmp (&a, &b, sizeof (Sf2Channel)), 0) << "channel " << channel;
        }
        maxSounding = std::max (maxSounding, activeVoiceCount (withEvents));
    }
    EXPECT_GT (maxSounding, 32);
}
} // namespace

// A render call with channel messages at many positions sounds, bit for bit,
// like render calls split at each message, and leaves the same voices and
// channels behind: a General MIDI bank, and voices whose delays and holds end
// within a call.
TEST (Sf2VoiceRender, RenderCallWithEventsSoundsLikeCallsSplitAtEachEvent)
{
    {
        const char* bank = "/usr/share/sounds/sf2/TimGM6mb.sf2";
        auto withEvents = Sf2Synth::loadFromFile (bank);
        auto reference = Sf2Synth::loadFromFile (bank);
        if (withEvents != nullptr && reference != nullptr)
        {
            SCOPED_TRACE (bank);
            expectEventRenderingMatchesSplitRendering (*withEvents, *reference, 16);
        }
    }
    auto withEvents = buildHeldAndVibratoSynth();
    auto reference = buildHeldAndVibratoSynth();
    expectEventRenderingMatchesSplitRendering (*withEvents, *reference, 2);
}

// A sliced render call sounds, bit for bit, like one render call per slice
// with the channel tunings set between them, and leaves the same voices behind:
// a General MIDI bank, and voices whose delays and holds end within a call.
TEST (Sf2VoiceRender, SlicedRenderCallSoundsLikeOneCallPerSliceWithTheTuningsBetween)
{
    {
        const char* bank = "/usr/share/sounds/sf2/TimGM6mb.sf2";
        auto sliced = Sf2Synth::loadFromFile (bank);
        auto reference = Sf2Synth::loadFromFile (bank);
        if (sliced != nullptr && reference != nullptr)
        {
            SCOPED_TRACE (bank);
            expectSlicedRenderingMatchesOneCallPerSlice (*sliced, *reference, 16);
        }
    }

    auto sliced = buildHeldAndVibratoSynth();
    auto reference = buildHeldAndVibratoSynth();
    expectSlicedRenderingMatchesOneCallPerSlice (*sliced, *reference, 2);
}

namespace
{
// A timeline of direct synth calls at given frames.
struct SynthEvent
{
    int frame;
    std::function<void (Sf2Synth&)> apply;
};

// Renders the timeline in calls of the given lengths, taken in turn, each also
// cut at the events; returns the left output of a split-stereo synth.
std::vector<float> renderTimeline (Sf2Synth& synth, std::vector<SynthEvent> events, const std::vector<int>& callLengths, int frames)
{
    std::stable_sort (events.begin(), events.end(), [] (const SynthEvent& a, const SynthEvent& b) { return a.frame < b.frame; });
    std::vector<float> left (static_cast<size_t> (frames)), piece;
    size_t next = 0, call = 0;
    for (int frame = 0; frame < frames;)
    {
        const int callEnd = std::min (frames, frame + callLengths[call++ % callLengths.size()]);
        while (frame < callEnd)
        {
            for (; next < events.size() && events[next].frame <= frame; ++next)
                events[next].apply (synth);
            const int end = next < events.size() ? std::min (callEnd, events[next].frame) : callEnd;
            piece.assign (static_cast<size_t> (2 * (end - frame)), 0.0f);
            synth.renderFloat (piece.data(), end - frame);
            std::copy (piece.begin(), piece.begin() + (end - frame), left.begin() + frame);
            frame = end;
        }
    }
    return left;
}
} // namespace

// A voice sounds the same however the render calls are cut and whatever
// another channel plays: its modulation blocks run on the synth's own grid and
// move only for its own notes and its channel's messages. Channel 0 plays hard
// left; channel 1, hard right, is either silent or busy with notes, wheel and
// expression moves at many frames.
TEST (Sf2VoiceRender, AVoiceSoundsTheSameHoweverTheCallsAreCutAndWhateverOtherChannelsDo)
{
    constexpr int frames = 24000;
    const auto control = [] (int channel, int controller, int value)
    { return [=] (Sf2Synth& synth) { synth.channelMidiControl (channel, controller, value); }; };
    const auto note = [] (int channel, int key, bool on)
    {
        return [=] (Sf2Synth& synth)
        { on ? synth.channelNoteOn (channel, key, 0.8f) : synth.channelNoteOff (channel, key); };
    };
    const std::vector<SynthEvent> ownEvents {
        { 0, note (0, 60, true) },
        { 1301, note (0, 67, true) },
        { 4003, [] (Sf2Synth& synth) { synth.channelSetPitchWheel (0, 11000); } },
        { 9011, control (0, 7, 90) },
        { 12007, note (0, 60, false) },
        { 17333, note (0, 67, false) },
    };
    std::vector<SynthEvent> neighbourEvents;
    for (int frame = 5; frame < frames; frame += 37)
    {
        if (frame % 3 == 0)
            neighbourEvents.push_back ({ frame, control (1, 11, 40 + frame % 80) });
        else
            neighbourEvents.push_back ({ frame, [frame] (Sf2Synth& synth) { synth.channelSetPitchWheel (1, (frame * 53) % 16384); } });
    }
    for (int frame = 250; frame < frames; frame += 2111)
    {
        neighbourEvents.push_back ({ frame, note (1, 48 + frame % 24, true) });
        neighbourEvents.push_back ({ frame + 1500, note (1, 48 + frame % 24, false) });
    }

    const auto play = [&] (bool busyNeighbour, const std::vector<int>& callLengths)
    {
        auto synth = buildHeldAndVibratoSynth();
        synth->setMaxVoices (64);
        for (int channel = 0; channel < 2; ++channel)
        {
            synth->channelInit (channel);
            synth->channelSetPresetNumber (channel, channel, false);
        }
        std::vector<SynthEvent> events { { 0, control (0, 10, 0) }, { 0, control (1, 10, 127) }, { 0, control (1, 42, 127) } };
        events.insert (events.end(), ownEvents.begin(), ownEvents.end());
        if (busyNeighbour)
            events.insert (events.end(), neighbourEvents.begin(), neighbourEvents.end());
        return renderTimeline (*synth, events, callLengths, frames);
    };

    const auto alone = play (false, { 512 });
    ASSERT_GT (*std::max_element (alone.begin(), alone.end()), 0.1f);
    struct Case
    {
        const char* name;
        bool busyNeighbour;
        std::vector<int> callLengths;
    };
    const Case cases[] = {
        { "alone, calls of awkward lengths", false, { 1, 100, 7, 333, 64, 65, 2 } },
        { "busy neighbour, calls of 512", true, { 512 } },
        { "busy neighbour, calls of awkward lengths", true, { 441, 3, 1, 90, 17, 256 } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto left = play (c.busyNeighbour, c.callLengths);
        for (int n = 0; n < frames; ++n)
            ASSERT_EQ (left[static_cast<size_t> (n)], alone[static_cast<size_t> (n)]) << "frame " << n;
    }
}

