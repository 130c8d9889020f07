/*
 * Decodes SFZ sample files into shared buffers, either one file or a whole list in parallel. The
 * single-file loader uses the first registered format that yields a reader for the file. It wraps
 * the file stream so short reads are recorded, rejects headers declaring more audio than the file
 * can hold, and decodes into a buffer with one extra silent frame at the end. The list loader runs
 * that loader on up to eight threads that pull indexes from a shared counter. It returns all
 * samples only if every file loads, and otherwise returns the error of the earliest failing file.
 */
#include "engine/SfzPlayer.h"

#include "support/DebugLog.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <new>
#include <thread>

namespace
{
// Compressed formats hold at most this many frames per byte of file in any
// real recording; a header declaring more is lying about its length, and
// believing it would allocate (and zero) gigabytes.
constexpr juce::int64 maxCompressedFramesPerByte = 1024;

// Remembers whether a read ever came back short, which for uncompressed audio
// means the file ends before the frames its header declares.
class ShortReadDetectingStream final : public juce::InputStream
{
public:
    explicit ShortReadDetectingStream (std::unique_ptr<juce::InputStream> source, bool& shortReadFlag)
        : input (std::move (source)), shortRead (shortReadFlag)
    {
    }

    // Watching starts just before the sample data is decoded, so short reads while the format
    // parses its header are not recorded.
    void startWatching () noexcept { watching = true; }

    juce::int64 getTotalLength () override { return input->getTotalLength (); }
    bool isExhausted () override { return input->isExhausted (); }
    juce::int64 getPosition () override { return input->getPosition (); }
    bool setPosition (juce::int64 newPosition) override { return input->setPosition (newPosition); }

    int read (void* destination, int byteCount) override
    {
        const int bytesRead = input->read (destination, byteCount);
        if (watching && bytesRead < byteCount)
            shortRead = true;
        return bytesRead;
    }

private:
    std::unique_ptr<juce::InputStream> input;
    // The flag belongs to the caller and must outlive this stream; loadAudioSample declares it
    // before the reader that owns the stream.
    bool& shortRead;
    bool watching = false;
};

// Only these two formats get the byte-exact size check and the short-read check.
bool isUncompressedFormat (const juce::AudioFormatReader& reader)
{
    return reader.getFormatName () == "WAV file" || reader.getFormatName () == "AIFF file";
}
} // namespace

bool SoundFontEngine::SfzState::loadAudioSample (const juce::File& file, LoadedSample& sample, juce::String& error) const
{
    const ScopedLogTimer timer ("loadAudioSample " + file.getFullPathName ());
    const auto name = file.getFileName ();

    try
    {
        bool shortRead = false;
        ShortReadDetectingStream* stream = nullptr;
        std::unique_ptr<juce::AudioFormatReader> reader;

        // The loop stops at the first format that yields a reader, so stream points at the wrapper
        // that this reader owns.
        for (int i = 0; i < formatManager.getNumKnownFormats () && reader == nullptr; ++i)
        {
            auto* format = formatManager.getKnownFormat (i);
            if (!format->canHandleFile (file))
                continue;
            auto fileStream = std::make_unique<juce::FileInputStream> (file);
            if (!fileStream->openedOk ())
                continue;
            auto wrapped = std::make_unique<ShortReadDetectingStream> (std::move (fileStream), shortRead);
            stream = wrapped.get ();
            // The format deletes the stream when it cannot read it.
            reader.reset (format->createReaderFor (wrapped.release (), true));
        }

        if (reader == nullptr)
        {
            error = "The sample format is unsupported: " + name;
            return false;
        }

        const auto frames = reader->lengthInSamples;
        // One frame is kept free for the guard frame.
        if (frames <= 0 || frames > std::numeric_limits<int>::max () - 1)
        {
            error = "The sample could not be loaded: " + name;
            return false;
        }

        // A mono file keeps one channel, and a file with more than two channels keeps only the
        // first two.
        const int keptChannels = juce::jlimit (1, 2, static_cast<int> (reader->numChannels));
        const bool uncompressed = isUncompressedFormat (*reader);
        const auto fileBytes = file.getSize ();
        // For example, 1000 stereo 16-bit frames declare 1000 × 2 × 16 / 8 = 4000 bytes, so a
        // 3000-byte WAV is rejected; a 10-byte compressed file may declare at most 10240 frames.
        const auto declaredBytes = frames * static_cast<juce::int64> (reader->numChannels) * reader->bitsPerSample / 8;
        if ((uncompressed && declaredBytes > fileBytes) || (!uncompressed && frames > fileBytes * maxCompressedFramesPerByte))
        {
            error = "The sample file is shorter than its header declares: " + name;
            return false;
        }

        // The extra frame is the guard frame, zeroed after decoding.
        auto buffer = std::make_shared<SampleBuffer> (keptChannels, static_cast<int> (frames) + 1);
        stream->startWatching ();
        if (!reader->read (buffer.get (), 0, static_cast<int> (frames), 0, true, true))
        {
            error = "The sample could not be read: " + name;
            return false;
        }
        if (uncompressed && shortRead)
        {
            error = "The sample file is shorter than its header declares: " + name;
            return false;
        }
        buffer->clear (static_cast<int> (frames), 1);

        sample.buffer = std::move (buffer);
        // 44100 Hz is used when the header reports a rate of zero or below.
        sample.sampleRate = reader->sampleRate > 0.0 ? reader->sampleRate : 44100.0;
        sample.frameCount = static_cast<int> (frames);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        error = "The sample is too large to load: " + name;
    }
    catch (...)
    {
        error = "The sample could not be read: " + name;
    }
    return false;
}

bool SoundFontEngine::SfzState::loadAudioSamples (const std::vector<juce::String>& paths, std::vector<LoadedSample>& samples,
                                                  juce::String& error) const
{
    const auto count = paths.size ();
    std::vector<LoadedSample> decoded (count);
    std::vector<juce::String> errors (count);
    // char is used instead of bool because std::vector<bool> packs bits, and threads writing
    // neighbouring entries would then share storage.
    std::vector<char> succeeded (count, 0);
    std::atomic<size_t> nextIndex{0};
    // After a failure only earlier files still matter: the first failing file in list order is reported.
    std::atomic<size_t> firstFailure{count};

    const auto work = [&]
    {
        // Each increment hands out a distinct index, so every file is claimed by exactly one
        // thread.
        for (size_t i = nextIndex++; i < count; i = nextIndex++)
        {
            // Files after a known failure are skipped, but earlier ones are still loaded, because
            // one of them may fail and become the reported error.
            if (i > firstFailure.load ())
                continue;
            succeeded[i] = loadAudioSample (juce::File (paths[i]), decoded[i], errors[i]) ? 1 : 0;
            if (!succeeded[i])
            {
                auto known = firstFailure.load ();
                // This lowers firstFailure only when i is smaller; a failed exchange reloads
                // known, and the loop retries while i is still smaller.
                while (i < known && !firstFailure.compare_exchange_weak (known, i))
                {
                }
            }
        }
    };

    // For example, 3 paths on a 16-core machine give min(3, 8) = 3 threads: the caller plus two
    // helpers. An empty list gives zero threads and returns true with no samples.
    const auto threadCount = std::min<size_t> (count, juce::jlimit (1u, 8u, std::thread::hardware_concurrency ()));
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
    // The calling thread also takes files, so decoding proceeds even if no helper thread could be
    // started.
    work ();
    for (auto& helper : helpers)
        helper.join ();

    if (firstFailure.load () < count)
    {
        error = errors[firstFailure.load ()];
        return false;
    }
    // On failure, samples is left untouched.
    samples = std::move (decoded);
    return true;
}
