// Feeds arbitrary text to the SFZ parser as an instrument and two include
// files. The input is split at 0xFF bytes: main.sfz, inc.sfzh, sub/deep.sfzh.
#include "engine/SfzParser.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
juce::File workFolder;

void writeFile (const juce::File& file, const std::uint8_t* data, size_t size)
{
    file.replaceWithData (data, size);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    workFolder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("quorvane-sfz-fuzz-" + juce::Uuid ().toString ());
    workFolder.getChildFile ("sub").createDirectory ();
    // The parser's timing log goes to a throw-away home folder.
    ::setenv ("HOME", workFolder.getChildFile ("home").getFullPathName ().toRawUTF8 (), 1);
    ::unsetenv ("XDG_CONFIG_HOME");
    for (const char* sample : {"a.wav", "B.WAV", "sub/c.flac", "x.mp4"})
        workFolder.getChildFile (sample).replaceWithText ("x");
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
        while (end < size && (part == 2 || data[end] != 0xFF))
            ++end;
        writeFile (files[part], data + start, end - start);
        start = end < size ? end + 1 : size;
    }

    SfzParseResult result;
    juce::String error;
    if (parseSfzFile (files[0], result, error))
    {
        if (result.regions.empty () || !error.isEmpty ())
            std::abort ();
        for (const auto& region : result.regions)
            if (region.loVel < 1 || region.hiVel > 127 || region.loVel > region.hiVel || region.pitchKeycenter < 0 ||
                region.pitchKeycenter > 127 || !std::isfinite (region.volume) || !std::isfinite (region.pan))
                std::abort ();
    }
    else if (error.isEmpty ())
    {
        std::abort ();
    }
    return 0;
}
