#pragma once

#include "processor/VelmaroAudioProcessor.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

// Helpers for tests that drive a processor's loads and background threads.
namespace processortests
{
// Polls until the condition holds; false when it still fails after a minute,
// which only a hung thread explains.
bool waitUntil (const std::function<bool ()>& condition);

// Waits until no background load runs or waits.
bool waitForRestore (const VelmaroAudioProcessor& processor);

// Starts the test with an empty debug log, so counts of its lines are the test's own.
struct FreshDebugLog
{
    FreshDebugLog ();
};

// The debug log's lines that contain the text, in order.
juce::StringArray debugLogLinesContaining (const juce::String& text);

// The change messages the processor sends for the action: earlier ones are
// delivered first, then the action runs, waitUntilDone (when given) waits for
// its background part, and the messages it caused are delivered and counted.
int countChangeMessages (VelmaroAudioProcessor& processor, const std::function<void ()>& action,
                         const std::function<bool ()>& waitUntilDone = {});

// Gives the processor exactly this library list, as another instance would:
// writes it to the library state file and has the processor save, which takes
// up what the file holds. Unlike a restored project's records, these need not
// name existing files.
void installLibraries (VelmaroAudioProcessor& processor, const std::vector<ImportedLibrary>& libraries);

// An instance state that carries only this library list.
juce::MemoryBlock stateWithLibraries (const std::vector<ImportedLibrary>& libraries);
void restoreState (VelmaroAudioProcessor& processor, const juce::MemoryBlock& state);

// A library record named after its identifier.
ImportedLibrary makeLibrary (const juce::String& identifier, const juce::File& file, std::vector<PresetEntry> presets = {});

// An SFZ instrument "<name>.sfz" in the folder: one region over all keys
// playing a one-second sine at 48 kHz whose root key 69 sounds at 440 Hz.
juce::File writeSineSfz (const juce::File& folder, const juce::String& name);

// Renders a held note of `seconds` at the prepared rate through the
// processor's audio callback; returns the left channel.
std::vector<float> renderNote (VelmaroAudioProcessor& processor, int key, double sampleRate, double seconds = 0.5);

// Renders without MIDI; returns the left channel.
std::vector<float> renderSilence (VelmaroAudioProcessor& processor, int samples);
} // namespace processortests
