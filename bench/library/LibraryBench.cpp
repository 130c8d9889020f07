// How the library's cost grows with its records: opening and closing an
// instance whose library state file lists unscanned records (the background
// scan runs and the destructor waits for it), and restoring a project chunk
// that lists that many libraries on the host's thread. At 1,000, 5,000 and
// 20,000 records; each should grow in step with the count. Beside them, a
// project that names one installed bank in thousands of records: restored
// with its background scan, then a fresh instance opened and closed.
#include "../BenchCores.h"
#include "../FreshHome.h"
#include "fixtures/SineInstruments.h"
#include "fixtures/TempFolder.h"
#include "library/LibraryStateFile.h"
#include "processor/VelmaroAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace
{
juce::String identifierOf (int index)
{
    return juce::String::toHexString (index).paddedLeft ('0', 32);
}

// Unscanned records: with their stored file present the background scan
// lists every one and saves; with it gone (a storage folder moved away) every
// scan fails, on every open.
void writeUnscannedLibraryFile (int records, const juce::File& storedFile, bool present)
{
    library::LibraryStateContents contents;
    for (int i = 0; i < records; ++i)
        contents.importedLibraries.push_back (
            {identifierOf (i),
             "Instrument " + juce::String (i),
             present ? storedFile.getFullPathName ()
                     : storedFile.getSiblingFile ("gone" + juce::String (i) + ".sf2").getFullPathName (),
             {}});
    library::LibraryStateFile ().save (contents);
}

// A project listing that many libraries with their presets cached, each
// stored file present.
juce::MemoryBlock projectListing (int records, const juce::File& storedFile)
{
    std::vector<ImportedLibrary> libraries;
    for (int i = 0; i < records; ++i)
        libraries.push_back (
            {identifierOf (i), "Instrument " + juce::String (i), storedFile.getFullPathName (), {{0, 0, 0, "Sine"}}});
    juce::ValueTree state ("VelmaroState");
    library::writeImportedLibraries (state, libraries);
    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (*state.createXml (), chunk);
    return chunk;
}

void countThreads (benchmark::State& state)
{
    // The calling thread, and the processor's background scan and restore threads.
    state.counters["caller threads"] = 1;
    state.counters["background threads"] = 2;
    state.counters["usable cores"] = benchcores::usable ();
    state.counters["records"] = static_cast<double> (state.range (0));
}

juce::File writeSine (const TempFolder& folder)
{
    return sineinstruments::write (sineinstruments::single (), folder.getFolder (), "Sine.sf2");
}

void openAndClose (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    TempFolder folder;
    const auto storedFile = writeSine (folder);
    for (auto _ : state)
    {
        // Each open finds the records unscanned again.
        state.PauseTiming ();
        writeUnscannedLibraryFile (static_cast<int> (state.range (0)), storedFile, state.range (1) != 0);
        state.ResumeTiming ();
        VelmaroAudioProcessor processor;
        benchmark::DoNotOptimize (&processor);
    }
    state.counters["files present"] = static_cast<double> (state.range (1));
    countThreads (state);
    library::getLibraryStateFile ().deleteFile ();
}

// The whole background scan of present files, its store and its save, then
// closing.
void scanAllThenClose (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    TempFolder folder;
    const auto storedFile = writeSine (folder);
    const auto scanned = [] (const VelmaroAudioProcessor& processor)
    {
        const auto libraries = processor.getEditorSnapshot ().libraries;
        return !libraries.empty () && !libraries.back ().presets.empty ();
    };
    for (auto _ : state)
    {
        state.PauseTiming ();
        writeUnscannedLibraryFile (static_cast<int> (state.range (0)), storedFile, true);
        state.ResumeTiming ();
        VelmaroAudioProcessor processor;
        while (!scanned (processor))
            juce::Thread::sleep (1);
    }
    countThreads (state);
    library::getLibraryStateFile ().deleteFile ();
}

void restoreProject (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    TempFolder folder;
    library::getLibraryStateFile ().deleteFile ();
    const auto storedFile = writeSine (folder);
    const auto chunk = projectListing (static_cast<int> (state.range (0)), storedFile);
    for (auto _ : state)
    {
        state.PauseTiming ();
        auto processor = std::make_unique<VelmaroAudioProcessor> ();
        state.ResumeTiming ();
        processor->setStateInformation (chunk.getData (), static_cast<int> (chunk.getSize ()));
        state.PauseTiming ();
        processor.reset ();
        state.ResumeTiming ();
    }
    countThreads (state);
}

const juce::File generalMidiBank ("/usr/share/sounds/sf2/TimGM6mb.sf2");

// A project chunk whose records all name one installed bank, each with its
// own identifier and no cached presets (about 2 MB for 14,500 records).
juce::MemoryBlock projectNamingOneBank (int records)
{
    std::vector<ImportedLibrary> libraries;
    for (int i = 0; i < records; ++i)
        libraries.push_back ({identifierOf (i), "Bank " + juce::String (i), generalMidiBank.getFullPathName (), {}});
    juce::ValueTree state ("VelmaroState");
    library::writeImportedLibraries (state, libraries);
    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (*state.createXml (), chunk);
    return chunk;
}

// Until the background scan has listed every library it can.
void waitForPresetCaches (const VelmaroAudioProcessor& processor)
{
    for (;;)
    {
        const auto libraries = processor.getEditorSnapshot ().libraries;
        if (std::all_of (libraries.begin (), libraries.end (), [] (const auto& library) { return !library.presets.empty (); }))
            return;
        juce::Thread::sleep (100);
    }
}

// The user's three imports; the project's restore runs with its whole
// background scan and save (counted, not timed), then the timed open and
// close of a fresh instance reads the file that left.
void restoreProjectNamingOneBankThenOpenAndClose (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    if (!generalMidiBank.existsAsFile ())
    {
        state.SkipWithError ("the General MIDI bank of timgm6mb-soundfont is not installed");
        return;
    }
    TempFolder folder;
    library::getLibraryStateFile ().deleteFile ();
    {
        VelmaroAudioProcessor user;
        user.setCustomStorageFolder (folder.file ("storage"));
        for (const auto* name : {"Piano.sf2", "Strings.sf2", "Organ.sf2"})
            user.importSoundFont (sineinstruments::write (sineinstruments::single (), folder.getFolder (), name), false);
    }
    const auto stateFile = library::getLibraryStateFile ();
    const auto sizeBefore = stateFile.getSize ();
    const auto chunk = projectNamingOneBank (static_cast<int> (state.range (0)));

    double restoreSeconds = 0.0;
    size_t librariesListed = 0;
    for (auto _ : state)
    {
        state.PauseTiming ();
        const auto restoreStart = std::chrono::steady_clock::now ();
        {
            VelmaroAudioProcessor project;
            project.setStateInformation (chunk.getData (), static_cast<int> (chunk.getSize ()));
            waitForPresetCaches (project);
        }
        restoreSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now () - restoreStart).count ();
        state.ResumeTiming ();

        VelmaroAudioProcessor fresh;
        librariesListed = fresh.getEditorSnapshot ().libraries.size ();
    }
    state.counters["chunk bytes"] = static_cast<double> (chunk.getSize ());
    state.counters["restore and scan s"] = restoreSeconds;
    state.counters["file growth bytes"] = static_cast<double> (stateFile.getSize () - sizeBefore);
    state.counters["libraries listed"] = static_cast<double> (librariesListed);
    countThreads (state);
    library::getLibraryStateFile ().deleteFile ();
}
} // namespace

BENCHMARK (openAndClose)->ArgsProduct ({{1000, 5000, 20000}, {0, 1}})->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (scanAllThenClose)->Arg (1000)->Arg (5000)->Arg (20000)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (restoreProject)->Arg (1000)->Arg (5000)->Arg (20000)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (restoreProjectNamingOneBankThenOpenAndClose)->Arg (1450)->Arg (14500)->Unit (benchmark::kMillisecond)->Iterations (1);

int main (int argc, char** argv)
{
    const ScopedFreshHome home;
    if (! home.isReady ())
        return 2;

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks ();
    benchmark::Shutdown ();
    return 0;
}
