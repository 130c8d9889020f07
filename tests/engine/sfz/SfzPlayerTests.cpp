/*
 * Tests for the SFZ player. They load small instruments built from generated WAV files, drive them
 * with MIDI through SfzState::handleMidiMessage, render stereo blocks and check sample values,
 * voice counts and pitch against what each SFZ opcode should produce. The constant and ramp
 * samples make level and pitch readable straight from the output. Each test builds its own
 * Instrument, and resets the state between cases so that voices from one case never add to the
 * next.
 */
#include "engine/sfz/SfzPlayer.h"

#include "engine/GlideMode.h"
#include "fixtures/SfzFixtures.h"
#include "fixtures/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Every duration below is counted at this rate: 480 samples is 10 ms and 4800 is 100 ms.
constexpr double outputRate = 48000.0;

// One loaded instrument with its samples: "dc.wav" (0.5 throughout, 48000
// frames), "short.wav" (0.5, 1000 frames) and "ramp.wav" (frame i holds
// i / rampScale, so a voice's output tells where it reads and how fast).
struct Instrument
{
    // Holds the generated sample files and inst.sfz for as long as the loaded state may refer to
    // them.
    TempFolder folder;
    SoundFontEngine::SfzState state;
    juce::String error;

    explicit Instrument (const juce::String& sfz, int voices = 64)
    {
        fixtures::writeFloatWav (folder.file ("dc.wav"), {fixtures::makeSignal (48000, [] (int) { return 0.5f; })});
        fixtures::writeFloatWav (folder.file ("short.wav"), {fixtures::makeSignal (1000, [] (int) { return 0.5f; })});
        fixtures::writeFloatWav (folder.file ("ramp.wav"), {fixtures::makeRamp (48000)});
        // A 24000-frame ramp stored at 24 kHz. Note 93 expects it one octave low, so the engine
        // reads it at its own rate and each output sample advances half a frame.
        fixtures::writeFloatWav (folder.file ("halfrate.wav"), {fixtures::makeRamp (24000)}, 24000.0);
        fixtures::writeTextFile (folder.file ("inst.sfz"), sfz);
        // The state is prepared at the output rate before loading, so regions load against 48 kHz
        // and the given voice count.
        state.prepare (outputRate, voices);
        const bool loaded = state.loadFromFile (folder.file ("inst.sfz"), voices, 1.0f, 0.0f, error);
        EXPECT_TRUE (loaded) << error;
    }

    void noteOn (int note, int velocity = 127, int channel = 1)
    {
        state.handleMidiMessage (juce::MidiMessage::noteOn (channel, note, static_cast<juce::uint8> (velocity)));
    }
    void noteOff (int note, int channel = 1) { state.handleMidiMessage (juce::MidiMessage::noteOff (channel, note)); }
    void controller (int number, int value, int channel = 1)
    {
        state.handleMidiMessage (juce::MidiMessage::controllerEvent (channel, number, value));
    }

    // SfzState::render adds into the buffer rather than overwriting it (see
    // RenderAddsToTheBufferAndClearsExtraChannels), so the buffer is cleared first.
    juce::AudioBuffer<float> render (int samples)
    {
        juce::AudioBuffer<float> buffer (2, samples);
        buffer.clear ();
        state.render (buffer, 0, samples);
        return buffer;
    }

    // Counts the slots flagged active, whether they are sounding, releasing or in their attack.
    int activeVoices () const
    {
        int count = 0;
        for (const auto& voice : state.voices)
            count += voice.active ? 1 : 0;
        return count;
    }
};

// Largest absolute value on one channel from sample `from` to the end of the buffer. Tests use it
// to skip a release tail.
float peak (const juce::AudioBuffer<float>& buffer, int channel, int from = 0)
{
    return buffer.getMagnitude (channel, from, buffer.getNumSamples () - from);
}

// Pitch, in semitones from the sample's own, of a single ramp voice over the
// 16 output samples from i (within one 32-sample glide step when i is a multiple of 32).
double semitonesAt (const juce::AudioBuffer<float>& buffer, int i)
{
    // The ramp's slope times rampScale gives frames read per output sample. A slope of 2 frames
    // per sample gives 12 * log2(2) = +12 semitones, and 0.5 gives -12.
    const double step = (buffer.getSample (0, i + 16) - buffer.getSample (0, i)) / 16.0 * fixtures::rampScale;
    return 12.0 * std::log2 (step);
}

// With a zero attack, voices are at full level right away. The 0.01 s release lasts 480 samples,
// so a released voice is silent well within 1000 samples.
const juce::String flat = "<global> ampeg_attack=0 ampeg_release=0.01\n";
} // namespace

TEST (SfzPlayer, PlayedNotesSoundTheirRegionsAtTheirGainAndPan)
{
    Instrument instrument (flat + "<region> sample=dc.wav lokey=60 hikey=64 pan=-100\n"
                                  "<region> sample=dc.wav lokey=62 hikey=70 volume=-6 pan=100\n"
                                  "<region> sample=dc.wav key=50 hivel=64 pan=-100\n"
                                  "<region> sample=dc.wav key=50 lovel=65 pan=100\n"
                                  "<region> sample=dc.wav key=52 pan=1 amp_veltrack=0\n");
    // -6 dB as a linear gain, about 0.501. The second region's volume=-6 scales its level by this.
    const float minus6 = std::pow (10.0f, -6.0f / 20.0f);
    struct Case
    {
        int note, velocity, voices;
        float left, right;
    };
    // Levels are checked at sample 200, after the zero attack. Velocity scales linearly: note 61
    // at velocity 64 gives 0.5 * 64 / 127, about 0.252. Note 63 falls in both key ranges, so it
    // gets one voice per region. Note 40 matches no region and must stay silent.
    const Case cases[] = {
        {60, 127, 1, 0.5f, 0.0f},
        {63, 127, 2, 0.5f, 0.5f * minus6}, // two layers, each its own voice
        {66, 127, 1, 0.0f, 0.5f * minus6},
        {61, 64, 1, 0.5f * 64.0f / 127.0f, 0.0f},
        {50, 30, 1, 0.5f * 30.0f / 127.0f, 0.0f},
        {50, 100, 1, 0.0f, 0.5f * 100.0f / 127.0f},
        {52, 10, 1, 0.5f * 0.99f, 0.5f}, // pan is percent; veltrack 0 ignores velocity
        {40, 127, 0, 0.0f, 0.0f},
    };
    for (const auto& testCase : cases)
    {
        // Clears the previous case's voices, whose zero-length release would otherwise still hold
        // a slot.
        instrument.state.reset ();
        instrument.noteOn (testCase.note, testCase.velocity);
        EXPECT_EQ (instrument.activeVoices (), testCase.voices) << testCase.note;
        const auto buffer = instrument.render (256);
        EXPECT_NEAR (buffer.getSample (0, 200), testCase.left, 1e-4) << testCase.note << "/" << testCase.velocity;
        EXPECT_NEAR (buffer.getSample (1, 200), testCase.right, 1e-4) << testCase.note << "/" << testCase.velocity;
    }
}

TEST (SfzPlayer, PlayedNotesSoundAtTheirPitch)
{
    Instrument instrument (flat + "<region> sample=ramp.wav key=84\n"
                                  "<region> sample=ramp.wav lokey=85 hikey=90 pitch_keycenter=84\n"
                                  "<region> sample=ramp.wav key=91 pitch_keycenter=91 transpose=12 tune=-50\n"
                                  "<region> sample=ramp.wav key=92 pitch_keycenter=80 pitch_keytrack=0\n"
                                  "<region> sample=ramp.wav lokey=70 hikey=79\n"
                                  "<region> sample=halfrate.wav key=93\n");
    // Expected pitches: 86 against keycenter 84 is +2; 91 with transpose 12 and tune -50 is 12 -
    // 0.5 = 11.5; 92 with pitch_keytrack=0 stays at the sample's pitch. For 72 the unkeyed region
    // expects +12, so the test assumes a default keycenter of 60.
    const std::pair<int, double> cases[] = {{84, 0.0}, {86, 2.0}, {91, 11.5}, {92, 0.0}, {72, 12.0}, {93, -12.0}};
    for (const auto& [note, semitones] : cases)
    {
        instrument.state.reset ();
        instrument.noteOn (note);
        EXPECT_NEAR (semitonesAt (instrument.render (256), 100), semitones, 0.01) << note;
    }

    // The wheel bends the voices of its channel by the bend range.
    instrument.state.reset ();
    instrument.noteOn (84);
    // Wheel 0 is full bend down. The expected -2 semitones means the bend range is two semitones.
    instrument.state.handleMidiMessage (juce::MidiMessage::pitchWheel (1, 0));
    EXPECT_NEAR (semitonesAt (instrument.render (256), 100), -2.0, 0.01);
    instrument.state.handleMidiMessage (juce::MidiMessage::pitchWheel (1, 16383));
    // 16383 is 8191 above the centre of 8192, so full bend up is just short of +2.
    EXPECT_NEAR (semitonesAt (instrument.render (256), 100), 2.0 * 8191.0 / 8192.0, 0.01);
    // A bend on channel 2 must leave the channel-1 voice at the previous bend.
    instrument.state.handleMidiMessage (juce::MidiMessage::pitchWheel (2, 0));
    EXPECT_NEAR (semitonesAt (instrument.render (256), 100), 2.0 * 8191.0 / 8192.0, 0.01);
}

TEST (SfzPlayer, NoteOffReleasesAndTheSustainPedalHolds)
{
    Instrument instrument (flat + "<region> sample=dc.wav key=60\n");
    instrument.noteOn (60);
    // Gets the voice past its zero attack before the key goes up.
    instrument.render (1000);
    instrument.noteOff (60);
    // The first 1000 samples are skipped because the 480-sample release still sounds there.
    EXPECT_EQ (peak (instrument.render (2000), 0, 1000), 0.0f); // 10 ms release, then silence
    EXPECT_EQ (instrument.activeVoices (), 0);

    instrument.noteOn (60);
    // With CC 64 at 127 the note-off is deferred, so the voice stays at full level across all 4000
    // samples.
    instrument.controller (64, 127);
    instrument.noteOff (60);
    EXPECT_NEAR (peak (instrument.render (4000), 0, 3000), 0.5f, 1e-4); // held by the pedal
    // Releasing the pedal starts the deferred release, which ends within the first 1000 samples.
    instrument.controller (64, 0);
    EXPECT_EQ (peak (instrument.render (2000), 0, 1000), 0.0f);
    EXPECT_EQ (instrument.activeVoices (), 0);

    instrument.noteOn (60);
    // CC 7 at 0 mutes the channel without ending the voice. CC 7 is restored before CC 123 so the
    // next check depends only on all-notes-off.
    instrument.controller (7, 0);
    EXPECT_EQ (peak (instrument.render (500), 0), 0.0f); // channel volume
    instrument.controller (7, 127);
    instrument.controller (123, 0);
    // The check comes straight after the message with no render in between, so all-notes-off must
    // free the voices immediately instead of starting a release.
    EXPECT_EQ (instrument.activeVoices (), 0); // all notes off cuts at once
}

TEST (SfzPlayer, OneShotPlaysToTheEndOfItsSample)
{
    Instrument instrument (flat +
                           "<region> sample=short.wav key=60 loop_mode=one_shot\n<region> sample=short.wav key=61 end=99\n");
    // The pedal press and release plus the note-off all come before rendering. A one-shot must
    // ignore all of them and still play all 1000 frames.
    instrument.noteOn (60);
    instrument.controller (64, 127);
    instrument.controller (64, 0);
    instrument.noteOff (60);
    const auto buffer = instrument.render (2000);
    EXPECT_NEAR (buffer.getSample (0, 999), 0.5f, 1e-5);
    // short.wav has 1000 frames, so sample 999 is its last and 1000 is past its end.
    EXPECT_EQ (buffer.getSample (0, 1000), 0.0f);
    EXPECT_EQ (instrument.activeVoices (), 0);

    // "end" names the last frame played.
    instrument.noteOn (61);
    // end=99 plays frames 0 to 99, which is 100 samples at unity pitch.
    const auto cut = instrument.render (200);
    EXPECT_NEAR (cut.getSample (0, 99), 0.5f, 1e-5);
    EXPECT_EQ (cut.getSample (0, 100), 0.0f);
}

TEST (SfzPlayer, LoopsWrapAndTheLoopModeDecidesTheRelease)
{
    // loop_end is inclusive: the loop covers frames 1000..1999.
    Instrument instrument ("<global> ampeg_attack=0 ampeg_release=1 loop_start=1000 loop_end=1999\n"
                           "<region> sample=ramp.wav key=60 loop_mode=loop_continuous\n"
                           "<region> sample=ramp.wav key=62 pitch_keycenter=62 loop_mode=loop_sustain\n");
    // Converts the largest value from sample `from` onward back into a frame index of ramp.wav.
    // During a release this index is scaled down by the envelope.
    const auto maxFrame = [] (const juce::AudioBuffer<float>& buffer, int from)
    {
        float largest = 0.0f;
        for (int i = from; i < buffer.getNumSamples (); ++i)
            largest = std::max (largest, buffer.getSample (0, i));
        return largest * fixtures::rampScale;
    };

    instrument.noteOn (60);
    auto held = instrument.render (6000);
    // Note 60 against the default keycenter reads one frame per sample, so 6000 samples wrap the
    // 1000-frame loop several times and never read past frame 1999.
    EXPECT_NEAR (maxFrame (held, 0), 1999.0f, 1.0f);
    // Sample 2000 follows frame 1999 and holds frame 1000, so the wrap has no extra or repeated
    // frame.
    EXPECT_NEAR (held.getSample (0, 2000), 1000.0f / fixtures::rampScale, 1e-6); // wraps from the loop's last frame to its start
    instrument.noteOff (60);
    // Continuous: still inside the loop during the release (levels fall with the envelope).
    EXPECT_LT (maxFrame (instrument.render (10000), 0), 2000.0f);

    instrument.state.reset ();
    instrument.noteOn (62);
    instrument.render (6000);
    instrument.noteOff (62);
    // Sustain loop: the release plays on past the loop.
    EXPECT_GT (maxFrame (instrument.render (10000), 0), 2500.0f * 0.5f);
}

TEST (SfzPlayer, AFullPoolStealsTheOldestVoice)
{
    // Two voices and a region with no key limits, so every note gets exactly one voice.
    Instrument instrument (flat + "<region> sample=dc.wav\n", 2);
    instrument.noteOn (60);
    instrument.noteOn (62);
    instrument.noteOn (64);
    std::vector<int> notes;
    for (const auto& voice : instrument.state.voices)
        notes.push_back (voice.active ? voice.note : -1);
    // The third note replaces note 60, the oldest voice, in its slot. Note 62 keeps its slot.
    EXPECT_EQ (notes, (std::vector<int>{64, 62}));

    instrument.state.setVoiceCount (1);
    EXPECT_EQ (instrument.state.voices.size (), 1u);
    // Shrinking the pool keeps the reserved storage, so the voice vector is not reallocated.
    EXPECT_EQ (instrument.state.voices.capacity (), static_cast<size_t> (SoundFontEngine::SfzState::reservedVoiceCount));
}

TEST (SfzPlayer, OffByChokesTheNamedGroupOnItsChannel)
{
    // The open hi-hat (group 2) names the closed one's group in off_by.
    Instrument instrument (flat + "<region> sample=dc.wav key=42 group=1 pan=-100\n"
                                  "<region> sample=dc.wav key=46 group=2 off_by=1 pan=100 loop_mode=one_shot\n");
    // The open hat is struck first. The closed hat arrives in the same block, before rendering.
    instrument.noteOn (46);
    instrument.noteOn (42);
    auto buffer = instrument.render (2000);
    // Right channel only carries the open hat (pan=100). The closed hat chokes it even though
    // loop_mode=one_shot would otherwise ignore note-offs.
    EXPECT_EQ (buffer.getSample (1, 1500), 0.0f) << "the closed hi-hat chokes the open one, one-shot or not";
    EXPECT_NEAR (buffer.getSample (0, 1500), 0.5f, 1e-5);

    instrument.state.reset ();
    instrument.noteOn (42);
    // The closed hat's region has no off_by, so a later open hat in group 2 leaves it sounding.
    instrument.noteOn (46);
    buffer = instrument.render (2000);
    EXPECT_NEAR (buffer.getSample (0, 1500), 0.5f, 1e-5) << "the open hi-hat does not choke the closed one";
    EXPECT_NEAR (buffer.getSample (1, 1500), 0.5f, 1e-5);

    instrument.state.reset ();
    instrument.noteOn (46, 127, 2);
    instrument.noteOn (42, 127, 1);
    // The choke only applies on the same channel, so the open hat on channel 2 keeps sounding.
    EXPECT_NEAR (instrument.render (2000).getSample (1, 1500), 0.5f, 1e-5) << "other channels are not choked";
}

TEST (SfzPlayer, OffByChokesWithinTenMilliseconds)
{
    // The format's default off_mode is fast: a choked voice does not fade over
    // its own two-second release.
    struct Case
    {
        const char* name;
        juce::String openHat;
        // When this is set, the open hat's key goes up 480 samples before the closed hat, so it is
        // already in its two-second release when choked.
        bool releasedBefore; // the open hi-hat's key is up before the choke
    };
    const Case cases[] = {
        {"a held open hi-hat", "loop_mode=no_loop", false},
        {"an open hi-hat already in its release", "loop_mode=no_loop", true},
        {"a one-shot open hi-hat", "loop_mode=one_shot", false},
    };
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.name);
        Instrument instrument ("<global> ampeg_attack=0 ampeg_release=2\n"
                               "<region> sample=dc.wav key=42 group=1 pan=-100\n"
                               "<region> sample=dc.wav key=46 group=2 off_by=1 pan=100 " + testCase.openHat + "\n");
        instrument.noteOn (46);
        // 480 samples, so the voice is fully sounding before any release or choke.
        instrument.render (480);
        if (testCase.releasedBefore)
        {
            instrument.noteOff (46);
            instrument.render (480);
        }
        instrument.noteOn (42);
        const auto buffer = instrument.render (4800);
        // Skipping the first 480 samples, which is 10 ms, the open hat's right channel must be
        // below 0.5 * 0.001, which is -60 dB relative to its level.
        EXPECT_LT (peak (buffer, 1, 480), 0.5f * 0.001f) << "below -60 dB 10 ms after the choke";
        EXPECT_NEAR (buffer.getSample (0, 2400), 0.5f, 1e-4) << "the closed hi-hat sounds";
    }
}

TEST (SfzPlayer, RoundRobinAlternatesPerNote)
{
    // Key 38 has two regions in a two-step sequence, the first panned left and the second right.
    // Key 36 has its own sequence.
    Instrument instrument (flat + "<region> sample=dc.wav key=38 seq_length=2 seq_position=1 pan=-100\n"
                                  "<region> sample=dc.wav key=38 seq_length=2 seq_position=2 pan=100\n"
                                  "<region> sample=dc.wav key=36 seq_length=2 seq_position=1\n"
                                  "<region> sample=dc.wav key=36 seq_length=2 seq_position=2\n");
    std::string sides;
    for (int hit = 0; hit < 4; ++hit)
    {
        instrument.noteOn (38);
        const auto buffer = instrument.render (64);
        // Sample 32 is past the zero attack. A left-panned hit has a positive left channel, and a
        // right-panned hit (pan=100) leaves the left channel at zero.
        sides += buffer.getSample (0, 32) > 0.0f ? "L" : "R";
        instrument.noteOff (38);
        instrument.noteOn (36); // another key's sequence does not move this one
        instrument.noteOff (36);
        // Lets both released voices finish their 480-sample release before the next hit.
        instrument.render (2000);
    }
    EXPECT_EQ (sides, "LRLR");
}

TEST (SfzPlayer, ReleaseTriggersPlayWithTheNoteOnVelocity)
{
    Instrument instrument ("<global> ampeg_attack=0 ampeg_release=0.01\n"
                           "<region> sample=dc.wav key=60 pan=-100\n"
                           "<region> sample=short.wav key=60 trigger=release lovel=100 pan=100\n");
    instrument.noteOn (60, 110);
    // The release region must not sound while the key is held.
    EXPECT_EQ (peak (instrument.render (500), 1), 0.0f);
    instrument.noteOff (60);
    const auto buffer = instrument.render (2000);
    // Velocity 110 passes the region's lovel=100. The release voice plays short.wav through at 0.5
    // * 110 / 127, about 0.433, until frame 999 instead of fading in 480 samples.
    EXPECT_NEAR (buffer.getSample (1, 900), 0.5f * 110.0f / 127.0f, 1e-4)
        << "the release sample plays through, not released at once";
    EXPECT_EQ (buffer.getSample (1, 1000), 0.0f);
    // By sample 1000 both the held region's 480-sample release and the release sample are over.
    EXPECT_EQ (buffer.getSample (0, 1000), 0.0f);

    // Note-on velocity 50 is below lovel=100, so the following note-off finds no release region.
    instrument.noteOn (60, 50); // below the release region's velocity range
    instrument.noteOff (60);
    EXPECT_EQ (peak (instrument.render (1000), 1), 0.0f);
}

TEST (SfzPlayer, ReleaseRegionsFireForEveryNoteOff)
{
    // With a note-on seen, at its velocity; without one, at the note-off's own.
    struct Case
    {
        const char* name;
        std::vector<juce::MidiMessage> messages;
        float level; // of the release sample, on the right
    };
    const Case cases[] = {
        {"a note-off without a note-on", {juce::MidiMessage::noteOff (1, 60, (juce::uint8) 100)}, 0.5f * 100.0f / 127.0f},
        {"a note-on of velocity 0 without a note-on", {juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0)}, 0.5f * 1.0f / 127.0f},
        {"a second note-off of the same note",
         {juce::MidiMessage::noteOn (1, 60, (juce::uint8) 110), juce::MidiMessage::noteOff (1, 60, (juce::uint8) 64),
          juce::MidiMessage::noteOff (1, 60, (juce::uint8) 90)},
         0.5f * (110.0f + 90.0f) / 127.0f},
    };
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.name);
        Instrument instrument ("<global> ampeg_attack=0 ampeg_release=0.01\n"
                               "<region> sample=dc.wav key=60 pan=-100\n"
                               "<region> sample=short.wav key=60 trigger=release pan=100\n");
        for (const auto& message : testCase.messages)
            instrument.state.handleMidiMessage (message);
        // Sample 400 falls within the 1000-frame release sample for every case.
        EXPECT_NEAR (instrument.render (500).getSample (1, 400), testCase.level, 1e-4);
    }
}

TEST (SfzPlayer, NoNoteIsLeftSoundingAfterAGlideModeChange)
{
    // Every note-on gets its note-off, whatever the mode was when it started.
    struct Event
    {
        int time;
        enum Kind
        {
            On,
            Off,
            Mode
        } kind;
        // For Mode events this holds a GlideMode cast to int, written straight into glideMode.
        int value; // key or mode
    };
    struct Check
    {
        int time;
        // The left level divided by 0.5 gives how many voices are sounding.
        int notes; // sounding, each at the DC sample's 0.5
    };
    struct Case
    {
        const char* name;
        GlideMode mode;
        std::vector<Event> events;
        std::vector<Check> checks;
    };
    constexpr auto on = Event::On;
    constexpr auto off = Event::Off;
    constexpr auto mode = Event::Mode;
    // Each check comes some time after an event so that releases and glides have settled. At 100
    // ms a glide lasts 4800 samples and a release 480.
    const Case cases[] = {
        {"always to slide",
         GlideMode::Always,
         {{0, on, 60}, {4800, on, 67}, {9600, mode, (int) GlideMode::Slide}, {14400, off, 60}, {19200, off, 67}},
         {{12000, 2}, {17000, 1}, {21500, 0}}},
        {"slide to sweep, the phrase's first key released first",
         GlideMode::Slide,
         {{0, on, 60}, {4800, on, 64}, {9600, off, 60}, {14400, mode, (int) GlideMode::Sweep}, {19200, off, 64}},
         {{16400, 1}, {21500, 0}}},
        {"sweep to legato",
         GlideMode::Sweep,
         {{0, on, 60}, {4800, mode, (int) GlideMode::Legato}, {9600, on, 64}, {14400, off, 60}, {19200, off, 64}},
         {{12600, 2}, {17400, 1}, {21500, 0}}},
        {"legato to stepped and back",
         GlideMode::Legato,
         {{0, on, 60},
          {4800, on, 64},
          {9600, mode, (int) GlideMode::Stepped},
          {14400, on, 67},
          {19200, mode, (int) GlideMode::Legato},
          {24000, off, 64},
          {24000, off, 60},
          {28800, off, 67}},
         {{20400, 2}, {27000, 1}, {31000, 0}}},
    };
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.name);
        Instrument instrument (flat + "<region> sample=dc.wav\n");
        instrument.state.glissandoTimeMs = 100.0f;
        instrument.state.glideMode = static_cast<int> (testCase.mode);

        juce::AudioBuffer<float> timeline (2, 32000);
        timeline.clear ();
        int done = 0;
        // Renders the timeline from the last rendered sample up to `time`, so every event takes
        // effect exactly at its sample. Times at or before `done` render nothing, as with the two
        // events at 24000.
        const auto renderUntil = [&] (int time)
        {
            if (time > done)
                instrument.state.render (timeline, done, time - done);
            done = std::max (done, time);
        };
        for (const auto& event : testCase.events)
        {
            renderUntil (event.time);
            if (event.kind == Event::On)
                instrument.noteOn (event.value);
            else if (event.kind == Event::Off)
                instrument.noteOff (event.value);
            else
                instrument.state.glideMode = event.value;
        }
        // Renders the rest of the timeline after the last event, so the final checks see the
        // released voices.
        renderUntil (timeline.getNumSamples ());
        for (const auto& check : testCase.checks)
            EXPECT_NEAR (timeline.getSample (0, check.time) / 0.5f, static_cast<float> (check.notes), 1e-3) << check.time;
    }
}

TEST (SfzPlayer, GlideModes)
{
    const juce::String sfz = "<global> ampeg_attack=0 ampeg_release=0.001\n<region> sample=ramp.wav pitch_keycenter=84\n";
    // glissandoTimeMs is set to 100 below, which gives 4800 samples at 48 kHz.
    constexpr int glideSamples = 4800; // 100 ms at 48 kHz
    const auto glideFor100Ms = [] (Instrument& instrument, GlideMode mode)
    {
        instrument.state.glissandoTimeMs = 100.0f;
        instrument.state.glideMode = static_cast<int> (mode);
    };
    // The render of `second`, played after `first` has ended.
    const auto afterEndedNote = [&] (GlideMode mode, int first, int second)
    {
        Instrument instrument (sfz);
        glideFor100Ms (instrument, mode);
        instrument.noteOn (first);
        instrument.noteOff (first);
        instrument.render (6000);
        instrument.noteOn (second);
        return instrument.render (6000);
    };

    {
        SCOPED_TRACE ("Sweep");
        Instrument instrument (sfz);
        glideFor100Ms (instrument, GlideMode::Sweep);
        instrument.noteOn (84);
        const auto buffer = instrument.render (6000);
        // Sweep starts a lone note two semitones below its pitch. It reaches the midpoint, -1,
        // after 2400 samples and its own pitch after the glide.
        EXPECT_NEAR (semitonesAt (buffer, 0), -2.0, 0.02);
        EXPECT_NEAR (semitonesAt (buffer, glideSamples / 2), -1.0, 0.05);
        EXPECT_NEAR (semitonesAt (buffer, glideSamples + 100), 0.0, 0.001);
    }
    {
        SCOPED_TRACE ("Always");
        const auto buffer = afterEndedNote (GlideMode::Always, 84, 91);
        // 91 is seven semitones above 84, so starting at 0 relative to the ramp means starting at
        // the ended note's pitch.
        EXPECT_NEAR (semitonesAt (buffer, 0), 0.0, 0.02); // starts at the previous note's pitch, 7 below its own
        EXPECT_NEAR (semitonesAt (buffer, glideSamples + 100), 7.0, 0.001);
    }
    {
        SCOPED_TRACE ("Stepped");
        const auto buffer = afterEndedNote (GlideMode::Stepped, 72, 84);
        std::vector<double> heard;
        // Samples every 32 output samples, so each measurement lies within one glide step. Each
        // pitch must be a whole semitone.
        for (int i = 0; i + 32 < glideSamples; i += 32)
        {
            const double semitones = semitonesAt (buffer, i);
            EXPECT_NEAR (semitones, std::round (semitones), 0.001) << "whole semitones at " << i;
            if (heard.empty () || std::round (semitones) != heard.back ())
                heard.push_back (std::round (semitones));
        }
        std::vector<double> expected;
        for (int s = -12; s <= 0; ++s)
            expected.push_back (s);
        // From 72 up to 84, all thirteen steps from -12 to 0 must appear in order, with none
        // skipped.
        EXPECT_EQ (heard, expected) << "every semitone is heard in turn";
        EXPECT_NEAR (semitonesAt (buffer, glideSamples + 100), 0.0, 0.001);
    }
    {
        SCOPED_TRACE ("Slide");
        Instrument instrument (sfz);
        glideFor100Ms (instrument, GlideMode::Slide);
        instrument.noteOn (84);
        EXPECT_NEAR (semitonesAt (instrument.render (200), 100), 0.0, 0.001); // the first note starts at its own pitch
        instrument.noteOn (88);
        // Slide is monophonic here: the second key glides the existing voice instead of starting
        // another.
        EXPECT_EQ (instrument.activeVoices (), 1);
        EXPECT_NEAR (semitonesAt (instrument.render (6000), 5000), 4.0, 0.001);
        instrument.noteOff (88);
        // Releasing 88 while 84 is still held glides the voice back to 84 rather than releasing
        // it.
        EXPECT_NEAR (semitonesAt (instrument.render (6000), 5000), 0.0, 0.001);
        instrument.noteOff (84);
        // Once both keys are up, the 0.001 s release, about 48 samples, ends within 500 samples.
        instrument.render (500);
        EXPECT_EQ (instrument.activeVoices (), 0);
    }
    {
        SCOPED_TRACE ("Legato");
        Instrument instrument (sfz);
        glideFor100Ms (instrument, GlideMode::Legato);
        instrument.noteOn (84);
        auto buffer = instrument.render (6000);
        // Like Sweep, the first note of a phrase starts two below its pitch.
        EXPECT_NEAR (semitonesAt (buffer, 0), -2.0, 0.02); // the phrase's first note sweeps
        instrument.noteOn (86);
        EXPECT_EQ (instrument.activeVoices (), 1);
        buffer = instrument.render (6000);
        // The second note keeps the one voice and glides from 84 to 86: +1 at the midpoint, +2 by
        // sample 5000.
        EXPECT_NEAR (semitonesAt (buffer, glideSamples / 2), 1.0, 0.05);
        EXPECT_NEAR (semitonesAt (buffer, 5000), 2.0, 0.001);
    }
}

TEST (SfzPlayer, RenderAddsToTheBufferAndClearsExtraChannels)
{
    Instrument instrument (flat + "<region> sample=dc.wav\n");
    instrument.noteOn (60);
    juce::AudioBuffer<float> buffer (4, 128);
    buffer.clear ();
    // Seeds existing content on a channel the player writes to and on one past the stereo pair.
    buffer.setSample (0, 10, 0.25f);
    buffer.setSample (3, 10, 0.25f);
    instrument.state.render (buffer, 0, 128);
    // The voice's 0.5 is added to the 0.25 already there, giving 0.75.
    EXPECT_NEAR (buffer.getSample (0, 10), 0.75f, 1e-5);
    // Channels beyond the first two are cleared rather than kept.
    EXPECT_EQ (buffer.getSample (3, 10), 0.0f);

    juce::AudioBuffer<float> mono (1, 128);
    mono.clear ();
    instrument.state.render (mono, 0, 128);
    // A one-channel buffer still gets the full 0.5 of a centred voice.
    EXPECT_NEAR (mono.getSample (0, 64), 0.5f, 1e-5);
}

TEST (SfzPlayer, LoadFailureLeavesTheStateUntouched)
{
    Instrument instrument (flat + "<region> sample=dc.wav\n");
    fixtures::writeTextFile (instrument.folder.file ("bad.wav"), "not audio");
    fixtures::writeTextFile (instrument.folder.file ("bad.sfz"), "<region> sample=dc.wav\n<region> sample=bad.wav\n");
    juce::String error;
    // bad.wav is text, so decoding fails. The failed load must leave the regions and path of
    // inst.sfz in place.
    EXPECT_FALSE (instrument.state.loadFromFile (instrument.folder.file ("bad.sfz"), 8, 1.0f, 0.0f, error));
    EXPECT_EQ (error, "The sample format is unsupported: bad.wav");
    EXPECT_EQ (instrument.state.regions.size (), 1u);
    EXPECT_EQ (instrument.state.path, instrument.folder.file ("inst.sfz").getFullPathName ());

    // Regions naming the same file share one decoded buffer.
    fixtures::writeTextFile (instrument.folder.file ("two.sfz"), "<region> sample=dc.wav key=1\n<region> sample=DC.wav key=2\n");
    ASSERT_TRUE (instrument.state.loadFromFile (instrument.folder.file ("two.sfz"), 8, 1.0f, 0.0f, error)) << error;
    EXPECT_EQ (instrument.state.regions[0]->buffer, instrument.state.regions[1]->buffer);
}
