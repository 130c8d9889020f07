#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// How much of a compressed sample its reader decodes when it is created.
enum class SampleDecoding
{
    whole,     // every frame, as the SFZ player loads it
    headerOnly // the stream's header alone: the channels and the rate, and no frames
};

// Registers the formats SFZ samples are decoded with, in this order: JUCE's
// WAV and AIFF readers (which `openSampleFile` hands only checked files), then
// FLAC, Ogg Vorbis and MP3 through the system's libFLAC, libvorbisfile and
// libmpg123. With whole decoding the compressed formats' readers decode the
// whole file when they are created and report the frames really decoded, never
// a length the file claims; they decode at most `maxCompressedFramesPerByte`
// frames per byte of file. With header-only decoding they read up to the first
// frame and report a length of 0.
void registerSampleFormats (juce::AudioFormatManager& manager, SampleDecoding decoding = SampleDecoding::whole);

// No real recording compresses to fewer bytes than this many frames each;
// a stream that decodes to more is built to exhaust memory.
constexpr juce::int64 maxCompressedFramesPerByte = 1024;

// What opening a sample file found.
enum class SampleOpening
{
    opened,
    unsupported,   // no format takes the file's extension and reads its content
    damaged,       // a WAV or AIFF chunk claims more than the file holds
    contradictory, // WAV or AIFF format fields that cannot all be true
    empty          // a WAV or AIFF file without a whole frame
};

struct OpenedSample
{
    SampleOpening outcome = SampleOpening::unsupported;
    std::unique_ptr<juce::AudioFormatReader> reader; // set when opened
    bool withinFullScale = false;                    // integer WAV and AIFF data, which JUCE reads within [-1, 1]
};

// Opens a reader for the sample file as the SFZ player does: each format of
// the manager that takes the file's extension is asked in turn, on a stream
// opened only when the path names a regular file. A WAV or AIFF file is walked
// chunk by chunk first, and its reader sees only a clean header and the frames
// really present. Safe on any thread while no format is registered.
OpenedSample openSampleFile (const juce::AudioFormatManager& manager, const juce::File& file);

// True when the file opens as a sample, with the formats and checks of the SFZ
// player, from its header alone: a file that only carries a sample's name
// (text, a key, any other file) does not. Safe on any thread.
bool opensAsSample (const juce::File& file);
