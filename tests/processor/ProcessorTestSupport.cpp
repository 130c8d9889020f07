/*
 * Shared helpers for the processor tests: polling with a one-minute deadline, resetting and
 * searching the debug log, counting the change messages an action causes by pumping the message
 * queue by hand, building library fixtures either in the library state file or inside a state
 * chunk, writing a sine SFZ, and rendering the processor's left channel block by block. Rendering
 * and restoring go through the processor's own entry points, processBlock and setStateInformation,
 * as a host's calls would.
 */
#include "ProcessorTestSupport.h"

#include "fixtures/SfzFixtures.h"
#include "library/LibraryStateFile.h"
#include "support/DebugLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace processortests
{
bool waitUntil (const std::function<bool ()>& condition)
{
    // The minute-long deadline only bounds a hang; a passing condition returns on the first poll
    // that sees it.
    const auto deadline = std::chrono::steady_clock::now () + std::chrono::minutes (1);
    while (!condition ())
    {
        if (std::chrono::steady_clock::now () > deadline)
            return false;
        // A 2 ms pause between polls keeps the loop from spinning while background threads work.
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return true;
}

bool waitForRestore (const VelmaroAudioProcessor& processor)
{
    // The snapshot's restoreInProgress flag is the only signal read, so this waits on whatever
    // load keeps that flag set.
    return waitUntil ([&processor] { return !processor.getEditorSnapshot ().restoreInProgress; });
}

FreshDebugLog::FreshDebugLog ()
{
    // Deleting the file means any later count of lines holds only what this test wrote.
    getDebugLogFile ().deleteFile ();
}

juce::StringArray debugLogLinesContaining (const juce::String& text)
{
    juce::StringArray lines;
    lines.addLines (getDebugLogFile ().loadFileAsString ());
    juce::StringArray found;
    for (const auto& line : lines)
        if (line.contains (text))
            found.add (line);
    return found;
}

} // namespace processortests

namespace juce
{
// The framework's own dispatch step (its message loop runs only once per
// message manager, so a test that delivers twice steps itself).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace processortests
{
namespace
{
// Delivers every message posted so far and those they post in turn (a pending
// update posts the change message).
void deliverPendingMessages ()
{
    // Passing true makes the call return false instead of waiting once the queue is empty.
    // Messages posted by the ones being delivered are picked up by the same loop.
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}
} // namespace

int countChangeMessages (VelmaroAudioProcessor& processor, const std::function<void ()>& action,
                         const std::function<bool ()>& waitUntilDone)
{
    struct CountingListener : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++calls; }
        int calls = 0;
    } listener;

    // Earlier messages are delivered before the listener joins, so they are not counted.
    deliverPendingMessages ();
    processor.addChangeListener (&listener);
    action ();
    if (waitUntilDone)
    {
        // The background part must finish before the final delivery, or its messages would be
        // posted too late to be counted.
        EXPECT_TRUE (waitUntil (waitUntilDone));
    }
    // Delivers the action's own messages, and the change messages those post in turn, while the
    // listener is still attached.
    deliverPendingMessages ();
    processor.removeChangeListener (&listener);
    return listener.calls;
}

void installLibraries (VelmaroAudioProcessor& processor, const std::vector<ImportedLibrary>& libraries)
{
    library::LibraryStateContents contents;
    contents.importedLibraries = libraries;
    EXPECT_TRUE (library::LibraryStateFile (library::getLibraryStateFile ()).save (contents));
    EXPECT_TRUE (processor.saveGlobalLibraryState ());
}

juce::MemoryBlock stateWithLibraries (const std::vector<ImportedLibrary>& libraries)
{
    // Uses the same root type the processor's own state tree has, with only the library list
    // written into it.
    juce::ValueTree state ("VelmaroState");
    library::writeImportedLibraries (state, libraries);
    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (*state.createXml (), chunk);
    return chunk;
}

void restoreState (VelmaroAudioProcessor& processor, const juce::MemoryBlock& state)
{
    processor.setStateInformation (state.getData (), static_cast<int> (state.getSize ()));
}

ImportedLibrary makeLibrary (const juce::String& identifier, const juce::File& file, std::vector<PresetEntry> presets)
{
    // The display name is the identifier with " name" appended, e.g. "stored" becomes "stored
    // name".
    return {identifier, identifier + " name", file.getFullPathName (), std::move (presets)};
}

juce::File writeSineSfz (const juce::File& folder, const juce::String& name)
{
    // 48000 samples at 48000 Hz make one second of a 440 Hz sine.
    fixtures::writeFloatWav (folder.getChildFile (name + ".wav"), {fixtures::makeSine (48000, 440.0, 48000.0)});
    const auto sfz = folder.getChildFile (name + ".sfz");
    // With no key range the region covers every key, and pitch_keycenter 69 makes key 69 play the
    // sample at its own pitch.
    fixtures::writeTextFile (sfz, "<region> sample=" + name + ".wav pitch_keycenter=69\n");
    return sfz;
}

namespace
{
std::vector<float> render (VelmaroAudioProcessor& processor, int samples, int key)
{
    constexpr int blockSize = 512;
    std::vector<float> left;
    left.reserve (static_cast<size_t> (samples));
    // The last block may run past the request: 24000 samples take 47 blocks, or 24064 samples, and
    // the resize below trims the extra 64.
    for (int start = 0; start < samples; start += blockSize)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        buffer.clear ();
        juce::MidiBuffer midi;
        // A negative key renders without any note, which is how renderSilence reuses this loop.
        if (start == 0 && key >= 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, key, static_cast<juce::uint8> (110)), 0);
        processor.processBlock (buffer, midi);
        left.insert (left.end (), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
    }
    left.resize (static_cast<size_t> (samples));
    return left;
}
} // namespace

std::vector<float> renderNote (VelmaroAudioProcessor& processor, int key, double sampleRate, double seconds)
{
    // The sample count is truncated to an int: 48000 Hz times 0.5 s gives 24000.
    return render (processor, static_cast<int> (sampleRate * seconds), key);
}

std::vector<float> renderSilence (VelmaroAudioProcessor& processor, int samples)
{
    return render (processor, samples, -1);
}
} // namespace processortests
