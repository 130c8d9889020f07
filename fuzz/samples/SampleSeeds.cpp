/*
 * Generates fuzzing seeds: each table entry becomes a short sine-wave file of the given format,
 * bit depth and channel count, written into a scratch subfolder. addSeed then reads it back and
 * saves a copy in the target folder with its selector byte in front. A hand-built WAV with extra
 * chunks, and an MP3 made from the mono WAV when encoding succeeds, are added the same way. Every
 * write result is folded into one flag, and the scratch folder is removed once all copies exist.
 */
#include "fixtures/ChunkFiles.h"
#include "fixtures/SfzFixtures.h"

#include <cstdio>

// Writes small valid sample files of every loaded format into the folder
// given, each behind the byte that makes the fuzzer read it with that extension.
int main (int argumentCount, char** arguments)
{
    // Without a folder it exits with 2, so a usage error is told apart from a failed write, which
    // exits with 1.
    if (argumentCount < 2)
    {
        std::fprintf (stderr, "usage: quorvane_sample_fuzz_seeds <folder>\n");
        return 2;
    }
    const juce::File folder (juce::String::fromUTF8 (arguments[1]));
    folder.createDirectory ();
    const auto scratch = folder.getChildFile ("scratch");
    scratch.createDirectory ();

    // other differs from tone only in its second argument and fills the second channel of stereo
    // seeds, so a stereo file's channels are not copies of one another.
    const auto tone = fixtures::makeSine (600, 440.0, 8000.0);
    const auto other = fixtures::makeSine (600, 660.0, 8000.0);
    struct Seed
    {
        const char* name;
        fixtures::AudioFileKind kind;
        int selector;
        // Bit depth passed to writeAudioFile: 32 for the WAV, 8 for one AIFF.
        int bits;
        bool stereo;
    };
    const Seed seeds[] = {{"mono16.wav", fixtures::AudioFileKind::Wav, 0, 16, false},
                          {"stereo24.wav", fixtures::AudioFileKind::Wav, 0, 24, true},
                          {"float.wav", fixtures::AudioFileKind::Wav, 0, 32, false},
                          {"mono16.aiff", fixtures::AudioFileKind::Aiff, 1, 16, false},
                          {"stereo8.aiff", fixtures::AudioFileKind::Aiff, 1, 8, true},
                          {"mono.flac", fixtures::AudioFileKind::Flac, 2, 16, false},
                          {"stereo.flac", fixtures::AudioFileKind::Flac, 2, 24, true},
                          {"stereo.ogg", fixtures::AudioFileKind::OggVorbis, 3, 16, true}};

    // Written as step() && written rather than the other way round, so every step still runs after
    // an earlier failure and the flag only records it.
    bool written = true;
    const auto addSeed = [&] (const juce::File& source, int selector, const juce::String& name)
    {
        juce::MemoryBlock bytes;
        written = source.loadFileAsData (bytes) && written;
        juce::MemoryOutputStream out;
        // The selector goes first as one byte, ahead of the unchanged file bytes.
        out.writeByte (static_cast<char> (selector));
        out.write (bytes.getData (), bytes.getSize ());
        written = folder.getChildFile (name).replaceWithData (out.getData (), out.getDataSize ()) && written;
    };
    for (const auto& seed : seeds)
    {
        const auto file = scratch.getChildFile (seed.name);
        std::vector<std::vector<float>> channels{tone};
        if (seed.stereo)
            channels.push_back (other);
        written = fixtures::writeAudioFile (file, seed.kind, channels, 8000.0, seed.bits) && written;
        addSeed (file, seed.selector, seed.name);
    }

    // A WAV with the metadata chunks JUCE parses, and an MP3 when lame is there.
    const auto chunky = scratch.getChildFile ("chunks.wav");
    // The chunk list is written in order, so "fmt " comes before "data" as readers expect.
    fixtures::writeBytes (
        chunky,
        fixtures::wavBytes (
            {{"fmt ", fixtures::wavFormatBody (1, 1, 8000, 2, 16)},
             {"cue ", fixtures::littleEndian32 (1) + std::string (24, '\1')},
             {"smpl", std::string (28, '\0') + fixtures::littleEndian32 (1) + std::string (4, '\0') + std::string (24, '\2')},
             {"LIST", "adtl" + std::string ("labl") + fixtures::littleEndian32 (6) + std::string ("\1\0\0\0a\0", 6)},
             {"data", fixtures::pcm16Bytes ({0, 1000, 2000, -1000, 5, 6, 7, 8})}}));
    addSeed (chunky, 0, "chunks.wav");
    // Encodes the mono16.wav made in the loop, so it must run after the loop and before the
    // scratch folder is deleted. A failed encode adds no MP3 seed and leaves the flag as it is.
    if (fixtures::encodeMp3WithLame (scratch.getChildFile ("mono16.wav"), scratch.getChildFile ("tone.mp3")))
        addSeed (scratch.getChildFile ("tone.mp3"), 4, "tone.mp3");

    // Only scratch copies are removed; the seeds in the folder are separate files.
    scratch.deleteRecursively ();
    return written ? 0 : 1;
}
