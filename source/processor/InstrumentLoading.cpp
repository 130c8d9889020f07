#include "processor/VelmaroAudioProcessor.h"

#include "library/ImportService.h"
#include "library/RegularFile.h"
#include "support/DebugLog.h"
#include "support/Platform.h"

namespace
{
const juce::String getStartedText ("Import an SF2 or SFZ to get started.");
}

// Holds the host's audio processing suspended for one load, unload or preset
// selection; the blocks that fall into it are output as silence.
struct VelmaroAudioProcessor::ScopedSuspension
{
    explicit ScopedSuspension (VelmaroAudioProcessor& owner) : processor (owner) { processor.beginSuspension (); }
    ~ScopedSuspension () { processor.endSuspension (); }

    ScopedSuspension (const ScopedSuspension&) = delete;
    ScopedSuspension& operator= (const ScopedSuspension&) = delete;

    VelmaroAudioProcessor& processor;
};

// The callback lock is only held to count and flip the flag, never across an
// engine call, so the audio block (callback lock, then engine lock) cannot deadlock.
void VelmaroAudioProcessor::beginSuspension ()
{
    const juce::ScopedLock sl (getCallbackLock ());
    if (suspensionCount++ == 0)
        suspendProcessing (true);
}

void VelmaroAudioProcessor::endSuspension ()
{
    const juce::ScopedLock sl (getCallbackLock ());
    if (--suspensionCount == 0)
        suspendProcessing (false);
}

// Restore thread.
bool VelmaroAudioProcessor::restoreSoundFontFromPath (const juce::String& path, int bank, int program, juce::String& statusText)
{
    const ScopedLogTimer timer ("restoreSoundFontFromPath path=" + path + " bank=" + juce::String (bank) +
                                " program=" + juce::String (program));

    bool selectionFilledHere = false;
    {
        const juce::ScopedLock sl (libraryLock);
        currentInstrumentPath = path;
        requestedBank = bank;
        requestedProgram = program;
        if (selectedLibraryIndex < 0)
        {
            selectedLibraryIndex = findLibraryIndexByStoredPath (path);
            selectionFilledHere = true;
        }
    }

    if (path.isEmpty ())
    {
        statusText = getStartedText;
        return false;
    }

    // A relative path, or one from another platform, names no file here
    // rather than one under the working folder.
    const auto file = library::fileFromStoredPath (path);
    const auto fileName = platform::fileNameFromPath (path);
    if (!file.existsAsFile ())
    {
        engine.unload ();
        statusText = "The saved instrument is missing: " + fileName;
        return false;
    }

    // A FIFO would block the engine's open, and the destructor behind it, forever.
    if (!library::isRegularFile (file))
    {
        engine.unload ();
        statusText = "The saved instrument is not a regular file: " + fileName;
        return false;
    }

    // Handled as a missing instrument is, path kept and engine emptied, so a
    // project naming someone's private file cannot learn from the next saved
    // state whether that file exists.
    if (!file.hasFileExtension (library::instrumentExtensions))
    {
        engine.unload ();
        statusText = "The saved instrument is not an SF2 or SFZ file: " + fileName;
        return false;
    }

    bool loaded = false;
    {
        const ScopedSuspension suspension (*this);

        std::vector<PresetEntry> cachedPresets;
        {
            const juce::ScopedLock sl (libraryLock);
            const int index = findLibraryIndexByStoredPath (path);
            if (index >= 0 && index < static_cast<int> (importedLibraries.size ()))
                cachedPresets = importedLibraries[static_cast<size_t> (index)].presets;
        }

        const int polyphony = juce::roundToInt (valueTreeState.getRawParameterValue ("polyphony")->load ());
        juce::String error;
        loaded = engine.loadSoundFont (file, polyphony, cachedPresets.empty () ? nullptr : &cachedPresets, error);

        if (!loaded)
        {
            // The engine still plays what it held; its notes lost their
            // note-offs while processing was suspended.
            engine.reset ();
            statusText = error;
        }
    }

    if (!loaded)
    {
        // The path, saved in the instance state, names what really plays.
        const auto heldPath = engine.getLoadedPath ();
        const int heldBank = engine.getCurrentBank ();
        const int heldProgram = engine.getCurrentProgram ();
        const juce::ScopedLock sl (libraryLock);
        currentInstrumentPath = heldPath;
        requestedBank = heldBank;
        requestedProgram = heldProgram;
        if (selectionFilledHere)
            selectedLibraryIndex = findLibraryIndexByStoredPath (heldPath);
        return false;
    }

    if (selectPreset (bank, program))
        statusText = "Restored " + fileName;
    else
        statusText = "Loaded " + fileName + ", but the saved preset was unavailable.";
    return true;
}

void VelmaroAudioProcessor::unloadInstrument ()
{
    {
        const ScopedSuspension suspension (*this);
        engine.unload ();
    }

    {
        const juce::ScopedLock sl (libraryLock);
        currentInstrumentPath.clear ();
        requestedBank = 0;
        requestedProgram = 0;
        selectedLibraryIndex = -1;
    }

    setStatusMessage (getStartedText);
}

bool VelmaroAudioProcessor::selectPreset (int bank, int program)
{
    bool selected = false;
    {
        const ScopedSuspension suspension (*this);
        selected = engine.selectPreset (bank, program);
    }
    if (!selected)
        return false;

    // A selection in the instrument that still plays while another one is
    // asked for is not what the instance state saves.
    const auto loadedPath = engine.getLoadedPath ();
    {
        const juce::ScopedLock sl (libraryLock);
        if (loadedPath == currentInstrumentPath)
        {
            requestedBank = bank;
            requestedProgram = program;
        }
        if (selectedLibraryIndex < 0)
            selectedLibraryIndex = findLibraryIndexByStoredPath (currentInstrumentPath);
    }

    setStatusMessage ("Ready: " + getPresetLabel (bank, program));
    return true;
}

bool VelmaroAudioProcessor::selectFirstPresetInBank (int bank)
{
    const auto presets = getPresetsForBank (bank);
    if (presets.empty ())
        return false;
    return selectPreset (bank, presets.front ().program);
}

// Any thread. The old text is released after the lock.
void VelmaroAudioProcessor::setStatusMessage (juce::String text)
{
    writeDebugLog ("status: " + text);
    {
        const juce::ScopedLock sl (libraryLock);
        std::swap (statusMessage, text);
    }
    triggerAsyncUpdate ();
}

int VelmaroAudioProcessor::findLibraryIndexByStoredPath (const juce::String& path) const
{
    for (size_t i = 0; i < importedLibraries.size (); ++i)
        if (importedLibraries[i].storedFilePath == path)
            return static_cast<int> (i);
    return -1;
}

bool VelmaroAudioProcessor::isValidLibraryIndex (int index) const
{
    size_t count = 0;
    {
        const juce::ScopedLock sl (libraryLock);
        count = importedLibraries.size ();
    }
    return index >= 0 && static_cast<size_t> (index) < count;
}
