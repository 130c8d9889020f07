/*
 * Stress-tests one processor from four threads for at most three seconds. One thread starts
 * background instrument restores. One selects presets, reads the editor snapshot and sets status
 * text, unloading now and then. One restores library state, starts hydration, loads presets and
 * saves. One delivers note-carrying audio blocks while re-preparing at alternating rates. A shared
 * atomic and a deadline bound every loop. After the joins the test waits for the last restore and
 * checks the debug log to show that restores and hydrations finished more than once while the
 * threads overlapped.
 */
#include "ProcessorTestSupport.h"
#include "fixtures/SineInstruments.h"
#include "fixtures/TempFolder.h"
#include "library/EditorTheme.h"
#include "library/LibraryStateFile.h"
#include "processor/VelmaroAudioProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace processortests;

namespace
{
// One audio block as the plug-in wrapper delivers it: under the callback lock,
// and cleared instead of processed while processing is suspended.
void deliverBlock (VelmaroAudioProcessor& processor, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Holding the callback lock across both the suspend check and the render keeps a suspend on
    // another thread, which takes this same lock, from landing between the two.
    const juce::ScopedLock sl (processor.getCallbackLock ());
    if (processor.isSuspended ())
        buffer.clear ();
    else
        processor.processBlock (buffer, midi);
}
} // namespace

// Restores, preset selections, library work and rendering from four threads
// at once, for a bounded time.
TEST (ProcessorConcurrency, RestoresSelectionsHydrationAndRenderingTogether)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    TempFolder folder;
    // Three presets: two in bank 0 (programs 0 and 5) for the restores to alternate between, and
    // one in bank 128 for the selection thread to switch to.
    const auto sf2 = sineinstruments::write (sineinstruments::build ({{"Low", 0, 0}, {"High", 0, 5}, {"Kit", 128, 0}}),
                                             folder.getFolder (), "three.sf2");
    const auto sfz = writeSineSfz (folder.getFolder (), "tone");
    // Restores cycle through these by i % 3. The third path is one the test never writes, so
    // failing loads mix with real ones.
    const juce::String paths[] = {sf2.getFullPathName (), sfz.getFullPathName (), folder.file ("gone.sf2").getFullPathName ()};
    const auto libraries =
        stateWithLibraries ({{"three", "three", sf2.getFullPathName (), {}}, {"tone", "tone", sfz.getFullPathName (), {}}});

    VelmaroAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);

    std::atomic<bool> running{true};
    const auto until = std::chrono::steady_clock::now () + std::chrono::seconds (3);
    // Every loop asks this before each pass, so each thread stops at the three-second mark even
    // though nothing clears the flag early.
    const auto keepGoing = [&] { return running.load () && std::chrono::steady_clock::now () < until; };

    std::thread restores (
        [&]
        {
            for (int i = 0; keepGoing (); ++i)
            {
                // (i % 2) * 5 alternates programs 0 and 5, the two bank-0 presets written above.
                processor.startBackgroundRestore (paths[i % 3], 0, (i % 2) * 5);
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        });

    std::thread selections (
        [&]
        {
            for (int i = 0; keepGoing (); ++i)
            {
                processor.selectPreset (i % 2 == 0 ? 0 : 128, 0);
                processor.selectFirstPresetInBank (0);
                const auto snapshot = processor.getEditorSnapshot ();
                processor.setStatusMessage ("presets " + juce::String (static_cast<int> (snapshot.presets.size ())));
                // Every 50th pass unloads the instrument, so selections and renders also run
                // against an empty processor.
                if (i % 50 == 0)
                    processor.unloadInstrument ();
            }
        });

    std::thread library (
        [&]
        {
            for (int i = 0; keepGoing (); ++i)
            {
                restoreState (processor, libraries);
                processor.startBackgroundLibraryHydration ();
                ImportedLibrary copy;
                juce::String error;
                // i % 3 runs over indices 0, 1 and 2 against a list of two libraries, so every
                // third call asks for an index past the end.
                processor.ensureImportedLibraryPresetsLoaded (i % 3, copy, error);
                // The theme is shared by the whole process; it alternates between its first two
                // values here and is put back at the end of the test.
                EditorTheme::set (i % 2);
                processor.saveGlobalLibraryState ();
            }
        });

    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 256);
            for (int i = 0; keepGoing (); ++i)
            {
                juce::MidiBuffer midi;
                midi.addEvent (juce::MidiMessage::noteOn (1, 60 + i % 12, static_cast<juce::uint8> (100)), 0);
                midi.addEvent (juce::MidiMessage::noteOff (1, 60 + (i + 6) % 12), 128);
                deliverBlock (processor, buffer, midi);
                // Every 200th block re-prepares: i = 0, 400, 800 use 44100 Hz and i = 200, 600 use
                // 48000 Hz, so rate changes arrive in the middle of the stream.
                if (i % 200 == 0)
                    processor.prepareToPlay (i % 400 == 0 ? 44100.0 : 48000.0, 256);
            }
        });

    for (auto* thread : {&restores, &selections, &library, &audio})
        thread->join ();
    running = false;

    ASSERT_TRUE (waitForRestore (processor));
    EXPECT_FALSE (processor.isSuspended ());
    // The threads really met: loads and scans ran while the others worked.
    EXPECT_GT (debugLogLinesContaining ("END restoreSoundFontFromPath").size (), 1);
    EXPECT_GT (debugLogLinesContaining ("END hydrateImportedLibrariesInBackground").size (), 1);
    // Leaves the process-wide theme at the classic one for the tests that follow.
    EditorTheme::set (EditorTheme::classic);
}
