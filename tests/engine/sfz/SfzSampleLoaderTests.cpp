#include "engine/samples/SampleFormats.h"
#include "engine/sfz/SfzPlayer.h"

#include "fixtures/ChunkFiles.h"
#include "fixtures/SfzFixtures.h"
#include "fixtures/TempFolder.h"

#include <FLAC/stream_encoder.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
constexpr double rate = 48000.0;

// Frequency of a decoded channel, from its rising zero crossings.
double measureFrequency (const float* samples, int start, int count, double sampleRate)
{
    int first = -1, last = -1, crossings = 0;
    for (int i = start + 1; i < start + count; ++i)
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f)
        {
            if (first < 0)
                first = i;
            last = i;
            ++crossings;
        }
    return crossings < 2 ? 0.0 : (crossings - 1) * sampleRate / (last - first);
}

struct Decoded
{
    bool ok = false;
    SoundFontEngine::SfzState::LoadedSample sample;
    juce::String error;
};

Decoded decode (const juce::File& file)
{
    SoundFontEngine::SfzState state;
    Decoded decoded;
    decoded.ok = state.loadAudioSample (file, decoded.sample, decoded.error);
    return decoded;
}

// Mono FLAC silence in the largest blocks the format allows: each block of
// 65535 frames takes a dozen bytes, so the file decodes to thousands of frames
// per byte.
bool writeDenseFlacSilence (const juce::File& file, int blocks)
{
    constexpr unsigned blockFrames = 65535;
    auto* encoder = FLAC__stream_encoder_new ();
    if (encoder == nullptr)
        return false;
    FLAC__stream_encoder_set_channels (encoder, 1);
    FLAC__stream_encoder_set_bits_per_sample (encoder, 16);
    FLAC__stream_encoder_set_sample_rate (encoder, 48000);
    FLAC__stream_encoder_set_streamable_subset (encoder, false);
    FLAC__stream_encoder_set_blocksize (encoder, blockFrames);

    bool written = FLAC__stream_encoder_init_file (encoder, file.getFullPathName ().toRawUTF8 (), nullptr, nullptr) ==
                   FLAC__STREAM_ENCODER_INIT_STATUS_OK;
    const std::vector<FLAC__int32> silence (blockFrames, 0);
    for (int block = 0; written && block < blocks; ++block)
        written = FLAC__stream_encoder_process_interleaved (encoder, silence.data (), blockFrames) != 0;
    written = FLAC__stream_encoder_finish (encoder) != 0 && written;
    FLAC__stream_encoder_delete (encoder);
    return written;
}
} // namespace

TEST (SfzSampleLoader, DecodesEachFormatInMonoAndStereo)
{
    struct Case
    {
        const char* name;
        fixtures::AudioFileKind kind;
        bool lossy;
    };
    const Case cases[] = {{"tone.wav", fixtures::AudioFileKind::Wav, false},
                          {"tone.aiff", fixtures::AudioFileKind::Aiff, false},
                          {"tone.flac", fixtures::AudioFileKind::Flac, false},
                          {"tone.ogg", fixtures::AudioFileKind::OggVorbis, true}};
    // Longer than one of the compressed decoders' 65536-frame storage blocks.
    constexpr int frames = 70000;
    const std::vector<float> tones[] = {fixtures::makeSine (frames, 440.0, rate), fixtures::makeSine (frames, 660.0, rate)};
    const double frequencies[] = {440.0, 660.0};

    for (const int channels : {1, 2})
        for (const auto& testCase : cases)
        {
            SCOPED_TRACE (juce::String (testCase.name) + ", channels " + juce::String (channels));
            TempFolder folder;
            const auto file = folder.file (testCase.name);
            ASSERT_TRUE (fixtures::writeAudioFile (file, testCase.kind, {tones, tones + channels}, rate, 16));
            const auto decoded = decode (file);
            ASSERT_TRUE (decoded.ok) << decoded.error;
            const auto& buffer = *decoded.sample.buffer;
            EXPECT_EQ (buffer.getNumChannels (), channels);
            EXPECT_DOUBLE_EQ (decoded.sample.sampleRate, rate);
            EXPECT_GE (decoded.sample.frameCount, frames);
            EXPECT_EQ (buffer.getNumSamples (), decoded.sample.frameCount + 1) << "guard frame";
            for (int channel = 0; channel < channels; ++channel)
            {
                EXPECT_EQ (buffer.getSample (channel, decoded.sample.frameCount), 0.0f) << channel;
                EXPECT_NEAR (measureFrequency (buffer.getReadPointer (channel), 2000, 20000, rate), frequencies[channel], 2.0)
                    << channel;
                EXPECT_NEAR (measureFrequency (buffer.getReadPointer (channel), 66000, 3000, rate), frequencies[channel], 4.0)
                    << channel << ", second block";
                if (testCase.lossy)
                    continue;
                for (const int frame : {1234, 65535, 65536, 69000})
                    EXPECT_NEAR (buffer.getSample (channel, frame), tones[channel][static_cast<size_t> (frame)], 1.0e-4)
                        << channel << ", frame " << frame;
            }
        }
}

TEST (SfzSampleLoader, DecodesMp3)
{
    TempFolder folder;
    const auto wav = folder.file ("tone.wav");
    ASSERT_TRUE (
        fixtures::writeAudioFile (wav, fixtures::AudioFileKind::Wav, {fixtures::makeSine (44100, 440.0, 44100.0)}, 44100.0, 16));
    if (!fixtures::encodeMp3WithLame (wav, folder.file ("tone.mp3")))
        GTEST_SKIP () << "lame is not installed";

    const auto decoded = decode (folder.file ("tone.mp3"));
    ASSERT_TRUE (decoded.ok) << decoded.error;
    EXPECT_EQ (decoded.sample.buffer->getNumChannels (), 1);
    EXPECT_DOUBLE_EQ (decoded.sample.sampleRate, 44100.0);
    EXPECT_GE (decoded.sample.frameCount, 44100);
    EXPECT_NEAR (measureFrequency (decoded.sample.buffer->getReadPointer (0), 5000, 30000, 44100.0), 440.0, 2.0);
}

// An import checks each of thousands of samples before copying it: opened
// from its header alone, a file opens exactly when the player loads it, and
// no compressed frame is decoded on the way.
TEST (SfzSampleLoader, AHeaderOnlyOpeningAcceptsWhatLoadsAndDecodesNoFrame)
{
    TempFolder folder;
    const std::pair<const char*, fixtures::AudioFileKind> written[] = {{"tone.wav", fixtures::AudioFileKind::Wav},
                                                                       {"tone.aiff", fixtures::AudioFileKind::Aiff},
                                                                       {"tone.flac", fixtures::AudioFileKind::Flac},
                                                                       {"tone.ogg", fixtures::AudioFileKind::OggVorbis}};
    for (const auto& [name, kind] : written)
        ASSERT_TRUE (
            fixtures::writeAudioFile (folder.file (name), kind, {fixtures::makeSine (70000, 440.0, 44100.0)}, 44100.0, 16))
            << name;
    std::vector<juce::String> audio{"tone.wav", "tone.aiff", "tone.flac", "tone.ogg"};
    if (fixtures::encodeMp3WithLame (folder.file ("tone.wav"), folder.file ("tone.mp3")))
        audio.push_back ("tone.mp3");
    else
        ADD_FAILURE () << "lame is not installed: MP3 is not checked";

    juce::AudioFormatManager headerOnly;
    registerSampleFormats (headerOnly, SampleDecoding::headerOnly);
    for (const auto& name : audio)
    {
        SCOPED_TRACE (name);
        const auto file = folder.file (name);
        EXPECT_TRUE (decode (file).ok);
        EXPECT_TRUE (opensAsSample (file));
        const auto opened = openSampleFile (headerOnly, file);
        ASSERT_EQ (opened.outcome, SampleOpening::opened);
        EXPECT_EQ (opened.reader->numChannels, 1u);
        EXPECT_DOUBLE_EQ (opened.reader->sampleRate, 44100.0);
        if (!file.hasFileExtension (".wav;.aiff"))
        {
            EXPECT_EQ (opened.reader->lengthInSamples, 0) << "no frame is decoded";
        }
    }

    const char* const text = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ==\n";
    for (const auto* name : {"key.wav", "key.aif", "key.aiff", "key.flac", "key.ogg", "key.mp3"})
    {
        SCOPED_TRACE (name);
        fixtures::writeTextFile (folder.file (name), text);
        EXPECT_FALSE (decode (folder.file (name)).ok);
        EXPECT_FALSE (opensAsSample (folder.file (name)));
    }
    EXPECT_FALSE (opensAsSample (folder.file ("missing.wav")));
    EXPECT_FALSE (opensAsSample (folder.getFolder ()));
}

TEST (SfzSampleLoader, KeepsAtMostTwoChannelsAndFullScale)
{
    TempFolder folder;
    std::vector<std::vector<float>> six;
    for (int c = 0; c < 6; ++c)
        six.push_back (fixtures::makeSignal (100, [c] (int) { return 0.1f * static_cast<float> (c + 1); }));
    ASSERT_TRUE (fixtures::writeFloatWav (folder.file ("six.wav"), six));
    ASSERT_TRUE (fixtures::writeAudioFile (folder.file ("mono24.wav"), fixtures::AudioFileKind::Wav,
                                           {fixtures::makeSignal (100, [] (int) { return -1.0f; })}, rate, 24));
    ASSERT_TRUE (fixtures::writeAudioFile (folder.file ("int32.wav"), fixtures::AudioFileKind::Wav,
                                           {fixtures::makeSignal (100, [] (int) { return 0.75f; })}, rate, 32));

    const auto sixDecoded = decode (folder.file ("six.wav"));
    ASSERT_TRUE (sixDecoded.ok) << sixDecoded.error;
    EXPECT_EQ (sixDecoded.sample.buffer->getNumChannels (), 2);
    EXPECT_NEAR (sixDecoded.sample.buffer->getSample (0, 50), 0.1f, 1e-6);
    EXPECT_NEAR (sixDecoded.sample.buffer->getSample (1, 50), 0.2f, 1e-6);

    const auto mono = decode (folder.file ("mono24.wav"));
    ASSERT_TRUE (mono.ok) << mono.error;
    EXPECT_EQ (mono.sample.buffer->getNumChannels (), 1);
    EXPECT_NEAR (mono.sample.buffer->getSample (0, 10), -1.0f, 1e-6);

    const auto wide = decode (folder.file ("int32.wav"));
    ASSERT_TRUE (wide.ok) << wide.error;
    EXPECT_NEAR (wide.sample.buffer->getSample (0, 10), 0.75f, 1e-6);
}

TEST (SfzSampleLoader, FailuresGiveTheirMessages)
{
    TempFolder folder;
    fixtures::writeTextFile (folder.file ("text.wav"), "this is not a wave file at all");
    ASSERT_TRUE (fixtures::writeFloatWav (folder.file ("empty.wav"), {{}}));

    const std::pair<const char*, const char*> cases[] = {
        {"text.wav", "The sample format is unsupported: text.wav"},
        {"empty.wav", "The sample could not be loaded: empty.wav"},
    };
    for (const auto& [name, message] : cases)
    {
        SoundFontEngine::SfzState state;
        SoundFontEngine::SfzState::LoadedSample sample;
        juce::String error;
        EXPECT_FALSE (state.loadAudioSample (folder.file (name), sample, error)) << name;
        EXPECT_EQ (error, message);
        EXPECT_EQ (sample.buffer, nullptr) << name;
    }
}

// No recording compresses that far: such a stream is built to fill memory, and
// it is refused rather than loaded cut short at the limit.
TEST (SfzSampleLoader, ACompressedSampleDecodingPastTheFramesPerByteLimitIsRefused)
{
    TempFolder folder;
    const auto file = folder.file ("dense.flac");
    ASSERT_TRUE (writeDenseFlacSilence (file, 64));
    ASSERT_GT (64 * 65535, file.getSize () * maxCompressedFramesPerByte) << "the file is not dense enough to test the limit";

    const auto decoded = decode (file);
    EXPECT_FALSE (decoded.ok);
    EXPECT_EQ (decoded.error, "The sample could not be loaded: dense.flac");
    EXPECT_EQ (decoded.sample.buffer, nullptr);
}

TEST (SfzSampleLoader, ManyFilesDecodeToTheSameResultAsOneByOne)
{
    TempFolder folder;
    std::vector<juce::String> paths;
    for (int i = 0; i < 40; ++i)
    {
        const auto file = folder.file ("s" + juce::String (i) + ".wav");
        ASSERT_TRUE (fixtures::writeFloatWav (
            file, {fixtures::makeSignal (100 + i, [i] (int f) { return static_cast<float> (i * 1000 + f) / 1.0e5f; })}));
        paths.push_back (file.getFullPathName ());
    }
    paths.insert (paths.begin () + 30, folder.file ("missing2.wav").getFullPathName ());
    paths.insert (paths.begin () + 10, folder.file ("missing1.wav").getFullPathName ());

    SoundFontEngine::SfzState state;
    std::vector<SoundFontEngine::SfzState::LoadedSample> samples;
    juce::String error;
    EXPECT_FALSE (state.loadAudioSamples (paths, samples, error));
    EXPECT_EQ (error, "The sample format is unsupported: missing1.wav"); // the first failure in list order

    paths.erase (paths.begin () + 10);
    paths.erase (paths.begin () + 30);
    ASSERT_TRUE (state.loadAudioSamples (paths, samples, error)) << error;
    ASSERT_EQ (samples.size (), paths.size ());
    for (int i = 0; i < 40; ++i)
    {
        EXPECT_EQ (samples[static_cast<size_t> (i)].frameCount, 100 + i);
        EXPECT_FLOAT_EQ (samples[static_cast<size_t> (i)].buffer->getSample (0, 7), static_cast<float> (i * 1000 + 7) / 1.0e5f);
    }
}

namespace
{
using fixtures::FileChunk;

std::string monoWav (const std::vector<FileChunk>& before, const std::string& data, std::int64_t claimedData = -1)
{
    std::vector<FileChunk> chunks{{"fmt ", fixtures::wavFormatBody (1, 1, 48000, 2, 16)}};
    chunks.insert (chunks.end (), before.begin (), before.end ());
    chunks.push_back ({"data", data, claimedData});
    return fixtures::wavBytes (chunks);
}

std::vector<int> rampValues (int count)
{
    std::vector<int> values;
    for (int i = 0; i < count; ++i)
        values.push_back (i * 100);
    return values;
}
} // namespace

TEST (SfzSampleLoader, HostileHeadersFailWithTheirMessages)
{
    const auto data = fixtures::pcm16Bytes (rampValues (100));
    const std::string fill (24, '\0');
    const auto common = fixtures::aiffCommonBody (1, 100, 16, 48000.0);
    struct Case
    {
        const char* name;
        std::string bytes;
        const char* message;
    };
    const Case cases[] = {
        {"bext.wav", monoWav ({{"bext", fill, 0xFFFFFFF0}}, data), "The sample file is damaged: bext.wav"},
        {"smpl.wav", monoWav ({{"smpl", fill, 0xFFFFFFF0}}, data), "The sample file is damaged: smpl.wav"},
        {"cue.wav", monoWav ({{"cue ", fill, 0xFFFFFFF0}}, data), "The sample file is damaged: cue.wav"},
        {"inst.wav", monoWav ({{"inst", fill, 0xFFFFFFF0}}, data), "The sample file is damaged: inst.wav"},
        {"cuecount.wav", monoWav ({{"cue ", fixtures::littleEndian32 (0x0FFFFFFF) + fill}}, data),
         "The sample file is damaged: cuecount.wav"},
        {"loops.wav",
         monoWav ({{"smpl", std::string (28, '\0') + fixtures::littleEndian32 (1000) + std::string (4, '\0')}}, data),
         "The sample file is damaged: loops.wav"},
        {"label.wav", monoWav ({{"LIST", "adtl" + std::string ("labl") + fixtures::littleEndian32 (1000) + "abcd"}}, data),
         "The sample file is damaged: label.wav"},
        {"align.wav", fixtures::wavBytes ({{"fmt ", fixtures::wavFormatBody (1, 2, 48000, 2, 16)}, {"data", data}}),
         "The sample's format fields contradict each other: align.wav"},
        {"float16.wav", fixtures::wavBytes ({{"fmt ", fixtures::wavFormatBody (3, 1, 48000, 2, 16)}, {"data", data}}),
         "The sample's format fields contradict each other: float16.wav"},
        {"nochannels.wav", fixtures::wavBytes ({{"fmt ", fixtures::wavFormatBody (1, 0, 48000, 0, 16)}, {"data", data}}),
         "The sample's format fields contradict each other: nochannels.wav"},
        {"bits.wav", fixtures::wavBytes ({{"fmt ", fixtures::wavFormatBody (1, 1, 48000, 9, 72)}, {"data", data}}),
         "The sample's format fields contradict each other: bits.wav"},
        {"markers.aiff",
         fixtures::aiffBytes ({{"COMM", common},
                               {"MARK", fixtures::bigEndian16 (5000) + std::string (8, '\0')},
                               {"SSND", std::string (8, '\0') + data}}),
         "The sample file is damaged: markers.aiff"},
        {"comment.aiff",
         fixtures::aiffBytes ({{"COMM", common}, {"COMT", fill, 0xFFFFFFF0}, {"SSND", std::string (8, '\0') + data}}),
         "The sample file is damaged: comment.aiff"},
        {"nochannels.aiff",
         fixtures::aiffBytes ({{"COMM", fixtures::aiffCommonBody (0, 100, 16, 48000.0)}, {"SSND", std::string (8, '\0') + data}}),
         "The sample's format fields contradict each other: nochannels.aiff"},
    };
    for (const auto& testCase : cases)
    {
        TempFolder folder;
        fixtures::writeBytes (folder.file (testCase.name), testCase.bytes);
        const auto decoded = decode (folder.file (testCase.name));
        EXPECT_FALSE (decoded.ok) << testCase.name;
        EXPECT_EQ (decoded.error, testCase.message);
    }
}

TEST (SfzSampleLoader, FilesShorterThanTheirHeaderLoadTheFramesTheyHold)
{
    const auto data = fixtures::pcm16Bytes (rampValues (300));
    // Big-endian 16-bit samples for AIFF.
    std::string bigData;
    for (const int value : rampValues (300))
        bigData += fixtures::bigEndian16 (value);
    const std::string soundHead (8, '\0');
    struct Case
    {
        const char* name;
        std::string bytes;
        int frames;
    };
    const Case cases[] = {
        {"claims2M.wav", monoWav ({}, data, 4000000), 300},
        {"cutmidframe.wav", monoWav ({}, data, 4000000).substr (0, 44 + 2 * 250 + 1), 250},
        {"a-little-short.wav", monoWav ({}, data).substr (0, 44 + 2 * 290), 290},
        {"commclaims.aiff",
         fixtures::aiffBytes ({{"COMM", fixtures::aiffCommonBody (1, 1000000, 16, 48000.0)}, {"SSND", soundHead + bigData}}),
         300},
        {"cut.aiff",
         fixtures::aiffBytes ({{"COMM", fixtures::aiffCommonBody (1, 300, 16, 48000.0)}, {"SSND", soundHead + bigData}})
             .substr (0, 12 + 26 + 16 + 2 * 120),
         120},
    };
    for (const auto& testCase : cases)
    {
        TempFolder folder;
        fixtures::writeBytes (folder.file (testCase.name), testCase.bytes);
        const auto decoded = decode (folder.file (testCase.name));
        ASSERT_TRUE (decoded.ok) << testCase.name << ": " << decoded.error;
        EXPECT_EQ (decoded.sample.frameCount, testCase.frames) << testCase.name;
        // No room is taken for the frames the file does not hold: only the guard frame follows.
        EXPECT_EQ (decoded.sample.buffer->getNumSamples (), testCase.frames + 1) << testCase.name;
        EXPECT_NEAR (decoded.sample.buffer->getSample (0, testCase.frames - 1), (testCase.frames - 1) * 100 / 32768.0, 1.0e-6)
            << testCase.name;
        EXPECT_EQ (decoded.sample.buffer->getSample (0, testCase.frames), 0.0f) << testCase.name;
    }
}

TEST (SfzSampleLoader, NonFiniteSampleValuesLoadAsSilenceAndHugeOnesAreLimited)
{
    const float values[] = {0.25f,
                            std::numeric_limits<float>::quiet_NaN (),
                            std::numeric_limits<float>::infinity (),
                            -std::numeric_limits<float>::infinity (),
                            -0.5f,
                            1.0e30f,
                            -3.0e38f,
                            2.0f};
    std::string littleEndianData, bigEndianData;
    for (const float value : values)
    {
        std::uint32_t bits = 0;
        std::memcpy (&bits, &value, sizeof (bits));
        littleEndianData += fixtures::littleEndian32 (bits);
        bigEndianData += fixtures::bigEndian32 (bits);
    }
    auto floatCommon = fixtures::aiffCommonBody (1, 8, 32, 48000.0) + "fl32";
    const std::pair<const char*, std::string> files[] = {
        {"nan.wav", fixtures::wavBytes ({{"fmt ", fixtures::wavFormatBody (3, 1, 48000, 4, 32)}, {"data", littleEndianData}})},
        {"nan.aiff", "FORM" + fixtures::bigEndian32 (4 + 8 + 22 + 8 + 8 + 32) + "AIFC" + "COMM" + fixtures::bigEndian32 (22) +
                         floatCommon + "SSND" + fixtures::bigEndian32 (8 + 32) + std::string (8, '\0') + bigEndianData},
    };
    // Finite values beyond 24 dB over full scale are limited there; above full scale they are kept.
    const float expected[] = {0.25f, 0.0f, 0.0f, 0.0f, -0.5f, 16.0f, -16.0f, 2.0f};
    for (const auto& [name, bytes] : files)
    {
        TempFolder folder;
        fixtures::writeBytes (folder.file (name), bytes);
        const auto decoded = decode (folder.file (name));
        ASSERT_TRUE (decoded.ok) << name << ": " << decoded.error;
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ (decoded.sample.buffer->getSample (0, i), expected[i]) << name << ", " << i;
    }
}
