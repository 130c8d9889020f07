/*
 * Checks SoundFontEngine under concurrent use. In the first test an audio thread pushes parameters
 * and renders blocks while the main thread loads banks, fails a load, scans, lists, unloads and
 * resets, and aborts if the audio thread stops advancing for 30 seconds. The second test uses
 * SoundFontEngineTestAccess to reach the engine's lock and its SFZ state. It attaches a sample
 * buffer whose deleter reports whether the lock was free and on which thread the buffer was freed.
 * It then replaces or unloads the instrument and checks that report.
 */
#include "engine/SoundFontEngine.h"
#include "engine/sfz/SfzPlayer.h"
#include "fixtures/SfzFixtures.h"
#include "fixtures/SineInstruments.h"
#include "fixtures/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

// The audio thread renders and pushes settings while another thread loads,
// selects presets, lists and unloads: no data race, and the audio thread never
// stops making progress.
TEST (SoundFontEngineConcurrency, RenderingGoesOnWhileInstrumentsChange)
{
    TempFolder folder;
    const auto first = sineinstruments::write (sineinstruments::build ({ { "Zero", 0, 0 }, { "Five", 0, 5, 55 } }), folder.getFolder(), "First.sf2");
    const auto second = sineinstruments::write (sineinstruments::single(), folder.getFolder(), "Second.sf2");
    const auto broken = folder.file ("Broken.sf2");
    // A file that is not a SoundFont, so loadSoundFont must return false.
    broken.replaceWithText ("not a SoundFont");

    SoundFontEngine engine;
    engine.prepare (44100.0, 256);

    std::atomic<bool> stop { false };
    std::atomic<int> blocksRendered { 0 };
    // The promise lets the main thread wait with a time limit; join alone cannot time out.
    std::promise<void> audioFinished;
    auto finished = audioFinished.get_future();

    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            for (int block = 0; ! stop.load(); ++block)
            {
                // The processor's parameter push, then the block.
                engine.setMasterGain (0.8f);
                engine.setPolyphony (16);
                engine.setTranspose ((float) (block % 3));
                engine.setPitchBendRange (2.0f);
                engine.setGlissandoTimeMs (block % 2 == 0 ? 20.0f : 0.0f);
                engine.setSweepOffsetSemitones (-2.0f);
                // block % 5 steps the mode through values 0 to 4, one per block.
                engine.setGlideMode (block % 5);

                const int key = 48 + block % 24;
                // Channels 1 to 3 take turns. Each note-off goes to the next channel and three
                // keys lower, at a sample offset inside the 256-frame block.
                midi.addEvent (juce::MidiMessage::noteOn (1 + block % 3, key, (juce::uint8) 100), block % 256);
                midi.addEvent (juce::MidiMessage::noteOff (1 + (block + 1) % 3, key - 3), (block * 7) % 256);
                engine.processBlock (buffer, midi);
                blocksRendered.fetch_add (1);
            }
            audioFinished.set_value();
        });

    for (int round = 0; round < 12; ++round)
    {
        juce::String error;
        // Even rounds load the bank whose second preset is number 5 and select it; odd rounds load
        // the single-preset bank and select 0.
        EXPECT_TRUE (engine.loadSoundFont (round % 2 == 0 ? first : second, 16, nullptr, error)) << error;
        engine.selectPreset (0, round % 2 == 0 ? 5 : 0);
        EXPECT_FALSE (engine.loadSoundFont (broken, 16, nullptr, error));

        std::vector<PresetEntry> presets;
        EXPECT_TRUE (SoundFontEngine::scanSoundFontPresets (first, presets, error)) << error;
        EXPECT_FALSE (engine.getPresets().empty());
        EXPECT_TRUE (engine.getLoadedFileName().isNotEmpty());

        // The audio thread keeps rendering between the changes.
        const int before = blocksRendered.load();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        // At least 4 more blocks must be rendered between changes. Over 12 rounds that is a
        // minimum of 48 blocks.
        while (blocksRendered.load() < before + 4)
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                ADD_FAILURE() << "the audio thread is stuck";
                // Aborts instead of returning, because returning would destroy a joinable
                // std::thread, which terminates the program, while it still uses this function's
                // locals.
                std::abort();
            }
            std::this_thread::yield();
        }

        // Unloads in rounds 2, 5, 8 and 11, so the next load starts from an empty engine.
        if (round % 3 == 2)
            engine.unload();
        engine.reset();
    }

    stop.store (true);
    if (finished.wait_for (std::chrono::seconds (30)) != std::future_status::ready)
    {
        ADD_FAILURE() << "the audio thread is stuck";
        std::abort();
    }
    audio.join();
    EXPECT_GT (blocksRendered.load(), 48);
}

namespace
{
// Whether a thread other than the caller could take the lock at this moment
// (the lock is recursive, so the caller cannot ask it itself).
bool isFreeForOtherThreads (juce::CriticalSection& lock)
{
    // The check runs on a separate thread because the lock is recursive: tryEnter from a thread
    // that already owns it would succeed.
    return std::async (std::launch::async,
                       [&lock]
                       {
                           if (! lock.tryEnter())
                               return false;
                           lock.exit();
                           return true;
                       })
        .get();
}
} // namespace

struct SoundFontEngineTestAccess
{
    struct Release
    {
        bool lockWasFree = false;
        std::thread::id thread;
    };

    // Gives the loaded SFZ instrument one more sample buffer, which reports
    // when it is freed whether the engine lock was free then, and on which thread.
    static void watchRelease (SoundFontEngine& engine, std::promise<Release>& released)
    {
        using Buffer = SoundFontEngine::SfzState::SampleBuffer;
        auto& lock = engine.lock;
        auto region = std::make_shared<SoundFontEngine::SfzState::Region>();
        region->buffer = std::shared_ptr<const Buffer> (new Buffer (1, 1),
                                                        [&lock, &released] (const Buffer* buffer)
                                                        {
                                                            delete buffer;
                                                            // Reports after the delete. get_id() names the
                                                            // thread that ran the deleter, which is the thread
                                                            // that dropped the last reference.
                                                            released.set_value ({ isFreeForOtherThreads (lock), std::this_thread::get_id() });
                                                        });
        // Added to the instrument's regions, so the buffer is freed only when that state is
        // released.
        engine.sfzState->regions.push_back (std::move (region));
    }
};

// The replaced instrument is freed by the thread that replaced it, after it
// let go of the lock that the audio thread waits on.
TEST (SoundFontEngineConcurrency, ReplacedInstrumentIsFreedOutsideTheLock)
{
    TempFolder folder;
    ASSERT_TRUE (fixtures::writeAudioFile (folder.file ("tone.wav"), fixtures::AudioFileKind::Wav,
                                           { fixtures::makeSine (4800, 440.0, 48000.0) }));
    const auto sfz = folder.file ("Tone.sfz");
    fixtures::writeTextFile (sfz, "<region> sample=tone.wav pitch_keycenter=69\n");
    const auto other = folder.file ("Other.sfz");
    fixtures::writeTextFile (other, "<region> sample=tone.wav pitch_keycenter=60\n");
    const auto sf2 = sineinstruments::write (sineinstruments::single(), folder.getFolder(), "Sine.sf2");

    const auto load = [] (const juce::File& file)
    {
        return [file] (SoundFontEngine& engine)
        {
            juce::String error;
            EXPECT_TRUE (engine.loadSoundFont (file, 8, nullptr, error)) << error;
        };
    };
    const struct
    {
        const char* name;
        std::function<void (SoundFontEngine&)> replace;
    } cases[] = {
        { "loading another SFZ", load (other) },
        { "loading a SoundFont 2", load (sf2) },
        { "unloading", [] (SoundFontEngine& engine) { engine.unload(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Declared before the engine, so it is destroyed after it; a deleter that runs during the
        // engine's destruction still reaches a live promise.
        std::promise<SoundFontEngineTestAccess::Release> released; // outlives the engine
        auto release = released.get_future();
        SoundFontEngine engine;
        juce::String error;
        ASSERT_TRUE (engine.loadSoundFont (sfz, 8, nullptr, error)) << error;

        SoundFontEngineTestAccess::watchRelease (engine, released);
        c.replace (engine);

        // A zero wait requires the buffer to have been freed before replace returned, not left for
        // later or for the engine's destruction.
        ASSERT_EQ (release.wait_for (std::chrono::seconds (0)), std::future_status::ready) << "still held after the call";
        const auto result = release.get();
        EXPECT_TRUE (result.lockWasFree);
        // The buffer must be freed on the thread that called the replace, not on another thread.
        EXPECT_EQ (result.thread, std::this_thread::get_id());
    }
}
