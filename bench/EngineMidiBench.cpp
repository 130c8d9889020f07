// The engine's processBlock under dense MIDI, beside FluidSynth on the same
// events of the same bank in the same run: controller streams on several
// channels, and events packed one per sample position. Both synths render on
// one thread at 48 kHz in 512-sample blocks; FluidSynth with linear
// interpolation, reverb and chorus off. The mean and the worst block time are
// reported beside the block period.
#include "engine/GlideMode.h"
#include "engine/SoundFontEngine.h"
#include "engine/sf2/Sf2Synth.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#if QUORVANE_HAVE_FLUIDSYNTH
#include "FluidSynthPlayer.h"
#endif

namespace
{
constexpr const char* bankPath = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr double blockPeriodMs = 1000.0 * blockSize / sampleRate;
// Every channel but the drum channel, each with a sustained, looping program
// (organs, strings, choir, pads) so the voices last the whole run.
constexpr int channels[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15};
constexpr int programs[] = {16, 19, 48, 49, 52, 88, 89, 90, 91, 92, 94, 95, 50, 18, 17};
constexpr int velocity = 102;
constexpr int warmUpBlocks = 16;

struct Event
{
    int position;
    unsigned char bytes[3];
};

struct Note
{
    int channel, key;
};

using Clock = std::chrono::steady_clock;

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now () - start).count ();
}

Event controller (int position, int channel, int number, int value)
{
    return {position, {(unsigned char)(0xB0 | channel), (unsigned char)number, (unsigned char)value}};
}

Event pitchBend (int position, int channel, int value)
{
    return {position, {(unsigned char)(0xE0 | channel), (unsigned char)(value & 0x7F), (unsigned char)(value >> 7)}};
}

Event noteOn (int position, Note note)
{
    return {position, {(unsigned char)(0x90 | note.channel), (unsigned char)note.key, (unsigned char)velocity}};
}

Event noteOff (int position, Note note)
{
    return {position, {(unsigned char)(0x80 | note.channel), (unsigned char)note.key, 0}};
}

// A value sweeping up and down over `period` steps, within [low, high].
int sweep (int step, int period, int low, int high)
{
    const int phase = step % period;
    const int half = period / 2;
    const int distance = phase < half ? phase : period - phase;
    return low + (high - low) * distance / half;
}

// The notes, in a fixed order, that make our core sound at least `voiceTarget`
// voices; both synths then get exactly these.
std::vector<Note> notesForVoices (int voiceTarget)
{
    std::vector<Note> notes;
    auto synth = Sf2Synth::loadFromFile (bankPath);
    if (synth == nullptr)
        return notes;
    synth->setOutput (Sf2OutputMode::StereoSplit, (int)sampleRate, 0.0f);
    synth->setMaxVoices (2 * voiceTarget);
    for (size_t i = 0; i < std::size (channels); ++i)
    {
        synth->channelInit (channels[i]);
        synth->channelSetPresetNumber (channels[i], programs[i], false);
    }
    const auto sounding = [&synth] {
        return (int)std::count_if (synth->voices.begin (), synth->voices.end (),
                                   [] (const Sf2Voice& v) { return v.preset >= 0; });
    };
    for (int key = 36; key < 100 && sounding () < voiceTarget; ++key)
        for (size_t i = 0; i < std::size (channels) && sounding () < voiceTarget; ++i)
        {
            synth->channelNoteOn (channels[i], key, velocity / 127.0f);
            notes.push_back ({channels[i], key});
        }
    return notes;
}

// The events of one block; `block` counts from 0.
using Workload = std::vector<Event> (*) (int block, const std::vector<Note>& notes);

// Mod wheel, expression, pitch bend and volume streams on four channels, one
// event every 16 samples each, and two notes struck again per block.
std::vector<Event> denseMidiBlock (int block, const std::vector<Note>& notes)
{
    std::vector<Event> events;
    for (int step = 0; step < blockSize / 16; ++step)
    {
        const int position = step * 16;
        const int t = block * (blockSize / 16) + step;
        events.push_back (controller (position, 0, 1, sweep (t, 200, 0, 127)));
        events.push_back (controller (position + 4, 1, 11, sweep (t, 150, 60, 127)));
        events.push_back (pitchBend (position + 8, 2, sweep (t, 300, 4096, 12288)));
        events.push_back (controller (position + 12, 3, 7, sweep (t, 250, 70, 127)));
    }
    for (int i = 0; i < 2; ++i)
    {
        const Note note = notes[(size_t)(2 * block + i) % notes.size ()];
        const int position = 100 + 200 * i;
        events.push_back (noteOff (position, note));
        events.push_back (noteOn (position, note));
    }
    std::stable_sort (events.begin (), events.end (), [] (const Event& a, const Event& b) { return a.position < b.position; });
    return events;
}

// One controller message at every sample position, round the channels:
// mod wheel, expression and pitch bend in turn.
std::vector<Event> spreadControllersBlock (int block, const std::vector<Note>&)
{
    std::vector<Event> events;
    for (int position = 0; position < blockSize; ++position)
    {
        const int channel = channels[(size_t)position % std::size (channels)];
        const int t = block * blockSize + position;
        switch (position % 3)
        {
        case 0:
            events.push_back (controller (position, channel, 1, sweep (t, 254, 0, 127)));
            break;
        case 1:
            events.push_back (controller (position, channel, 11, sweep (t, 254, 40, 127)));
            break;
        default:
            events.push_back (pitchBend (position, channel, sweep (t, 1000, 4096, 12288)));
            break;
        }
    }
    return events;
}

// One held note struck again at every sample position (note-off, then note-on).
std::vector<Event> spreadNoteOnsBlock (int block, const std::vector<Note>& notes)
{
    std::vector<Event> events;
    for (int position = 0; position < blockSize; ++position)
    {
        const Note note = notes[(size_t)(block * blockSize + position) % notes.size ()];
        events.push_back (noteOff (position, note));
        events.push_back (noteOn (position, note));
    }
    return events;
}

// The worst block of a shared, loaded machine is often a preemption; the 99th
// percentile is reported beside it.
struct BlockTimes
{
    double totalMs = 0.0, worstMs = 0.0;
    int blocks = 0;
    std::vector<double> all;

    void add (double ms)
    {
        totalMs += ms;
        worstMs = std::max (worstMs, ms);
        ++blocks;
        all.push_back (ms);
    }
    double meanMs () const { return blocks > 0 ? totalMs / blocks : 0.0; }
    double percentileMs (double fraction)
    {
        if (all.empty ())
            return 0.0;
        const auto rank = static_cast<size_t> (fraction * static_cast<double> (all.size () - 1));
        std::nth_element (all.begin (), all.begin () + static_cast<std::ptrdiff_t> (rank), all.end ());
        return all[rank];
    }
};

struct OurEngine
{
    SoundFontEngine engine;
    juce::AudioBuffer<float> buffer{2, blockSize};
    juce::MidiBuffer midi;

    bool open (const std::vector<Note>& notes, int polyphony, float glideMs)
    {
        engine.prepare (sampleRate, blockSize);
        engine.setGlideMode ((int)GlideMode::Sweep);
        engine.setGlissandoTimeMs (glideMs);
        engine.setSweepOffsetSemitones (-2.0f);
        juce::String error;
        if (!engine.loadSoundFont (juce::File (bankPath), polyphony, nullptr, error))
            return false;
        for (size_t i = 0; i < std::size (channels); ++i)
            midi.addEvent (juce::MidiMessage::programChange (channels[i] + 1, programs[i]), 0);
        for (const Note& note : notes)
            midi.addEvent (juce::MidiMessage::noteOn (note.channel + 1, note.key, (juce::uint8)velocity), 0);
        engine.processBlock (buffer, midi);
        return true;
    }

    double render (const std::vector<Event>& events)
    {
        for (const Event& event : events)
            midi.addEvent (event.bytes, 3, event.position);
        const auto start = Clock::now ();
        engine.processBlock (buffer, midi);
        const double ms = millisecondsSince (start);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        return ms;
    }
};

#if QUORVANE_HAVE_FLUIDSYNTH
struct FluidSynthReference : FluidSynthPlayer
{
    std::vector<float> left = std::vector<float> (blockSize), right = std::vector<float> (blockSize);

    bool open (const std::vector<Note>& notes, int polyphony)
    {
        if (! openPlayer (sampleRate, polyphony, bankPath))
            return false;
        for (size_t i = 0; i < std::size (channels); ++i)
            fluid_synth_program_change (synth, channels[i], programs[i]);
        for (const Note& note : notes)
            fluid_synth_noteon (synth, note.channel, note.key, velocity);
        fluid_synth_write_float (synth, blockSize, left.data (), 0, 1, right.data (), 0, 1);
        return true;
    }

    void send (const Event& event)
    {
        const int channel = event.bytes[0] & 0x0F;
        switch (event.bytes[0] & 0xF0)
        {
        case 0x90:
            fluid_synth_noteon (synth, channel, event.bytes[1], event.bytes[2]);
            break;
        case 0x80:
            fluid_synth_noteoff (synth, channel, event.bytes[1]);
            break;
        case 0xB0:
            fluid_synth_cc (synth, channel, event.bytes[1], event.bytes[2]);
            break;
        case 0xE0:
            fluid_synth_pitch_bend (synth, channel, event.bytes[1] | (event.bytes[2] << 7));
            break;
        default:
            break;
        }
    }

    // Rendered piece by piece between the events, as a host's block is.
    double render (const std::vector<Event>& events)
    {
        const auto start = Clock::now ();
        int previous = 0;
        for (const Event& event : events)
        {
            if (event.position > previous)
                fluid_synth_write_float (synth, event.position - previous, left.data (), previous, 1, right.data (), previous, 1);
            send (event);
            previous = std::max (previous, event.position);
        }
        if (previous < blockSize)
            fluid_synth_write_float (synth, blockSize - previous, left.data (), previous, 1, right.data (), previous, 1);
        const double ms = millisecondsSince (start);
        benchmark::DoNotOptimize (left.data ());
        return ms;
    }
};
#endif

void engineUnderMidi (benchmark::State& state, Workload workload, int voiceTarget, float glideMs)
{
    if (std::FILE* file = std::fopen (bankPath, "rb"))
        std::fclose (file);
    else
    {
        state.SkipWithError ("FluidR3_GM.sf2 is not installed");
        return;
    }
    // The timing log of loads goes to a throw-away home folder.
    ::setenv ("HOME", juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName ().toRawUTF8 (), 1);
    ::unsetenv ("XDG_CONFIG_HOME");

    const auto notes = notesForVoices (voiceTarget);
    // Both pools as large as the voices asked for: a note struck again takes
    // over a releasing voice instead of growing the count.
    const int polyphony = voiceTarget;
    OurEngine ours;
    if (notes.empty () || !ours.open (notes, polyphony, glideMs))
    {
        state.SkipWithError ("the engine could not load FluidR3_GM.sf2");
        return;
    }
    BlockTimes ourTimes;
#if QUORVANE_HAVE_FLUIDSYNTH
    FluidSynthReference reference;
    if (!reference.open (notes, polyphony))
    {
        state.SkipWithError ("FluidSynth could not load FluidR3_GM.sf2");
        return;
    }
    BlockTimes theirTimes;
    double theirVoices = 0.0;
#endif
    state.SetLabel (glideMs > 0.0f ? "one thread each; ours with a 100 ms glide, FluidSynth without"
                                   : "one thread each; FluidSynth: linear interpolation, reverb and chorus off");

    // A few blocks first, untimed, so neither synth is measured reading its
    // samples into the cache for the first time.
    int block = 0;
    for (; block < warmUpBlocks; ++block)
    {
        const auto events = workload (block, notes);
        ours.render (events);
#if QUORVANE_HAVE_FLUIDSYNTH
        reference.render (events);
#endif
    }
    for (auto _ : state)
    {
        const auto events = workload (block++, notes);
        const double ms = ours.render (events);
        state.SetIterationTime (ms / 1000.0);
        ourTimes.add (ms);
#if QUORVANE_HAVE_FLUIDSYNTH
        theirTimes.add (reference.render (events));
        theirVoices += fluid_synth_get_active_voice_count (reference.synth);
#endif
    }

    state.counters["events_per_block"] = (double)workload (0, notes).size ();
    state.counters["blocks"] = ourTimes.blocks;
    state.counters["start_voices"] = voiceTarget;
    state.counters["block_period_ms"] = blockPeriodMs;
    state.counters["ours_ms"] = ourTimes.meanMs ();
    state.counters["ours_worst_ms"] = ourTimes.worstMs;
    state.counters["ours_p99_ms"] = ourTimes.percentileMs (0.99);
#if QUORVANE_HAVE_FLUIDSYNTH
    state.counters["fluidsynth_voices"] = theirVoices / std::max (1, theirTimes.blocks);
    state.counters["fluidsynth_ms"] = theirTimes.meanMs ();
    state.counters["fluidsynth_worst_ms"] = theirTimes.worstMs;
    state.counters["fluidsynth_p99_ms"] = theirTimes.percentileMs (0.99);
    state.counters["ours_per_fluidsynth"] = theirTimes.totalMs > 0.0 ? ourTimes.totalMs / theirTimes.totalMs : 0.0;
#endif
}

BENCHMARK_CAPTURE (engineUnderMidi, DenseMidi_256Voices, denseMidiBlock, 256, 0.0f)
    ->UseManualTime ()
    ->Unit (benchmark::kMillisecond)
    ->MinTime (1.0);
BENCHMARK_CAPTURE (engineUnderMidi, SpreadControllers512_256Voices, spreadControllersBlock, 256, 0.0f)
    ->UseManualTime ()
    ->Unit (benchmark::kMillisecond)
    ->MinTime (1.0);
BENCHMARK_CAPTURE (engineUnderMidi, SpreadNoteOns512_240Voices_Glide100ms, spreadNoteOnsBlock, 240, 100.0f)
    ->UseManualTime ()
    ->Unit (benchmark::kMillisecond)
    ->MinTime (1.0);
} // namespace
