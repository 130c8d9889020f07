/*
 * Tests how the processor restores an instrument from a saved path, selects presets, unloads, and
 * logs status, checking each outcome through the editor snapshot and through rendered audio. The
 * fixture writes sine-based instruments into a temporary folder: a one-preset SF2, a three-preset
 * SF2 spanning banks 0 and 128, and an SFZ, plus a corrupt SF2, a text file and a plain folder. It
 * then prepares the processor at 48 kHz with 512-sample blocks. Tests restore through a helper
 * that passes the full path, then read back the status, loaded file, instrument path, library
 * selection and suspension state.
 */
#include "ProcessorTestSupport.h"
#include "fixtures/AudioAnalysis.h"
#include "fixtures/SineInstruments.h"
#include "fixtures/TempFolder.h"
#include "processor/VelmaroAudioProcessor.h"

#include <gtest/gtest.h>

#include <thread>

using namespace processortests;

namespace
{
// Shared by prepareToPlay and the renders, so the sample counts below follow from it: 9600 samples
// is 0.2 s, 1440 is 30 ms and 2400 is 50 ms.
constexpr double sampleRate = 48000.0;
// Expected both for a restore with an empty path and after an unload.
const juce::String getStarted ("Import an SF2 or SFZ to get started.");

class InstrumentLoadingTest : public ::testing::Test
{
protected:
    InstrumentLoadingTest ()
    {
        // Each restore case starts from this instrument.
        previous = sineinstruments::write (sineinstruments::single (), folder.getFolder (), "previous.sf2");
        // Each entry is a preset name, bank and program, so the file holds presets [0:0], [0:3]
        // and [128:0].
        twoPresets =
            sineinstruments::write (sineinstruments::build ({{"Acoustic Grand", 0, 0}, {"Organ", 0, 3}, {"Kit", 128, 0}}),
                                    folder.getFolder (), "two.sf2");
        sfz = writeSineSfz (folder.getFolder (), "sine");
        // Has an .sf2 extension but no valid content, so it gets past the type check and fails
        // when opened.
        folder.file ("corrupt.sf2").replaceWithText ("RIFF? not a SoundFont");
        // Its extension is neither SF2 nor SFZ, so restore rejects it as not an instrument.
        folder.file ("notes.txt").replaceWithText ("private");
        // A directory, so restore reports it as missing rather than trying to open it.
        folder.file ("plain folder").createDirectory ();
        // Done in the constructor body, after every member exists, so each test can render at
        // once.
        processor.prepareToPlay (sampleRate, 512);
    }

    // Always hands the processor an absolute path; the relative-path case bypasses this helper on
    // purpose.
    bool restore (const juce::File& file, int bank, int program, juce::String& status)
    {
        return processor.restoreSoundFontFromPath (file.getFullPathName (), bank, program, status);
    }

    // Declared first, so it is built before the processor that writes status lines to it and
    // destroyed after it.
    const FreshDebugLog freshLog;
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    TempFolder folder;
    juce::File previous, twoPresets, sfz;
    VelmaroAudioProcessor processor;
};

// firstIndexAbove gives a negative index when no sample exceeds 1e-4, which counts as silence.
bool isSilent (const std::vector<float>& signal)
{
    return firstIndexAbove (signal.data (), signal.size (), 1.0e-4f) < 0;
}
} // namespace

// Each restore starts with "previous.sf2" loaded and playing.
TEST_F (InstrumentLoadingTest, RestoreFromPathReportsEachOutcome)
{
    struct Case
    {
        const char* name;
        juce::String path;
        int bank, program;
        // Expected return value of restoreSoundFontFromPath.
        bool result;
        juce::String status;
        juce::String loadedFileName; // what the engine holds afterwards
        juce::String instrumentPath; // what the processor names afterwards
    };
    // Absolute path of a name inside the temporary folder.
    const auto path = [this] (const char* name) { return folder.file (name).getFullPathName (); };
    // Only the empty path and the corrupt file keep previous.sf2 loaded; every other failure
    // leaves the engine empty. A relative "two.sf2" is reported missing even though that file sits
    // in the folder. An absent preset still returns true, only with a different status.
    const Case cases[] = {
        {"empty path", "", 0, 0, false, getStarted, "previous.sf2", ""},
        {"folder", path ("plain folder"), 0, 0, false, "The saved instrument is missing: plain folder", "",
         path ("plain folder")},
        {"missing", path ("gone.sf2"), 0, 0, false, "The saved instrument is missing: gone.sf2", "", path ("gone.sf2")},
        {"relative", "two.sf2", 0, 0, false, "The saved instrument is missing: two.sf2", "", "two.sf2"},
        // Named and handled as the missing instrument is: the saved state
        // does not tell whether such a file exists.
        {"no instrument", path ("notes.txt"), 0, 0, false, "The saved instrument is not an SF2 or SFZ file: notes.txt", "",
         path ("notes.txt")},
        {"corrupt", path ("corrupt.sf2"), 0, 0, false, "The SoundFont could not be opened. Check that it is a valid .sf2 file.",
         "previous.sf2", path ("previous.sf2")},
        {"sf2 preset present", path ("two.sf2"), 0, 3, true, "Restored two.sf2", "two.sf2", path ("two.sf2")},
        {"sf2 preset absent", path ("two.sf2"), 5, 5, true, "Loaded two.sf2, but the saved preset was unavailable.", "two.sf2",
         path ("two.sf2")},
        {"sfz preset present", path ("sine.sfz"), 0, 0, true, "Restored sine.sfz", "sine.sfz", path ("sine.sfz")},
        {"sfz preset absent", path ("sine.sfz"), 0, 3, true, "Loaded sine.sfz, but the saved preset was unavailable.", "sine.sfz",
         path ("sine.sfz")},
    };

    // Reloading previous.sf2 before each case keeps the cases independent of one another.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::String status;
        ASSERT_TRUE (restore (previous, 0, 0, status)) << status;

        // A sentinel that every expected status replaces, which proves restore writes the status
        // on every outcome.
        status = "untouched";
        EXPECT_EQ (processor.restoreSoundFontFromPath (c.path, c.bank, c.program, status), c.result);
        EXPECT_EQ (status, c.status);

        const auto snapshot = processor.getEditorSnapshot ();
        EXPECT_EQ (snapshot.loadedFileName, c.loadedFileName);
        // instrumentLoaded must agree with whether the engine reports a loaded file name.
        EXPECT_EQ (snapshot.instrumentLoaded, c.loadedFileName.isNotEmpty ());
        EXPECT_EQ (snapshot.instrumentPath, c.instrumentPath);
        // No outcome, failed or not, may leave processing suspended.
        EXPECT_FALSE (processor.isSuspended ());
    }
}

TEST_F (InstrumentLoadingTest, RestoredPresetIsCurrentAndAnnouncedAsReady)
{
    juce::String status;
    // Bank 0, program 3 is the "Organ" preset of two.sf2.
    ASSERT_TRUE (restore (twoPresets, 0, 3, status));
    const auto snapshot = processor.getEditorSnapshot ();
    EXPECT_EQ (snapshot.bank, 0);
    EXPECT_EQ (snapshot.program, 3);
    // The status reads "Ready: [bank:program] name".
    EXPECT_EQ (snapshot.statusMessage, "Ready: [0:3] Organ");

    // A missing preset leaves the instrument on its first preset.
    ASSERT_TRUE (restore (twoPresets, 7, 7, status));
    // Bank 7, program 7 is not in the file, so the program falls back to 0.
    EXPECT_EQ (processor.getEditorSnapshot ().program, 0);
}

TEST_F (InstrumentLoadingTest, FailedLoadReleasesTheNotesOfTheInstrumentThatStays)
{
    juce::String status;
    ASSERT_TRUE (restore (previous, 0, 0, status));
    // Key 69 is held for 0.2 s so that a note is sounding when the load fails.
    const auto held = renderNote (processor, 69, sampleRate, 0.2);
    ASSERT_FALSE (isSilent (held));

    EXPECT_FALSE (restore (folder.file ("corrupt.sf2"), 0, 0, status));
    // A quick release, then silence.
    const auto after = renderSilence (processor, 9600);
    // The first 1440 samples (30 ms) are left for the release; the remaining 8160 of the 9600 must
    // be silent.
    EXPECT_TRUE (isSilent (std::vector<float> (after.begin () + 1440, after.end ())));

    // The instrument that stays still plays.
    const auto again = renderNote (processor, 69, sampleRate, 0.2);
    // The first 2400 samples (50 ms) are skipped before measuring, and the pitch must match key 69
    // within 2 Hz.
    EXPECT_NEAR (zeroCrossingFrequency (again.data () + 2400, again.size () - 2400, sampleRate),
                 sineinstruments::frequencyOfKey (69), 2.0);
}

TEST_F (InstrumentLoadingTest, FailedLoadKeepsTheLibrarySelectionOfWhatPlays)
{
    // previous.sf2 is library 0 and corrupt.sf2 is library 1.
    installLibraries (processor, {makeLibrary ("previous", previous), makeLibrary ("corrupt", folder.file ("corrupt.sf2"))});

    // From no selection and an empty engine: the failed file would be index 1.
    processor.unloadInstrument ();
    juce::String status;
    EXPECT_FALSE (restore (folder.file ("corrupt.sf2"), 0, 0, status));
    auto snapshot = processor.getEditorSnapshot ();
    EXPECT_EQ (snapshot.instrumentPath, "");
    // A failed load selects no library, even though the failed file has a matching entry.
    EXPECT_EQ (snapshot.selectedLibraryIndex, -1);

    // With "previous.sf2" playing the selection follows it.
    ASSERT_TRUE (restore (previous, 0, 0, status));
    // Unload clears the selection, so the next restore fills it afresh from library 0.
    processor.unloadInstrument ();
    ASSERT_TRUE (restore (previous, 0, 0, status));
    EXPECT_FALSE (restore (folder.file ("corrupt.sf2"), 0, 0, status));
    snapshot = processor.getEditorSnapshot ();
    EXPECT_EQ (snapshot.instrumentPath, previous.getFullPathName ());
    EXPECT_EQ (snapshot.selectedLibraryIndex, 0);
}

TEST_F (InstrumentLoadingTest, SelectingAPresetOfTheLoadedInstrument)
{
    juce::String status;
    ASSERT_TRUE (restore (twoPresets, 0, 0, status));

    // Bank 128, program 0 is the "Kit" preset.
    EXPECT_TRUE (processor.selectPreset (128, 0));
    EXPECT_EQ (processor.getEditorSnapshot ().statusMessage, "Ready: [128:0] Kit");
    EXPECT_TRUE (processor.selectPreset (0, 0));
    EXPECT_EQ (processor.getEditorSnapshot ().statusMessage, "Ready: [0:0] Acoustic Grand Piano");

    // A preset of another instrument: refused, nothing changes.
    EXPECT_FALSE (processor.selectPreset (0, 1));
    const auto snapshot = processor.getEditorSnapshot ();
    EXPECT_EQ (snapshot.statusMessage, "Ready: [0:0] Acoustic Grand Piano");
    EXPECT_EQ (snapshot.program, 0);
    EXPECT_FALSE (processor.isSuspended ());

    EXPECT_TRUE (processor.selectFirstPresetInBank (128));
    EXPECT_EQ (processor.getEditorSnapshot ().bank, 128);
    // No preset lives in bank 9, so the call fails and bank 128 stays selected.
    EXPECT_FALSE (processor.selectFirstPresetInBank (9));
    EXPECT_EQ (processor.getEditorSnapshot ().bank, 128);
}

TEST_F (InstrumentLoadingTest, SelectingWithNothingLoadedChangesNothing)
{
    processor.setStatusMessage ("before");
    // Both selections fail with an empty engine and leave the status text as it was.
    EXPECT_FALSE (processor.selectPreset (0, 0));
    EXPECT_FALSE (processor.selectFirstPresetInBank (0));
    EXPECT_EQ (processor.getEditorSnapshot ().statusMessage, "before");
}

TEST_F (InstrumentLoadingTest, UnloadEmptiesTheEngineAndForgetsTheInstrument)
{
    juce::String status;
    ASSERT_TRUE (restore (twoPresets, 0, 0, status));
    processor.unloadInstrument ();

    const auto snapshot = processor.getEditorSnapshot ();
    EXPECT_FALSE (snapshot.instrumentLoaded);
    EXPECT_EQ (snapshot.instrumentPath, "");
    EXPECT_EQ (snapshot.selectedLibraryIndex, -1);
    EXPECT_EQ (snapshot.statusMessage, getStarted);
    // An empty engine renders a held note as silence.
    EXPECT_TRUE (isSilent (renderNote (processor, 69, sampleRate, 0.1)));
}

TEST_F (InstrumentLoadingTest, EveryStatusIsLoggedAlsoWhenUnchanged)
{
    processor.setStatusMessage ("same text");
    processor.setStatusMessage ("same text");
    // Each call writes its own log line, so setting the same text twice gives two lines.
    EXPECT_EQ (debugLogLinesContaining ("status: same text").size (), 2);
}

TEST_F (InstrumentLoadingTest, ProcessingResumesOnlyWhenTheLastSuspensionEnds)
{
    juce::String status;
    ASSERT_TRUE (restore (previous, 0, 0, status));

    std::thread restoreThread;
    {
        // The restore suspends processing, then waits for the engine lock.
        const juce::ScopedLock engineLock (processor.engine.getLock ());
        restoreThread = std::thread (
            [this]
            {
                juce::String text;
                restore (twoPresets, 0, 0, text);
            });
        // Ensures the restore has reached its suspension before the selection runs.
        ASSERT_TRUE (waitUntil ([this] { return processor.isSuspended (); }));

        // This thread owns the engine lock, so its selection runs to the end
        // inside the restore's suspension.
        EXPECT_TRUE (processor.selectPreset (0, 0));
        EXPECT_TRUE (processor.isSuspended ());
    }
    // The lock was released when the block ended, so the restore can finish and lift the last
    // suspension.
    restoreThread.join ();
    EXPECT_FALSE (processor.isSuspended ());
}

TEST_F (InstrumentLoadingTest, LibraryIndexLookups)
{
    // These paths need not exist; only the library list is examined.
    const juce::File x ("/a/x.sf2"), y ("/a/y.sf2");
    // x.sf2 appears at indices 0 and 2.
    installLibraries (processor, {makeLibrary ("x", x), makeLibrary ("y", y), makeLibrary ("x again", x)});

    EXPECT_FALSE (processor.isValidLibraryIndex (-1));
    EXPECT_TRUE (processor.isValidLibraryIndex (0));
    EXPECT_TRUE (processor.isValidLibraryIndex (2));
    // Valid indices run from 0 to size - 1; here that is 0 to 2.
    EXPECT_FALSE (processor.isValidLibraryIndex (3));

    // A restore fills the selection from the first library with exactly that path.
    juce::String status;
    processor.unloadInstrument ();
    // Differs from "/a/x.sf2" only in case, and no library matches, so the path comparison is
    // case-sensitive.
    processor.restoreSoundFontFromPath ("/a/X.sf2", 0, 0, status);
    EXPECT_EQ (processor.getEditorSnapshot ().selectedLibraryIndex, -1);
    processor.restoreSoundFontFromPath ("/a/x.sf2", 0, 0, status);
    // Index 0 wins over index 2 because the lookup takes the first matching library.
    EXPECT_EQ (processor.getEditorSnapshot ().selectedLibraryIndex, 0);
    // An existing selection stays.
    processor.restoreSoundFontFromPath ("/a/y.sf2", 0, 0, status);
    EXPECT_EQ (processor.getEditorSnapshot ().selectedLibraryIndex, 0);
}

// A restore of an imported instrument's stored file hands the engine the
// library's cached preset list, so the engine does not list the presets again:
// what the engine lists is the cache, not what the file holds.
TEST_F (InstrumentLoadingTest, RestoreHandsTheEngineTheLibrarysCachedPresets)
{
    // The cached names differ from the file's, and the cache lists two presets where the file
    // holds three, so the engine's list shows which source it used.
    installLibraries (processor, {makeLibrary ("two", twoPresets, {{0, 0, 0, "Cached Grand"}, {0, 3, 1, "Cached Organ"}})});

    juce::String status;
    ASSERT_TRUE (restore (twoPresets, 0, 3, status)) << status;
    const auto presets = processor.getEditorSnapshot ().presets;
    ASSERT_EQ (presets.size (), 2u);
    EXPECT_EQ (presets[0].presetName, "Cached Grand");
    EXPECT_EQ (presets[1].presetName, "Cached Organ");
    EXPECT_EQ (status, "Restored two.sf2");

    // Without a library for the file the engine lists the file's own presets.
    ASSERT_TRUE (restore (previous, 0, 0, status));
    // No library holds previous.sf2, so the engine lists its single "Sine" preset from the file
    // itself.
    EXPECT_EQ (processor.getEditorSnapshot ().presets.front ().presetName, "Sine");
}
