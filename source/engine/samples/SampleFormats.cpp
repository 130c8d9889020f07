/*
 * Opens sample files as JUCE readers: WAV and AIFF through JUCE's own formats, FLAC, Ogg Vorbis
 * and MP3 through DecodingAudioFormat, which decodes the whole stream into memory when the reader
 * is made. Each decoder fills a DecodedSampleReader's DecodedFrames block store and then calls its
 * finish, after which readSamples only copies from memory. openSampleFile tries each registered
 * format that claims the file's extension. WAV and AIFF files are first walked chunk by chunk,
 * rejected when damaged or contradictory, and handed to JUCE as a rebuilt stream whose reader must
 * then agree with the walk. With SampleDecoding::headerOnly the decoders stop after the format is
 * known, which is how opensAsSample checks a file cheaply.
 */
#include "engine/samples/SampleFormats.h"

#include "engine/samples/SampleChunks.h"
#include "support/Platform.h"

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <FLAC/stream_decoder.h>
#include <mpg123.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{
// Decoded frames kept in fixed blocks, so growing never copies what is already there.
class DecodedFrames
{
public:
    // Each block holds blockFrames frames of every kept channel, channel by channel, so sample (c,
    // f) sits in block f / 65536 at c * 65536 + f % 65536; frame 70000 of channel 1 is block 1,
    // index 65536 + 4464.
    static constexpr int blockFrames = 1 << 16;

    // A mono sample keeps one channel, any other two; fixed once a frame is kept.
    void setChannels (int channels) noexcept
    {
        // The block layout depends on keptChannels, so it can only change while nothing is stored;
        // 6 channels give 2, 1 gives 1, 0 or less gives 1.
        if (frameCount == 0)
            keptChannels = juce::jlimit (1, 2, channels);
    }
    int channels () const noexcept { return keptChannels; }
    void setLimit (juce::int64 frames) noexcept { limit = frames; }
    juce::int64 size () const noexcept { return frameCount; }
    bool exceededLimit () const noexcept { return overLimit; }
    void markTooLarge () noexcept { overLimit = true; }

    // Appends `count` frames, sample (channel, frame) giving each value; false when the limit is passed.
    template <typename SampleAt> bool append (int channels, int count, SampleAt sampleAt)
    {
        if (count <= 0)
            return true;
        // Written as a subtraction so frameCount + count cannot overflow; a batch that does not
        // fit is refused whole and nothing of it is stored.
        if (count > limit - frameCount)
        {
            overLimit = true;
            return false;
        }
        for (int frame = 0; frame < count; ++frame, ++frameCount)
        {
            const auto block = static_cast<size_t> (frameCount / blockFrames);
            const auto index = static_cast<size_t> (frameCount % blockFrames);
            // Blocks are allocated only when the first frame lands in them; a failed allocation
            // throws std::bad_alloc, which createReaderFor catches.
            if (block == blocks.size ())
                blocks.push_back (std::make_unique<float[]> (static_cast<size_t> (blockFrames * keptChannels)));
            // The min maps kept channels onto source channels: a mono source fills both kept
            // channels with channel 0 when two are kept, and sources with more than two channels
            // keep only their first two.
            for (int channel = 0; channel < keptChannels; ++channel)
                blocks[block][static_cast<size_t> (channel) * blockFrames + index] =
                    sampleAt (std::min (channel, channels - 1), frame);
        }
        return true;
    }

    // Frames at or past the stored count are written as silence, so a read over the end still
    // fills all `count` values; `channel` must be below keptChannels.
    void copy (int channel, juce::int64 start, float* destination, int count) const noexcept
    {
        for (int i = 0; i < count; ++i)
        {
            const auto frame = start + i;
            destination[i] = frame < frameCount
                                 ? blocks[static_cast<size_t> (frame / blockFrames)]
                                         [static_cast<size_t> (channel) * blockFrames + static_cast<size_t> (frame % blockFrames)]
                                 : 0.0f;
        }
    }

private:
    std::vector<std::unique_ptr<float[]>> blocks; // each: keptChannels channels of blockFrames
    int keptChannels = 2;
    juce::int64 frameCount = 0;
    // Default cap before the reader sets one from the stream length.
    juce::int64 limit = std::numeric_limits<int>::max () - 2;
    bool overLimit = false;
};

// A reader over frames decoded in full when it was made; at most two channels.
class DecodedSampleReader final : public juce::AudioFormatReader
{
public:
    // The base reader takes the stream; it is read only while decoding, which happens in
    // createReaderFor.
    DecodedSampleReader (juce::InputStream* stream, const juce::String& name) : juce::AudioFormatReader (stream, name)
    {
        usesFloatingPointData = true;
        bitsPerSample = 32;
        const auto bytes = std::max<juce::int64> (0, stream->getTotalLength ());
        // The frame cap grows with the stream's byte length, up to a little under the int maximum;
        // a stream reporting length 0 or less gets a cap of 0, so its first decoded frame already
        // exceeds it.
        frames.setLimit (std::min<juce::int64> (std::numeric_limits<int>::max () - 2, bytes * maxCompressedFramesPerByte));
    }

    // Called once decoding is over: the length is what was decoded; none when
    // the stream decoded to more than the limit.
    void finish (double rate, int channels)
    {
        sampleRate = rate;
        // The reported channel count never exceeds what was kept: a 6-channel FLAC reports 2, and
        // a mono one reports 1 even though 2 may be stored.
        numChannels = static_cast<unsigned int> (juce::jlimit (1, frames.channels (), channels));
        // When the cap was passed the frames kept so far stay stored but the length of 0 hides
        // them from readers.
        lengthInSamples = frames.exceededLimit () ? 0 : frames.size ();
    }

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                      int numSamples) override
    {
        // Destination channels past numChannels repeat the last source channel, so a stereo buffer
        // reading a mono sample gets the same data twice; the int pointers are written as floats
        // because usesFloatingPointData is set.
        for (int channel = 0; channel < numDestChannels; ++channel)
            if (destSamples[channel] != nullptr)
                frames.copy (std::min (channel, static_cast<int> (numChannels) - 1), startSampleInFile,
                             reinterpret_cast<float*> (destSamples[channel]) + startOffsetInDestBuffer, numSamples);
        // Always succeeds: frames outside the decoded range were already written as zeros by copy.
        return true;
    }

    DecodedFrames frames;
};

// Formats that recognise their files by extension and decode with `decode`,
// which returns false when the stream is not of this format.
class DecodingAudioFormat final : public juce::AudioFormat
{
public:
    using Decoder = bool (*) (juce::InputStream&, DecodedSampleReader&, SampleDecoding);

    DecodingAudioFormat (const juce::String& name, const juce::StringArray& extensions, Decoder decoderFunction,
                         SampleDecoding decodingExtent)
        : juce::AudioFormat (name, extensions), decoder (decoderFunction), decoding (decodingExtent)
    {
    }

    juce::Array<int> getPossibleSampleRates () override { return {}; }
    juce::Array<int> getPossibleBitDepths () override { return {}; }
    bool canDoStereo () override { return true; }
    bool canDoMono () override { return true; }

    // The whole decode, for the extent chosen at registration, runs inside this call.
    juce::AudioFormatReader* createReaderFor (juce::InputStream* stream, bool deleteStreamIfOpeningFails) override
    {
        if (stream == nullptr)
            return nullptr;
        auto reader = std::make_unique<DecodedSampleReader> (stream, getFormatName ());
        bool decoded = false;
        try
        {
            // False means the stream is not of this format, and openSampleFile then goes on to the
            // next format.
            decoded = decoder (*stream, *reader, decoding);
        }
        catch (const std::bad_alloc&)
        {
            // Running out of memory while decoding marks the reader too large, and finish then
            // reports a length of 0 at rate 0.
            reader->frames.markTooLarge ();
            reader->finish (0.0, 1);
            decoded = true; // recognised, but too large: reported as a length of 0
        }
        if (decoded)
            return reader.release ();
        // The reader's destructor deletes `input`, so clearing it here leaves the stream to the
        // caller when asked to.
        if (!deleteStreamIfOpeningFails)
            reader->input = nullptr;
        return nullptr;
    }

    // Writing is not offered: every writer request gets null.
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int, const juce::StringPairArray&,
                                              int) override
    {
        return nullptr;
    }
    using juce::AudioFormat::createWriterFor;

private:
    Decoder decoder;
    SampleDecoding decoding;
};

// ---- FLAC

struct FlacDecoding
{
    // Shared by the FLAC callbacks through the client data pointer passed at init.
    juce::InputStream& input;
    DecodedSampleReader& reader;
    // Only the first STREAMINFO block is taken; later ones are ignored.
    bool sawStreamInfo = false;
    int channels = 0;
    double rate = 0.0;
};

FLAC__StreamDecoderReadStatus flacRead (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data)
{
    auto& decoding = *static_cast<FlacDecoding*> (data);
    // Each call reads at most 1 MiB; a read of 0 or less reports the end of the stream with 0
    // bytes.
    const int wanted = static_cast<int> (std::min<size_t> (*bytes, 1 << 20));
    const int count = wanted > 0 ? decoding.input.read (buffer, wanted) : 0;
    *bytes = static_cast<size_t> (std::max (count, 0));
    return count > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

FLAC__bool flacAtEnd (const FLAC__StreamDecoder*, void* data)
{
    // Lets libFLAC tell a finished stream from one that only returned no bytes.
    return static_cast<FlacDecoding*> (data)->input.isExhausted ();
}

void flacMetadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* data)
{
    auto& decoding = *static_cast<FlacDecoding*> (data);
    // Any other metadata type, and any STREAMINFO after the first, is ignored.
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO || decoding.sawStreamInfo)
        return;
    decoding.sawStreamInfo = true;
    decoding.channels = static_cast<int> (metadata->data.stream_info.channels);
    decoding.rate = metadata->data.stream_info.sample_rate;
}

FLAC__StreamDecoderWriteStatus flacWrite (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[],
                                          void* data)
{
    auto& decoding = *static_cast<FlacDecoding*> (data);
    const int bits = static_cast<int> (frame->header.bits_per_sample);
    const int channels = static_cast<int> (frame->header.channels);
    // Audio before STREAMINFO, sample widths outside 4 to 32 bits, or frames with no channels stop
    // decoding; what was kept before stays.
    if (!decoding.sawStreamInfo || bits < 4 || bits > 32 || channels < 1)
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    // Full scale for the frame's width: 16 bits gives 1 / 32768, so -32768 maps to -1.0; the
    // 64-bit shift keeps 1 << 31 from overflowing for 32-bit samples.
    const float scale = 1.0f / static_cast<float> (std::int64_t{1} << (bits - 1));
    // The channel count comes from this frame's header, so it may differ from STREAMINFO; append
    // clamps the channel index into it.
    const bool kept = decoding.reader.frames.append (channels, static_cast<int> (frame->header.blocksize),
                                                     [&] (int channel, int index)
                                                     { return static_cast<float> (buffer[channel][index]) * scale; });
    // Aborting when the frame cap is passed ends decoding at once.
    return kept ? FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE : FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
}

// Left empty so libFLAC goes on after decode errors.
void flacError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*)
{
    // Damaged frames are skipped; what decodes is kept.
}

// Steps run in order: metadata is read first so the channel count is fixed before any frame is
// appended, and only the whole extent then decodes the audio.
bool decodeFlac (juce::InputStream& input, DecodedSampleReader& reader, SampleDecoding extent)
{
    std::unique_ptr<FLAC__StreamDecoder, void (*) (FLAC__StreamDecoder*)> decoder (FLAC__stream_decoder_new (),
                                                                                   FLAC__stream_decoder_delete);
    if (decoder == nullptr)
        return false;
    FlacDecoding decoding{input, reader};
    // Skipping the MD5 check means a stream is never rejected when its decoded audio disagrees
    // with the stored checksum.
    FLAC__stream_decoder_set_md5_checking (decoder.get (), false);
    if (FLAC__stream_decoder_init_stream (decoder.get (), flacRead, nullptr, nullptr, nullptr, flacAtEnd, flacWrite, flacMetadata,
                                          flacError, &decoding) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return false;
    FLAC__stream_decoder_process_until_end_of_metadata (decoder.get ());
    // No STREAMINFO means the stream is not taken as FLAC.
    if (!decoding.sawStreamInfo || decoding.channels < 1)
        return false;
    reader.frames.setChannels (decoding.channels);
    if (extent == SampleDecoding::whole)
        FLAC__stream_decoder_process_until_end_of_stream (decoder.get ());
    FLAC__stream_decoder_finish (decoder.get ());
    reader.finish (decoding.rate, decoding.channels);
    // Decoding that stopped early still counts as success, keeping the frames decoded up to that
    // point.
    return true;
}

// ---- Ogg Vorbis

size_t oggRead (void* destination, size_t size, size_t count, void* data)
{
    // Guards the division below; returning 0 reads as end of stream to libvorbisfile.
    if (size == 0)
        return 0;
    const auto wanted = static_cast<int> (std::min<size_t> (size * count, 1 << 20));
    const int read = static_cast<juce::InputStream*> (data)->read (destination, wanted);
    // libvorbisfile counts in items of `size` bytes, so the byte count read is divided back into
    // items.
    return read > 0 ? static_cast<size_t> (read) / size : 0;
}

bool decodeOggVorbis (juce::InputStream& input, DecodedSampleReader& reader, SampleDecoding extent)
{
    // Read as a stream without seeking: no length stored in the file is asked for or believed.
    ov_callbacks callbacks{oggRead, nullptr, nullptr, nullptr};
    OggVorbis_File file;
    // Failing to open means the stream is not taken as Ogg Vorbis.
    if (ov_open_callbacks (&input, &file, nullptr, 0, callbacks) != 0)
        return false;
    const auto* info = ov_info (&file, -1);
    if (info == nullptr || info->channels < 1)
    {
        ov_clear (&file);
        return false;
    }
    const int channels = info->channels;
    const double rate = static_cast<double> (info->rate);
    reader.frames.setChannels (channels);

    // With headerOnly the loop never runs and the reader ends with length 0; otherwise it ends at
    // end of stream, after 64 holes, or when append refuses a batch.
    for (int failures = 0; extent == SampleDecoding::whole && failures < 64;)
    {
        float** pcm = nullptr;
        int section = 0;
        // Up to 4096 frames per call, and `section` names the chained link they came from.
        const long count = ov_read_float (&file, &pcm, 4096, &section);
        if (count == 0)
            break;
        if (count < 0)
        {
            ++failures; // a hole in the data: go on with what follows
            continue;
        }
        const auto* linkInfo = ov_info (&file, section);
        // Each link of a chained stream may have its own channel count, so the batch is read with
        // that link's count while the sample keeps the first link's.
        const int linkChannels = linkInfo != nullptr ? linkInfo->channels : channels;
        if (linkChannels < 1 || !reader.frames.append (linkChannels, static_cast<int> (count),
                                                       [pcm] (int channel, int index) { return pcm[channel][index]; }))
            break;
    }
    ov_clear (&file);
    reader.finish (rate, channels);
    return true;
}

// ---- MP3

ssize_t mp3Read (void* data, void* destination, size_t size)
{
    const auto wanted = static_cast<int> (std::min<size_t> (size, 1 << 20));
    // A failed read (negative) is reported as 0 bytes, which mpg123 takes as end of input.
    return std::max (0, static_cast<juce::InputStream*> (data)->read (destination, wanted));
}

bool decodeMp3 (juce::InputStream& input, DecodedSampleReader& reader, SampleDecoding extent)
{
    // Initialised once for the process; a function-local static is set up once even with
    // concurrent callers.
    static const bool initialised = mpg123_init () == MPG123_OK;
    if (!initialised)
        return false;
    std::unique_ptr<mpg123_handle, void (*) (mpg123_handle*)> handle (mpg123_new (nullptr, nullptr), mpg123_delete);
    if (handle == nullptr)
        return false;
    auto* decoder = handle.get ();
    mpg123_param (decoder, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    // Clearing all formats and then allowing only 32-bit float, mono or stereo, at every rate
    // mpg123 lists, means output is always float with one or two channels.
    mpg123_format_none (decoder);
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates (&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i)
        mpg123_format (decoder, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

    // No seek function: the stream is read once, front to back, and no length is taken from it.
    if (mpg123_replace_reader_handle (decoder, mp3Read, nullptr, nullptr) != MPG123_OK ||
        mpg123_open_handle (decoder, &input) != MPG123_OK)
        return false;

    long rate = 0;
    int channels = 0;        // of the first format: the sample's
    int currentChannels = 0; // of the data being read now
    std::vector<float> buffer (8192);
    while (true)
    {
        size_t bytes = 0;
        // The buffer holds 8192 floats, so one call returns at most 32768 bytes.
        const int status = mpg123_read (decoder, buffer.data (), buffer.size () * sizeof (float), &bytes);
        if (status == MPG123_NEW_FORMAT)
        {
            long newRate = 0;
            int encoding = 0;
            mpg123_getformat (decoder, &newRate, &currentChannels, &encoding);
            // Only the first format sets the sample's rate and channel count; later format changes
            // only change how incoming data is split.
            if (channels == 0)
            {
                rate = newRate;
                channels = currentChannels;
                reader.frames.setChannels (channels);
            }
            // The first format is the header: all that is asked for then.
            if (extent == SampleDecoding::headerOnly && channels > 0)
                break;
        }
        // Bytes are interleaved by channel: 32768 bytes of stereo are 32768 / 4 / 2 = 4096 frames,
        // and frame i of channel c is buffer[i * 2 + c].
        if (currentChannels > 0 && bytes > 0)
        {
            const int frameValues = currentChannels;
            const int frames = static_cast<int> (bytes / sizeof (float) / static_cast<size_t> (frameValues));
            if (!reader.frames.append (currentChannels, frames,
                                       [&buffer, frameValues] (int channel, int index)
                                       { return buffer[static_cast<size_t> (index * frameValues + channel)]; }))
                break;
        }
        // Any status besides OK and NEW_FORMAT, end of stream or an error, ends the loop; data
        // returned with it was already appended above.
        if (status != MPG123_OK && status != MPG123_NEW_FORMAT)
            break;
    }
    mpg123_close (decoder);
    // No format ever reported means the stream is not taken as MP3.
    if (channels < 1)
        return false;
    reader.finish (static_cast<double> (rate), channels);
    return true;
}
} // namespace

// WAV is made the manager's default format; each format claims its own extensions, and
// openSampleFile tries them in this order.
void registerSampleFormats (juce::AudioFormatManager& manager, SampleDecoding decoding)
{
    manager.registerFormat (new juce::WavAudioFormat (), true);
    manager.registerFormat (new juce::AiffAudioFormat (), false);
    manager.registerFormat (new DecodingAudioFormat ("FLAC file", {".flac"}, decodeFlac, decoding), false);
    manager.registerFormat (new DecodingAudioFormat ("Ogg-Vorbis file", {".ogg"}, decodeOggVorbis, decoding), false);
    manager.registerFormat (new DecodingAudioFormat ("MP3 file", {".mp3"}, decodeMp3, decoding), false);
}

OpenedSample openSampleFile (const juce::AudioFormatManager& manager, const juce::File& file)
{
    const auto failed = [] (SampleOpening outcome)
    {
        OpenedSample failure;
        failure.outcome = outcome;
        return failure;
    };
    OpenedSample opened;
    // Stops at the first format that yields a reader.
    for (int i = 0; i < manager.getNumKnownFormats () && opened.reader == nullptr; ++i)
    {
        auto* format = manager.getKnownFormat (i);
        if (!format->canHandleFile (file))
            continue;
        // Only a regular file is opened: a FIFO or device fails here at once.
        auto stream = platform::openRegularFileStream (file);
        if (stream == nullptr)
            continue;

        SampleChunkLayout layout;
        // Chunk checking keys on JUCE's format names, so it applies only to the two formats
        // registered first.
        const bool checked = format->getFormatName () == "WAV file" || format->getFormatName () == "AIFF file";
        if (checked)
        {
            layout = format->getFormatName () == "WAV file" ? walkWavChunks (*stream) : walkAiffChunks (*stream);
            // Damaged, contradictory or empty WAV/AIFF files end the search with a failure;
            // NotThisFormat and Unsupported let the next format try.
            if (layout.verdict == SampleChunkLayout::Verdict::Damaged)
                return failed (SampleOpening::damaged);
            if (layout.verdict == SampleChunkLayout::Verdict::Contradictory)
                return failed (SampleOpening::contradictory);
            if (layout.verdict != SampleChunkLayout::Verdict::Valid)
                continue;
            if (layout.framesPresent <= 0)
                return failed (SampleOpening::empty);
            // JUCE sees only the format and the frames the file really holds.
            stream = makeCleanSampleStream (std::move (stream), layout);
        }

        // The format deletes the stream when it cannot read it.
        opened.reader.reset (format->createReaderFor (stream.release (), true));
        // The reader JUCE builds from the clean stream must report exactly the channels, width,
        // float flag and frame count the walk found; any difference is reported as contradictory.
        if (opened.reader != nullptr && checked &&
            (static_cast<int> (opened.reader->numChannels) != layout.channels ||
             static_cast<int> (opened.reader->bitsPerSample) != layout.bitsPerSample ||
             opened.reader->usesFloatingPointData != layout.isFloat || opened.reader->lengthInSamples != layout.framesPresent))
            return failed (SampleOpening::contradictory);
        // Only integer PCM read through the chunk walk is marked as staying within full scale.
        opened.withinFullScale = checked && !layout.isFloat;
    }
    // Without a reader the outcome stays as a default-constructed OpenedSample holds it.
    if (opened.reader != nullptr)
        opened.outcome = SampleOpening::opened;
    return opened;
}

bool opensAsSample (const juce::File& file)
{
    try
    {
        juce::AudioFormatManager manager;
        // Header-only decoding lets the check skip the full decode; decoded formats then report
        // length 0 but still count as opened.
        registerSampleFormats (manager, SampleDecoding::headerOnly);
        return openSampleFile (manager, file).outcome == SampleOpening::opened;
    }
    catch (...)
    {
        // Any exception while opening counts as not a sample.
        return false;
    }
}
