/*
 * Writes the test instruments once into temporary folders kept in function-local statics, so the
 * first benchmark to use each one pays for writing the files before its loop starts. The
 * benchmarks cover loading a 500-sample SFZ on every usable core and on one core, with CPU time.
 * They also decode the same files one by one as a reference, render a looped instrument at 64 and
 * 256 voices, and load 5,000 samples whose paths either match the disk's letter case or do not.
 */
#include "BenchCores.h"
#include "engine/sfz/SfzPlayer.h"

#include "fixtures/SfzFixtures.h"
#include "fixtures/TempFolder.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace
{
constexpr int sampleFileCount = 500;
constexpr int framesPerSample = 24000; // half a second at 48 kHz, stereo 16-bit

// 500 stereo WAV files, one region each over the keyboard and velocity range,
// plus a looped instrument for rendering. Written once per run.
struct BenchInstrument
{
    TempFolder folder;
    std::vector<juce::String> samplePaths;

    BenchInstrument ()
    {
        // The timing log of loads goes to a throw-away home folder.
        ::setenv ("HOME", folder.file ("home").getFullPathName ().toRawUTF8 (), 1);
        ::unsetenv ("XDG_CONFIG_HOME");

        juce::String sfz = "<global> ampeg_release=0.2\n";
        for (int i = 0; i < sampleFileCount; ++i)
        {
            // File names are zero-padded to three digits: i = 7 gives samples/s007.wav.
            const auto name = "samples/s" + juce::String (i).paddedLeft ('0', 3) + ".wav";
            // Each file has its own pitch (100 + i Hz), with the second channel 1% higher, so no
            // two files are identical.
            const double frequency = 100.0 + i;
            fixtures::writeAudioFile (folder.file (name), fixtures::AudioFileKind::Wav,
                                      {fixtures::makeSine (framesPerSample, frequency, 48000.0),
                                       fixtures::makeSine (framesPerSample, frequency * 1.01, 48000.0)},
                                      48000.0, 16);
            samplePaths.push_back (folder.file (name).getFullPathName ());
            // Keys wrap every 128 files and each wrap moves up a 32-step velocity band. For
            // example, i = 300 gives key 44 in layer 2, with lovel 65 and hivel 96. Layer 3 holds
            // only i = 384 to 499, so it covers keys 0 to 115.
            const int key = i % 128;
            const int layer = i / 128;
            sfz << "<region> sample=" << name << " key=" << key << " lovel=" << (1 + layer * 32) << " hivel=" << (layer * 32 + 32)
                << "\n";
        }
        fixtures::writeTextFile (folder.file ("big.sfz"), sfz);
        fixtures::writeTextFile (
            folder.file ("looped.sfz"),
            "<region> sample=samples/s000.wav loop_mode=loop_continuous loop_start=1000 loop_end=20000 pan=30\n");
    }
};

// Built on the first call and shared by all the benchmarks that use it.
BenchInstrument& instrument ()
{
    static BenchInstrument shared;
    return shared;
}

// Arg 0: every core the process may use; 1: pinned to one core.
void BM_SfzLoad500Samples (benchmark::State& state)
{
    auto& bench = instrument ();
    const benchcores::OneCore pin (state.range (0) != 0);
    double cpuMs = 0.0;
    for (auto _ : state)
    {
        const double cpuBefore = benchcores::processCpuMilliseconds ();
        // A new player in each iteration, so every load starts from nothing.
        SoundFontEngine::SfzState player;
        player.prepare (48000.0, 64);
        juce::String error;
        if (!player.loadFromFile (bench.folder.file ("big.sfz"), 64, 0.85f, 0.0f, error))
            state.SkipWithError (error.toRawUTF8 ());
        benchmark::DoNotOptimize (player.regions.data ());
        // The player is destroyed after this line, so its teardown is not in the CPU time; prepare
        // and load are.
        cpuMs += benchcores::processCpuMilliseconds () - cpuBefore;
    }
    state.counters["cores"] = benchcores::usable ();
    state.counters["cpu_ms"] = cpuMs / static_cast<double> (state.iterations ());
}
BENCHMARK (BM_SfzLoad500Samples)->ArgName ("one_core")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime ();

// The reference: decoding the same 500 files once each, one after another on
// one thread.
void BM_SfzDecode500SamplesOnce (benchmark::State& state)
{
    auto& bench = instrument ();
    // Never prepared or loaded: only its const loadAudioSample decoder is used.
    const SoundFontEngine::SfzState player;
    state.SetLabel ("one thread");
    for (auto _ : state)
    {
        for (const auto& path : bench.samplePaths)
        {
            SoundFontEngine::SfzState::LoadedSample sample;
            juce::String error;
            player.loadAudioSample (juce::File (path), sample, error);
            benchmark::DoNotOptimize (sample.buffer.get ());
        }
    }
}
BENCHMARK (BM_SfzDecode500SamplesOnce)->Unit (benchmark::kMillisecond)->UseRealTime ();

void BM_SfzRender (benchmark::State& state)
{
    const int voiceCount = static_cast<int> (state.range (0));
    constexpr int blockSize = 256;
    SoundFontEngine::SfzState player;
    player.prepare (48000.0, voiceCount);
    juce::String error;
    if (!player.loadFromFile (instrument ().folder.file ("looped.sfz"), voiceCount, 0.85f, 0.0f, error))
        state.SkipWithError (error.toRawUTF8 ());
    // Spreads the notes over channels and keys: i = 70 gives channel 7, key 46.
    for (int i = 0; i < voiceCount; ++i)
        player.handleMidiMessage (juce::MidiMessage::noteOn (1 + i % 16, 36 + i % 60, static_cast<juce::uint8> (100)));

    juce::AudioBuffer<float> buffer (2, blockSize);
    for (auto _ : state)
    {
        buffer.clear ();
        player.render (buffer, 0, blockSize);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    int active = 0;
    for (const auto& voice : player.voices)
        active += voice.active ? 1 : 0;
    state.counters["voices"] = active;
    state.SetLabel ("one thread");
    // Items are frames, so the benchmark reports frames rendered per second.
    state.SetItemsProcessed (state.iterations () * blockSize);
}
BENCHMARK (BM_SfzRender)->Arg (64)->Arg (256);

// 5,000 short samples in one folder, named by two instruments: one in the
// disk's letter case, one in another (as libraries written on Windows often are).
struct LetterCaseInstrument
{
    TempFolder folder;

    LetterCaseInstrument ()
    {
        ::setenv ("HOME", folder.file ("home").getFullPathName ().toRawUTF8 (), 1);
        ::unsetenv ("XDG_CONFIG_HOME");
        // One 480-frame tone (10 ms at 48 kHz) is written to every file.
        const auto tone = fixtures::makeSine (480, 440.0, 48000.0);
        juce::String right, wrong;
        for (int i = 0; i < 5000; ++i)
        {
            const auto name = "Tone" + juce::String (i).paddedLeft ('0', 4);
            fixtures::writeAudioFile (folder.file ("Samples/" + name + ".wav"), fixtures::AudioFileKind::Wav, {tone}, 48000.0, 16);
            const auto keys = " key=" + juce::String (i % 128) + "\n";
            right << "<region> sample=Samples/" << name << ".wav" << keys;
            // The two files differ only in letter case. For i = 12 the disk holds
            // Samples/Tone0012.wav, while wrong.sfz names SAMPLES/tone0012.WAV.
            wrong << "<region> sample=SAMPLES/" << name.toLowerCase () << ".WAV" << keys;
        }
        fixtures::writeTextFile (folder.file ("right.sfz"), right);
        fixtures::writeTextFile (folder.file ("wrong.sfz"), wrong);
    }
};

// The static is built by whichever of the two benchmarks runs first, before that benchmark's loop
// starts.
void loadLetterCaseInstrument (benchmark::State& state, const char* name)
{
    static LetterCaseInstrument shared;
    for (auto _ : state)
    {
        SoundFontEngine::SfzState player;
        player.prepare (48000.0, 64);
        juce::String error;
        if (!player.loadFromFile (shared.folder.file (name), 64, 0.85f, 0.0f, error))
            state.SkipWithError (error.toRawUTF8 ());
        benchmark::DoNotOptimize (player.regions.data ());
    }
}

void BM_SfzLoad5000SamplesRightLetterCase (benchmark::State& state)
{
    loadLetterCaseInstrument (state, "right.sfz");
}
BENCHMARK (BM_SfzLoad5000SamplesRightLetterCase)->Unit (benchmark::kMillisecond)->UseRealTime ();

void BM_SfzLoad5000SamplesWrongLetterCase (benchmark::State& state)
{
    loadLetterCaseInstrument (state, "wrong.sfz");
}
BENCHMARK (BM_SfzLoad5000SamplesWrongLetterCase)->Unit (benchmark::kMillisecond)->UseRealTime ();
} // namespace
