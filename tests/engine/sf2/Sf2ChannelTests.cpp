/*
 * Tests the per-channel MIDI layer of Sf2Synth: bank and program choice, registered parameters,
 * volume, expression and pan, sustain and note matching, pitch, voice pool sizing, reset and
 * global output settings. Each case builds a fresh synth with makeSynth, drives one channel with
 * controllers or note calls, then reads channel state through channelInit, voice fields, or peak
 * levels from rendered audio. channelInit both creates channels up to an index and returns one, so
 * a note sent before it is called finds no channel and is ignored.
 */
#include "fixtures/AudioAnalysis.h"
#include "fixtures/Sf2SynthFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace
{
// Matches the region's sample rate, so 960 frames are 10 ms and key 60 plays at 6000 timecents.
constexpr int outputRate = 48000;

// Presets for the given (bank, program) pairs, in that order; each plays a
// held sine with a long release.
std::unique_ptr<Sf2Synth> makeSynth (const std::vector<std::pair<int, int>>& bankPrograms, int channelCount = 16)
{
    Sf2SynthBuilder builder;
    // Root key 60 and a continuous loop keep each note sounding until it is released.
    Sf2Region region = Sf2SynthBuilder::region (builder.addSample (sineCycles (100, 4)), 48000, 60, Sf2LoopMode::Continuous);
    // A one-second release is long enough that a voice released during a test is still active when
    // it is inspected.
    region.ampEnv.release = 1.0f;
    for (const auto& [bank, program] : bankPrograms)
        builder.addPreset (bank, program, { region });
    auto synth = builder.build (outputRate, Sf2OutputMode::StereoSplit);
    // A count of 0 leaves the synth with no channels; otherwise channels 0 to channelCount - 1
    // exist.
    if (channelCount > 0)
        synth->channelInit (channelCount - 1);
    return synth;
}

using ControlSequence = std::vector<std::pair<int, int>>; // controller, value

// ASSERT_TRUE inside a void helper returns from send only, so the calling test goes on after a
// rejected controller.
void send (Sf2Synth& synth, int channel, const ControlSequence& sequence)
{
    for (const auto& [controller, value] : sequence)
        ASSERT_TRUE (synth.channelMidiControl (channel, controller, value));
}

// Treats Release and every later envelope segment as released.
bool isReleasing (const Sf2Voice& voice)
{
    return voice.ampEnv.segment >= Sf2EnvelopeSegment::Release;
}
} // namespace

// The channel's bank is the MSB times 128 plus the LSB: MSB 1 then LSB 0 gives 128, while MSB 1
// alone gives 1.
TEST (Sf2ChannelPrograms, BankSelectSequencesPickTheBank)
{
    struct Case
    {
        const char* name;
        ControlSequence controls;
        int expectedBank;
    };
    const Case cases[] = {
        { "bank select MSB alone", { { 0, 1 } }, 1 },
        { "MSB then LSB", { { 0, 1 }, { 32, 0 } }, 128 },
        { "LSB alone", { { 32, 5 } }, 5 },
        { "reset all controllers clears the bank", { { 0, 1 }, { 121, 0 } }, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Program 3 exists in every bank a case can reach, so the chosen preset shows the
        // channel's bank directly.
        auto synth = makeSynth ({ { 0, 3 }, { 1, 3 }, { 5, 3 }, { 128, 3 } });
        send (*synth, 0, c.controls);
        ASSERT_TRUE (synth->channelSetPresetNumber (0, 3, false));
        const Sf2Preset& preset = synth->presets[synth->channelInit (0)->presetIndex];
        EXPECT_EQ (preset.bank, c.expectedBank);
    }
}

// Drum lookups try drum bank 128 plus the channel's bank for the program, then program 0 in that
// drum bank, then the melodic program. Melodic lookups try the channel's bank, then bank 0.
TEST (Sf2ChannelPrograms, ProgramLookupsFallBackInOrder)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, int>> presets;
        int bank; // from bank select MSB
        int program;
        bool drums;
        bool found;
        std::pair<int, int> expected;
    };
    const Case cases[] = {
        { "drum kit of the program", { { 0, 40 }, { 128, 0 }, { 128, 40 } }, 0, 40, true, true, { 128, 40 } },
        { "standard kit when the program has none", { { 0, 40 }, { 128, 0 } }, 0, 40, true, true, { 128, 0 } },
        { "melodic program when there are no drums", { { 0, 40 } }, 0, 40, true, true, { 0, 40 } },
        { "drum bank from the channel's bank", { { 128, 40 }, { 129, 40 } }, 1, 40, true, true, { 129, 40 } },
        { "bank of the channel", { { 0, 7 }, { 2, 7 } }, 2, 7, false, true, { 2, 7 } },
        { "bank 0 when the channel's bank lacks it", { { 0, 7 }, { 3, 8 } }, 3, 7, false, true, { 0, 7 } },
        { "nothing found", { { 0, 1 } }, 0, 9, false, false, { 0, 1 } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto synth = makeSynth (c.presets);
        // Only the MSB is sent, so the channel's bank equals c.bank; with bank 1 the drum lookup
        // reaches bank 129.
        send (*synth, 9, { { 0, c.bank } });
        EXPECT_EQ (synth->channelSetPresetNumber (9, c.program, c.drums), c.found);
        const Sf2Preset& preset = synth->presets[synth->channelInit (9)->presetIndex];
        EXPECT_EQ (preset.bank, c.expected.first);
        EXPECT_EQ (preset.program, c.expected.second);
    }
}

TEST (Sf2ChannelPrograms, BankPresetAndPresetIndexLookups)
{
    auto synth = makeSynth ({ { 0, 0 }, { 0, 5 }, { 0, 5 }, { 1, 0 } });
    // With duplicate (bank, program) pairs the lower index wins; a missing pair gives -1.
    EXPECT_EQ (synth->getPresetIndex (0, 5), 1); // the earlier of two equal presets
    EXPECT_EQ (synth->getPresetIndex (2, 0), -1);

    ASSERT_TRUE (synth->channelSetBankPreset (4, 1, 0));
    EXPECT_EQ (synth->channelInit (4)->presetIndex, 3);
    EXPECT_EQ (synth->channelInit (4)->bank, 1);
    // A failed bank and preset change leaves both the preset index and the channel unchanged.
    EXPECT_FALSE (synth->channelSetBankPreset (4, 2, 0));
    EXPECT_EQ (synth->channelInit (4)->presetIndex, 3);
}

// Controllers 101 and 100 select the registered parameter, and 6 and 38 are its data entry MSB and
// LSB. Range 12 plus 50 cents gives 12.5. Fine tuning 96 * 128 = 12288 is 4096 above the centre
// 8192, which is half a semitone. Coarse tuning 66 is two semitones above 64 and keeps that 0.5.
// The defaults are a range of 2 and tuning 0.
TEST (Sf2ChannelControllers, RegisteredParameterSequences)
{
    struct Case
    {
        const char* name;
        ControlSequence controls;
        float pitchRange, tuning;
    };
    const Case cases[] = {
        { "bend range with cents", { { 101, 0 }, { 100, 0 }, { 6, 12 }, { 38, 50 } }, 12.5f, 0.0f },
        { "fine tuning up half a semitone", { { 101, 0 }, { 100, 1 }, { 6, 96 }, { 38, 0 } }, 2.0f, 0.5f },
        { "coarse tuning keeps the fraction",
          { { 101, 0 }, { 100, 1 }, { 6, 96 }, { 38, 0 }, { 100, 2 }, { 6, 66 } }, 2.0f, 2.5f },
        { "coarse tuning ignores data entry LSB", { { 101, 0 }, { 100, 2 }, { 38, 70 } }, 2.0f, 0.0f },
        { "non-registered select disables data entry", { { 101, 0 }, { 100, 0 }, { 99, 3 }, { 6, 12 } }, 2.0f, 0.0f },
        { "nothing selected", { { 6, 12 } }, 2.0f, 0.0f },
        { "reset all controllers", { { 101, 0 }, { 100, 0 }, { 6, 7 }, { 100, 2 }, { 6, 70 }, { 121, 0 } }, 2.0f, 0.0f },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto synth = makeSynth ({ { 0, 0 } });
        send (*synth, 0, c.controls);
        EXPECT_FLOAT_EQ (synth->channelInit (0)->pitchRange, c.pitchRange);
        EXPECT_FLOAT_EQ (synth->channelInit (0)->tuning, c.tuning);
    }
}

TEST (Sf2ChannelControllers, VolumeExpressionAndPanReachSoundingVoices)
{
    struct Case
    {
        const char* name;
        ControlSequence controls;
        double leftDb, rightDb; // change of each output against the untouched note
    };
    // 12927 is 100 * 128 + 127, the new MSB over low bits left at 127, against full scale 16383;
    // cubing the ratio makes the level change 60 * log10 of it in dB.
    const double cubed = 60.0 * std::log10 (12927.0 / 16383.0);
    const Case cases[] = {
        { "volume 100 keeps the low bits", { { 7, 100 } }, cubed, cubed },
        { "expression 100", { { 11, 100 } }, cubed, cubed },
        { "volume and expression multiply before cubing", { { 7, 100 }, { 11, 100 } }, 2 * cubed, 2 * cubed },
        { "pan hard left", { { 10, 0 } }, 10.0 * std::log10 (2.0), -200.0 },
        { "reset all controllers", { { 7, 10 }, { 10, 0 }, { 121, 0 } }, 0.0, 0.0 },
    };
    // Takes the peak of frames 1024 to 2047 of each output, past the note's start. The 1e-10 floor
    // turns silence into -200 dB, which is why a right change below -150 dB counts as silent.
    const auto levels = [] (Sf2Synth& synth)
    {
        const auto output = renderFrames (synth, 2048, 2048); // one call: 2048 left, then 2048 right
        float left = 0.0f, right = 0.0f;
        for (size_t i = 1024; i < 2048; ++i)
        {
            left = std::max (left, std::abs (output[i]));
            right = std::max (right, std::abs (output[2048 + i]));
        }
        return std::make_pair (20.0 * std::log10 (std::max (left, 1.0e-10f)), 20.0 * std::log10 (std::max (right, 1.0e-10f)));
    };

    // Levels are compared with an untouched note, so the sample's own amplitude cancels out.
    auto reference = makeSynth ({ { 0, 0 } });
    ASSERT_TRUE (reference->channelNoteOn (0, 60, 1.0f));
    const auto [referenceLeft, referenceRight] = levels (*reference);

    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto synth = makeSynth ({ { 0, 0 } });
        ASSERT_TRUE (synth->channelNoteOn (0, 60, 1.0f));
        // The controls arrive after the note starts, so they must reach voices that are already
        // sounding.
        send (*synth, 0, c.controls);
        const auto [left, right] = levels (*synth);
        EXPECT_NEAR (left - referenceLeft, c.leftDb, 0.05);
        if (c.rightDb < -150.0)
            EXPECT_LT (right - referenceRight, -150.0);
        else
            EXPECT_NEAR (right - referenceRight, c.rightDb, 0.05);
    }
}

TEST (Sf2ChannelControllers, NewNoteTakesTheChannelsGainAndPan)
{
    auto synth = makeSynth ({ { 0, 0 } });
    // Controller 42 is the pan LSB, so pan goes fully right while the volume keeps its low bits at
    // 127, giving the same gain as volume 100.
    send (*synth, 1, { { 7, 100 }, { 10, 127 }, { 42, 127 } });
    ASSERT_TRUE (synth->channelNoteOn (1, 60, 1.0f));
    const Sf2Voice& voice = synth->voices[0];
    EXPECT_NEAR (voice.gainDb, 60.0 * std::log10 (12927.0 / 16383.0), 0.01);
    EXPECT_LT (voice.panLeft, 0.01f);
    EXPECT_EQ (voice.channel, 1);
}

TEST (Sf2ChannelNotes, SustainPedalHoldsReleasedNotesUntilLifted)
{
    auto synth = makeSynth ({ { 0, 0 } });
    ASSERT_TRUE (synth->channelNoteOn (0, 60, 1.0f));
    ASSERT_TRUE (synth->channelNoteOn (0, 64, 1.0f));
    // A value of 127 presses the pedal; 0 and 10 lift it.
    send (*synth, 0, { { 64, 127 } });

    ASSERT_TRUE (synth->channelNoteOff (0, 60));
    // With the pedal down a note off only marks the voice as held by sustain and does not start
    // its release.
    EXPECT_TRUE (synth->voices[0].sustainHeld);
    EXPECT_FALSE (isReleasing (synth->voices[0]));

    // Reset all controllers keeps the pedal down.
    send (*synth, 0, { { 121, 0 } });
    EXPECT_FALSE (isReleasing (synth->voices[0]));

    send (*synth, 0, { { 64, 0 } });
    EXPECT_TRUE (isReleasing (synth->voices[0]));
    // Lifting the pedal releases only sustain-held voices, so key 64, still down, keeps sounding.
    EXPECT_FALSE (isReleasing (synth->voices[1]));

    // Pressing and lifting again does not release the held-down key's note.
    const int samplesLeft = synth->voices[0].ampEnv.samplesLeft;
    send (*synth, 0, { { 64, 100 }, { 64, 10 } });
    // An unchanged samplesLeft shows that voice 0's release was not restarted.
    EXPECT_EQ (synth->voices[0].ampEnv.samplesLeft, samplesLeft);
    EXPECT_FALSE (isReleasing (synth->voices[1]));
}

TEST (Sf2ChannelNotes, NoteOffsReleaseTheOldestHeldNoteOfTheKeyEachTime)
{
    auto synth = makeSynth ({ { 0, 0 } });
    // Two notes on the same key take voices 0 and 1, and the channel 1 note takes voice 2.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE (synth->channelNoteOn (0, 60, 1.0f));
    ASSERT_TRUE (synth->channelNoteOn (1, 60, 1.0f));

    ASSERT_TRUE (synth->channelNoteOff (0, 60));
    EXPECT_TRUE (isReleasing (synth->voices[0]));
    EXPECT_FALSE (isReleasing (synth->voices[1]));
    ASSERT_TRUE (synth->channelNoteOn (0, 60, 0.0f)); // velocity 0 is the second note off
    EXPECT_TRUE (isReleasing (synth->voices[1]));
    EXPECT_FALSE (isReleasing (synth->voices[2])); // other channel
}

TEST (Sf2ChannelNotes, AllSoundOffAndAllNotesOffActOnTheirChannelOnly)
{
    struct Case
    {
        int controller;
        float expectedRelease; // seconds of the cut voice's release
    };
    for (const Case& c : { Case { 120, 0.0f }, Case { 123, 1.0f } })
    {
        SCOPED_TRACE (c.controller);
        auto synth = makeSynth ({ { 0, 0 } });
        // With the pedal down, both controllers still release channel 2's voice: 120 cuts it with
        // a zero release, while 123 keeps the preset's one-second release.
        send (*synth, 2, { { 64, 127 } });
        ASSERT_TRUE (synth->channelNoteOn (2, 60, 1.0f));
        ASSERT_TRUE (synth->channelNoteOn (3, 60, 1.0f));
        send (*synth, 2, { { c.controller, 0 } });
        EXPECT_TRUE (isReleasing (synth->voices[0]));
        EXPECT_FLOAT_EQ (synth->voices[0].ampEnv.params.release, c.expectedRelease);
        EXPECT_FALSE (isReleasing (synth->voices[1]));
    }
}

TEST (Sf2ChannelPitch, WheelRangeAndTuningOnlyMoveTheirChannel)
{
    auto synth = makeSynth ({ { 0, 0 } });
    ASSERT_TRUE (synth->channelNoteOn (0, 60, 1.0f));
    ASSERT_TRUE (synth->channelNoteOn (1, 60, 1.0f));

    // Pitch is 100 timecents per key. Wheel 0 is full down, so 12 semitones give 4800, tuning 0.5
    // adds 50, and after a reset the range goes back to 2 and the tuning to 0, giving 6000 - 200 =
    // 5800.
    ASSERT_TRUE (synth->channelSetPitchRange (0, 12.0f)); // wheel centred: no change yet
    EXPECT_DOUBLE_EQ (synth->voices[0].pitchTimecents, 6000.0);
    ASSERT_TRUE (synth->channelSetPitchWheel (0, 0));
    EXPECT_NEAR (synth->voices[0].pitchTimecents, 4800.0, 1.0e-3);
    ASSERT_TRUE (synth->channelSetTuning (0, 0.5f));
    EXPECT_NEAR (synth->voices[0].pitchTimecents, 4850.0, 1.0e-3);
    send (*synth, 0, { { 121, 0 } }); // the wheel stays where it was
    EXPECT_NEAR (synth->voices[0].pitchTimecents, 5800.0, 1.0e-3);
    EXPECT_DOUBLE_EQ (synth->voices[1].pitchTimecents, 6000.0);
}

TEST (Sf2ChannelSynth, VoicePoolGrowsOnlyWhenAskedForMore)
{
    auto synth = makeSynth ({ { 0, 0 } });
    ASSERT_TRUE (synth->setMaxVoices (64));
    const Sf2Voice* pool = synth->voices.data();
    ASSERT_TRUE (synth->channelNoteOn (0, 60, 1.0f));

    // A smaller request never shrinks the pool.
    ASSERT_TRUE (synth->setMaxVoices (32));
    EXPECT_EQ (synth->voiceCount, 64);
    EXPECT_EQ (synth->maxVoices, 64);
    // Raising polyphony up to its ceiling reuses the memory reserved at the first sizing.
    ASSERT_TRUE (synth->setMaxVoices (256));
    // The same storage address shows that the sounding voice was kept in place, so its key and the
    // count of one survive the growth.
    EXPECT_EQ (synth->voices.data(), pool);
    EXPECT_EQ (synth->voiceCount, 256);
    EXPECT_EQ (synth->maxVoices, 256);
    EXPECT_EQ (synth->voices[0].key, 60);
    EXPECT_EQ (activeVoiceCount (*synth), 1);
}

TEST (Sf2ChannelSynth, ResetEndsNotesQuicklyAndDropsTheChannels)
{
    auto synth = makeSynth ({ { 0, 0 }, { 0, 1 } });
    ASSERT_TRUE (synth->channelSetPresetNumber (0, 1, false));
    ASSERT_TRUE (synth->channelNoteOn (0, 60, 1.0f));
    synth->reset();
    // Reset starts the release of the sounding voice and frees every channel.
    EXPECT_TRUE (isReleasing (synth->voices[0]));
    EXPECT_EQ (synth->channels, nullptr);

    ASSERT_TRUE (synth->channelNoteOn (0, 62, 1.0f));
    // With no channels, the note on key 62 is ignored, so the one active voice is the note still
    // releasing from before the reset.
    EXPECT_EQ (activeVoiceCount (*synth), 1);
    renderFrames (*synth, 960); // 10 ms release
    EXPECT_EQ (activeVoiceCount (*synth), 0);

    ASSERT_NE (synth->channelInit (0), nullptr);
    // A recreated channel starts on preset index 0, not the program 1 chosen before the reset.
    EXPECT_EQ (synth->channelInit (0)->presetIndex, 0);
    EXPECT_EQ (synth->channels->channelCount, 1);
}

TEST (Sf2ChannelSynth, VolumeAndOutputSettings)
{
    struct Case
    {
        float gain;
        float expectedDb;
    };
    // Gain becomes 20 * log10(gain) dB, limited to plus or minus 100: 1e6 would be 120 and is held
    // at 100, and 0 gives -100.
    const Case cases[] = { { 1.0f, 0.0f }, { 0.5f, -6.0206f }, { 2.0f, 6.0206f }, { 1.0e6f, 100.0f }, { 0.0f, -100.0f } };
    auto synth = makeSynth ({ { 0, 0 } }, 0);
    for (const Case& c : cases)
    {
        synth->setVolume (c.gain);
        EXPECT_NEAR (synth->globalGainDb, c.expectedDb, 1.0e-3) << c.gain;
    }
    // A rate of 0 leaves the output at 44100, and the dB argument replaces the global gain.
    synth->setOutput (Sf2OutputMode::StereoSplit, 0, -3.0f);
    EXPECT_EQ (synth->outputSampleRate, 44100.0f);
    EXPECT_EQ (synth->globalGainDb, -3.0f);

    // A note on a channel that does not exist yet is ignored.
    EXPECT_TRUE (synth->channelNoteOn (0, 60, 1.0f));
    EXPECT_EQ (activeVoiceCount (*synth), 0);
}
