#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

enum class SfzLoopMode : std::int32_t
{
    NoLoop = 0,
    OneShot = 1,
    Loop = 2,       // "loop_continuous": keeps looping through the release
    LoopSustain = 3 // "loop_sustain": leaves the loop at the note-off
};

enum class SfzTrigger : std::int32_t
{
    Attack = 0,
    Release = 1
};

enum class SfzHeaderLevel : int
{
    None = 0,
    Control = 1,
    Global = 2,
    Master = 3,
    Group = 4,
    Region = 5
};

// One region as written in the file, every opcode converted and limited.
struct SfzParsedRegion
{
    juce::String samplePath;
    std::int32_t loKey = 0;
    std::int32_t hiKey = 127;
    std::int32_t loVel = 1;
    std::int32_t hiVel = 127;
    std::int32_t pitchKeycenter = 60;
    std::int32_t offset = 0;
    std::int32_t end = -1;        // last frame played, inclusive; below 1: the whole sample
    std::int32_t loopStart = -1;  // -1: not given
    std::int32_t loopEnd = -1;    // last frame of the loop, inclusive; -1: not given
    float volume = 1.0f;          // linear
    float pan = 0.0f;             // -1 left .. +1 right
    float ampegAttack = 0.005f;   // seconds
    float ampegDecay = 0.0f;      // seconds
    float ampegSustain = 1.0f;    // 0..1
    float ampegRelease = 0.05f;   // seconds
    float tune = 0.0f;            // cents
    float pitchKeytrack = 100.0f; // cents per key
    float ampVeltrack = 100.0f;   // percent
    float loRand = 0.0f;
    float hiRand = 1.0f;
    std::int32_t transpose = 0; // semitones
    std::int32_t group = 0;
    std::int32_t offBy = 0;
    std::int32_t seqLength = 0;
    std::int32_t seqPosition = 0;
    SfzLoopMode loopMode = SfzLoopMode::NoLoop;
    SfzTrigger trigger = SfzTrigger::Attack;
};

struct SfzParseResult
{
    juce::String name;
    std::vector<SfzParsedRegion> regions;
    std::vector<juce::String> requiredFiles; // full paths, each once: the .sfz, its includes, then the samples
};

// Reads an SFZ instrument: its name, its regions and every file it needs.
// Checks that the samples exist but decodes none. Safe on any thread.
bool parseSfzFile (const juce::File& file, SfzParseResult& result, juce::String& error);

// The MIDI note of an SFZ note value ("c#4", "60", "Db-1"), 0..127; empty text gives 60.
int parseSfzNote (const juce::String& text);

// The file an SFZ path names: backslashes are separators, a relative path is
// taken from the .sfz file's folder (and its default path); a name whose letter
// case differs from the disk's is matched case-insensitively.
juce::File resolveSfzPath (const juce::File& sfzFile, const juce::String& defaultPath, const juce::String& path);

// True for the sample files an SFZ instrument may name: the formats the
// loader decodes (WAV, AIFF, FLAC, Ogg Vorbis, MP3), by extension in any case.
inline bool isSupportedSampleFile (const juce::File& file)
{
    return file.hasFileExtension (".wav;.aif;.aiff;.flac;.ogg;.mp3");
}
