// Feeds arbitrary bytes to the sample loader as a WAV, AIFF, FLAC, Ogg Vorbis
// or MP3 file (the first byte picks the extension), then loads an instrument
// that plays it. A load either fails with a message or gives a buffer of
// finite values with its guard frame.
#include "engine/sfz/SfzPlayer.h"

#include "FuzzRendering.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace
{
juce::File workFolder;
const char* const extensions[] = {"wav", "aiff", "flac", "ogg", "mp3"};
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    workFolder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("quorvane-sample-fuzz-" + juce::Uuid ().toString ());
    workFolder.createDirectory ();
    // The loader's timing log goes to a throw-away home folder.
    ::setenv ("HOME", workFolder.getChildFile ("home").getFullPathName ().toRawUTF8 (), 1);
    ::unsetenv ("XDG_CONFIG_HOME");
    for (const char* extension : extensions)
        workFolder.getChildFile (juce::String ("play-") + extension + ".sfz")
            .replaceWithText (juce::String ("<region> sample=s.") + extension +
                              " loop_mode=loop_continuous loop_start=10 loop_end=3000 lokey=0 hikey=70\n"
                              "<region> sample=s." +
                              extension + " offset=5 end=200000 lokey=71 pitch_keycenter=60\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const juce::String extension = extensions[data[0] % 5];
    const auto sampleFile = workFolder.getChildFile ("s." + extension);
    sampleFile.replaceWithData (data + 1, size - 1);

    SoundFontEngine::SfzState state;
    SoundFontEngine::SfzState::LoadedSample sample;
    juce::String error;
    if (state.loadAudioSample (sampleFile, sample, error))
    {
        const auto& buffer = *sample.buffer;
        if (!error.isEmpty () || sample.frameCount <= 0 || buffer.getNumSamples () != sample.frameCount + 1 ||
            buffer.getNumChannels () < 1 || buffer.getNumChannels () > 2 || !(sample.sampleRate > 0.0))
            std::abort ();
        for (int channel = 0; channel < buffer.getNumChannels (); ++channel)
        {
            for (int i = 0; i < buffer.getNumSamples (); ++i)
                if (!std::isfinite (buffer.getSample (channel, i)))
                    std::abort ();
            if (buffer.getSample (channel, sample.frameCount) != 0.0f)
                std::abort ();
        }
        loadAndPlay (workFolder.getChildFile ("play-" + extension + ".sfz"));
    }
    else if (error.isEmpty () || sample.buffer != nullptr)
    {
        std::abort ();
    }
    return 0;
}
