/*
 * Checks SoundFontEngine from the outside: loading, scanning and listing instrument files, preset
 * selection, where MIDI events take effect in a block, the clamping of each setter, polyphony,
 * unload and reset, channel routing, independence from block size, .sfz instruments, and a rate
 * change during a load. Most tests build a LoadedEngine, which prepares an engine at 44.1 kHz,
 * writes a generated sine SoundFont into a temporary folder and loads it. The rendering helpers
 * then turn timed MIDI into samples, and the tests judge the sound by measured pitch (in semitones
 * from the preset's root) and mean power. Voice counts come from power ratios against
 * singleVoicePower, because notes at different pitches add their powers.
 */
#include "engine/SoundFontEngine.h"
#include "fixtures/EngineRendering.h"
#include "fixtures/SineInstruments.h"
#include "fixtures/SfzFixtures.h"
#include "fixtures/TempFolder.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

using namespace enginerendering;

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;

// The exact texts the engine reports, compared in the tests below.
const juce::String missingMessage = "The selected instrument file does not exist.";
const juce::String extensionMessage = "Only .sf2 and .sfz files are supported.";
const juce::String openFailedMessage = "The SoundFont could not be opened. Check that it is a valid .sf2 file.";
const juce::String noPresetsMessage = "The SoundFont contains no presets.";

// Semitones from the preset's root pitch of the note sounding over the window.
double pitchAt (const std::vector<float>& signal, int start, int count = 1200)
{
    // Example: a measured frequency twice the root frequency gives 12.0.
    return semitonesBetween (sineinstruments::rootFrequency, measureFrequency (signal, start, count, sampleRate));
}

// An engine already prepared at 44.1 kHz with 512-sample blocks and loaded from a SoundFont
// written into its own temporary folder. Members are built in declaration order, so the folder
// exists before the file is written.
struct LoadedEngine
{
    TempFolder folder;
    SoundFontEngine engine;
    juce::File file;

    // Defaults to the single-preset sine instrument at polyphony 64. A failed load is reported as
    // a test failure but does not stop construction.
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
    // Samples 2048 to 4095 are measured, after the note's onset has passed.
    const auto output = render (loaded.engine, 4096, { noteOn (0, 60) });
    return meanPower (output, 2048, 2048);
}

// Preset names in list order, so whole lists can be compared in one expectation.
std::vector<juce::String> namesOf (const std::vector<PresetEntry>& presets)
{
    std::vector<juce::String> names;
    for (const auto& preset : presets)
        names.push_back (preset.presetName);
    return names;
}
} // namespace

// Each row runs load, scan and list on the same file and checks the result, the error text and the
// output. The error and outputs are seeded with stale values first, so a success must clear the
// error and a failure must empty the output.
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
        // The corrupt and no-presets rows expect listing to succeed, while load and scan fail with
        // their messages.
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
        // Loading with polyphony 8 and no known preset list.
        EXPECT_EQ (engine.loadSoundFont (c.file, 8, nullptr, error), c.loadMessage.isEmpty());
        EXPECT_EQ (error, c.loadMessage);
        EXPECT_EQ (engine.isLoaded(), c.loadMessage.isEmpty());

        std::vector<PresetEntry> presets { PresetEntry { 1, 2, 3, "stale" } };
        error = "stale";
        EXPECT_EQ (SoundFontEngine::scanSoundFontPresets (c.file, presets, error), c.scanMessage.isEmpty());
        EXPECT_EQ (error, c.scanMessage);
        // A successful scan of any of these files yields the single preset Sine; a failed one
        // leaves an empty list.
        EXPECT_EQ (namesOf (presets), c.scanMessage.isEmpty() ? std::vector<juce::String> { "Sine" } : std::vector<juce::String> {});

        juce::Array<juce::File> files { folder.file ("stale") };
        error = "stale";
        EXPECT_EQ (SoundFontEngine::collectRequiredFiles (c.file, files, error), c.listMessage.isEmpty());
        EXPECT_EQ (error, c.listMessage);
        // On success the list is just the instrument file itself.
        EXPECT_EQ (files, c.listMessage.isEmpty() ? juce::Array<juce::File> { c.file } : juce::Array<juce::File> {});
    }
}

// With a known preset list, a file ending in .dat loads as a SoundFont, and its presets are taken
// from the list instead of the file.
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
    // The text file fails with the open message, not the extension message, because the extension
    // check is skipped with a known list.
    EXPECT_FALSE (engine.loadSoundFont (text, 8, &known, error));
    EXPECT_EQ (error, openFailedMessage);
    // The failed load leaves the earlier file in place.
    EXPECT_EQ (engine.getLoadedFileName(), "Sine.dat");
}

TEST (SoundFontEngine, PresetsAreListedByBankThenProgramThenFileOrder)
{
    // Rows are bank, program and name, written in this order into the file.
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
    // Sorted by bank, then program. The two presets at 0/5 keep their file order, and bank 128
    // comes last.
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
        // presetIndex is the position in the sorted list, not in the file.
        EXPECT_EQ (scanned[i].presetIndex, (int) i);
        EXPECT_EQ (scanned[i].presetName, expected[i].name);
    }

    EXPECT_EQ (namesOf (loaded.engine.getPresets()), namesOf (scanned));
    // After a load, the current preset is the first in the list, here bank 0, program 0.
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
    // A corrupt file, a file with the wrong extension, a missing file and a folder must each fail
    // with a non-empty message.
    for (const auto& file : { corrupt, text, loaded.folder.file ("Absent.sf2"), loaded.folder.getFolder() })
    {
        SCOPED_TRACE (file.getFileName());
        juce::String error;
        EXPECT_FALSE (engine.loadSoundFont (file, 8, nullptr, error));
        EXPECT_TRUE (error.isNotEmpty());
    }

    // No new note: the note from before is still held, and it must sound at the same pitch and
    // within 1% of its earlier power.
    const auto after = render (engine, 8192, {});
    EXPECT_NEAR (pitchAt (after, 0), 5.0, 0.05);
    EXPECT_NEAR (meanPower (after, 0, 8192), meanPower (before, 4096, 4096), 0.01 * meanPower (before, 4096, 4096));
    EXPECT_EQ (engine.getLoadedFileName(), "Sine.sf2");
    EXPECT_EQ (namesOf (engine.getPresets()), std::vector<juce::String> { "Sine" });
}

// Each row places events in the first of eight 256-sample blocks and expects the onset sample and
// the number of voices sounding over samples 1024 to 2047.
TEST (SoundFontEngine, MidiEventsTakeEffectAtTheirSamplePosition)
{
    constexpr int n = 256;
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, juce::MidiMessage>> events; // position in the first block
        // -1 means silent. Positions below 0 take effect at 0, and positions at or past the
        // block's length take effect at the start of the next block, sample 256.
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
            // processBlock empties the MIDI buffer it is given, so later blocks receive no events.
            EXPECT_TRUE (midi.isEmpty());
            output.insert (output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
        }

        EXPECT_EQ (findOnset (output), c.expectedOnset);
        EXPECT_NEAR (meanPower (output, 1024, 1024) / onePower, (double) c.expectedVoices, 0.1);
    }
}

namespace
{
// Pitch wheel, volume, expression, pan and other controller messages at many
// positions of a block, among notes and pedal moves, sound bit for bit as if
// the host had ended a block at each message's position.
void expectChannelMessagesSoundAsIfTheBlockEndedAtEach (const juce::File& bank, int announcedBlockSize)
{
    // Both engines get the same file, rate, block size and random MIDI. whole hears each block at
    // once; cut hears it split at every event position. Their outputs must match bit for bit.
    SoundFontEngine whole, cut;
    juce::String error;
    for (SoundFontEngine* engine : { &whole, &cut })
    {
        engine->prepare (48000.0, announcedBlockSize);
        ASSERT_TRUE (engine->loadSoundFont (bank, 256, nullptr, error)) << error;
    }

    // Seed 777 keeps the event stream the same on each run.
    std::mt19937 random (777u);
    const auto pick = [&random] (int count) { return (int) (random() % (std::uint32_t) count); };
    std::vector<float> wholeOutput[2], cutOutput[2];
    for (int block = 0; block < 24; ++block)
    {
        std::vector<std::pair<int, juce::MidiMessage>> events;
        // In the first block, every channel gets its own program (channel × 5) and six held notes,
        // so that channel messages have something to act on.
        if (block == 0)
            for (int channel = 1; channel <= 16; ++channel)
            {
                events.push_back ({ 0, juce::MidiMessage::programChange (channel, channel * 5) });
                for (int key = 0; key < 6; ++key)
                    events.push_back ({ 0, juce::MidiMessage::noteOn (channel, 40 + 7 * key + channel, (juce::uint8) 100) });
            }
        // Up to 199 random events per block. Positions run from 0 to 512 inclusive; they use the
        // file's blockSize constant, not the announced size. Kinds 0 to 5 are controllers, 6 to 8
        // pitch wheel, 9 note on, 10 note off and 11 the sustain pedal at 0 or 127.
        for (int e = pick (200); e > 0; --e)
        {
            const int channel = 1 + pick (16), position = pick (blockSize + 1), kind = pick (12);
            const int controllers[] = { 7, 11, 10, 1, 74, 39 };
            if (kind < 6)
                events.push_back ({ position, juce::MidiMessage::controllerEvent (channel, controllers[kind], pick (128)) });
            else if (kind < 9)
                events.push_back ({ position, juce::MidiMessage::pitchWheel (channel, pick (16384)) });
            else if (kind == 9)
                events.push_back ({ position, juce::MidiMessage::noteOn (channel, 36 + pick (60), (juce::uint8) (1 + pick (127))) });
            else if (kind == 10)
                events.push_back ({ position, juce::MidiMessage::noteOff (channel, 36 + pick (60)) });
            else
                events.push_back ({ position, juce::MidiMessage::controllerEvent (channel, 64, pick (2) * 127) });
        }
        // Stable sort keeps events at the same position in their generated order, the order in
        // which a MidiBuffer also keeps them.
        std::stable_sort (events.begin(), events.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });

        juce::MidiBuffer midi;
        for (const auto& [position, message] : events)
            midi.addEvent (message, position);
        juce::AudioBuffer<float> buffer (2, blockSize);
        whole.processBlock (buffer, midi);
        for (int channel = 0; channel < 2; ++channel)
            wholeOutput[channel].insert (wholeOutput[channel].end(), buffer.getReadPointer (channel),
                                         buffer.getReadPointer (channel) + blockSize);

        size_t next = 0;
        // Each piece starts with every event at or before its start, placed at offset 0, and runs
        // up to the next event's position. Example: events at 0, 0 and 300 give a 300-sample piece
        // with two events, then a 212-sample piece with one.
        for (int start = 0; start < blockSize;)
        {
            juce::MidiBuffer here;
            for (; next < events.size() && events[next].first <= start; ++next)
                here.addEvent (events[next].second, 0);
            const int end = next < events.size() ? std::min (blockSize, events[next].first) : blockSize;
            juce::AudioBuffer<float> piece (2, end - start);
            cut.processBlock (piece, here);
            for (int channel = 0; channel < 2; ++channel)
                cutOutput[channel].insert (cutOutput[channel].end(), piece.getReadPointer (channel),
                                           piece.getReadPointer (channel) + (end - start));
            start = end;
        }
        // Messages at the block's length come before the next block.
        juce::MidiBuffer last;
        // Events at position 512 are left over when the loop ends; they go through a zero-length
        // block before the next block, as the whole engine handles them.
        for (; next < events.size(); ++next)
            last.addEvent (events[next].second, 0);
        juce::AudioBuffer<float> empty (2, 0);
        cut.processBlock (empty, last);
    }

    for (int channel = 0; channel < 2; ++channel)
    {
        ASSERT_EQ (wholeOutput[channel].size(), cutOutput[channel].size());
        size_t differing = 0;
        for (size_t i = 0; i < wholeOutput[channel].size(); ++i)
            differing += std::memcmp (&wholeOutput[channel][i], &cutOutput[channel][i], sizeof (float)) != 0 ? 1 : 0;
        EXPECT_EQ (differing, 0u) << "channel " << channel;
    }
    // Guards against a pass in which both engines are silent.
    EXPECT_GT (meanPower (wholeOutput[0], 0, (int) wholeOutput[0].size()), 1.0e-5);
}
} // namespace

TEST (SoundFontEngine, ChannelMessagesAtManyPositionsSoundAsIfTheBlockEndedAtEach)
{
    // Uses a general MIDI bank at a fixed system path; the test is skipped where it is absent.
    const juce::File bank ("/usr/share/sounds/sf2/TimGM6mb.sf2");
    if (! bank.existsAsFile())
        GTEST_SKIP() << "TimGM6mb.sf2 is not installed";
    // The announced block size, and a smaller one that host blocks exceed.
    for (const int announced : { blockSize, 128 })
    {
        SCOPED_TRACE (announced);
        expectChannelMessagesSoundAsIfTheBlockEndedAtEach (bank, announced);
    }
}


TEST (SoundFontEngine, SelectPresetSwitchesOnlyToPresetsTheFileHolds)
{
    // Each preset sounds its program's number of semitones above key 60.
    LoadedEngine loaded (sineinstruments::build ({ { "Zero", 0, 0 }, { "Five", 0, 5, 55 }, { "Drums", 128, 0, 48 } }));
    auto& engine = loaded.engine;

    // The third value in each row is carried into the build as given.
    ASSERT_TRUE (engine.selectPreset (0, 5));
    EXPECT_EQ (engine.getCurrentBank(), 0);
    EXPECT_EQ (engine.getCurrentProgram(), 5);
    const auto five = render (engine, 8192, { noteOn (0, 60) });
    EXPECT_NEAR (pitchAt (five, 4096), 5.0, 0.05);

    // Pairs the file does not hold: a missing program, a missing bank, and bank 128 with the wrong
    // program. Each must fail and keep 0/5 current.
    for (const auto& [bank, program] : { std::pair { 0, 1 }, std::pair { 1, 5 }, std::pair { 128, 5 } })
    {
        SCOPED_TRACE (juce::String (bank) + "/" + juce::String (program));
        EXPECT_FALSE (engine.selectPreset (bank, program));
        EXPECT_EQ (engine.getCurrentBank(), 0);
        EXPECT_EQ (engine.getCurrentProgram(), 5);
    }
    const auto stillFive = render (engine, 4096, {});
    EXPECT_NEAR (pitchAt (stillFive, 0), 5.0, 0.05);
    // Within 1% of the earlier power: a failed selection leaves the held note sounding.
    EXPECT_NEAR (meanPower (stillFive, 0, 4096), meanPower (five, 4096, 4096), 0.01 * meanPower (five, 4096, 4096));

    // A successful selection ends the sounding notes and plays the new preset.
    ASSERT_TRUE (engine.selectPreset (128, 0));
    const auto drums = render (engine, 16384, { noteOn (8192, 60) });
    // Silence over samples 4096 to 8191 shows the held note was stopped.
    EXPECT_LT (meanPower (drums, 4096, 4096), 1.0e-9);
    // The note at sample 8192 is measured 4096 samples later, at 12 semitones above the root.
    EXPECT_NEAR (pitchAt (drums, 12288), 12.0, 0.05);

    SoundFontEngine empty;
    EXPECT_FALSE (empty.selectPreset (0, 0));
}

// Each row applies out-of-range settings, plays key 60 and measures the pitch at measureAt. The
// expected values show transpose held to ±24, bend range to 0..24, glide time to 0..2000 ms and
// sweep offset to ±24.
TEST (SoundFontEngine, SettersClampWhatTheyStore)
{
    struct Case
    {
        const char* name;
        std::function<void (SoundFontEngine&)> set;
        std::vector<TimedMessage> events;
        int measureAt;
        double expectedSemitones;
    };
    // 16383 is the wheel's highest value, so the pitch reaches the full bend range.
    const auto wheelUp = TimedMessage { 0, juce::MidiMessage::pitchWheel (1, 16383) };
    const Case cases[] = {
        { "transpose above the range", [] (auto& e) { e.setTranspose (30.0f); }, { noteOn (0, 60) }, 4096, 24.0 },
        { "transpose below the range", [] (auto& e) { e.setTranspose (-30.0f); }, { noteOn (0, 60) }, 4096, -24.0 },
        { "bend range above the range", [] (auto& e) { e.setPitchBendRange (30.0f); }, { wheelUp, noteOn (0, 60) }, 4096, 24.0 },
        { "bend range below zero", [] (auto& e) { e.setPitchBendRange (-5.0f); }, { wheelUp, noteOn (0, 60) }, 4096, 0.0 },
        // A 2000 ms sweep from -2 is three quarters done after 1500 ms.
        { "glide time above the range",
          [] (auto& e) { e.setGlissandoTimeMs (5000.0f); },
          { noteOn (0, 60) },
          (int) (1.5 * sampleRate),
          -0.5 },
        { "glide time below zero",
          [] (auto& e)
          {
              // With the glide time clamped to 0, the -12 offset has no effect and the note starts
              // on pitch.
              e.setGlissandoTimeMs (-10.0f);
              e.setSweepOffsetSemitones (-12.0f);
          },
          { noteOn (0, 60) },
          0,
          0.0 },
        { "sweep offset below the range",
          [] (auto& e)
          {
              e.setGlissandoTimeMs (2000.0f);
              e.setSweepOffsetSemitones (-30.0f);
          },
          { noteOn (0, 60) },
          0,
          -24.0 },
        { "sweep offset above the range",
          [] (auto& e)
          {
              e.setGlissandoTimeMs (2000.0f);
              e.setSweepOffsetSemitones (30.0f);
          },
          { noteOn (0, 60) },
          0,
          24.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LoadedEngine loaded;
        c.set (loaded.engine);
        // Renders 4096 samples past the measuring point, so the window fits.
        const auto output = render (loaded.engine, c.measureAt + 4096, c.events);
        // Wide enough for two periods two octaves down, short against the glides.
        EXPECT_NEAR (pitchAt (output, c.measureAt, 900), c.expectedSemitones, 0.2);
    }
}

TEST (SoundFontEngine, MasterGainIsClampedAndNeverSilencesTheCoreCompletely)
{
    const double onePower = singleVoicePower();
    struct Case
    {
        float gain;
        double expectedAmplitudeRatio; // against the default gain of 0.85
    };
    // Gain is clamped to between 0.0001 and 2. Amplitude ratios come from the square root of power
    // ratios; for example, 5.0 clamps to 2.0 and gives 2/0.85 ≈ 2.35 times one default voice.
    for (const auto& c : { Case { 5.0f, 2.0 / 0.85 }, Case { 1.0f, 1.0 / 0.85 }, Case { 0.0f, 0.0001 / 0.85 }, Case { -3.0f, 0.0001 / 0.85 } })
    {
        SCOPED_TRACE (c.gain);
        LoadedEngine loaded;
        loaded.engine.setMasterGain (c.gain);
        const auto output = render (loaded.engine, 4096, { noteOn (0, 60) });
        EXPECT_NEAR (std::sqrt (meanPower (output, 2048, 2048) / onePower), c.expectedAmplitudeRatio, 0.02 * c.expectedAmplitudeRatio);
    }
}

// render sends no note-offs, so every note stays held and each call adds to the notes already
// sounding. The pool size sets how many can sound.
TEST (SoundFontEngine, PolyphonyGrowsTheVoicePoolButOnlyALoadShrinksIt)
{
    const double onePower = singleVoicePower();
    const auto voicesSounding = [onePower] (SoundFontEngine& engine, int firstKey)
    {
        const auto output = render (engine, 8192, { noteOn (0, firstKey), noteOn (0, firstKey + 7) });
        return meanPower (output, 4096, 4096) / onePower;
    };

    // Polyphony 0 at load still gives one voice: of 48 and 55, only one sounds.
    LoadedEngine loaded (sineinstruments::single(), 0);
    auto& engine = loaded.engine;
    EXPECT_NEAR (voicesSounding (engine, 48), 1.0, 0.1);

    engine.setPolyphony (8);
    // Grown to 8: the one earlier note and the two new ones give 3.
    EXPECT_NEAR (voicesSounding (engine, 60), 3.0, 0.15);

    engine.setPolyphony (0);
    // setPolyphony(0) does not shrink the pool, so 3 + 2 = 5.
    EXPECT_NEAR (voicesSounding (engine, 72), 5.0, 0.25);

    juce::String error;
    // Reloading with polyphony 1 brings the pool back to one voice.
    ASSERT_TRUE (engine.loadSoundFont (loaded.file, 1, nullptr, error)) << error;
    EXPECT_NEAR (voicesSounding (engine, 48), 1.0, 0.1);
}

TEST (SoundFontEngine, SettingsAreKeptAcrossUnloadAndApplyToTheNextLoad)
{
    TempFolder folder;
    const auto file = sineinstruments::write (sineinstruments::single(), folder.getFolder(), "Sine.sf2");
    SoundFontEngine engine;
    engine.prepare (sampleRate, blockSize);
    engine.setTranspose (7.0f);
    engine.setPitchBendRange (12.0f);

    juce::String error;
    ASSERT_TRUE (engine.loadSoundFont (file, 8, nullptr, error)) << error;
    // Unloading clears presets and the file name; transpose and bend range stay with the engine.
    engine.unload();
    EXPECT_FALSE (engine.isLoaded());
    EXPECT_TRUE (engine.getPresets().empty());
    EXPECT_EQ (engine.getLoadedFileName(), "");

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    juce::AudioBuffer<float> buffer (2, 256);
    engine.processBlock (buffer, midi);
    EXPECT_TRUE (midi.isEmpty());
    // With nothing loaded, processBlock still consumes the MIDI and writes silence.
    EXPECT_EQ (buffer.getMagnitude (0, 256), 0.0f);

    ASSERT_TRUE (engine.loadSoundFont (file, 8, nullptr, error)) << error;
    // The wheel fully down at the kept range of 12 plus the kept transpose of 7 gives 7 − 12 = −5.
    const auto output = render (engine, 8192, { { 0, juce::MidiMessage::pitchWheel (1, 0) }, noteOn (0, 60) });
    EXPECT_NEAR (pitchAt (output, 4096), 7.0 - 12.0, 0.05);
}

TEST (SoundFontEngine, ResetSilencesAndKeepsTheCurrentPreset)
{
    LoadedEngine loaded (sineinstruments::build ({ { "Zero", 0, 0 }, { "Five", 0, 5, 55 } }));
    auto& engine = loaded.engine;
    ASSERT_TRUE (engine.selectPreset (0, 5));
    // The MIDI program change to 0 at sample 100 comes before the reset.
    render (engine, 4096, { noteOn (0, 60), { 100, juce::MidiMessage::programChange (1, 0) } });

    engine.reset();
    const auto output = render (engine, 16384, { noteOn (8192, 60) });
    EXPECT_LT (meanPower (output, 4096, 4096), 1.0e-9);
    // The pitch of 5 shows that after reset the preset is the one selectPreset chose, not the one
    // the MIDI program change named.
    EXPECT_NEAR (pitchAt (output, 12288), 5.0, 0.05);
}

TEST (SoundFontEngine, OutputGoesToTheFirstTwoChannelsOnly)
{
    for (const int channels : { 1, 2, 4 })
    {
        SCOPED_TRACE (channels);
        LoadedEngine loaded;
        juce::AudioBuffer<float> buffer (channels, 1024);
        // Every channel is prefilled with 0.5. Channels past the second must come back with
        // magnitude at most 0.1, so their contents are replaced, not kept.
        for (int channel = 0; channel < channels; ++channel)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), 0.5f, 1024);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        loaded.engine.processBlock (buffer, midi);

        for (int channel = 0; channel < channels; ++channel)
            EXPECT_EQ (buffer.getMagnitude (channel, 0, 1024) > 0.1f, channel < 2) << channel;
    }
}

// Blocks longer than the announced size are rendered piecewise from the
// prepared scratch space; the sound is the same.
TEST (SoundFontEngine, BlocksLongerThanAnnouncedSoundTheSame)
{
    std::vector<std::vector<float>> outputs;
    // A second prepare at rate 0 with sizes 4096, 512 and 0. Each render uses 4096-sample host
    // blocks, so the last two are longer than announced.
    for (const int announced : { 4096, 512, 0 })
    {
        LoadedEngine loaded;
        loaded.engine.prepare (0.0, announced);
        outputs.push_back (render (loaded.engine, 8192, { noteOn (0, 60), noteOff (5000, 60) }, 4096));
    }

    // The rate-0 prepare leaves the engine in tune at 44.1 kHz.
    EXPECT_NEAR (pitchAt (outputs[2], 2048), 0.0, 0.05);
    for (size_t i = 1; i < outputs.size(); ++i)
        for (size_t s = 0; s < outputs[0].size(); ++s)
            ASSERT_EQ (outputs[i][s], outputs[0][s]) << "announced " << i << ", sample " << s;
}

// A project sounds the same at any buffer size the host picks: the same notes
// and channel messages at the same times give the same samples.
TEST (SoundFontEngine, TheHostsBufferSizeDoesNotChangeTheSound)
{
    // Notes and messages at odd positions on two channels, so that they fall inside blocks of
    // every size below.
    const std::vector<TimedMessage> events {
        noteOn (0, 60),
        noteOn (301, 64, 2),
        { 1000, juce::MidiMessage::controllerEvent (1, 7, 80) },
        { 1333, juce::MidiMessage::pitchWheel (2, 12000) },
        { 2047, juce::MidiMessage::controllerEvent (2, 11, 70) },
        noteOff (3001, 60),
        noteOn (3500, 67),
        { 4100, juce::MidiMessage::controllerEvent (1, 10, 20) },
        noteOff (5003, 64, 2),
        noteOff (6007, 67),
    };
    std::vector<float> reference;
    // The 512-sample render becomes the reference, and every smaller block size must reproduce it
    // sample for sample.
    for (const int hostBlock : { 512, 100, 37, 1 })
    {
        SCOPED_TRACE (hostBlock);
        LoadedEngine loaded;
        const auto output = render (loaded.engine, 8192, events, hostBlock);
        if (reference.empty())
        {
            reference = output;
            // Guards against comparing silence: samples 3600 to 4599 must carry sound.
            ASSERT_GT (meanPower (reference, 3600, 1000), 1.0e-3);
            continue;
        }
        for (size_t s = 0; s < output.size(); ++s)
            ASSERT_EQ (output[s], reference[s]) << "sample " << s;
    }
}

namespace
{
// An .sfz instrument of one looped 441 Hz cosine at key 60, with its sample.
juce::File writeSfzInstrument (const juce::File& folder)
{
    const auto wav = folder.getChildFile ("cosine.wav");
    // One second of a cosine with a period of 100 samples: 441 Hz at 44.1 kHz.
    juce::AudioBuffer<float> samples (1, 44100);
    for (int i = 0; i < samples.getNumSamples(); ++i)
        samples.setSample (0, i, 0.5f * (float) std::cos (2.0 * juce::MathConstants<double>::pi * i / 100.0));

    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (new juce::FileOutputStream (wav), sampleRate, 1, 16, {}, 0));
    EXPECT_NE (writer, nullptr);
    if (writer != nullptr)
        writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples());
    // Destroying the writer finishes the WAV before the .sfz that names it is written.
    writer.reset();

    const auto sfz = folder.getChildFile ("Piano.sfz");
    // The loop of 44,000 samples holds exactly 440 periods, so the tone joins without a step.
    sfz.replaceWithText ("<region> sample=cosine.wav pitch_keycenter=60 loop_mode=loop_continuous loop_start=0 loop_end=43999\n");
    return sfz;
}
} // namespace

TEST (SoundFontEngine, SfzInstrumentsAreListedLoadedAndPlayed)
{
    LoadedEngine loaded;
    auto& engine = loaded.engine;
    const auto sfz = writeSfzInstrument (loaded.folder.getFolder());

    std::vector<PresetEntry> presets;
    juce::String error;
    // An .sfz scans as a single preset at 0/0, named after the file without its extension.
    ASSERT_TRUE (SoundFontEngine::scanSoundFontPresets (sfz, presets, error)) << error;
    ASSERT_EQ (presets.size(), 1u);
    EXPECT_EQ (presets[0].bank, 0);
    EXPECT_EQ (presets[0].program, 0);
    EXPECT_EQ (presets[0].presetIndex, 0);
    EXPECT_EQ (presets[0].presetName, "Piano");

    juce::Array<juce::File> files;
    ASSERT_TRUE (SoundFontEngine::collectRequiredFiles (sfz, files, error)) << error;
    // The list holds the .sfz first, then the sample it names.
    EXPECT_EQ (files, (juce::Array<juce::File> { sfz, loaded.folder.file ("cosine.wav") }));

    ASSERT_TRUE (engine.loadSoundFont (sfz, 8, nullptr, error)) << error;
    EXPECT_EQ (engine.getLoadedFileName(), "Piano.sfz");
    EXPECT_EQ (namesOf (engine.getPresets()), std::vector<juce::String> { "Piano" });

    engine.setTranspose (30.0f);
    const auto high = render (engine, 8192, { noteOn (0, 60) });
    EXPECT_NEAR (pitchAt (high, 4096), 24.0, 0.05);
    engine.setTranspose (0.0f);
    // The note from before is still held: setting the transpose back to 0 retunes it without a new
    // note.
    EXPECT_NEAR (pitchAt (render (engine, 4096, {}), 1024), 0.0, 0.05);

    // Another pair than bank 0, program 0 fails, but still stops the notes.
    EXPECT_FALSE (engine.selectPreset (1, 0));
    EXPECT_LT (meanPower (render (engine, 8192, {}), 4096, 4096), 1.0e-9);
    EXPECT_TRUE (engine.selectPreset (0, 0));

    const auto broken = loaded.folder.file ("Broken.sfz");
    broken.replaceWithText ("<region> sample=absent.wav\n");
    // A region naming a missing sample makes the whole load fail, and the earlier instrument stays
    // loaded.
    EXPECT_FALSE (engine.loadSoundFont (broken, 8, nullptr, error));
    EXPECT_TRUE (error.isNotEmpty());
    EXPECT_EQ (engine.getLoadedFileName(), "Piano.sfz");
    EXPECT_NEAR (pitchAt (render (engine, 8192, { noteOn (0, 60) }), 4096), 0.0, 0.05);

    // Back to a SoundFont: it plays at the settings the engine kept.
    engine.setTranspose (-5.0f);
    // The transpose set while the .sfz was loaded carries over to the SoundFont.
    ASSERT_TRUE (engine.loadSoundFont (loaded.file, 8, nullptr, error)) << error;
    EXPECT_NEAR (pitchAt (render (engine, 8192, { noteOn (0, 60) }), 4096), -5.0, 0.05);
}

// The host changes its rate while the file is being decoded: the instrument
// still plays in tune at the rate the host now runs at.
TEST (SoundFontEngine, AnSfzLoadedWhileTheRateChangesPlaysAtTheNewRate)
{
    TempFolder folder;
    // Long enough that its decoding spans the rate change.
    const int frames = 44100 * 20;
    fixtures::writeFloatWav (folder.file ("long.wav"),
                             { fixtures::makeSignal (frames, [] (int i) { return 0.5f * (float) std::cos (2.0 * juce::MathConstants<double>::pi * i / 100.0); }) },
                             44100.0);
    const auto sfz = folder.file ("Long.sfz");
    sfz.replaceWithText ("<region> sample=long.wav pitch_keycenter=60\n");
    // The known preset list lets the load skip scanning, so the thread goes straight to decoding.
    const std::vector<PresetEntry> known { { 0, 0, 0, "Long" } };

    SoundFontEngine engine;
    const double rates[] = { 44100.0, 96000.0 };
    // Six rounds alternate between 44.1 and 96 kHz, so each direction of change is tried three
    // times.
    for (int round = 0; round < 6; ++round)
    {
        const double newRate = rates[(round + 1) % 2];
        engine.prepare (rates[round % 2], 512);

        juce::String error;
        bool loaded = false;
        std::thread loader ([&] { loaded = engine.loadSoundFont (sfz, 8, &known, error); });
        std::this_thread::sleep_for (std::chrono::microseconds (500));
        // Called from this thread while the loader may still be decoding, about 0.5 ms after it
        // started.
        engine.prepare (newRate, 512);
        loader.join();
        ASSERT_TRUE (loaded) << error;

        const auto signal = render (engine, 8192, { noteOn (0, 60) });
        // The 441 Hz cosine must measure as 441 Hz at the rate the engine now runs at.
        EXPECT_NEAR (measureFrequency (signal, 4096, 4096, newRate), 441.0, 1.0) << "round " << round;
    }
}
