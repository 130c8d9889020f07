// Feeds arbitrary text to the SFZ parser as an instrument and two include
// files. The input is split at 0xFF bytes: main.sfz, inc.sfzh, sub/deep.sfzh.
// An instrument that parses is then loaded and played.
#include "engine/sfz/SfzParser.h"

#include "FuzzRendering.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
// Set once by LLVMFuzzerInitialize; every input is written into this same folder, over the
// previous input's files.
juce::File workFolder;

// The write's result is ignored: the parser is run whatever the write did.
void writeFile (const juce::File& file, const std::uint8_t* data, size_t size)
{
    file.replaceWithData (data, size);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // A fresh Uuid gives each fuzzing process its own folder, so processes running side by side do
    // not overwrite each other's inputs.
    workFolder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("quorvane-sfz-fuzz-" + juce::Uuid ().toString ());
    // Making "sub" also makes workFolder, and both sub/deep.sfzh and sub/c.flac need it.
    workFolder.getChildFile ("sub").createDirectory ();
    // The parser's timing log goes to a throw-away home folder.
    ::setenv ("HOME", workFolder.getChildFile ("home").getFullPathName ().toRawUTF8 (), 1);
    ::unsetenv ("XDG_CONFIG_HOME");
    // A file that is not audio sits in the folder for inputs that name it.
    workFolder.getChildFile ("x.mp4").replaceWithText ("x");

    // Short real samples, so a parsed instrument also loads and plays.
    juce::AudioBuffer<float> tone (2, 400);
    // 400 frames; the two channels differ in amplitude and rate.
    for (int i = 0; i < tone.getNumSamples (); ++i)
    {
        tone.setSample (0, i, 0.5f * std::sin (0.1f * static_cast<float> (i)));
        tone.setSample (1, i, 0.25f * std::sin (0.13f * static_cast<float> (i)));
    }
    // Names differ in case and one lies in "sub", so sample paths spelled these ways find a real
    // file.
    const std::pair<const char*, std::unique_ptr<juce::AudioFormat>> samples[] = {
        {"a.wav", std::make_unique<juce::WavAudioFormat> ()},
        {"B.WAV", std::make_unique<juce::WavAudioFormat> ()},
        {"sub/c.flac", std::make_unique<juce::FlacAudioFormat> ()}};
    for (const auto& [name, format] : samples)
    {
        const auto file = workFolder.getChildFile (name);
        // FileOutputStream appends to an existing file, so a leftover file is removed first.
        file.deleteFile ();
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get (), 44100.0, 2, 16, {}, 0));
        // Setup that cannot write its samples aborts instead of fuzzing without them.
        if (writer == nullptr)
            std::abort ();
        // On success the writer owns the stream, so the unique_ptr gives it up to avoid freeing it
        // twice.
        stream.release ();
        writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples ());
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    const juce::File files[] = {workFolder.getChildFile ("main.sfz"), workFolder.getChildFile ("inc.sfzh"),
                                workFolder.getChildFile ("sub/deep.sfzh")};
    size_t start = 0;
    for (size_t part = 0; part < 3; ++part)
    {
        size_t end = start;
        // The third part runs to the end and keeps any 0xFF. For "A",0xFF,"B": main.sfz gets "A",
        // inc.sfzh gets "B", deep.sfzh is empty.
        while (end < size && (part == 2 || data[end] != 0xFF))
            ++end;
        writeFile (files[part], data + start, end - start);
        // Skips the separator; when input ran out, start stays at size and later parts are empty.
        start = end < size ? end + 1 : size;
    }

    SfzParseResult result;
    juce::String error;
    // The parser's contract is checked: success must give regions and no error text; failure must
    // give an error text.
    if (parseSfzFile (files[0], result, error))
    {
        if (result.regions.empty () || !error.isEmpty ())
            std::abort ();
        // Each region must have velocities within 1..127 with loVel ≤ hiVel, a key centre within
        // 0..127, and finite volume and pan.
        for (const auto& region : result.regions)
            if (region.loVel < 1 || region.hiVel > 127 || region.loVel > region.hiVel || region.pitchKeycenter < 0 ||
                region.pitchKeycenter > 127 || !std::isfinite (region.volume) || !std::isfinite (region.pan))
                std::abort ();
        loadAndPlay (files[0]);
    }
    else if (error.isEmpty ())
    {
        // A failure with no error message counts as a crash.
        std::abort ();
    }
    return 0;
}
