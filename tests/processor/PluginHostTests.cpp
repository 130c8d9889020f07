// The built bundle as a host sees it, through our headless VST 3 host.
#include "ProcessorTestSupport.h"
#include "fixtures/AudioAnalysis.h"
#include "fixtures/SineInstruments.h"
#include "fixtures/TempFolder.h"
#include "library/LibraryStateFile.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

namespace
{
struct HostRun
{
    int exitCode = -1;
    juce::String output; // stdout and stderr together
};

// Runs the host executable as a separate process on one bundle and blocks until it exits. The
// command line is the host path, then the bundle path, then each argument quoted so paths and note
// lists with spaces reach the host as single arguments. Because each call is its own process,
// several threads can call this at once.
HostRun runHost (const juce::StringArray& arguments, const juce::String& bundlePath = QUORVANE_BUNDLE_PATH)
{
    juce::String command = juce::String (QUORVANE_HOST_PATH).quoted () + " " + bundlePath.quoted ();
    for (const auto& argument : arguments)
        command << " " << argument.quoted ();
    // Merges stderr into stdout so the "error: ..." messages the failure tests look for land in
    // output along with the normal report lines.
    command << " 2>&1";

    // If popen fails, output stays empty and exitCode stays -1, which every test reads as a
    // failure because it expects 0.
    HostRun run;
    if (auto* pipe = ::popen (command.toRawUTF8 (), "r"))
    {
        char chunk[4096];
        size_t read = 0;
        // Reads until end of file, so the whole report is collected before pclose waits for the
        // process to finish.
        while ((read = std::fread (chunk, 1, sizeof (chunk), pipe)) > 0)
            run.output += juce::String::fromUTF8 (chunk, static_cast<int> (read));
        const int status = ::pclose (pipe);
        // Only a normal exit yields its code; a host killed by a signal reports -1 rather than a
        // status that could look like success.
        run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }
    return run;
}

// Keeps the matching lines in output order, so tests can compare a line's position in the result
// with an index the host printed.
juce::StringArray linesStartingWith (const juce::String& output, const juce::String& prefix)
{
    juce::StringArray lines;
    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.startsWith (prefix))
            lines.add (line);
    return lines;
}

// The reader owns the stream, including when opening fails. The result is null when the file is
// missing or is not a readable WAV, and callers check for null before reading.
std::unique_ptr<juce::AudioFormatReader> openWav (const juce::File& file)
{
    juce::WavAudioFormat format;
    return std::unique_ptr<juce::AudioFormatReader> (format.createReaderFor (new juce::FileInputStream (file), true));
}

// The text value of a parameter as the host lists it.
juce::String parameterText (const juce::String& output, const juce::String& name)
{
    // The first line naming the parameter wins. The "<missing>" result makes a failed EXPECT_EQ
    // show that the host never listed the parameter.
    for (const auto& line : linesStartingWith (output, "parameter: "))
        if (line.contains ("name=\"" + name + "\""))
            return line.fromFirstOccurrenceOf ("text=\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
    return "<missing>";
}

// The plug-in's state as the host prints it.
std::unique_ptr<juce::XmlElement> printedState (const juce::String& output)
{
    const auto lines = linesStartingWith (output, "plugin-state: ");
    // Only the first "plugin-state: " line is parsed. Null means either that no such line was
    // printed or that its text is not well-formed XML.
    return lines.isEmpty () ? nullptr : juce::parseXML (lines[0].fromFirstOccurrenceOf ("plugin-state: ", false, false));
}

// How far the left channel's pitch between two times lies from the expected
// pitch, in cents; the search spans half an octave either side, so a note in
// another octave reads as far off.
double centsFrom (const juce::File& wav, double fromSeconds, double toSeconds, double expectedHz)
{
    const auto reader = openWav (wav);
    // 10000 cents is the failure value used throughout this function: it lies far outside every
    // tolerance the tests use, so an unreadable file fails the comparison.
    if (reader == nullptr)
        return 10000.0;
    // For example, 0.2 s to 0.7 s at 44100 Hz starts at sample 8820 and reads 22050 samples.
    // Skipping the first part of the note avoids measuring the attack.
    const auto start = static_cast<juce::int64> (fromSeconds * reader->sampleRate);
    const auto count = static_cast<int> ((toSeconds - fromSeconds) * reader->sampleRate);
    juce::AudioBuffer<float> samples (static_cast<int> (reader->numChannels), count);
    if (!reader->read (&samples, 0, count, start, true, true))
        return 10000.0;
    // 1.41 is close to the square root of two, which bounds the search to half an octave either
    // side. For 440 Hz the search covers about 312 to 620 Hz, so a note sounding at 880 Hz is not
    // found and scores 10000.
    const auto measured = autocorrelationFrequency (samples.getReadPointer (0), static_cast<size_t> (count), reader->sampleRate,
                                                    expectedHz / 1.41, expectedHz * 1.41);
    return measured > 0.0 ? centsBetween (measured, expectedHz) : 10000.0;
}

// Pitch of a key on the SFZ of writeSineSfz, whose key 69 sounds at 440 Hz.
double sineSfzFrequency (int key)
{
    // Equal temperament from key 69. Key 67 gives 440 × 2^(−2/12) ≈ 392.0 Hz, key 62 gives about
    // 293.7 Hz, and key 60 gives about 261.6 Hz.
    return 440.0 * std::pow (2.0, (key - 69) / 12.0);
}

// The whole file, every channel.
juce::AudioBuffer<float> readWav (const juce::File& file)
{
    // On any read failure this returns an empty buffer with no channels, so the channel check in
    // the assertions that follow fails.
    const auto reader = openWav (file);
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> samples (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    if (!reader->read (&samples, 0, samples.getNumSamples (), 0, true, true))
        return {};
    return samples;
}

// Requires exact equality of every float in every channel, not closeness. It is used to show that
// two renders are identical; a difference in channel count or length is already a mismatch.
bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels () != b.getNumChannels () || a.getNumSamples () != b.getNumSamples ())
        return false;
    for (int channel = 0; channel < a.getNumChannels (); ++channel)
        if (!std::equal (a.getReadPointer (channel), a.getReadPointer (channel) + a.getNumSamples (), b.getReadPointer (channel)))
            return false;
    return true;
}

// A host state whose plug-in chunk is replaced by other bytes.
juce::MemoryBlock withPluginChunk (const juce::File& hostState, const juce::MemoryBlock& chunk)
{
    // Treats the host state file as JUCE's binary XML format. It returns an empty block when the
    // file cannot be decoded or has no IComponent element, which is where the plug-in's chunk is
    // stored as base64 text.
    juce::MemoryBlock data;
    hostState.loadFileAsData (data);
    auto xml = juce::AudioProcessor::getXmlFromBinary (data.getData (), static_cast<int> (data.getSize ()));
    if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
        return {};
    // Removes the old text before adding the new text, so the encoded new chunk is the element's
    // only content.
    xml->getChildByName ("IComponent")->deleteAllTextElements ();
    xml->getChildByName ("IComponent")->addTextElement (chunk.toBase64Encoding ());
    juce::AudioProcessor::copyXmlToBinary (*xml, data);
    return data;
}

// Tests that need this bank first assert that the file exists, so a missing bank fails the test
// with the install hint instead of producing a misleading pitch error.
const juce::File generalMidiBank ("/usr/share/sounds/sf2/TimGM6mb.sf2");
} // namespace

TEST (PluginHost, FindsOneInstrumentNamedQuorvane)
{
    const auto run = runHost ({"--list"});
    ASSERT_EQ (run.exitCode, 0) << run.output;

    // The newline in the pattern keeps a count such as "types: 10" from matching.
    EXPECT_TRUE (run.output.contains ("types: 1\n")) << run.output;
    const auto plugin = linesStartingWith (run.output, "plugin: ");
    ASSERT_EQ (plugin.size (), 1) << run.output;
    EXPECT_TRUE (plugin[0].contains ("name=\"Quorvane\"")) << plugin[0];
    EXPECT_TRUE (plugin[0].contains ("vendor=\"Quorvane\"")) << plugin[0];
    EXPECT_TRUE (plugin[0].contains ("version=\"0.1.0\"")) << plugin[0];
    EXPECT_TRUE (plugin[0].contains ("format=VST3")) << plugin[0];
    EXPECT_TRUE (plugin[0].contains ("instrument=yes")) << plugin[0];
    const auto category =
        plugin[0].fromFirstOccurrenceOf ("category=\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
    // The category string is cut from between its quotes, and it must name both Instrument and
    // Synth.
    EXPECT_TRUE (category.contains ("Instrument") && category.contains ("Synth")) << category;

    EXPECT_TRUE (run.output.contains ("midi: in=yes out=no editor=yes tail=0")) << run.output;
}

// Hosts list the programs by name; the VST 3 validator fails a program without one.
TEST (PluginHost, EveryProgramTheHostSeesHasAName)
{
    const auto run = runHost ({"--list"});
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto lists = linesStartingWith (run.output, "program list: ");
    ASSERT_FALSE (lists.isEmpty ()) << run.output;
    for (int list = 0; list < lists.size (); ++list)
    {
        // The program count is read from the text after the last " programs=" on the list's line.
        const auto count = lists[list].fromLastOccurrenceOf (" programs=", false, false).getIntValue ();
        EXPECT_GT (count, 0) << lists[list];
        for (int program = 0; program < count; ++program)
        {
            // For example, "program: 0:3 name=". A line equal to this prefix followed by two
            // quotes would be a program with an empty name.
            const auto prefix = "program: " + juce::String (list) + ":" + juce::String (program) + " name=";
            const auto named = linesStartingWith (run.output, prefix);
            // Each program index must appear exactly once, so a missing or duplicated program line
            // fails here before the name is checked.
            ASSERT_EQ (named.size (), 1) << prefix << "\n" << run.output;
            EXPECT_NE (named[0], prefix + "\"\"") << named[0];
        }
    }
}

TEST (PluginHost, HasOneStereoOutputAndAcceptsMonoButNotSurround)
{
    const auto run = runHost ({"--list"});
    ASSERT_EQ (run.exitCode, 0) << run.output;

    // Comparing whole arrays also proves there is exactly one bus line, so any extra input or
    // output bus fails the test.
    const juce::StringArray expected{"bus: output 0 name=\"Output\" channels=2 layout=\"Stereo\""};
    EXPECT_EQ (linesStartingWith (run.output, "bus: "), expected) << run.output;
    // The host reports four probed layouts in this fixed order, and all four lines must match
    // exactly.
    EXPECT_EQ (linesStartingWith (run.output, "layout: "), juce::StringArray ({"layout: mono=accepted", "layout: stereo=accepted",
                                                                               "layout: quad=refused", "layout: 5.1=refused"}));
}

// JUCE's VST 3 wrapper adds a "Bypass" parameter after ours, and
// non-automatable parameters that carry MIDI controllers into the plug-in.
TEST (PluginHost, ListsTheSevenParametersThenTheWrappersBypass)
{
    const auto run = runHost ({"--list"});
    ASSERT_EQ (run.exitCode, 0) << run.output;

    // Each entry's position is the index the host prints. The texts are the default values of a
    // fresh instance.
    const std::pair<const char*, const char*> expected[] = {
        {"Master Volume", "0.85"}, {"Polyphony", "64"},     {"Transpose", "0"},     {"Pitch Bend Range", "2"},
        {"Glissando", "0"},        {"Glide Mode", "Sweep"}, {"Sweep Offset", "-2"}, {"Bypass", "Off"},
    };
    const auto parameters = linesStartingWith (run.output, "parameter: ");
    // Eight lines: the seven plug-in parameters plus the wrapper's Bypass. The MIDI controller
    // parameters are not counted here; they are only summarized in the non-automatable count.
    ASSERT_EQ (parameters.size (), static_cast<int> (std::size (expected))) << run.output;
    for (int index = 0; index < parameters.size (); ++index)
    {
        const auto& [name, text] = expected[index];
        EXPECT_TRUE (
            parameters[index].startsWith ("parameter: " + juce::String (index) + " name=\"" + name + "\" text=\"" + text + "\""))
            << parameters[index];
    }
    EXPECT_FALSE (run.output.contains ("non-automatable parameters: 0")) << run.output;
}

TEST (PluginHost, RendersSilenceInStereoWithNothingLoaded)
{
    TempFolder temp;
    const auto wav = temp.file ("phrase.wav");
    // Each note is key:start:length with an optional velocity, in seconds. The last note starts at
    // 0.5 s and lasts 1 s, so it ends at 1.5 s, and the render adds one more second.
    const auto run = runHost ({"--notes", "60:0:0.5,64:0.25:0.5:90,67:0.5:1", "--output", wav.getFullPathName ()});
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("rendered: " + wav.getFullPathName ())) << run.output;

    const auto reader = openWav (wav);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 2u);
    // With no --rate argument, the host renders at 44100 Hz. The expected length is 2.5 × 44100 =
    // 110250 samples.
    EXPECT_EQ (reader->sampleRate, 44100.0);
    EXPECT_EQ (reader->lengthInSamples, static_cast<juce::int64> (2.5 * 44100)); // last note off + 1 s

    juce::AudioBuffer<float> samples (2, static_cast<int> (reader->lengthInSamples));
    ASSERT_TRUE (reader->read (&samples, 0, samples.getNumSamples (), 0, true, true));
    // The expectation is an exact zero, not a small value: with nothing loaded, not even noise may
    // reach the output.
    EXPECT_EQ (samples.getMagnitude (0, samples.getNumSamples ()), 0.0f);
}

TEST (PluginHost, PlaysAStandardMidiFile)
{
    TempFolder temp;
    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0.0);
    // At 480 ticks per quarter note, 960 ticks is two beats.
    track.addEvent (juce::MidiMessage::noteOff (1, 60), 960.0); // two beats at 120 bpm: one second

    juce::MidiFile midiFile;
    midiFile.setTicksPerQuarterNote (480);
    midiFile.addTrack (track);
    const auto midiPath = temp.file ("phrase.mid");
    {
        juce::FileOutputStream stream (midiPath);
        ASSERT_TRUE (stream.openedOk () && midiFile.writeTo (stream));
    }

    const auto wav = temp.file ("midi.wav");
    const auto run = runHost ({"--midi", midiPath.getFullPathName (), "--output", wav.getFullPathName (), "--rate", "48000"});
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto reader = openWav (wav);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    // The note ends at 1 s and one second of tail follows: 2 × 48000 = 96000 samples.
    EXPECT_EQ (reader->lengthInSamples, 2 * 48000); // note off + 1 s
}

TEST (PluginHost, AStateSavedByOneInstanceRestoresIntoAnother)
{
    TempFolder temp;
    const auto state = temp.file ("state.bin");
    const auto save =
        runHost ({"--set", "Master Volume=1.2", "--set", "Polyphony=128", "--set", "Transpose=-7", "--set", "Glissando=250",
                  "--set", "Glide Mode=Stepped", "--set", "Sweep Offset=5", "--save-state", state.getFullPathName ()});
    ASSERT_EQ (save.exitCode, 0) << save.output;
    ASSERT_TRUE (state.existsAsFile ());

    const auto restore = runHost ({"--load-state", state.getFullPathName (), "--list"});
    ASSERT_EQ (restore.exitCode, 0) << restore.output;

    // Pitch Bend Range was not set, so it must keep its default of 2. Master Volume is printed
    // with two decimals.
    const std::pair<const char*, const char*> expected[] = {
        {"Master Volume", "1.20"}, {"Polyphony", "128"},      {"Transpose", "-7"},   {"Pitch Bend Range", "2"},
        {"Glissando", "250"},      {"Glide Mode", "Stepped"}, {"Sweep Offset", "5"},
    };
    for (const auto& [name, text] : expected)
        EXPECT_EQ (parameterText (restore.output, name), text) << name;
}

TEST (PluginHost, ReportsBadInputWithAnErrorAndAFailingExit)
{
    TempFolder temp;
    const auto badMidi = temp.file ("bad.mid");
    ASSERT_TRUE (badMidi.replaceWithText ("not a MIDI file"));

    // Only the missing-bundle case overrides bundlePath; every other case uses the built bundle.
    const struct
    {
        const char* name;
        juce::StringArray arguments;
        const char* message;
        juce::String bundlePath = QUORVANE_BUNDLE_PATH;
    } cases[] = {
        {"missing bundle", {"--list"}, "error: plug-in bundle not found: ", temp.file ("None.vst3").getFullPathName ()},
        {"bad MIDI file", {"--midi", badMidi.getFullPathName ()}, "error: not a readable MIDI file: "},
        {"missing MIDI file", {"--midi", temp.file ("none.mid").getFullPathName ()}, "error: not a readable MIDI file: "},
        {"unwritable output",
         {"--notes", "60:0:1", "--output", temp.file ("no/such/folder/out.wav").getFullPathName ()},
         "error: cannot write the output file: "},
        {"bad note list", {"--notes", "60:x"}, "error: bad note list"},
        {"unknown parameter", {"--set", "Resonance=3"}, "error: no such parameter: Resonance"},
        {"missing instrument", {"--instrument", temp.file ("none.sf2").getFullPathName ()}, "error: instrument not found: "},
    };

    // Only the fixed start of each message is compared, because the paths that follow it differ
    // from run to run.
    for (const auto& c : cases)
    {
        const auto run = runHost (c.arguments, c.bundlePath);
        EXPECT_NE (run.exitCode, 0) << c.name;
        EXPECT_TRUE (run.output.contains (c.message)) << c.name << ": " << run.output;
    }
}

TEST (PluginHost, AStateNamingTheGeneralMidiBankLoadsItInTheBackgroundAndItPlaysInTune)
{
    ASSERT_TRUE (generalMidiBank.existsAsFile ()) << "timgm6mb-soundfont is installed by scripts/install-deps.sh";
    TempFolder temp;
    const auto wav = temp.file ("piano.wav");
    const auto run =
        runHost ({"--instrument", generalMidiBank.getFullPathName (), "--notes", "69:0:1.5", "--output", wav.getFullPathName ()});
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // The trailing newline makes the line match whole, so any other bank or program number fails
    // the check.
    EXPECT_TRUE (run.output.contains ("instrument: " + generalMidiBank.getFullPathName ().quoted () + " bank=0 program=0\n"))
        << run.output;
    // The tolerance is 20 cents, wider than the 5 cents used for the generated sine, because a
    // sampled instrument's measured pitch is less exact.
    EXPECT_NEAR (centsFrom (wav, 0.2, 0.7, 440.0), 0.0, 20.0);
}

TEST (PluginHost, AStateNamingAGeneratedSfzPlaysItsSampleAtTheKeysPitch)
{
    TempFolder temp;
    const auto sfz = processortests::writeSineSfz (temp.file ("Sine"), "Sine");
    const auto wav = temp.file ("sine.wav");
    const auto run = runHost ({"--instrument", sfz.getFullPathName (), "--notes", "67:0:1", "--output", wav.getFullPathName ()});
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("instrument: " + sfz.getFullPathName ().quoted () + " bank=0 program=0\n")) << run.output;
    // Key 67 should measure about 392 Hz, within 5 cents.
    EXPECT_NEAR (centsFrom (wav, 0.1, 0.6, sineSfzFrequency (67)), 0.0, 5.0);
}

// Each run waits for the load on its own instance's state, so runs at once in
// the same home, writing to the same debug log, cannot mistake another run's
// load for their own and render before theirs has ended.
TEST (PluginHost, FourRendersOfOnePhraseAtOnceEachGiveTheSameSound)
{
    ASSERT_TRUE (generalMidiBank.existsAsFile ()) << "timgm6mb-soundfont is installed by scripts/install-deps.sh";
    TempFolder temp;
    // The last chord starts at 2 s and lasts 1 s. The first note is the only sound during the
    // first 0.4 s.
    const juce::String phrase = "60:0:0.4:100,64:0.4:0.4:95,67:0.8:0.4:95,72:1.2:0.8:110,60:2:1:90,64:2:1:90,67:2:1:90";

    constexpr int runCount = 4;
    // The vector is sized before any thread starts, and each thread writes only its own slot.
    // Results are read only after every thread has been joined.
    std::vector<HostRun> runs (runCount);
    std::vector<std::thread> threads;
    for (int index = 0; index < runCount; ++index)
        threads.emplace_back (
            [&, index]
            {
                runs[static_cast<size_t> (index)] =
                    runHost ({"--instrument", generalMidiBank.getFullPathName (), "--notes", phrase, "--output",
                              temp.file ("render" + juce::String (index) + ".wav").getFullPathName ()});
            });
    for (auto& thread : threads)
        thread.join ();

    const auto first = readWav (temp.file ("render0.wav"));
    ASSERT_EQ (first.getNumChannels (), 2);
    // Checks channel 0 over its first 0.4 s, which is 17640 samples, for a peak above 0.05.
    EXPECT_GT (first.getMagnitude (0, 0, static_cast<int> (0.4 * 44100)), 0.05f) << "the first note sounds";
    // Starts at sample 88200 (2 s) and covers 44100 samples: the window of the closing chord.
    EXPECT_GT (first.getMagnitude (0, static_cast<int> (2.0 * 44100), static_cast<int> (1.0 * 44100)), 0.05f)
        << "the last chord sounds";
    for (int index = 0; index < runCount; ++index)
    {
        SCOPED_TRACE (index);
        ASSERT_EQ (runs[static_cast<size_t> (index)].exitCode, 0) << runs[static_cast<size_t> (index)].output;
        // Index 0 is also compared with itself; that comparison only confirms its run succeeded
        // and that its file reads back the same.
        EXPECT_TRUE (sameSamples (readWav (temp.file ("render" + juce::String (index) + ".wav")), first));
    }
}

// A loud chord reaches the file as rendered, above full scale, not clipped.
TEST (PluginHost, WritesFloatSamplesSoALoudRenderIsNotClipped)
{
    TempFolder temp;
    const auto sfz = processortests::writeSineSfz (temp.file ("Sine"), "Sine");
    const auto wav = temp.file ("loud.wav");
    // Four notes at velocity 127 with the master volume doubled, so the summed signal is meant to
    // rise above 1.0.
    const auto run = runHost ({"--instrument", sfz.getFullPathName (), "--set", "Master Volume=2", "--notes",
                               "60:0:1:127,64:0:1:127,67:0:1:127,71:0:1:127", "--output", wav.getFullPathName ()});
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto reader = openWav (wav);
    ASSERT_NE (reader, nullptr);
    // A 32-bit float file can store samples above full scale; an integer format would have to
    // limit them to full scale.
    EXPECT_TRUE (reader->usesFloatingPointData);
    EXPECT_EQ (reader->bitsPerSample, 32u);

    const auto peak = run.output.fromFirstOccurrenceOf (" peak=", false, false).getFloatValue ();
    const auto samples = readWav (wav);
    const auto filePeak = samples.getMagnitude (0, samples.getNumSamples ());
    EXPECT_GT (filePeak, 1.0f);
    // The file's peak must match the peak the host reports to within one part in ten thousand,
    // which shows the samples were written unchanged.
    EXPECT_NEAR (filePeak, peak, peak * 1.0e-4f) << run.output;
}

// The second instance has no library state file: its library comes from the state.
TEST (PluginHost, InstrumentParametersAndLibrarySurviveSaveNewInstanceAndRestore)
{
    TempFolder temp;
    const auto sfz = processortests::writeSineSfz (temp.file ("Sine"), "Sine");
    // A fresh identifier makes the expectations below find this run's library, not one left over
    // from another test.
    const auto identifier = juce::Uuid ().toString ();
    library::LibraryStateContents contents;
    contents.importedLibraries.push_back ({identifier, "My Sine", sfz.getFullPathName (), {{0, 0, 0, "Sine"}}});
    contents.favoriteInstruments.push_back ({identifier, 0, 0});
    // Writes the shared library state file before the first run, so the saving instance knows this
    // library and includes it in its state.
    ASSERT_TRUE (library::LibraryStateFile ().save (contents));

    const auto state = temp.file ("state.bin");
    const auto save = runHost ({"--instrument", sfz.getFullPathName (), "--set", "Transpose=2", "--set", "Glide Mode=Stepped",
                                "--save-state", state.getFullPathName ()});
    ASSERT_EQ (save.exitCode, 0) << save.output;
    // With the file gone, the restoring instance can only learn about the library from the saved
    // state.
    ASSERT_TRUE (library::getLibraryStateFile ().deleteFile ());

    const auto wav = temp.file ("restored.wav");
    const auto restore = runHost ({"--load-state", state.getFullPathName (), "--list", "--print-state", "--notes", "60:0:1",
                                   "--output", wav.getFullPathName ()});
    ASSERT_EQ (restore.exitCode, 0) << restore.output;
    EXPECT_TRUE (restore.output.contains ("instrument: " + sfz.getFullPathName ().quoted () + " bank=0 program=0\n"))
        << restore.output;
    EXPECT_EQ (parameterText (restore.output, "Transpose"), "2");
    EXPECT_EQ (parameterText (restore.output, "Glide Mode"), "Stepped");
    // Transpose 2 moves key 60 to key 62's pitch, about 293.7 Hz, which shows the parameter was
    // restored along with the instrument.
    EXPECT_NEAR (centsFrom (wav, 0.1, 0.6, sineSfzFrequency (62)), 0.0, 5.0);

    const auto xml = printedState (restore.output);
    ASSERT_NE (xml, nullptr) << restore.output;
    EXPECT_EQ (xml->getStringAttribute ("sf2Path"), sfz.getFullPathName ());
    EXPECT_EQ (xml->getIntAttribute ("selectedLibraryIndex"), 0);
    const auto* libraries = xml->getChildByName ("ImportedLibraries");
    ASSERT_NE (libraries, nullptr);
    ASSERT_EQ (libraries->getNumChildElements (), 1);
    EXPECT_EQ (libraries->getChildElement (0)->getStringAttribute ("identifier"), identifier);
    EXPECT_EQ (libraries->getChildElement (0)->getStringAttribute ("displayName"), "My Sine");
    const auto* favorites = xml->getChildByName ("FavoriteInstruments");
    ASSERT_NE (favorites, nullptr);
    ASSERT_EQ (favorites->getNumChildElements (), 1);
    EXPECT_EQ (favorites->getChildElement (0)->getStringAttribute ("libraryIdentifier"), identifier);
}

// Damaged plug-in chunks inside a well-formed host state: the instrument keeps playing.
TEST (PluginHost, AGarbageStateChunkChangesNothing)
{
    TempFolder temp;
    const auto sfz = processortests::writeSineSfz (temp.file ("Sine"), "Sine");
    const auto good = temp.file ("good.bin");
    // The good state comes from an instance with nothing loaded; only its plug-in chunk is
    // replaced in each case below.
    const auto save = runHost ({"--save-state", good.getFullPathName ()});
    ASSERT_EQ (save.exitCode, 0) << save.output;

    juce::MemoryBlock otherRoot;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("Other"), otherRoot);
    juce::MemoryBlock random (64);
    // A fixed seed gives the same 64 bytes on every run, so a failure can be reproduced.
    juce::Random (3).fillBitsRandomly (random.getData (), random.getSize ());
    const struct
    {
        const char* name;
        juce::MemoryBlock chunk;
    } cases[] = {
        {"random bytes", random},
        {"huge length", juce::MemoryBlock ("VC2!\xff\xff\xff\x7f<VelmaroState/>", 20)},
        {"root of another type", otherRoot},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto bad = temp.file ("bad.bin");
        ASSERT_TRUE (
            bad.replaceWithData (withPluginChunk (good, c.chunk).getData (), withPluginChunk (good, c.chunk).getSize ()));
        const auto wav = temp.file ("after.wav");
        // The instrument and Transpose=-12 are set before the damaged state is loaded, and the
        // expectations below need both to survive that load. Key 72 shifted down 12 should sound
        // at key 60's pitch, about 261.6 Hz.
        const auto run =
            runHost ({"--instrument", sfz.getFullPathName (), "--set", "Transpose=-12", "--load-state", bad.getFullPathName (),
                      "--print-state", "--notes", "72:0:1", "--output", wav.getFullPathName ()});
        ASSERT_EQ (run.exitCode, 0) << run.output;

        const auto xml = printedState (run.output);
        ASSERT_NE (xml, nullptr) << run.output;
        // If the damaged chunk had been applied, sf2Path would no longer name the instrument
        // loaded before it.
        EXPECT_EQ (xml->getStringAttribute ("sf2Path"), sfz.getFullPathName ());
        EXPECT_NEAR (centsFrom (wav, 0.1, 0.6, sineSfzFrequency (60)), 0.0, 5.0);
    }
}

// The editor as a DAW's user meets it: in a window of the host, under the
// test command's virtual display.
TEST (PluginHostEditor, OpensAndClosesTwoHundredTimesLeavingNoWindowBehind)
{
    const auto run = runHost ({"--editor-cycles", "200"});
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto line = linesStartingWith (run.output, "editor: opened and closed 200 times");
    ASSERT_EQ (line.size (), 1) << run.output;
    // Reads the integer printed after a label in the editor report line.
    const auto count = [&line] (const char* when) { return line[0].fromFirstOccurrenceOf (when, false, false).getIntValue (); };
    // The window count while the editor is open must be higher than after the first close. This
    // shows the count can see the editor's window, so equal counts after the first and last close
    // mean no window was left behind.
    EXPECT_GT (count ("while open="), count ("after the first=")); // the count sees the editor's window
    EXPECT_EQ (count ("after the last="), count ("after the first="));
}

// Drop an instrument on the editor, pick a preset in its list, play, save;
// then a new instance restored from the saved state plays the same.
TEST (PluginHostEditor, AnInstrumentDroppedOnTheEditorAndPickedFromItsListPlaysAndIsRestored)
{
    TempFolder temp;
    // Every preset plays a sine; the second one's root key is an octave up, so its pitch says it was chosen.
    const auto bank = sineinstruments::write (
        sineinstruments::build ({{"Acoustic Grand Piano", 0, 0}, {"Bright Piano", 0, 1, 48}, {"Violin", 0, 40}}),
        temp.getFolder (), "Dropped.sf2");
    const auto first = temp.file ("first.wav");
    const auto saved = temp.file ("state.bin");

    // The Main page's preset list starts at (42, 354) with rows 42 pixels high: the second row.
    const auto play = runHost ({"--drop", bank.getFullPathName (), "--click", "150,417", "--notes", "60:0:1", "--output",
                                first.getFullPathName (), "--save-state", saved.getFullPathName ()});
    ASSERT_EQ (play.exitCode, 0) << play.output;
    EXPECT_TRUE (play.output.contains ("editor: dropped " + bank.getFullPathName ())) << play.output;
    // The measured pitch must be key 60 on the second preset, whose root key differs from the
    // other presets, so a match shows that the clicked row was the one chosen.
    EXPECT_NEAR (centsFrom (first, 0.2, 0.7, sineinstruments::frequencyOfKey (60, 48)), 0.0, 5.0);

    // The state names the imported copy, not the dropped file, with the preset picked.
    const auto printed = runHost ({"--load-state", saved.getFullPathName (), "--print-state"});
    ASSERT_EQ (printed.exitCode, 0) << printed.output;
    // Parses only up to the end of the line, because other output may follow the state line.
    const auto state = juce::parseXML (printed.output.fromFirstOccurrenceOf ("plugin-state: ", false, false).upToFirstOccurrenceOf ("\n", false, false));
    ASSERT_NE (state, nullptr) << printed.output;
    const juce::File stored (state->getStringAttribute ("sf2Path"));
    EXPECT_EQ (stored.getFileName (), "Dropped.sf2");
    // The stored path must be inside the user's application data folder, which shows the state
    // points to an imported copy and not to the temporary dropped file.
    EXPECT_TRUE (stored.isAChildOf (juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)));
    // The default of -1 makes a missing attribute fail. Program 1 is the second row, the one that
    // was clicked.
    EXPECT_EQ (state->getIntAttribute ("selectedProgram", -1), 1);

    const auto again = temp.file ("again.wav");
    const auto replay = runHost ({"--load-state", saved.getFullPathName (), "--notes", "60:0:1", "--output", again.getFullPathName ()});
    ASSERT_EQ (replay.exitCode, 0) << replay.output;
    // The restored instance must render exactly the same samples as the first instance, which
    // shows that both the instrument and the chosen preset came back with the state.
    EXPECT_TRUE (sameSamples (readWav (again), readWav (first)));
}
