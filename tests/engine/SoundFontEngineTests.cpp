#include "engine/SoundFontEngine.h"
#include "fixtures/EngineRendering.h"
#include "fixtures/SineInstruments.h"
#include "fixtures/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace enginerendering;

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;

const juce::String missingMessage = "The selected instrument file does not exist.";
const juce::String extensionMessage = "Only .sf2 and .sfz files are supported.";
const juce::String openFailedMessage = "The SoundFont could not be opened. Check that it is a valid .sf2 file.";
const juce::String noPresetsMessage = "The SoundFont contains no presets.";

// Semitones from the preset's root pitch of the note sounding over the window.
double pitchAt (const std::vector<float>& signal, int start, int count = 1200)
{
    return semitonesBetween (sineinstruments::rootFrequency, measureFrequency (signal, start, count, sampleRate));
}

struct LoadedEngine
{
    TempFolder folder;
    SoundFontEngine engine;
    juce::File file;

    explicit LoadedEngine (const Sf2Writer& writer = sineinstruments::single(), int polyphony = 64)
    {
        engine.prepare (sampleRate, blockSize);
        file = sineinstruments::write (writer, folder.getFolder(), "Sine.sf2");
        juce::String error;
        EXPECT_TRUE (engine.loadSoundFont (file, polyphony, nullptr, error)) << error;
    }
};

// Level of one note of the sine instrument at velocity 100, for counting the
// voices that sound (notes at different pitches add their powers).
double singleVoicePower()
{
    LoadedEngine loaded;
    const auto output = render (loaded.engine, 4096, { noteOn (0, 60) });
    return meanPower (output, 2048, 2048);
}

std::vector<juce::String> namesOf (const std::vector<PresetEntry>& presets)
{
    std::vector<juce::String> names;
    for (const auto& preset : presets)
        names.push_back (preset.presetName);
    return names;
}
} // namespace

TEST (SoundFontEngine, LoadScanAndListOutcomesByFile)
{
    TempFolder folder;
    const auto valid = sineinstruments::write (sineinstruments::single(), folder.getFolder(), "Sine.sf2");
    const auto upperCase = sineinstruments::write (sineinstruments::single(), folder.getFolder(), "Upper.SF2");
    const auto wrongExtension = sineinstruments::write (sineinstruments::single(), folder.getFolder(), "Sine.txt");
    const auto corrupt = folder.file ("Broken.sf2");
    corrupt.replaceWithText ("RIFF, but not a SoundFont at all");
    const auto noPresets = sineinstruments::write (sineinstruments::withoutPresets(), folder.getFolder(), "Empty.sf2");
    const auto subfolder = folder.file ("Folder.sf2");
    subfolder.createDirectory();

    struct Case
    {
        const char* name;
        juce::File file;
        juce::String loadMessage, scanMessage, listMessage; // empty: success
    };
    const Case cases[] = {
        { "empty path", juce::File(), missingMessage, missingMessage, missingMessage },
        { "missing file", folder.file ("Absent.sf2"), missingMessage, missingMessage, missingMessage },
        { "folder", subfolder, missingMessage, missingMessage, missingMessage },
        { "wrong extension", wrongExtension, extensionMessage, extensionMessage, extensionMessage },
        { "corrupt file", corrupt, openFailedMessage, openFailedMessage, {} },
        { "no presets", noPresets, noPresetsMessage, noPresetsMessage, {} },
        { "valid file", valid, {}, {}, {} },
        { "upper-case extension", upperCase, {}, {}, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SoundFontEngine engine;
        juce::String error = "stale";
        EXPECT_EQ (engine.loadSoundFont (c.file, 8, nullptr, error), c.loadMessage.isEmpty());
        EXPECT_EQ (error, c.loadMessage);
        EXPECT_EQ (engine.isLoaded(), c.loadMessage.isEmpty());

        std::vector<PresetEntry> presets { PresetEntry { 1, 2, 3, "stale" } };
        error = "stale";
        EXPECT_EQ (SoundFontEngine::scanSoundFontPresets (c.file, presets, error), c.scanMessage.isEmpty());
        EXPECT_EQ (error, c.scanMessage);
        EXPECT_EQ (namesOf (presets), c.scanMessage.isEmpty() ? std::vector<juce::String> { "Sine" } : std::vector<juce::String> {});

        juce::Array<juce::File> files { folder.file ("stale") };
        error = "stale";
        EXPECT_EQ (SoundFontEngine::collectRequiredFiles (c.file, files, error), c.listMessage.isEmpty());
        EXPECT_EQ (error, c.listMessage);
        EXPECT_EQ (files, c.listMessage.isEmpty() ? juce::Array<juce::File> { c.file } : juce::Array<juce::File> {});
    }
}

TEST (SoundFontEngine, AKnownPresetListSkipsTheScanAndTakesTheSoundFontRoad)
{
    TempFolder folder;
    const std::vector<PresetEntry> known { { 0, 0, 0, "Cached" } };
    juce::String error;

    SoundFontEngine engine;
    const auto renamed = sineinstruments::write (sineinstruments::single(), folder.getFolder(), "Sine.dat");
    EXPECT_TRUE (engine.loadSoundFont (renamed, 8, &known, error)) << error;
    EXPECT_EQ (namesOf (engine.getPresets()), std::vector<juce::String> { "Cached" });

    const auto text = folder.file ("Notes.txt");
    text.replaceWithText ("not a SoundFont");
    EXPECT_FALSE (engine.loadSoundFont (text, 8, &known, error));
    EXPECT_EQ (error, openFailedMessage);
    EXPECT_EQ (engine.getLoadedFileName(), "Sine.dat");
}

TEST (SoundFontEngine, PresetsAreListedByBankThenProgramThenFileOrder)
{
    const auto writer = sineinstruments::build ({ { "Bank one", 1, 0 },
                                                  { "Five", 0, 5 },
                                                  { "Zero", 0, 0 },
                                                  { "Drums", 128, 0 },
                                                  { "Five again", 0, 5 },
                                                  { "ABCDEFGHIJKLMNOPQRST", 2, 3 } });
    LoadedEngine loaded (writer);

    struct Expected
    {
        int bank, program;
        const char* name;
    };
    const Expected expected[] = { { 0, 0, "Zero" },    { 0, 5, "Five" },
                                  { 0, 5, "Five again" },
                                  { 1, 0, "Bank one" },
                                  { 2, 3, "ABCDEFGHIJKLMNOPQRS" },
                                  { 128, 0, "Drums" } };

    std::vector<PresetEntry> scanned;
    juce::String error;
    ASSERT_TRUE (SoundFontEngine::scanSoundFontPresets (loaded.file, scanned, error)) << error;
    ASSERT_EQ (scanned.size(), std::size (expected));
    for (size_t i = 0; i < scanned.size(); ++i)
    {
        SCOPED_TRACE (expected[i].name);
        EXPECT_EQ (scanned[i].bank, expected[i].bank);
        EXPECT_EQ (scanned[i].program, expected[i].program);
        EXPECT_EQ (scanned[i].presetIndex, (int) i);
        EXPECT_EQ (scanned[i].presetName, expected[i].name);
    }

    EXPECT_EQ (namesOf (loaded.engine.getPresets()), namesOf (scanned));
    EXPECT_EQ (loaded.engine.getCurrentBank(), 0);
    EXPECT_EQ (loaded.engine.getCurrentProgram(), 0);
    EXPECT_EQ (loaded.engine.getLoadedFileName(), "Sine.sf2");
}

TEST (SoundFontEngine, AFailedLoadLeavesThePreviousInstrumentPlaying)
{
    LoadedEngine loaded;
    auto& engine = loaded.engine;
    engine.setTranspose (5.0f);
    const auto before = render (engine, 8192, { noteOn (0, 60) });
    ASSERT_NEAR (pitchAt (before, 4096), 5.0, 0.05);

    const auto corrupt = loaded.folder.file ("Broken.sf2");
    corrupt.replaceWithText ("garbage");
    const auto text = loaded.folder.file ("Notes.txt");
    text.replaceWithText ("garbage");
    for (const auto& file : { corrupt, text, loaded.folder.file ("Absent.sf2"), loaded.folder.getFolder() })
    {
        SCOPED_TRACE (file.getFileName());
        juce::String error;
        EXPECT_FALSE (engine.loadSoundFont (file, 8, nullptr, error));
        EXPECT_TRUE (error.isNotEmpty());
    }

    const auto after = render (engine, 8192, {});
    EXPECT_NEAR (pitchAt (after, 0), 5.0, 0.05);
    EXPECT_NEAR (meanPower (after, 0, 8192), meanPower (before, 4096, 4096), 0.01 * meanPower (before, 4096, 4096));
    EXPECT_EQ (engine.getLoadedFileName(), "Sine.sf2");
    EXPECT_EQ (namesOf (engine.getPresets()), std::vector<juce::String> { "Sine" });
}

TEST (SoundFontEngine, MidiEventsTakeEffectAtTheirSamplePosition)
{
    constexpr int n = 256;
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, juce::MidiMessage>> events; // position in the first block
        int expectedOnset;                                     // over two blocks; -1: silent
        int expectedVoices;
    };
    const auto on = [] (int key) { return juce::MidiMessage::noteOn (1, key, (juce::uint8) 100); };
    const Case cases[] = {
        { "before the block", { { -5, on (60) } }, 0, 1 },
        { "at the start", { { 0, on (60) } }, 0, 1 },
        { "in the middle", { { 100, on (60) } }, 100, 1 },
        { "two at the same position", { { 100, on (60) }, { 100, on (67) } }, 100, 2 },
        { "silenced at the same position", { { 100, on (60) }, { 100, juce::MidiMessage::controllerEvent (1, 7, 0) } }, -1, 0 },
        { "at the block's length", { { n, on (60) } }, n, 1 },
        { "past the end", { { n + 50, on (60) } }, n, 1 },
    };

    const double onePower = singleVoicePower();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LoadedEngine loaded;
        juce::AudioBuffer<float> buffer (2, n);
        juce::MidiBuffer midi;
        for (const auto& [position, message] : c.events)
            midi.addEvent (message, position);

        std::vector<float> output;
        for (int block = 0; block < 8; ++block)
        {
            loaded.engine.processBlock (buffer, midi);
            EXPECT_TRUE (midi.isEmpty());
            output.insert (output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
        }

        EXPECT_EQ (findOnset (output), c.expectedOnset);
        EXPECT_NEAR (meanPower (output, 1024, 1024) / onePower, (double) c.expectedVoices, 0.1);
    }
}
