/*
 * Renders a one-preset sine SoundFont through SoundFontEngine under each glide mode and checks, at
 * chosen moments, the pitch heard and how many notes sound. GlideEngine prepares the engine at 48
 * kHz in 480-sample blocks with a 100 ms glide and a -2 semitone sweep offset, then loads the
 * bank. runScenario renders a scenario's MIDI, switches modes at given block starts, and measures
 * pitch and power around each check. The power is divided by singleVoicePower's reference, so the
 * result counts voices. A last test renders a real bank in long and in sliced blocks and requires
 * bit-identical output.
 */
#include "engine/GlideMode.h"
#include "engine/SoundFontEngine.h"
#include "fixtures/EngineRendering.h"
#include "fixtures/SineInstruments.h"
#include "fixtures/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace enginerendering;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 480;
// Must agree with the 100 ms set in GlideEngine: 0.1 s × 48000 Hz = 4800. along() and the g
// offsets in the scenarios both rest on it.
constexpr int glideSamples = 4800; // 100 ms at 48000 Hz
// Marks a pitch that is not checked. runScenario tests it with std::isnan, since NaN never
// compares equal to anything, including itself.
constexpr double skip = std::numeric_limits<double>::quiet_NaN();

constexpr int sweep = (int) GlideMode::Sweep;
constexpr int slide = (int) GlideMode::Slide;
constexpr int legato = (int) GlideMode::Legato;
constexpr int always = (int) GlideMode::Always;
constexpr int stepped = (int) GlideMode::Stepped;

struct ModeChange
{
    // Applied only when it equals a block start given to the render callback, so it must be a
    // multiple of 480. For example, 9600 is the start of block 20; 9700 would never fire.
    int time; // a block start
    int mode;
};

// What a listener hears around a moment of the timeline.
struct Check
{
    // The centre of the measuring windows: pitch over time-150 to time+150, power over time-1000
    // to time+1000.
    int time;
    double pitch; // semitones above key 60 at its root pitch; NaN: not checked
    int voices;   // notes sounding; -1: not checked
};

struct Scenario
{
    const char* name;
    int mode;
    std::vector<TimedMessage> events;
    std::vector<ModeChange> modeChanges;
    std::vector<Check> checks;
};

struct GlideEngine
{
    TempFolder folder;
    SoundFontEngine engine;

    explicit GlideEngine (int mode)
    {
        // Prepared at the test's rate and block size before the glide settings and the bank. If
        // the load fails, the failure is recorded with its error text and construction continues.
        engine.prepare (sampleRate, blockSize);
        engine.setGlissandoTimeMs (100.0f);
        engine.setSweepOffsetSemitones (-2.0f);
        engine.setGlideMode (mode);
        juce::String error;
        const auto file = sineinstruments::write (sineinstruments::single(), folder.getFolder(), "Sine.sf2");
        EXPECT_TRUE (engine.loadSoundFont (file, 16, nullptr, error)) << error;
    }
};

double singleVoicePower()
{
    GlideEngine glide (sweep);
    // With no glide time, the note starts at its own pitch. Samples 4096 to 8191 lie past the
    // attack, so this is the steady power of one sounding note.
    glide.engine.setGlissandoTimeMs (0.0f);
    const auto output = render (glide.engine, 8192, { noteOn (0, 60) }, blockSize);
    return meanPower (output, 4096, 4096);
}

// The linear glide value from `from` to `to` at sample t of the glide.
double along (double from, double to, int t)
{
    // The fraction of the glide is clamped to 0..1, so any t past 4800 gives `to`. For example,
    // along(-2, 0, 200) = -2 + 2 × 200/4800 ≈ -1.917 semitones.
    return from + (to - from) * juce::jlimit (0.0, 1.0, (double) t / glideSamples);
}

void runScenario (const Scenario& scenario, double onePower)
{
    SCOPED_TRACE (scenario.name);
    GlideEngine glide (scenario.mode);

    int length = 0;
    for (const auto& check : scenario.checks)
        length = juce::jmax (length, check.time + 2000);

    const auto output = render (glide.engine,
                                length,
                                scenario.events,
                                blockSize,
                                [&] (int blockStart)
                                {
                                    // Every mode change whose time matches this block start is
                                    // applied; a change at any other time is never applied.
                                    for (const auto& change : scenario.modeChanges)
                                        if (change.time == blockStart)
                                            glide.engine.setGlideMode (change.mode);
                                });

    for (const auto& check : scenario.checks)
    {
        SCOPED_TRACE (check.time);
        if (! std::isnan (check.pitch))
        {
            // Under three periods: short enough to stay inside one step of a stepped glide.
            const double frequency = measureFrequency (output, check.time - 150, 300, sampleRate);
            // A tolerance of 0.08 semitones is 8 cents.
            EXPECT_NEAR (semitonesBetween (sineinstruments::rootFrequency, frequency), check.pitch, 0.08);
        }
        if (check.voices >= 0)
        {
            // The power of sines at different pitches adds up, so two held notes give a ratio near
            // 2.0; ±0.2 separates whole voice counts.
            EXPECT_NEAR (meanPower (output, check.time - 1000, 2000) / onePower, (double) check.voices, 0.2);
        }
    }
}
} // namespace

TEST (Glide, ModesShapePitchAndVoicesOfEachNote)
{
    constexpr int g = glideSamples;
    // Expected pitches are linear points along a glide. In slide, 60 to 64 halfway is 2.0, 64 to
    // 67 halfway is 5.5 and 67 back to 60 halfway is 3.5. A retarget at 4800+2400 starts from 3.5
    // and, 2400 samples later, is along(3.5, 4, 2400) = 3.75. In always, 1234 samples into 60→67
    // is 7×1234/4800 ≈ 1.80. Stepped expects the nearest whole semitone: 1.80 becomes 2.0, and
    // 7×3257/4800 ≈ 4.75 becomes 5.0.
    const Scenario scenarios[] = {
        { "sweep: every note starts at the offset and gets its own voice",
          sweep,
          { noteOn (0, 60), noteOn (9600, 67) },
          {},
          { { 200, along (-2, 0, 200), -1 }, { g / 2, -1.0, -1 }, { 6000, 0.0, 1 }, { 9600 + g / 2, skip, 2 }, { 9600 + 6000, skip, 2 } } },

        { "slide: one voice glides to each new key and back",
          slide,
          { noteOn (0, 60), noteOn (9600, 64), noteOn (19200, 67), noteOff (28800, 64), noteOff (38400, 67), noteOff (48000, 60) },
          {},
          { { 200, 0.0, -1 },
            { 6000, 0.0, 1 },
            { 9600 + g / 2, 2.0, -1 },
            { 9600 + 6000, 4.0, 1 },
            { 19200 + g / 2, 5.5, -1 },
            { 19200 + 6000, 7.0, 1 },
            { 28800 + 6000, 7.0, 1 },
            { 38400 + g / 2, 3.5, -1 },
            { 38400 + 6000, 0.0, 1 },
            { 48000 + 2000, skip, 0 } } },

        { "slide: a retarget mid-glide starts where the glide got to and takes the full time",
          slide,
          { noteOn (0, 60), noteOn (4800, 67), noteOn (4800 + g / 2, 64) },
          {},
          { { 4800 + g / 2 + g / 2, along (3.5, 4.0, g / 2), -1 }, { 4800 + g / 2 + g + 1000, 4.0, 1 } } },

        { "slide: releasing a key held twice removes its latest press only",
          slide,
          { noteOn (0, 60), noteOn (4800, 64), noteOn (14400, 60), noteOff (24000, 60), noteOff (33600, 60), noteOff (43200, 64) },
          {},
          { { 14400 + 6000, 0.0, 1 }, { 24000 + 6000, 4.0, 1 }, { 33600 + 6000, 4.0, 1 }, { 43200 + 2000, skip, 0 } } },

        { "legato: the phrase sweeps in, later keys glide",
          legato,
          { noteOn (0, 60), noteOn (9600, 67), noteOff (19200, 67), noteOff (28800, 60), noteOn (33600, 64) },
          {},
          { { 200, along (-2, 0, 200), -1 },
            { 6000, 0.0, 1 },
            { 9600 + g / 2, 3.5, -1 },
            { 9600 + 6000, 7.0, 1 },
            { 19200 + 6000, 0.0, 1 },
            { 28800 + 2000, skip, 0 },
            { 33600 + 200, 4.0 + along (-2, 0, 200), -1 } } },

        { "always: each note starts at the previous note's pitch",
          always,
          { noteOn (0, 60), noteOff (9600, 60), noteOn (10080, 67), noteOn (19200, 72) },
          {},
          { { 200, along (-2, 0, 200), -1 },
            { 10080 + 1234, 7.0 + along (-7, 0, 1234), -1 },
            { 10080 + g / 2, 3.5, -1 },
            { 10080 + 6000, 7.0, 1 },
            { 19200 + 6000, skip, 2 } } },

        { "stepped: the glide moves in whole semitones and ends on the note",
          stepped,
          { noteOn (0, 60), noteOff (9600, 60), noteOn (10080, 67) },
          {},
          { { 10080 + 1234, 2.0, -1 }, { 10080 + 3257, 5.0, -1 }, { 10080 + 6000, 7.0, 1 } } },
    };

    // Measured once and shared by every scenario as the one-voice unit.
    const double onePower = singleVoicePower();
    for (const auto& scenario : scenarios)
        runScenario (scenario, onePower);
}

TEST (Glide, WithoutGlideTimeOrSweepOffsetNotesStartAtTheirPitch)
{
    // Each pair removes the start offset in a different way: the first by a zero glide time with
    // the offset kept, the second by a zero offset with the glide time kept.
    for (const auto& [time, offset] : { std::pair { 0.0f, -2.0f }, std::pair { 100.0f, 0.0f } })
    {
        for (const int mode : { sweep, legato, always, stepped })
        {
            SCOPED_TRACE (juce::String (mode) + " " + juce::String (time) + " ms " + juce::String (offset));
            GlideEngine glide (mode);
            glide.engine.setGlissandoTimeMs (time);
            glide.engine.setSweepOffsetSemitones (offset);
            const auto output = render (glide.engine, 2048, { noteOn (0, 60) }, blockSize);
            // A window over the first 400 samples catches any offset at the start; 0.03 semitones
            // is 3 cents.
            EXPECT_NEAR (semitonesBetween (sineinstruments::rootFrequency, measureFrequency (output, 0, 400, sampleRate)), 0.0, 0.03);
        }
    }
}

// Every note-on gets its note-off, whatever the mode was when it started.
TEST (Glide, NoNoteIsLeftSoundingAfterAModeChangeWithKeysHeld)
{
    // Each scenario changes mode while keys are held and then checks that every note-on is
    // released, down to zero voices at the end.
    const Scenario scenarios[] = {
        { "always to slide",
          always,
          { noteOn (0, 60), noteOn (4800, 67), noteOff (14400, 60), noteOff (19200, 67) },
          { { 9600, slide } },
          { { 9600 + 2000, skip, 2 }, { 14400 + 3000, skip, 1 }, { 19200 + 2000, skip, 0 } } },

        { "slide to sweep, the phrase's first key released first",
          slide,
          { noteOn (0, 60), noteOn (4800, 64), noteOff (9600, 60), noteOff (19200, 64) },
          { { 14400, sweep } },
          { { 14400 + 2000, 4.0, 1 }, { 19200 + 2000, skip, 0 } } },

        { "sweep to legato",
          sweep,
          { noteOn (0, 60), noteOn (9600, 64), noteOff (14400, 60), noteOff (19200, 64) },
          { { 4800, legato } },
          { { 9600 + 3000, skip, 2 }, { 14400 + 3000, 4.0, 1 }, { 19200 + 2000, skip, 0 } } },

        { "legato to stepped and back",
          legato,
          { noteOn (0, 60), noteOn (4800, 64), noteOn (14400, 67), noteOff (24000, 64), noteOff (24000, 60), noteOff (28800, 67) },
          { { 9600, stepped }, { 19200, legato } },
          { { 14400 + 6000, skip, 2 }, { 24000 + 3000, 7.0, 1 }, { 28800 + 2000, skip, 0 } } },
    };

    const double onePower = singleVoicePower();
    for (const auto& scenario : scenarios)
        runScenario (scenario, onePower);
}

// A program change closes the phrase and resets the channel's glide, but the
// note keeps sounding until its key is released, and then stops.
TEST (Glide, ProgramChangeInAPhraseKeepsTheNoteUntilItsKeyIsReleased)
{
    // A program change to program 0 on channel 1, at the given sample.
    const auto programChange = [] (int time) { return TimedMessage { time, juce::MidiMessage::programChange (1, 0) }; };
    const Scenario scenarios[] = {
        { "slide: the phrase's only key",
          slide,
          { noteOn (0, 60), programChange (4800), noteOff (14400, 60) },
          {},
          { { 4800 + 3000, 0.0, 1 }, { 14400 + 2000, skip, 0 } } },

        { "legato: the phrase's only key",
          legato,
          { noteOn (0, 60), programChange (9600), noteOff (14400, 60) },
          {},
          { { 9600 + 3000, 0.0, 1 }, { 14400 + 2000, skip, 0 } } },

        { "slide: a second key held, the voice back at the first key's pitch",
          slide,
          { noteOn (0, 60), noteOn (4800, 64), programChange (14400), noteOff (19200, 64), noteOff (28800, 60) },
          {},
          { { 14400 + 3000, 0.0, 1 }, { 19200 + 3000, 0.0, 1 }, { 28800 + 2000, skip, 0 } } },

        { "slide: the phrase's first key released before",
          slide,
          { noteOn (0, 60), noteOn (4800, 64), noteOff (9600, 60), programChange (14400), noteOff (19200, 64) },
          {},
          { { 14400 + 2000, 0.0, 1 }, { 19200 + 2000, skip, 0 } } },

        { "slide: a new key after the change opens a phrase of its own",
          slide,
          { noteOn (0, 60), programChange (4800), noteOn (9600, 67), noteOff (14400, 67), noteOff (19200, 60) },
          {},
          { { 9600 + 3000, skip, 2 }, { 14400 + 3000, 0.0, 1 }, { 19200 + 2000, skip, 0 } } },
    };

    const double onePower = singleVoicePower();
    for (const auto& scenario : scenarios)
        runScenario (scenario, onePower);
}

TEST (Glide, AllNotesOffEndsTheGlideAndThePhrase)
{
    GlideEngine glide (slide);
    // All-notes-off arrives at 7200, halfway through the 4800-sample glide that starts at 4800.
    const auto output = render (glide.engine,
                                24000,
                                { noteOn (0, 60),
                                  noteOn (4800, 67),
                                  { 7200, juce::MidiMessage::allNotesOff (1) },
                                  noteOn (9600, 64),
                                  noteOff (14400, 67),
                                  noteOff (14400, 60) },
                                blockSize);

    // The new key opens a phrase of its own, at its own pitch, and keeps it
    // through the release of keys from before the controller.
    EXPECT_NEAR (semitonesBetween (sineinstruments::rootFrequency, measureFrequency (output, 9600, 400, sampleRate)), 4.0, 0.05);
    // Measured after 67 and 60, pressed before the controller, are released at 14400: the pitch
    // stays at key 64.
    EXPECT_NEAR (semitonesBetween (sineinstruments::rootFrequency, measureFrequency (output, 18000, 400, sampleRate)), 4.0, 0.05);
}

// While channels glide, a host block is rendered in one call that slices only
// what needs it; it must sound, bit for bit, as host blocks of one glide slice
// each, with notes on gliding and on steady channels of a real bank.
TEST (Glide, ALongBlockSoundsLikeBlocksOfOneGlideSliceEach)
{
    const juce::File bank ("/usr/share/sounds/sf2/TimGM6mb.sf2");
    if (! bank.existsAsFile())
        GTEST_SKIP() << "TimGM6mb.sf2 is not installed";

    constexpr int hostBlock = 512;
    // 512 / 32 = 16 slices per host block. Both render lengths below are multiples of 512, so each
    // block size divides them.
    constexpr int sliceBlock = 32; // the engine's glide slice
    SoundFontEngine whole, sliced;
    juce::String error;
    for (SoundFontEngine* engine : { &whole, &sliced })
    {
        engine->prepare (sampleRate, hostBlock);
        ASSERT_TRUE (engine->loadSoundFont (bank, 256, nullptr, error)) << error;
        engine->setGlideMode (sweep);
        engine->setSweepOffsetSemitones (-2.0f);
        engine->setGlissandoTimeMs (0.0f);
    }

    // Output grows by 2 × frames: left samples at first+start and right samples at
    // first+frames+start. frames must be a multiple of block, or the last copy would write past
    // the end.
    const auto render = [] (SoundFontEngine& engine, juce::MidiBuffer& midi, int frames, int block, std::vector<float>& output)
    {
        // All left samples, then all right samples.
        juce::AudioBuffer<float> buffer (2, block);
        const size_t first = output.size();
        output.resize (first + 2 * (size_t) frames);
        for (int start = 0; start < frames; start += block)
        {
            engine.processBlock (buffer, midi);
            for (int channel = 0; channel < 2; ++channel)
                std::copy (buffer.getReadPointer (channel), buffer.getReadPointer (channel) + block,
                           output.begin() + (std::ptrdiff_t) (first + (size_t) (channel * frames + start)));
        }
    };

    // Steady notes on most channels, from programs with and without modulation.
    std::vector<float> wholeOutput, slicedOutput;
    for (SoundFontEngine* engine : { &whole, &sliced })
    {
        juce::MidiBuffer midi;
        for (int channel = 1; channel <= 16; ++channel)
        {
            // Channel 10 is the General MIDI drum channel, so it is left out of the melodic notes.
            if (channel == 10)
                continue;
            // Spreads programs over the bank: for example, channel 3 gets program 21 and channel
            // 16 gets 112.
            midi.addEvent (juce::MidiMessage::programChange (channel, (channel * 7) % 128), 0);
            midi.addEvent (juce::MidiMessage::noteOn (channel, 48 + channel, (juce::uint8) 100), 0);
            midi.addEvent (juce::MidiMessage::noteOn (channel, 55 + channel, (juce::uint8) 90), 0);
        }
        render (*engine, midi, 8 * hostBlock, hostBlock, engine == &whole ? wholeOutput : slicedOutput);
        // The glide time is raised only after the steady notes have started, on both engines, so
        // those notes began without a glide and the two engines stay in the same state.
        engine->setGlissandoTimeMs (2000.0f);
    }
    // The steady phase must already match exactly, or a later difference could not be laid on the
    // glides.
    ASSERT_EQ (wholeOutput, slicedOutput);

    // Three channels start long glides; the others play on.
    for (SoundFontEngine* engine : { &whole, &sliced })
    {
        juce::MidiBuffer midi;
        for (int channel = 1; channel <= 3; ++channel)
            midi.addEvent (juce::MidiMessage::noteOn (channel, 70 + channel, (juce::uint8) 110), 0);
        auto& output = engine == &whole ? wholeOutput : slicedOutput;
        output.clear();
        // Both engines get the same MIDI and settings; only the block size differs, 512 against
        // one 32-sample slice.
        render (*engine, midi, 16 * hostBlock, engine == &whole ? hostBlock : sliceBlock, output);
    }
    ASSERT_EQ (wholeOutput.size(), slicedOutput.size());
    size_t differing = 0;
    for (size_t i = 0; i < wholeOutput.size(); ++i)
        differing += std::memcmp (&wholeOutput[i], &slicedOutput[i], sizeof (float)) != 0 ? 1 : 0;
    EXPECT_EQ (differing, 0u);
    // Rules out two silent outputs matching trivially.
    EXPECT_GT (meanPower (wholeOutput, 0, (int) wholeOutput.size()), 1.0e-6);
}
