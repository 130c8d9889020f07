#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// What a walk over the chunks of a WAV or AIFF file found. JUCE's readers
// believe every chunk size and count they meet, so the file is checked here
// first and JUCE is then handed only a clean header and the audio data.
struct SampleChunkLayout
{
    enum class Verdict
    {
        Valid,
        NotThisFormat, // no RIFF/WAVE or FORM/AIFF structure, or no format chunk
        Unsupported,   // a valid file in an encoding that is not read
        Damaged,       // a chunk claims more than the file holds, or an absurd count
        Contradictory  // format fields that cannot all be true
    };

    Verdict verdict = Verdict::NotThisFormat;
    int channels = 0;
    int bitsPerSample = 0;
    bool isFloat = false;
    juce::int64 dataOffset = 0;    // from the file's start
    juce::int64 framesPresent = 0; // whole frames the data chunk holds within the file
    juce::MemoryBlock header;      // a minimal file header describing `framesPresent` frames
};

// The largest channel count read: JUCE's readers copy one frame at a time
// through a fixed buffer of a few kilobytes.
constexpr int maxSampleFileChannels = 64;

SampleChunkLayout walkWavChunks (juce::InputStream& input);
SampleChunkLayout walkAiffChunks (juce::InputStream& input);

// A stream that holds `layout.header` followed by the audio data of `source`.
std::unique_ptr<juce::InputStream> makeCleanSampleStream (std::unique_ptr<juce::InputStream> source,
                                                          const SampleChunkLayout& layout);
