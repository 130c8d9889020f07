// How long the editor takes to rebuild its lists over a large library: 200
// imported instruments of 128 presets each, every preset listed by the search.
#include "../FreshHome.h"
#include "editor/VelmaroAudioProcessorEditor.h"
#include "fixtures/SineInstruments.h"
#include "fixtures/TempFolder.h"
#include "library/LibraryStateFile.h"
#include "processor/VelmaroAudioProcessor.h"

#include <benchmark/benchmark.h>


// Reaches the editor's members directly: refresh rebuilds everything from the processor, while
// search replaces the query and rebuilds only the search rows.
struct EditorTestAccess
{
    VelmaroAudioProcessorEditor& editor;
    void refresh () const { editor.refreshFromProcessor (); }
    void search (const juce::String& query) const
    {
        // Passing false sends no text-change notification, so the rebuild on the next line is
        // called by hand; without it this call would not rebuild the rows.
        editor.instrumentSearchEditor.setText (query, false);
        editor.rebuildInstrumentSearch ();
    }
    size_t rows () const { return editor.searchRows.size (); }
};

namespace
{
constexpr int instrumentCount = 200;
constexpr int presetsPerInstrument = 128;

// A processor whose library holds the instruments with their preset lists
// cached, as a user's library does after its first scan, and an open editor.
struct LargeLibrary
{
    LargeLibrary ()
    {
        const auto bank = folder.file ("bank.sf2");
        sineinstruments::single ().writeTo (bank);

        std::vector<ImportedLibrary> libraries;
        for (int i = 0; i < instrumentCount; ++i)
        {
            const auto file = folder.file ("Instrument " + juce::String (i) + ".sf2");
            bank.copyFileTo (file);
            ImportedLibrary library{juce::Uuid ().toString (), "Instrument " + juce::String (i), file.getFullPathName (), {}};
            // The first field is 0 for presets 0 to 99 and 128 for 100 to 127; p % 128 equals p
            // here because p stays below 128.
            for (int p = 0; p < presetsPerInstrument; ++p)
                library.presets.push_back ({p < 100 ? 0 : 128, p % 128, p, "Preset " + juce::String (p)});
            libraries.push_back (std::move (library));
        }

        juce::ValueTree state ("VelmaroState");
        library::writeImportedLibraries (state, libraries);
        juce::MemoryBlock chunk;
        juce::AudioProcessor::copyXmlToBinary (*state.createXml (), chunk);
        processor.setStateInformation (chunk.getData (), static_cast<int> (chunk.getSize ()));
        // Waits at most 200 × 10 ms, about two seconds, for the restore to finish; if it is still
        // running by then, the editor is built anyway.
        for (int i = 0; i < 200 && processor.getEditorSnapshot ().restoreInProgress; ++i)
            juce::Thread::sleep (10);
        processor.toggleFavorite (3, 0, 7);
        editor = std::make_unique<VelmaroAudioProcessorEditor> (processor);
    }

    // Members are built in declaration order, so the GUI initialiser exists before the processor
    // and editor and outlives them; the editor, declared last, is destroyed before the processor
    // it holds.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    TempFolder folder;
    VelmaroAudioProcessor processor;
    std::unique_ptr<VelmaroAudioProcessorEditor> editor;
};

// Set by main only while the library lives; largeLibrary dereferences it unchecked, so the
// benchmarks must run inside that scope.
LargeLibrary* theLibrary = nullptr;

LargeLibrary& largeLibrary ()
{
    return *theLibrary;
}

void fullRefresh (benchmark::State& state)
{
    EditorTestAccess access{*largeLibrary ().editor};
    // An empty query first, so the row count reported after the refreshes is that of the
    // unfiltered search.
    access.search ({});
    for (auto _ : state)
        access.refresh ();
    state.counters["search rows"] = static_cast<double> (access.rows ());
    state.counters["threads"] = 1;
}

void searchKeystroke (benchmark::State& state)
{
    EditorTestAccess access{*largeLibrary ().editor};
    for (auto _ : state)
        access.search ("preset 1");
    state.counters["search rows"] = static_cast<double> (access.rows ());
    state.counters["threads"] = 1;
}
} // namespace

BENCHMARK (fullRefresh)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (searchKeystroke)->Unit (benchmark::kMillisecond)->MinTime (2.0);

int main (int argc, char** argv)
{
    // The home folder is replaced before the processor exists, so its state file lands in the
    // temporary folder; the run ends with code 2 if that folder cannot be made.
    const ScopedFreshHome home;
    if (! home.isReady ())
        return 2;

    benchmark::Initialize (&argc, argv);
    {
        // Built once and shared by both benchmarks, so copying 200 banks is never timed; the
        // braces end it before Shutdown.
        LargeLibrary library;
        theLibrary = &library;
        benchmark::RunSpecifiedBenchmarks ();
        theLibrary = nullptr;
    }
    benchmark::Shutdown ();
    return 0;
}
