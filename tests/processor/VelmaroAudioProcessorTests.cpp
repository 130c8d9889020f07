/*
 * Tests the processor as a host meets it: its name and its MIDI and editor flags, one stereo
 * output bus that accepts only mono or stereo, a single fixed program, coalescing of change
 * messages, silence with nothing loaded, logging of preparation, and an audio callback that
 * allocates nothing and takes only the engine's lock, as measured by the audio-thread probe. The
 * last test makes FIFOs where an instrument, a library record or the library state file is
 * expected, and runs each processor's whole life on a worker thread, so an open that blocks shows
 * up as a missed deadline instead of a hung suite.
 */
#include "AudioThreadProbe.h"
#include "ProcessorTestSupport.h"
#include "fixtures/TempFolder.h"
#include "library/LibraryStateFile.h"
#include "processor/VelmaroAudioProcessor.h"
#include "support/DebugLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
class VelmaroAudioProcessorTest : public ::testing::Test
{
protected:
    // Declared before the processor so the framework exists for the whole of the processor's
    // lifetime.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    VelmaroAudioProcessor processor;
};

juce::AudioBuffer<float> noisyBuffer (int channels, int samples)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    // A fixed seed makes every buffer the same, with samples in [-0.5, 0.5), so a block left
    // untouched can never pass as silent.
    juce::Random random (7);
    for (int channel = 0; channel < channels; ++channel)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (channel, i, random.nextFloat () - 0.5f);
    return buffer;
}

juce::MidiBuffer noteOnAndOff ()
{
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
    // A pitch-wheel change at sample 10 and a note-off at 300 give the processor more than a
    // single note to consume.
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 12000), 10);
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 300);
    return midi;
}

// Renders one block and tells whether it was silent and its MIDI consumed.
bool rendersSilenceAndConsumesMidi (VelmaroAudioProcessor& processor, int channels, int samples)
{
    auto buffer = noisyBuffer (channels, samples);
    auto midi = noteOnAndOff ();
    processor.processBlock (buffer, midi);
    // The block counts as silent only when it is entirely zero, and the MIDI counts as consumed
    // only when the processor has emptied the buffer.
    return buffer.getMagnitude (0, samples) == 0.0f && midi.isEmpty ();
}

juce::AudioProcessor::BusesLayout withOutput (const juce::AudioChannelSet& set)
{
    // A layout with no input buses, matching the processor's own bus setup.
    juce::AudioProcessor::BusesLayout layout;
    layout.outputBuses.add (set);
    return layout;
}
} // namespace

TEST_F (VelmaroAudioProcessorTest, PresentsItselfAsAMidiInstrumentWithAnEditorAndNoTail)
{
    EXPECT_EQ (processor.getName (), "Quorvane");
    EXPECT_TRUE (processor.acceptsMidi ());
    EXPECT_FALSE (processor.producesMidi ());
    EXPECT_FALSE (processor.isMidiEffect ());
    EXPECT_EQ (processor.getTailLengthSeconds (), 0.0);
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing ());
    ASSERT_TRUE (processor.hasEditor ());

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor ());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth (), 940);
    EXPECT_EQ (editor->getHeight (), 686);
    // The processor is told before the unique_ptr deletes the editor.
    processor.editorBeingDeleted (editor.get ());
}

TEST_F (VelmaroAudioProcessorTest, HasOneStereoOutputBusNamedOutputAndNoInput)
{
    EXPECT_EQ (processor.getBusCount (true), 0);
    ASSERT_EQ (processor.getBusCount (false), 1);
    const auto* bus = processor.getBus (false, 0);
    EXPECT_EQ (bus->getName (), "Output");
    EXPECT_TRUE (bus->isEnabled ());
    EXPECT_EQ (bus->getCurrentLayout (), juce::AudioChannelSet::stereo ());
}

TEST_F (VelmaroAudioProcessorTest, AcceptsMonoAndStereoOutputsOnly)
{
    const struct
    {
        const char* name;
        juce::AudioChannelSet set;
        bool accepted;
    } cases[] = {
        {"mono", juce::AudioChannelSet::mono (), true},
        {"stereo", juce::AudioChannelSet::stereo (), true},
        {"quad", juce::AudioChannelSet::quadraphonic (), false},
        {"four discrete", juce::AudioChannelSet::discreteChannels (4), false},
        {"5.1", juce::AudioChannelSet::create5point1 (), false},
        {"disabled", juce::AudioChannelSet::disabled (), false},
    };

    for (const auto& c : cases)
        EXPECT_EQ (processor.isBusesLayoutSupported (withOutput (c.set)), c.accepted) << c.name;

    ASSERT_TRUE (processor.setBusesLayout (withOutput (juce::AudioChannelSet::mono ())));
    EXPECT_EQ (processor.getTotalNumOutputChannels (), 1);
    EXPECT_FALSE (processor.setBusesLayout (withOutput (juce::AudioChannelSet::create5point1 ())));
    EXPECT_EQ (processor.getTotalNumOutputChannels (), 1);
}

TEST_F (VelmaroAudioProcessorTest, HasOneProgramNamedDefaultThatNothingChanges)
{
    // Out-of-range indices -1 and 5 are tried alongside 0 and 1; none changes the count, the
    // current program or the name.
    for (const int index : {-1, 0, 1, 5})
    {
        processor.setCurrentProgram (index);
        processor.changeProgramName (index, "Renamed");
        EXPECT_EQ (processor.getNumPrograms (), 1);
        EXPECT_EQ (processor.getCurrentProgram (), 0);
        EXPECT_EQ (processor.getProgramName (index), "Default") << index;
    }
}

// Hosts show every program by name; an unnamed one fails the VST 3 validator.
TEST_F (VelmaroAudioProcessorTest, EveryProgramHasAName)
{
    ASSERT_GT (processor.getNumPrograms (), 0);
    for (int index = 0; index < processor.getNumPrograms (); ++index)
        EXPECT_TRUE (processor.getProgramName (index).trim ().isNotEmpty ()) << index;
}

TEST_F (VelmaroAudioProcessorTest, TriggersFromThreeThreadsGiveOneChangeMessage)
{
    struct CountingListener : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster* source) override
        {
            ++calls;
            lastSource = source;
        }
        int calls = 0;
        juce::ChangeBroadcaster* lastSource = nullptr;
    } listener;
    processor.addChangeListener (&listener);

    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back ([this] { processor.triggerAsyncUpdate (); });
    for (auto& thread : threads)
        thread.join ();

    // Messages run in order: the update, then (posted by it) the change
    // message; the two hops below let both run before the loop stops.
    auto* messageManager = juce::MessageManager::getInstance ();
    juce::MessageManager::callAsync (
        [messageManager] { juce::MessageManager::callAsync ([messageManager] { messageManager->stopDispatchLoop (); }); });
    messageManager->runDispatchLoop ();

    // One callback, because the pending async update coalesces the three triggers into a single
    // change message.
    EXPECT_EQ (listener.calls, 1);
    EXPECT_EQ (listener.lastSource, &processor);
    processor.removeChangeListener (&listener);
}

TEST_F (VelmaroAudioProcessorTest, IsSilentAndDiscardsMidiWithNothingLoaded)
{
    // Blocks before any prepareToPlay, then after it, in stereo and mono.
    EXPECT_TRUE (rendersSilenceAndConsumesMidi (processor, 2, 512));
    EXPECT_TRUE (rendersSilenceAndConsumesMidi (processor, 2, 4096)); // larger than any block announced
    EXPECT_TRUE (rendersSilenceAndConsumesMidi (processor, 1, 64));

    // The rest repeats the checks after preparation and again after releaseResources.
    processor.prepareToPlay (48000.0, 256);
    EXPECT_TRUE (rendersSilenceAndConsumesMidi (processor, 2, 256));
    EXPECT_TRUE (rendersSilenceAndConsumesMidi (processor, 2, 1000));
    processor.releaseResources ();
    EXPECT_TRUE (rendersSilenceAndConsumesMidi (processor, 2, 128));
}

TEST_F (VelmaroAudioProcessorTest, LogsItsConstructionAndEachPreparation)
{
    processor.prepareToPlay (48000.0, 256);
    processor.releaseResources ();
    processor.prepareToPlay (0.0, 0); // a broken host's call is logged as given

    const auto log = getDebugLogFile ().loadFileAsString ();
    EXPECT_TRUE (log.contains ("Constructing plugin processor"));
    EXPECT_TRUE (log.contains ("prepareToPlay sampleRate=48000.00 blockSize=256"));
    EXPECT_TRUE (log.contains ("prepareToPlay sampleRate=0.00 blockSize=0"));
}

TEST_F (VelmaroAudioProcessorTest, SurvivesPreparationWithoutAnyBlock)
{
    // Held in a unique_ptr so destruction happens at a chosen point, right after resources are
    // released with no block ever processed.
    auto other = std::make_unique<VelmaroAudioProcessor> ();
    other->prepareToPlay (44100.0, 512);
    other->prepareToPlay (96000.0, 32);
    other->releaseResources ();
    other.reset ();
    SUCCEED ();
}

// The audio callback allocates nothing and takes only the engine's lock: once
// for each of the seven parameters pushed, then once for the block.
TEST_F (VelmaroAudioProcessorTest, AudioCallbackAllocatesNothingAndTakesOnlyTheEngineLock)
{
    processor.prepareToPlay (44100.0, 512);
    auto buffer = noisyBuffer (2, 512);
    juce::MidiBuffer midi;
    // A warm-up block before probing keeps any first-call setup out of the measured span.
    midi.ensureSize (1024);
    processor.processBlock (buffer, midi);

    constexpr int blocks = 20;
    // The inputs are copied before the probe begins, so their own allocations are not counted.
    std::vector<juce::MidiBuffer> inputs (blocks, noteOnAndOff ());

    audio_thread_probe::begin ();
    for (auto& input : inputs)
        processor.processBlock (buffer, input);
    const auto counts = audio_thread_probe::end ();

    EXPECT_EQ (counts.allocations, 0);
    // 20 blocks times (7 parameter pushes plus 1 lock for the block) gives 160 acquisitions.
    EXPECT_EQ (counts.lockAcquisitions, blocks * 8);
    ASSERT_EQ (counts.distinctMutexes, 1);
    EXPECT_EQ (counts.mutexes[0], static_cast<const void*> (&processor.engine.getLock ()));
}

TEST (AudioThreadProbe, SeesAllocationsAndLocksOfTheCallingThread)
{
    juce::CriticalSection lock;
    audio_thread_probe::begin ();
    {
        const juce::ScopedLock sl (lock);
        // Building the text from a number known only at run time makes the string create its
        // buffer inside the probed span.
        const juce::String text = juce::String (juce::Random::getSystemRandom ().nextInt ()) + " allocates a heap buffer";
        EXPECT_TRUE (text.isNotEmpty ());
    }
    const auto counts = audio_thread_probe::end ();
    EXPECT_GE (counts.allocations, 1);
    EXPECT_EQ (counts.lockAcquisitions, 1);
    EXPECT_EQ (counts.mutexes[0], static_cast<const void*> (&lock));
}

namespace
{
// Runs a whole use of a processor, destructor included, on its own thread and
// waits for it with a deadline far above any real run. A thread stuck opening
// the FIFO is released by opening the FIFO's other end, so a failing case ends
// instead of hanging the suite.
bool runsToTheEndWithoutBlockingOn (const juce::File& fifo, const std::function<void ()>& use)
{
    std::atomic<bool> done{false};
    std::thread thread (
        [&]
        {
            use ();
            done = true;
        });
    // Up to 1000 polls of 10 ms each, about ten seconds, before the run counts as blocked.
    for (int i = 0; i < 1000 && !done; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    // Whether the use finished within the deadline is recorded before any release attempt, so a
    // release cannot turn a failure into a pass.
    const bool returned = done;
    while (!done)
    {
        // Opening with O_RDWR and O_NONBLOCK returns at once and gives the FIFO both a reader and
        // a writer, which lets a pending open on the other thread return.
        const int writer = ::open (fifo.getFullPathName ().toRawUTF8 (), O_RDWR | O_NONBLOCK);
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        if (writer >= 0)
            ::close (writer);
    }
    thread.join ();
    return returned;
}
} // namespace

// A FIFO named like an instrument or the library file would block the first
// open forever: in a project's state, in the library state file and in an
// import. None is opened; each use fails at once and the processor closes.
TEST (SpecialFiles, AFifoIsNeverOpenedAndEveryUseFailsAtOnce)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    TempFolder temp;
    const auto libraryStateFile = library::getLibraryStateFile ();

    struct Case
    {
        const char* name;
        juce::File fifo;
        std::function<void (VelmaroAudioProcessor&, const juce::File&)> use;
        // Runs before the processor is constructed, so the constructor already sees whatever it
        // writes.
        std::function<void (const juce::File&)> prepare = {}; // before the processor is made
    };

    // The constructor's preset scan meets the stored file; the destructor waits for the scan.
    const auto storedInTheLibraryStateFile = [&libraryStateFile] (const juce::File& fifo)
    {
        library::LibraryStateContents contents;
        contents.importedLibraries = {processortests::makeLibrary ("scanned", fifo)};
        ASSERT_TRUE (library::LibraryStateFile (libraryStateFile).save (contents));
    };
    const auto listedForTheScan = [] (VelmaroAudioProcessor& processor, const juce::File&)
    {
        // The stored record must still be listed, which shows the scan ran into the FIFO rather
        // than the record being dropped.
        const auto libraries = processor.getEditorSnapshot ().libraries;
        ASSERT_EQ (libraries.size (), 1u);
    };

    const Case cases[] = {
        {"a project naming a FIFO as its instrument", temp.file ("Piano.sf2"),
         [] (VelmaroAudioProcessor& processor, const juce::File& fifo)
         {
             juce::XmlElement state ("VelmaroState");
             state.setAttribute ("sf2Path", fifo.getFullPathName ());
             juce::MemoryBlock chunk;
             juce::AudioProcessor::copyXmlToBinary (state, chunk);
             processor.setStateInformation (chunk.getData (), static_cast<int> (chunk.getSize ()));
             EXPECT_TRUE (processortests::waitForRestore (processor));
             EXPECT_EQ (processor.getEditorSnapshot ().statusMessage, "The saved instrument is not a regular file: Piano.sf2");
         }},
        {"a project naming a library whose stored file is a FIFO", temp.file ("Stored.sf2"),
         [] (VelmaroAudioProcessor& processor, const juce::File& fifo)
         {
             processortests::restoreState (processor,
                                           processortests::stateWithLibraries ({processortests::makeLibrary ("stored", fifo)}));
             EXPECT_TRUE (processortests::waitForRestore (processor));
             EXPECT_TRUE (processor.getEditorSnapshot ().libraries.empty ());
         }},
        {"the library state file is a FIFO", libraryStateFile,
         [] (VelmaroAudioProcessor& processor, const juce::File& fifo)
         {
             EXPECT_FALSE (processor.saveGlobalLibraryState ());
             EXPECT_EQ (processor.getEditorSnapshot ().statusMessage,
                        "Could not save the library: " + fifo.getFullPathName () + " is not a regular file.");
         }},
        {"importing a FIFO named like an instrument", temp.file ("Import.sf2"),
         [] (VelmaroAudioProcessor& processor, const juce::File& fifo)
         {
             EXPECT_FALSE (processor.importSoundFont (fifo, true));
             EXPECT_EQ (processor.getEditorSnapshot ().statusMessage, "Only .sf2 and .sfz files can be imported.");
         }},
        {"a library state file naming a SoundFont that is a FIFO", temp.file ("Scanned.sf2"), listedForTheScan,
         storedInTheLibraryStateFile},
        {"a library state file naming an SFZ file that is a FIFO", temp.file ("Scanned.sfz"), listedForTheScan,
         storedInTheLibraryStateFile},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case starts with no library state file, so a library stored by an earlier case
        // cannot reach this one. The folder is created so the FIFO can be made where the state
        // file would be.
        libraryStateFile.deleteFile ();
        libraryStateFile.getParentDirectory ().createDirectory ();
        // A FIFO readable and writable only by the test's user; creating it fails if a file
        // already exists at the path.
        ASSERT_EQ (::mkfifo (c.fifo.getFullPathName ().toRawUTF8 (), 0600), 0);
        if (c.prepare)
            c.prepare (c.fifo);

        EXPECT_TRUE (runsToTheEndWithoutBlockingOn (c.fifo,
                                                    [&c]
                                                    {
                                                        // Built and destroyed inside the worker, so a
                                                        // constructor scan or a destructor wait on the FIFO
                                                        // is also under the deadline.
                                                        VelmaroAudioProcessor processor;
                                                        c.use (processor, c.fifo);
                                                    }));
        // Removed so the next case, or the next run, can create its own at the same path.
        c.fifo.deleteFile ();
    }
}
