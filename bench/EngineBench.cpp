// The engine facade: loading real SoundFonts beside FluidSynth loading the same
// file in the same run (ours on every core the process may use, FluidSynth on
// one thread), listing their presets, and a 256-voice render with and without
// glides.
#include "BenchCores.h"
#include "engine/GlideMode.h"
#include "engine/SoundFontEngine.h"
#include "fixtures/SineInstruments.h"
#include "fixtures/TempFolder.h"

#include <benchmark/benchmark.h>

#include <chrono>

#if QUORVANE_HAVE_FLUIDSYNTH
#include <fluidsynth.h>
#endif

namespace
{
using Clock = std::chrono::steady_clock;

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

enum class FacadeOperation
{
    Load,                // lists the presets first, then loads: the file is read twice
    LoadWithKnownPresets, // the processor's road for an imported instrument
    Scan
};

// FluidSynth's own load of the file, in seconds; negative when unavailable.
double timeFluidSynthLoad (const juce::File& file)
{
#if QUORVANE_HAVE_FLUIDSYNTH
    fluid_set_log_function (FLUID_WARN, nullptr, nullptr);
    fluid_set_log_function (FLUID_INFO, nullptr, nullptr);
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setint (settings, "synth.reverb.active", 0);
    fluid_settings_setint (settings, "synth.chorus.active", 0);
    // Ours does not lock its samples into memory.
    fluid_settings_setint (settings, "synth.lock-memory", 0);
    fluid_synth_t* synth = new_fluid_synth (settings);
    const auto start = Clock::now();
    const int id = fluid_synth_sfload (synth, file.getFullPathName().toRawUTF8(), 1);
    const double seconds = secondsSince (start);
    delete_fluid_synth (synth);
    delete_fluid_settings (settings);
    return id == FLUID_FAILED ? -1.0 : seconds;
#else
    juce::ignoreUnused (file);
    return -1.0;
#endif
}

void facadeBesideFluidSynth (benchmark::State& state, const char* path, FacadeOperation operation)
{
    const juce::File file (path);
    if (! file.existsAsFile())
    {
        state.SkipWithError ("file absent");
        return;
    }

    SoundFontEngine engine;
    engine.prepare (44100.0, 512);
    std::vector<PresetEntry> known;
    juce::String error;
    if (! SoundFontEngine::scanSoundFontPresets (file, known, error))
    {
        state.SkipWithError (error.toRawUTF8());
        return;
    }

    double facadeSeconds = 0.0, fluidSeconds = 0.0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        bool ok = false;
        if (operation == FacadeOperation::Scan)
        {
            std::vector<PresetEntry> presets;
            ok = SoundFontEngine::scanSoundFontPresets (file, presets, error);
        }
        else
        {
            ok = engine.loadSoundFont (file, 64, operation == FacadeOperation::Load ? nullptr : &known, error);
        }
        const double seconds = secondsSince (start);
        if (! ok)
        {
            state.SkipWithError (error.toRawUTF8());
            return;
        }
        state.SetIterationTime (seconds);
        facadeSeconds += seconds;
        // A scan reads no samples: no load of FluidSynth's compares with it.
        if (operation != FacadeOperation::Scan)
            fluidSeconds += timeFluidSynthLoad (file);
    }

    const double iterations = (double) state.iterations();
    state.counters["cores"] = benchcores::usable();
    state.counters["facade_ms"] = 1000.0 * facadeSeconds / iterations;
    if (fluidSeconds > 0.0)
    {
        state.counters["fluidsynth_load_ms"] = 1000.0 * fluidSeconds / iterations;
        state.counters["ratio_to_fluidsynth"] = facadeSeconds / fluidSeconds;
    }
}

const char* const fluidR3 = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
const char* const timGm = "/usr/share/sounds/sf2/TimGM6mb.sf2";

BENCHMARK_CAPTURE (facadeBesideFluidSynth, Load_FluidR3_GM, fluidR3, FacadeOperation::Load)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (facadeBesideFluidSynth, LoadKnownPresets_FluidR3_GM, fluidR3, FacadeOperation::LoadWithKnownPresets)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (facadeBesideFluidSynth, Scan_FluidR3_GM, fluidR3, FacadeOperation::Scan)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (facadeBesideFluidSynth, Load_TimGM6mb, timGm, FacadeOperation::Load)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (facadeBesideFluidSynth, LoadKnownPresets_TimGM6mb, timGm, FacadeOperation::LoadWithKnownPresets)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (facadeBesideFluidSynth, Scan_TimGM6mb, timGm, FacadeOperation::Scan)->UseManualTime()->Unit (benchmark::kMillisecond);

// 256 held notes (16 channels x 16 keys) of a looped sine, rendered in 512-sample
// blocks; every block one note is struck again on the next channel. With a
// glide time of 10 ms one channel glides through most of each block; with
// 100 ms about ten channels (160 voices) glide at any moment.
void render256Voices (benchmark::State& state)
{
    const auto glideMs = (float) state.range (0);
    constexpr int blockSize = 512;
    constexpr double sampleRate = 48000.0;

    TempFolder folder;
    const auto file = sineinstruments::write (sineinstruments::single(), folder.getFolder(), "Sine.sf2");
    SoundFontEngine engine;
    engine.prepare (sampleRate, blockSize);
    engine.setGlideMode ((int) GlideMode::Sweep);
    engine.setGlissandoTimeMs (glideMs);
    engine.setSweepOffsetSemitones (-2.0f);
    juce::String error;
    if (! engine.loadSoundFont (file, 512, nullptr, error))
    {
        state.SkipWithError (error.toRawUTF8());
        return;
    }

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int channel = 1; channel <= 16; ++channel)
        for (int key = 0; key < 16; ++key)
            midi.addEvent (juce::MidiMessage::noteOn (channel, 40 + 2 * key, (juce::uint8) 100), 0);
    engine.processBlock (buffer, midi);

    int block = 0;
    for (auto _ : state)
    {
        const int channel = 1 + block % 16;
        const int key = 40 + 2 * ((block / 16) % 16);
        midi.addEvent (juce::MidiMessage::noteOff (channel, key), 100);
        midi.addEvent (juce::MidiMessage::noteOn (channel, key, (juce::uint8) 100), 100);
        engine.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        ++block;
    }

    state.SetLabel ("one thread");
    state.SetItemsProcessed (state.iterations() * blockSize);
    state.counters["realtime_x"] =
        benchmark::Counter ((double) state.iterations() * blockSize / sampleRate, benchmark::Counter::kIsRate);
}

BENCHMARK (render256Voices)->ArgName ("glide_ms")->Arg (0)->Arg (10)->Arg (100)->Unit (benchmark::kMicrosecond);
} // namespace
