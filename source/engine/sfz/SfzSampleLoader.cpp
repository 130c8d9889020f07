/*
 * Decodes an instrument's sample files into float buffers that end in a silent guard frame, and
 * rejects empty, unreadable or oversized files with a message followed by the file's name.
 * loadAudioSample opens one file through openSampleFile, turns each opening outcome into its
 * message, reads at most two channels, and clamps values only when the opening cannot vouch that
 * they stay within full scale. loadAudioSamples lets the calling thread and up to seven helper
 * threads claim paths from a shared atomic index. It tracks the lowest failing index so that later
 * files are skipped. `samples` is replaced only when every file succeeds.
 */
#include "engine/sfz/SfzPlayer.h"

#include "engine/samples/SampleFormats.h"
#include "support/DebugLog.h"
#include "support/Platform.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <new>
#include <thread>

namespace
{
// Float files may go above full scale, but no recording holds values 24 dB
// over it; larger ones come from a damaged or misdeclared file.
constexpr float maxSampleMagnitude = 16.0f;

// Each message is followed by the file's name.
const char* const damagedMessage = "The sample file is damaged: ";
const char* const contradictoryMessage = "The sample's format fields contradict each other: ";
const char* const unsupportedMessage = "The sample format is unsupported: ";
const char* const notLoadedMessage = "The sample could not be loaded: ";
const char* const notReadMessage = "The sample could not be read: ";
const char* const tooLargeMessage = "The sample is too large to load: ";
} // namespace

bool SoundFontEngine::SfzState::loadAudioSample (const juce::File& file, LoadedSample& sample, juce::String& error) const
{
    const ScopedLogTimer timer ("loadAudioSample " + file.getFullPathName ());
    const auto name = file.getFileName ();
    // Writes the message with the file name appended and returns false, so each failure can end
    // with `return fail (...)`.
    const auto fail = [&error, &name] (const char* message)
    {
        error = message + name;
        return false;
    };

    try
    {
        auto opened = openSampleFile (formatManager, file);
        switch (opened.outcome)
        {
        case SampleOpening::opened:
            break;
        case SampleOpening::unsupported:
            return fail (unsupportedMessage);
        case SampleOpening::damaged:
            return fail (damagedMessage);
        case SampleOpening::contradictory:
            return fail (contradictoryMessage);
        case SampleOpening::empty:
            return fail (notLoadedMessage);
        }
        const auto& reader = opened.reader;
        const bool withinFullScale = opened.withinFullScale;

        const auto frames = reader->lengthInSamples;
        // One frame is kept free for the guard frame.
        if (frames <= 0 || frames > std::numeric_limits<int>::max () - 1)
            return fail (notLoadedMessage);

        // A file with more than two channels keeps only its first two, and a reader reporting zero
        // channels still gets one.
        const int keptChannels = juce::jlimit (1, 2, static_cast<int> (reader->numChannels));
        auto buffer = std::make_shared<SampleBuffer> (keptChannels, static_cast<int> (frames) + 1);
        if (!reader->read (buffer.get (), 0, static_cast<int> (frames), 0, true, true))
            return fail (notReadMessage);
        // A float or compressed file can hold NaN or infinity, which no voice may
        // ever play, and values so large that interpolating or mixing them overflows.
        if (!withinFullScale)
            for (int channel = 0; channel < keptChannels; ++channel)
            {
                auto* samples = buffer->getWritePointer (channel);
                for (int i = 0; i < static_cast<int> (frames); ++i)
                    samples[i] =
                        std::isfinite (samples[i]) ? juce::jlimit (-maxSampleMagnitude, maxSampleMagnitude, samples[i]) : 0.0f;
            }
        // The new buffer's contents start undefined, so the guard frame is zeroed explicitly;
        // reads one frame past the end then give silence.
        buffer->clear (static_cast<int> (frames), 1);

        sample.buffer = std::move (buffer);
        // A reader reporting a rate of zero or below falls back to 44100 Hz.
        sample.sampleRate = reader->sampleRate > 0.0 ? reader->sampleRate : 44100.0;
        sample.frameCount = static_cast<int> (frames);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return fail (tooLargeMessage);
    }
    catch (...)
    {
        return fail (notReadMessage);
    }
}

bool SoundFontEngine::SfzState::loadAudioSamples (const std::vector<juce::String>& paths, std::vector<LoadedSample>& samples,
                                                  juce::String& error) const
{
    const auto count = paths.size ();
    // Results go into local vectors, so the caller's `samples` stays untouched when any file
    // fails.
    std::vector<LoadedSample> decoded (count);
    std::vector<juce::String> errors (count);
    // `char` instead of `bool`, so each thread writes its own element rather than bits packed into
    // shared bytes.
    std::vector<char> succeeded (count, 0);
    std::atomic<size_t> nextIndex{0};
    // After a failure only earlier files still matter: the first failing file in list order is reported.
    std::atomic<size_t> firstFailure{count};

    const auto work = [&]
    {
        for (size_t i = nextIndex++; i < count; i = nextIndex++)
        {
            // If file 3 has failed, file 5 is skipped, but file 2 is still decoded because it
            // could be an earlier failure.
            if (i > firstFailure.load ())
                continue;
            succeeded[i] = loadAudioSample (juce::File (paths[i]), decoded[i], errors[i]) ? 1 : 0;
            if (!succeeded[i])
            {
                auto known = firstFailure.load ();
                // Lowers `firstFailure` only while `i` is smaller; on a lost race `known` is
                // reloaded. With known 7, i = 3 stores 3; a later i = 5 then sees 3 and stops.
                while (i < known && !firstFailure.compare_exchange_weak (known, i))
                {
                }
            }
        }
    };

    // With 20 files and 12 cores this gives 8 threads; with 3 files, 3 threads. With no files it
    // gives 0, and `samples` becomes empty.
    const auto threadCount = std::min<size_t> (count, juce::jlimit (1u, 8u, platform::getUsableCoreCount ()));
    std::vector<std::thread> helpers;
    try
    {
        for (size_t t = 1; t < threadCount; ++t)
            helpers.emplace_back (work);
    }
    catch (...)
    {
        // Fewer helpers only makes decoding slower.
    }
    // The calling thread also decodes, so loading finishes even if no helper could start.
    work ();
    for (auto& helper : helpers)
        helper.join ();

    // The joins above make every thread's writes visible before the errors are read.
    if (firstFailure.load () < count)
    {
        error = errors[firstFailure.load ()];
        return false;
    }
    samples = std::move (decoded);
    return true;
}
