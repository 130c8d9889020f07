#include "ProcessorTestSupport.h"
#include "fixtures/AudioAnalysis.h"
#include "fixtures/SfzFixtures.h"
#include "fixtures/SineInstruments.h"
#include "fixtures/TempFolder.h"
#include "library/LibraryStateFile.h"
#include "processor/VelmaroAudioProcessor.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <memory>
#include <thread>

using namespace processortests;

namespace
{
constexpr double sampleRate = 48000.0;
const char* const timGmPath = "/usr/share/sounds/sf2/TimGM6mb.sf2";

class BackgroundWorkTest : public ::testing::Test
{
protected:
    const FreshDebugLog freshLog;
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    TempFolder folder;
};

// Counts the times a file in the folder was replaced by a renamed temporary file.
class ReplacementCounter
{
public:
    explicit ReplacementCounter (const juce::File& folder) : descriptor (inotify_init1 (IN_NONBLOCK))
    {
        folder.createDirectory ();
        inotify_add_watch (descriptor, folder.getFullPathName ().toRawUTF8 (), IN_MOVED_TO);
    }
    ~ReplacementCounter () { close (descriptor); }

    int count (const juce::String& fileName) const
    {
        alignas (inotify_event) char events[16384];
        int found = 0;
        for (ssize_t length; (length = read (descriptor, events, sizeof (events))) > 0;)
            for (char* at = events; at < events + length;)
            {
                const auto* event = reinterpret_cast<const inotify_event*> (at);
                if (event->len > 0 && fileName == event->name)
                    ++found;
                at += sizeof (inotify_event) + event->len;
            }
        return found;
    }

private:
    int descriptor;
};

// Makes every thread started meanwhile fail: no stack that large can be mapped.
class ThreadStartFailure
{
public:
    ThreadStartFailure ()
    {
        pthread_getattr_default_np (&saved);
        pthread_attr_t huge;
        pthread_attr_init (&huge);
        pthread_attr_setstacksize (&huge, static_cast<size_t> (1) << 60);
        pthread_setattr_default_np (&huge);
        pthread_attr_destroy (&huge);
    }
    ~ThreadStartFailure ()
    {
        pthread_setattr_default_np (&saved);
        pthread_attr_destroy (&saved);
    }

private:
    pthread_attr_t saved;
};

bool hydrationFinished (int runs)
{
    return debugLogLinesContaining ("END hydrateImportedLibrariesInBackground").size () >= runs;
}
} // namespace

TEST_F (BackgroundWorkTest, ANewerRequestReplacesTheOneWaitingBehindTheRunningLoad)
{
    const auto a = sineinstruments::write (sineinstruments::single (), folder.getFolder (), "a.sf2");
    const auto b = sineinstruments::write (sineinstruments::single (), folder.getFolder (), "b.sf2");
    const auto c = sineinstruments::write (sineinstruments::single (), folder.getFolder (), "c.sf2");
    VelmaroAudioProcessor processor;

    {
        // A's load cannot finish while this thread holds the engine lock.
        const juce::ScopedLock engineLock (processor.engine.getLock ());
        processor.startBackgroundRestore (a.getFullPathName (), 0, 0);
        processor.startBackgroundRestore (b.getFullPathName (), 0, 0);
        processor.startBackgroundRestore (c.getFullPathName (), 0, 0);
        EXPECT_TRUE (processor.getEditorSnapshot ().restoreInProgress);
    }
    ASSERT_TRUE (waitForRestore (processor));

    EXPECT_EQ (debugLogLinesContaining ("Queued pending background restore request").size (), 2);
    EXPECT_EQ (debugLogLinesContaining ("Processing queued background restore request path=").size (), 1);
    EXPECT_EQ (debugLogLinesContaining ("Processing queued background restore request path=" + c.getFullPathName ()).size (), 1);
    EXPECT_EQ (debugLogLinesContaining ("BEGIN restoreSoundFontFromPath path=" + b.getFullPathName ()).size (), 0);
    const auto snapshot = processor.getEditorSnapshot ();
    EXPECT_EQ (snapshot.loadedFileName, "c.sf2");
    EXPECT_EQ (snapshot.statusMessage, "Restored c.sf2");

    // Idle again: the next request starts a new thread after joining the old one.
    processor.startBackgroundRestore (a.getFullPathName (), 0, 0);
    ASSERT_TRUE (waitForRestore (processor));
    EXPECT_EQ (debugLogLinesContaining ("Joining previous restore thread").size (), 1);
    EXPECT_EQ (processor.getEditorSnapshot ().loadedFileName, "a.sf2");
}

TEST_F (BackgroundWorkTest, RequestsFromTwoThreadsAtOnceStartOneThreadAndQueueTheOther)
{
    const auto a = sineinstruments::write (sineinstruments::single (), folder.getFolder (), "a.sf2");
    const auto b = sineinstruments::write (sineinstruments::single (), folder.getFolder (), "b.sf2");
    VelmaroAudioProcessor processor;

    for (int round = 0; round < 20; ++round)
    {
        std::thread other ([&] { processor.startBackgroundRestore (b.getFullPathName (), 0, 0); });
        processor.startBackgroundRestore (a.getFullPathName (), 0, 0);
        other.join ();
        ASSERT_TRUE (waitForRestore (processor));
    }
    EXPECT_TRUE (processor.getEditorSnapshot ().instrumentLoaded);
}

TEST_F (BackgroundWorkTest, ClosingDropsTheRequestQueuedBehindTheRunningLoad)
{
    const auto a = sineinstruments::write (sineinstruments::single (), folder.getFolder (), "a.sf2");
    const auto b = sineinstruments::write (sineinstruments::single (), folder.getFolder (), "b.sf2");
    auto processor = std::make_unique<VelmaroAudioProcessor> ();

    std::thread closing;
    {
        const juce::ScopedLock engineLock (processor->engine.getLock ());
        processor->startBackgroundRestore (a.getFullPathName (), 0, 0);
        processor->startBackgroundRestore (b.getFullPathName (), 0, 0);
        closing = std::thread ([&processor] { processor.reset (); });
        ASSERT_TRUE (
            waitUntil ([] { return debugLogLinesContaining ("Dropping queued background restore request").size () == 1; }));
    }
    closing.join ();

    EXPECT_EQ (debugLogLinesContaining ("END restoreSoundFontFromPath path=" + a.getFullPathName ()).size (), 1);
    EXPECT_EQ (debugLogLinesContaining ("restoreSoundFontFromPath path=" + b.getFullPathName ()).size (), 0);
}

TEST_F (BackgroundWorkTest, AThreadThatCannotStartLeavesNoFlagSetAndThrowsNothing)
{
    const auto a = sineinstruments::write (sineinstruments::single (), folder.getFolder (), "a.sf2");
    VelmaroAudioProcessor processor;
    ASSERT_TRUE (waitUntil ([] { return hydrationFinished (1); }));

    {
        const ThreadStartFailure failure;
        EXPECT_NO_THROW (processor.startBackgroundRestore (a.getFullPathName (), 0, 0));
        EXPECT_NO_THROW (processor.startBackgroundLibraryHydration ());
    }
    EXPECT_FALSE (processor.getEditorSnapshot ().restoreInProgress);
    EXPECT_EQ (debugLogLinesContaining ("Could not start the restore thread").size (), 1);
    EXPECT_EQ (debugLogLinesContaining ("Could not start the library hydration thread").size (), 1);

    // Both kinds of work start again afterwards.
    processor.startBackgroundRestore (a.getFullPathName (), 0, 0);
    ASSERT_TRUE (waitForRestore (processor));
    EXPECT_EQ (processor.getEditorSnapshot ().loadedFileName, "a.sf2");
    processor.startBackgroundLibraryHydration ();
    EXPECT_TRUE (waitUntil ([] { return hydrationFinished (2); }));
}

TEST_F (BackgroundWorkTest, HydrationFillsOnlyEmptyCachesAndSavesOnce)
{
    const auto stateFile = VelmaroAudioProcessor::getLibraryStateFile ();
    const auto sine =
        sineinstruments::write (sineinstruments::build ({{"Sine A", 0, 0}, {"Sine B", 0, 1}}), folder.getFolder (), "sine.sf2");
    const std::vector<PresetEntry> cached{{0, 7, 0, "Cached"}};
    library::LibraryStateContents contents;
    contents.importedLibraries = {makeLibrary ("empty", sine), makeLibrary ("filled", sine, cached),
                                  makeLibrary ("vanished", folder.file ("gone.sf2")), makeLibrary ("nowhere", juce::File ()),
                                  makeLibrary ("sfz", writeSineSfz (folder.getFolder (), "tone"))};
    ASSERT_TRUE (library::LibraryStateFile (stateFile).save (contents));

    const ReplacementCounter replacements (stateFile.getParentDirectory ());
    {
        VelmaroAudioProcessor processor;
        // Closing would stop the scan: it is let finish first.
        ASSERT_TRUE (waitUntil ([] { return !debugLogLinesContaining ("END hydrateImportedLibrariesInBackground").isEmpty (); }));
    }
    EXPECT_EQ (replacements.count (stateFile.getFileName ()), 1);
    EXPECT_EQ (debugLogLinesContaining ("Hydrating 3 library preset caches").size (), 1);
    EXPECT_EQ (debugLogLinesContaining ("Library hydration scan failed for " + folder.file ("gone.sf2").getFullPathName () + ": ")
                   .size (),
               1);

    const auto loaded = library::LibraryStateFile (stateFile).load ();
    ASSERT_TRUE (loaded.has_value () && loaded->importedLibraries.has_value ());
    const auto& libraries = *loaded->importedLibraries;
    ASSERT_EQ (libraries.size (), 5u);
    ASSERT_EQ (libraries[0].presets.size (), 2u);
    EXPECT_EQ (libraries[0].presets[1].presetName, "Sine B");
    ASSERT_EQ (libraries[1].presets.size (), 1u);
    EXPECT_EQ (libraries[1].presets[0].presetName, "Cached");
    EXPECT_TRUE (libraries[2].presets.empty ());
    EXPECT_TRUE (libraries[3].presets.empty ());
    ASSERT_EQ (libraries[4].presets.size (), 1u);
    EXPECT_EQ (libraries[4].presets[0].presetName, "tone");

    // Nothing left that can be filled: no save at all.
    {
        VelmaroAudioProcessor processor;
    }
    EXPECT_EQ (replacements.count (stateFile.getFileName ()), 0);
}

// Closing does not wait for thousands of scans: the scan ends after the file in
// hand, what it listed is kept, and the next instance scans the rest.
TEST_F (BackgroundWorkTest, ClosingStopsTheBackgroundScanAndTheNextOneGoesOn)
{
    constexpr int count = 3000;
    const auto stateFile = VelmaroAudioProcessor::getLibraryStateFile ();
    const auto sine = sineinstruments::write (sineinstruments::single (), folder.getFolder (), "sine.sf2");
    library::LibraryStateContents contents;
    for (int i = 0; i < count; ++i)
        contents.importedLibraries.push_back (makeLibrary ("library" + juce::String (i), sine));
    ASSERT_TRUE (library::LibraryStateFile (stateFile).save (contents));

    const auto scannedInFile = [&stateFile]
    {
        const auto loaded = library::LibraryStateFile (stateFile).load ();
        int scanned = 0;
        if (loaded.has_value () && loaded->importedLibraries.has_value ())
            for (const auto& library : *loaded->importedLibraries)
                scanned += library.presets.empty () ? 0 : 1;
        return scanned;
    };

    {
        VelmaroAudioProcessor closedAtOnce;
    }
    EXPECT_EQ (debugLogLinesContaining ("Library hydration stopped: the processor is closing").size (), 1);
    EXPECT_LT (scannedInFile (), count);

    {
        VelmaroAudioProcessor next;
        ASSERT_TRUE (waitUntil ([&next] { return next.getEditorSnapshot ().libraries.back ().presets.size () == 1; }));
    }
    EXPECT_EQ (scannedInFile (), count);
}

TEST_F (BackgroundWorkTest, OnDemandScanReportsEachOutcome)
{
    const auto sine = folder.file ("late.sf2");
    const auto noPresets = sineinstruments::write (sineinstruments::withoutPresets (), folder.getFolder (), "none.sf2");
    const std::vector<PresetEntry> cached{{0, 7, 0, "Cached"}};

    VelmaroAudioProcessor processor;
    ASSERT_TRUE (waitUntil ([] { return hydrationFinished (1); }));
    installLibraries (processor, {makeLibrary ("late", sine), makeLibrary ("filled", noPresets, cached),
                                  makeLibrary ("missing", folder.file ("gone.sf2")), makeLibrary ("none", noPresets)});
    processor.startBackgroundLibraryHydration ();
    // The background scan has passed before the first file appears.
    ASSERT_TRUE (waitUntil ([] { return hydrationFinished (2); }));
    sineinstruments::write (sineinstruments::single (), folder.getFolder (), "late.sf2");

    struct Case
    {
        int index;
        bool result;
        juce::String error;
        juce::String presetName;
    };
    const Case cases[] = {
        {-1, false, "That imported library is no longer available.", ""},
        {4, false, "That imported library is no longer available.", ""},
        {1, true, "", "Cached"},
        {2, false, "The imported instrument is missing from local storage: missing name", ""},
        {3, false, "The SoundFont contains no presets.", ""},
        {0, true, "", "Sine"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.index);
        ImportedLibrary library;
        juce::String error;
        EXPECT_EQ (processor.ensureImportedLibraryPresetsLoaded (c.index, library, error), c.result);
        EXPECT_EQ (error, c.error);
        if (c.result)
        {
            ASSERT_FALSE (library.presets.empty ());
            EXPECT_EQ (library.presets[0].presetName, c.presetName);
            EXPECT_EQ (processor.getEditorSnapshot ().libraries[static_cast<size_t> (c.index)].presets[0].presetName,
                       c.presetName);
        }
    }

    // Only the scan that filled a cache saved the file.
    const auto loaded = library::LibraryStateFile (VelmaroAudioProcessor::getLibraryStateFile ()).load ();
    ASSERT_TRUE (loaded.has_value () && loaded->importedLibraries.has_value ());
    ASSERT_EQ (loaded->importedLibraries->size (), 4u);
    EXPECT_EQ ((*loaded->importedLibraries)[0].presets.size (), 1u);
}

TEST_F (BackgroundWorkTest, OnDemandScanStoresIntoTheSameLibraryWhenTheListChanged)
{
    VelmaroAudioProcessor processor;
    ASSERT_TRUE (waitUntil ([] { return hydrationFinished (1); }));

    const std::vector<PresetEntry> stale{{0, 0, 0, "stale"}};
    const auto other = writeSineSfz (folder.getFolder (), "other");

    int hydrationRuns = 1;
    for (int round = 0; round < 10; ++round)
    {
        // "tone" has no file yet, so the background scan leaves its cache empty.
        const auto roundFolder = folder.file ("round" + juce::String (round));
        const auto tone = roundFolder.getChildFile ("tone.sfz");
        installLibraries (processor, {makeLibrary ("tone", tone), makeLibrary ("other", other, stale)});
        processor.startBackgroundLibraryHydration ();
        ++hydrationRuns;
        ASSERT_TRUE (waitUntil ([&] { return hydrationFinished (hydrationRuns); }));
        writeSineSfz (roundFolder, "tone");
        // Many regions make the scan long enough for the list to change meanwhile.
        fixtures::writeTextFile (tone, "<region> sample=tone.wav\n" +
                                           juce::String::repeatedString ("<region> sample=tone.wav lokey=60 hikey=60\n", 20000));

        // While the scan runs, another instance's save moves "tone" from the
        // first place to the second, and this instance takes that up.
        const std::vector<ImportedLibrary> moved{makeLibrary ("other", other, stale), makeLibrary ("tone", tone, stale)};
        const auto scanStarted = "BEGIN parseSfzFile " + tone.getFullPathName ();
        std::thread replacing (
            [&]
            {
                waitUntil ([&] { return debugLogLinesContaining (scanStarted).size () == 1; });
                installLibraries (processor, moved);
            });
        ImportedLibrary library;
        juce::String error;
        const bool found = processor.ensureImportedLibraryPresetsLoaded (0, library, error);
        replacing.join ();

        // Wherever the scan's result went, it went to "tone".
        for (const auto& entry : processor.getEditorSnapshot ().libraries)
        {
            for (const auto& preset : entry.presets)
                EXPECT_TRUE (preset.presetName == "stale" || preset.presetName == entry.identifier) << entry.identifier;
        }
        // The copy handed back is of the library the presets belong to.
        for (const auto& preset : found ? library.presets : std::vector<PresetEntry>{})
            EXPECT_TRUE (preset.presetName == "stale" || preset.presetName == library.identifier) << library.identifier;
    }
}

TEST_F (BackgroundWorkTest, InstrumentsLoadedOnTheRestoreThreadPlayInTune)
{
    struct Case
    {
        juce::String path;
        int program;
        int key;
        double expectedHz;
    };
    const auto sfz = writeSineSfz (folder.getFolder (), "tone");
    std::vector<Case> cases{{sfz.getFullPathName (), 0, 69, 440.0},
                            {sfz.getFullPathName (), 0, 76, 440.0 * std::pow (2.0, 7.0 / 12.0)}};
    if (juce::File (timGmPath).existsAsFile ())
        cases.push_back ({timGmPath, 73, 69, 440.0}); // flute
    else
        ADD_FAILURE () << "timgm6mb-soundfont is not installed";

    VelmaroAudioProcessor processor;
    processor.prepareToPlay (sampleRate, 512);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path + " key " + juce::String (c.key));
        processor.startBackgroundRestore (c.path, 0, c.program);
        ASSERT_TRUE (waitForRestore (processor));
        EXPECT_EQ (processor.getEditorSnapshot ().statusMessage, "Restored " + juce::File (c.path).getFileName ());

        const auto left = renderNote (processor, c.key, sampleRate, 0.6);
        const size_t start = 9600; // past the attack
        const double hz = autocorrelationFrequency (left.data () + start, left.size () - start, sampleRate, 200.0, 1500.0);
        EXPECT_NEAR (centsBetween (hz, c.expectedHz), 0.0, 15.0) << hz << " Hz";
        processor.releaseResources ();
        processor.prepareToPlay (sampleRate, 512);
    }
}

// The editor refreshes when presets come in: at the end of a background scan
// and after an on-demand scan, each with a change message of its own (their
// saves send none while no other instance changed the file).
TEST_F (BackgroundWorkTest, ScansSendAChangeMessage)
{
    const auto sine = sineinstruments::write (sineinstruments::single (), folder.getFolder (), "sine.sf2");
    VelmaroAudioProcessor processor;
    ASSERT_TRUE (waitUntil ([] { return hydrationFinished (1); }));
    installLibraries (processor, {makeLibrary ("background", sine), makeLibrary ("on demand", folder.file ("late.sf2"))});

    EXPECT_EQ (
        countChangeMessages (
            processor, [&processor] { processor.startBackgroundLibraryHydration (); }, [] { return hydrationFinished (2); }),
        1);
    ASSERT_FALSE (processor.getEditorSnapshot ().libraries[0].presets.empty ());

    sineinstruments::write (sineinstruments::single (), folder.getFolder (), "late.sf2");
    EXPECT_EQ (countChangeMessages (processor,
                                    [&processor]
                                    {
                                        ImportedLibrary library;
                                        juce::String error;
                                        EXPECT_TRUE (processor.ensureImportedLibraryPresetsLoaded (1, library, error)) << error;
                                    }),
               1);
}
