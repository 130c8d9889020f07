/*
 * Command-line tool that writes two small SoundFont 2 files into the given folder. single.sf2
 * holds one looping 64-frame sine; layered.sf2 holds two samples, two instruments and three
 * presets, including one in bank 128 and one with no zones. It exits with 2 when no folder is
 * given, 1 if either write failed, and 0 otherwise.
 */
#include "fixtures/Sf2Writer.h"

#include <cstdio>

// Writes a handful of small valid SoundFont 2 files into the folder given.
int main (int argumentCount, char** arguments)
{
    if (argumentCount < 2)
    {
        std::fprintf (stderr, "usage: quorvane_fuzz_seeds <folder>\n");
        return 2;
    }
    const juce::File folder (juce::String::fromUTF8 (arguments[1]));
    folder.createDirectory ();
    using Zone = Sf2Writer::Zone;

    Sf2Writer::Sample sample;
    sample.data = Sf2Writer::sine (64, 0.05);
    sample.loopStart = 8;
    sample.loopEnd = 56;
    bool written = Sf2Writer::singleSample (sample).writeTo (folder.getChildFile ("single.sf2"));

    Sf2Writer layered;
    const int a = layered.addSample (sample);
    // Changed after the first addSample, so sample b shares a's data but has its own root key and
    // pitch correction.
    sample.rootKey = 72;
    sample.pitchCorrection = -12;
    const int b = layered.addSample (sample);
    const int low =
        layered.addInstrument ("Low", {Zone ().add (17, 300).add (34, -2400), Zone ().keyRange (0, 59).add (54, 1).sample (a),
                                       Zone ().keyRange (60, 127).velocityRange (0, 100).add (3, -4).add (58, 64).sample (b)});
    const int high = layered.addInstrument ("High", {Zone ().keyRange (40, 90).add (48, 120).add (57, 1).add (54, 3).sample (b)});
    layered.addPreset ("Layered", 0, 1,
                       {Zone ().add (8, -500), Zone ().instrument (low), Zone ().keyRange (50, 70).instrument (high)});
    layered.addPreset ("Drums", 128, 0, {Zone ().instrument (high)});
    layered.addPreset ("Empty", 0, 0, {});
    // The new write comes first in the expression, so it runs even when the first write failed.
    written = layered.writeTo (folder.getChildFile ("layered.sf2")) && written;
    return written ? 0 : 1;
}
