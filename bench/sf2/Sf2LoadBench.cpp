/*
 * Times loading each installed bank with Sf2Synth::loadFromFile and records its heap use and
 * region count, then times FluidSynth loading the same file in the same iteration. The
 * registration lambda runs during static initialisation. For each bank found it adds an all-cores
 * and a one-core load benchmark, both with manual timing and five iterations, plus a preset-scan
 * benchmark with default timing. Only our load goes into the manual iteration time. FluidSynth's
 * wall and CPU times are summed separately and reported as counters averaged over the iterations.
 */
#include "BenchCores.h"
#include "engine/sf2/Sf2Synth.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <malloc.h>
#include <string>
#include <vector>

#if QUORVANE_HAVE_FLUIDSYNTH
#include <fluidsynth.h>
#endif

// Loading and preset scanning of the General MIDI banks Debian installs, next
// to FluidSynth loading the same file in the same run, once with every core
// the process may use and once with the process pinned to one core. Wall and
// CPU times of both; FluidSynth does not lock its samples into memory, as ours
// does not. Files that are not installed are not registered.
namespace
{
const char* const bankPaths[] = {"/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/sounds/sf2/TimGM6mb.sf2"};

// Returns fractional milliseconds on the steady clock, so a 1500 µs interval gives 1.5 rather than
// a truncated 1.
double millisecondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now () - start).count ();
}

// Bytes held by the heap: glibc's in-use chunks plus memory-mapped blocks, so large allocations
// served by mmap are counted too.
size_t heapInUse ()
{
    const auto info = mallinfo2 ();
    return info.uordblks + info.hblkhd;
}

#if QUORVANE_HAVE_FLUIDSYNTH
// Only the sfload call is timed, not creating or deleting the settings and synth. A failed load
// returns 0, which adds nothing to the sum in loadBank.
double fluidSynthLoadMilliseconds (const char* path)
{
    fluid_set_log_function (FLUID_WARN, nullptr, nullptr);
    fluid_set_log_function (FLUID_INFO, nullptr, nullptr);
    fluid_settings_t* settings = new_fluid_settings ();
    fluid_settings_setint (settings, "synth.reverb.active", 0);
    fluid_settings_setint (settings, "synth.chorus.active", 0);
    fluid_settings_setint (settings, "synth.lock-memory", 0);
    fluid_synth_t* synth = new_fluid_synth (settings);
    const auto start = std::chrono::steady_clock::now ();
    // The last argument 0 stops FluidSynth from reassigning presets to channels after the load.
    const int id = fluid_synth_sfload (synth, path, 0);
    const double elapsed = millisecondsSince (start);
    if (id != FLUID_FAILED)
        fluid_synth_sfunload (synth, id, 0);
    delete_fluid_synth (synth);
    delete_fluid_settings (settings);
    return id == FLUID_FAILED ? 0.0 : elapsed;
}
#endif

void loadBank (benchmark::State& state, const char* path, bool oneCore)
{
    // Held for the whole function, so each iteration's FluidSynth load runs under the same core
    // setting as ours.
    const benchcores::OneCore pin (oneCore);
    double ours = 0.0, theirs = 0.0, oursCpu = 0.0, theirsCpu = 0.0, heapRatio = 0.0;
    size_t regions = 0;
    for (auto _ : state)
    {
        const size_t heapBefore = heapInUse ();
        const double cpuBefore = benchcores::processCpuMilliseconds ();
        const auto start = std::chrono::steady_clock::now ();
        auto synth = Sf2Synth::loadFromFile (path);
        const double elapsed = millisecondsSince (start);
        oursCpu += benchcores::processCpuMilliseconds () - cpuBefore;
        if (synth == nullptr)
        {
            state.SkipWithError ("load failed");
            return;
        }
        // Manual time is in seconds: a 250 ms load is reported as 0.25.
        state.SetIterationTime (elapsed / 1000.0);
        ours += elapsed;
        // Heap growth over the load divided by twice the sample count. With 1,000,000 samples and
        // 2,100,000 new heap bytes this gives 1.05. Each iteration overwrites it, so the last one
        // is reported.
        heapRatio = static_cast<double> (heapInUse () - heapBefore) / (synth->sampleCount * 2.0);
        regions = 0;
        for (const auto& preset : synth->presets)
            regions += preset.regions.size ();
        // Frees our bank before FluidSynth loads, so the two banks are never in memory together.
        synth.reset ();
#if QUORVANE_HAVE_FLUIDSYNTH
        const double theirCpuBefore = benchcores::processCpuMilliseconds ();
        theirs += fluidSynthLoadMilliseconds (path);
        theirsCpu += benchcores::processCpuMilliseconds () - theirCpuBefore;
#endif
    }
    const auto iterations = static_cast<double> (state.iterations ());
    state.counters["cores"] = benchcores::usable ();
    state.counters["ours_ms"] = ours / iterations;
    state.counters["ours_cpu_ms"] = oursCpu / iterations;
    state.counters["heap_per_sample_byte"] = heapRatio;
    state.counters["regions"] = static_cast<double> (regions);
    state.counters["region_bytes"] = static_cast<double> (regions * sizeof (Sf2Region));
    // Zero when FluidSynth is not built in or all of its loads failed; in that case no FluidSynth
    // counters appear.
    if (theirs > 0.0)
    {
        state.counters["fluidsynth_ms"] = theirs / iterations;
        state.counters["fluidsynth_cpu_ms"] = theirsCpu / iterations;
        // A value below 1 means ours loads faster: 100 ms against 200 ms gives 0.5.
        state.counters["ours_per_fluidsynth"] = ours / theirs;
    }
}

void scanBank (benchmark::State& state, const char* path)
{
    int presets = 0;
    for (auto _ : state)
    {
        auto synth = Sf2Synth::loadPresetsOnlyFromFile (path);
        if (synth == nullptr)
        {
            state.SkipWithError ("scan failed");
            return;
        }
        presets = synth->presetCount;
    }
    state.counters["presets"] = presets;
}

const bool registered = []
{
    for (const char* path : bankPaths)
    {
        if (std::FILE* file = std::fopen (path, "rb"))
            std::fclose (file);
        else
            continue;
        // Takes the file name after the last slash. A path with no slash gives npos + 1, which
        // wraps to 0 and keeps the whole path.
        const std::string name = std::string (path).substr (std::string (path).find_last_of ('/') + 1);
        for (const bool oneCore : {false, true})
            benchmark::RegisterBenchmark (("Sf2Load/" + name + (oneCore ? "/one_core" : "/all_cores")).c_str (), loadBank, path,
                                          oneCore)
                ->Unit (benchmark::kMillisecond)
                ->UseManualTime ()
                ->Iterations (5);
        benchmark::RegisterBenchmark (("Sf2PresetScan/" + name).c_str (), scanBank, path)->Unit (benchmark::kMillisecond);
    }
    return true;
}();
} // namespace
