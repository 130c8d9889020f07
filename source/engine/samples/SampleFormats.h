#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

// Registers the formats SFZ samples are decoded with, in this order: JUCE's
// WAV and AIFF readers (which the loader hands only checked files), then
// FLAC, Ogg Vorbis and MP3 through the system's libFLAC, libvorbisfile and
// libmpg123. The compressed formats' readers decode the whole file when they
// are created and report the frames really decoded, never a length the file
// claims; they decode at most `maxCompressedFramesPerByte` frames per byte of file.
void registerSampleFormats (juce::AudioFormatManager& manager);

// No real recording compresses to fewer bytes than this many frames each;
// a stream that decodes to more is built to exhaust memory.
constexpr juce::int64 maxCompressedFramesPerByte = 1024;
