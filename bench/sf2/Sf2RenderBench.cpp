/*
 * Measures voice-samples per second: the voices sounding at the start of a block, times the
 * block's frames, divided by the time spent rendering blocks. OurSynth and FluidSynthReference
 * open the same bank and give each channel the same program. Both start notes through the shared
 * startNotes until they reach the voice target. Before timing, their voice counts must match. Each
 * benchmark iteration renders one block from each synth, and each synth keeps its own time in a
 * Throughput.
 */
#include "engine/sf2/Sf2Synth.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#if QUORVANE_HAVE_FLUIDSYNTH
#include "FluidSynthPlayer.h"
#endif

// Voice-samples per second of the SoundFont 2 core at 48 kHz on one thread,
// beside FluidSynth rendering the same held notes of the same bank in the same
// run (linear interpolation, reverb and chorus off). Run with OMP_NUM_THREADS=1
// so FluidSynth stays on one core too.

namespace
{
constexpr const char* bankPath = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr int sampleRate = 48000;
constexpr int blockFrames = 512;
constexpr int channelCount = 16;
// Sustained, looping instruments so the voices last the whole run: organs,
// strings, choir and pads.
constexpr int programs[channelCount] = { 16, 19, 48, 49, 52, 88, 89, 90, 91, 92, 94, 95, 50, 18, 17, 51 };
// One MIDI velocity for both synths, so both pick the same velocity layers.
constexpr int velocity = 102;

struct Note
{
    int channel, key;
};

// Notes in a fixed order, so both synths get the same ones; started until
// `activeVoices` reports at least `voiceTarget`.
template <typename NoteOn, typename ActiveVoices>
void startNotes (int voiceTarget, NoteOn noteOn, ActiveVoices activeVoices)
{
    // Keys ascend in the outer loop and channels in the inner one, so the first 16 notes are key
    // 36 on channels 0 to 15. The count is checked before each note, so a note that starts several
    // voices can carry the total past the target. After 1024 notes the loops stop even if the
    // target was not reached.
    for (int key = 36; key < 100 && activeVoices() < voiceTarget; ++key)
        for (int channel = 0; channel < channelCount && activeVoices() < voiceTarget; ++channel)
            noteOn (Note { channel, key });
}

using Clock = std::chrono::steady_clock;

struct Throughput
{
    double voiceSamples = 0.0;
    double seconds = 0.0;
    // Returns 0 when no time was measured, avoiding a division by zero.
    double perSecond() const { return seconds > 0.0 ? voiceSamples / seconds : 0.0; }
};

struct OurSynth
{
    std::unique_ptr<Sf2Synth> synth;
    std::vector<float> buffer = std::vector<float> (2 * blockFrames);

    bool open (int voiceTarget)
    {
        synth = Sf2Synth::loadFromFile (bankPath);
        if (synth == nullptr)
            return false;
        synth->setOutput (Sf2OutputMode::StereoSplit, sampleRate, 0.0f);
        synth->setVolume (1.0f);
        // Allows twice the target, keeping the voice limit above the count that startNotes aims
        // for.
        synth->setMaxVoices (voiceTarget * 2);
        for (int channel = 0; channel < channelCount; ++channel)
        {
            synth->channelInit (channel);
            synth->channelSetPresetNumber (channel, programs[channel], false);
        }
        // Velocity is scaled to 0..1 here: 102 / 127 ≈ 0.803.
        startNotes (voiceTarget, [this] (Note note) { synth->channelNoteOn (note.channel, note.key, velocity / 127.0f); },
                    [this] { return activeVoices(); });
        return true;
    }

    // A voice slot counts as sounding when its preset is not negative.
    int activeVoices() const
    {
        int count = 0;
        for (const Sf2Voice& voice : synth->voices)
            count += voice.preset >= 0 ? 1 : 0;
        return count;
    }

    void render (Throughput& throughput)
    {
        // Counted before rendering, so a voice that ends during the block still counts for the
        // whole block.
        const int voices = activeVoices();
        const auto start = Clock::now();
        synth->renderFloat (buffer.data(), blockFrames);
        throughput.seconds += std::chrono::duration<double> (Clock::now() - start).count();
        // For example, 256 voices × 512 frames adds 131,072 voice-samples per block.
        throughput.voiceSamples += static_cast<double> (voices) * blockFrames;
        benchmark::DoNotOptimize (buffer.data());
    }
};

#if QUORVANE_HAVE_FLUIDSYNTH
struct FluidSynthReference : FluidSynthPlayer
{
    std::vector<float> left = std::vector<float> (blockFrames), right = std::vector<float> (blockFrames);

    bool open (int voiceTarget)
    {
        if (! openPlayer (sampleRate, voiceTarget * 4, bankPath))
            return false;
        for (int channel = 0; channel < channelCount; ++channel)
        {
            // Channel 10 too plays a melodic bank-0 program, as it does in ours.
            fluid_synth_set_channel_type (synth, channel, CHANNEL_TYPE_MELODIC);
            fluid_synth_bank_select (synth, channel, 0);
            fluid_synth_program_change (synth, channel, programs[channel]);
        }
        // FluidSynth takes the raw MIDI velocity of 102, matching the scaled value given to ours.
        startNotes (voiceTarget, [this] (Note note) { fluid_synth_noteon (synth, note.channel, note.key, velocity); },
                    [this] { return fluid_synth_get_active_voice_count (synth); });
        return true;
    }

    void render (Throughput& throughput)
    {
        const int voices = fluid_synth_get_active_voice_count (synth);
        const auto start = Clock::now();
        // Writes to separate left and right buffers, each starting at offset 0 with a stride of 1.
        fluid_synth_write_float (synth, blockFrames, left.data(), 0, 1, right.data(), 0, 1);
        throughput.seconds += std::chrono::duration<double> (Clock::now() - start).count();
        throughput.voiceSamples += static_cast<double> (voices) * blockFrames;
        benchmark::DoNotOptimize (left.data());
    }
};
#endif

void renderVoiceSamples (benchmark::State& state)
{
    const int voiceTarget = static_cast<int> (state.range (0));
    OurSynth ours;
    if (! ours.open (voiceTarget))
    {
        state.SkipWithError ("TimGM6mb.sf2 not found");
        return;
    }
    Throughput oursThroughput;

#if QUORVANE_HAVE_FLUIDSYNTH
    FluidSynthReference reference;
    if (! reference.open (voiceTarget))
    {
        state.SkipWithError ("FluidSynth could not load TimGM6mb.sf2");
        return;
    }
    Throughput referenceThroughput;
    // Skips the run if the counts differ, so the ratio always compares equal voice loads.
    if (fluid_synth_get_active_voice_count (reference.synth) != ours.activeVoices())
    {
        state.SkipWithError ("the two synths do not sound the same number of voices");
        return;
    }
#endif
    state.SetLabel ("48 kHz, one thread; FluidSynth: linear interpolation, reverb and chorus off");

    // The benchmark's own time covers both synths together, so the per-synth figures come only
    // from the counters.
    for (auto _ : state)
    {
        ours.render (oursThroughput);
#if QUORVANE_HAVE_FLUIDSYNTH
        reference.render (referenceThroughput);
#endif
    }

    state.counters["ours_voice_samples_per_s"] = oursThroughput.perSecond();
    // Read after the run, so it can be lower than the starting count if voices ended.
    state.counters["ours_voices"] = ours.activeVoices();
#if QUORVANE_HAVE_FLUIDSYNTH
    state.counters["fluidsynth_voice_samples_per_s"] = referenceThroughput.perSecond();
    state.counters["fluidsynth_voices"] = fluid_synth_get_active_voice_count (reference.synth);
    // Above 1 means ours is faster: 60 M against 30 M voice-samples per second gives 2.
    state.counters["ratio"] = referenceThroughput.perSecond() > 0.0 ? oursThroughput.perSecond() / referenceThroughput.perSecond() : 0.0;
#endif
}
} // namespace

BENCHMARK (renderVoiceSamples)->Arg (64)->Arg (256)->Unit (benchmark::kMicrosecond)->MinTime (2.0);
