// A small headless VST 3 host: loads one bundle, lists what a host sees of it,
// names an instrument for it to load, sets parameters, plays MIDI offline into
// a WAV file and saves or restores the plug-in's state. Used by the integration tests and by scripts/setup.sh.
#include "EditorSession.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

// The SDK's own headers do not build cleanly with our warnings.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor")
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>

namespace
{
// Printed by main when there are no arguments, when --help is given, and after any parse error;
// each flag listed here has its own branch in parseOptions.
const char* const usage =
    R"(usage: quorvane_host <bundle.vst3> [options]
  --list                   print identity, programs, buses, layouts and automatable parameters
  --set <name>=<text>      set a parameter by its shown name from a text value (repeatable)
  --instrument <file>      name an .sf2 or .sfz instrument in the plug-in's state before anything else
  --load-state <file>      restore a state saved by --save-state
  --save-state <file>      save the plug-in's state after the parameters are set
  --print-state            print the plug-in's own state as XML after the parameters are set
  --midi <file.mid>        play a standard MIDI file
  --notes <list>           play notes: key:start:length[:velocity],... (seconds)
  --output <file.wav>      render offline into a WAV file (32-bit float, so loud passages are not clipped)
  --seconds <s>            length of the render (default: end of the notes + 1 s, or 2 s)
  --rate <hz>              sample rate (default 44100)
  --block <samples>        block size (default 512)
  --editor-cycles <n>      open the editor in a window and close it again, n times (needs an X display)
  --drop <file>            open the editor and drop the file on it, as from a file manager (repeatable)
  --click <x>,<y>          open the editor and click at that point of it (repeatable; after the drops)
  --hold <s>               open the editor and keep it open for that long after the drops and clicks,
                           printing its X window and its place on the screen for a program that drives it
)";

// Everything the command line asks for, filled by parseOptions and read by run, which acts on the
// fields in a fixed order whatever order the flags were given in.
struct Options
{
    // Resolved against the current working directory in run, like every other path in these
    // options.
    juce::String bundlePath;
    bool list = false;
    bool printState = false;
    // Raw "name=text" strings, applied in the order given, so a later setting of the same
    // parameter wins.
    juce::StringArray parameterSettings;
    juce::String instrumentPath;
    juce::String loadStatePath;
    juce::String saveStatePath;
    juce::String midiPath;
    juce::String notes;
    juce::String outputPath;
    // A negative value means no length was given, and render then derives the length from the
    // events.
    double seconds = -1.0;
    double sampleRate = 44100.0;
    int blockSize = 512;
    int editorCycles = 0;
    juce::StringArray drops;
    // Points in the editor's own coordinates; both parts must be plain digits at parse time, so
    // negative values are refused.
    std::vector<juce::Point<int>> clicks;
    double holdSeconds = 0.0;
};

// Returns 1 so a caller can report and exit in one statement, as run does throughout.
int fail (const juce::String& message)
{
    std::cerr << "error: " << message << std::endl;
    return 1;
}

std::optional<Options> parseOptions (const juce::StringArray& args, juce::String& error)
{
    Options options;
    for (int i = 0; i < args.size (); ++i)
    {
        const auto& arg = args[i];
        // Every "--" flag except the two switches takes the next argument as its value, so an
        // unknown flag such as "--foo x" consumes x before it is reported as unknown.
        const auto needsValue = arg.startsWith ("--") && arg != "--list" && arg != "--print-state";
        if (needsValue && i + 1 >= args.size ())
        {
            error = "missing value after " + arg;
            return std::nullopt;
        }
        // The pre-increment steps past the value, so the loop does not treat the value as an
        // argument of its own.
        const auto value = needsValue ? args[++i] : juce::String ();

        // A bare argument reaches the last branches: the first one becomes the bundle path, and
        // any later one is refused as an unknown argument.
        if (arg == "--list")
            options.list = true;
        else if (arg == "--print-state")
            options.printState = true;
        else if (arg == "--instrument")
            options.instrumentPath = value;
        else if (arg == "--set")
            options.parameterSettings.add (value);
        else if (arg == "--load-state")
            options.loadStatePath = value;
        else if (arg == "--save-state")
            options.saveStatePath = value;
        else if (arg == "--midi")
            options.midiPath = value;
        else if (arg == "--notes")
            options.notes = value;
        else if (arg == "--output")
            options.outputPath = value;
        else if (arg == "--seconds")
            options.seconds = value.getDoubleValue ();
        else if (arg == "--rate")
            options.sampleRate = value.getDoubleValue ();
        else if (arg == "--block")
            options.blockSize = value.getIntValue ();
        else if (arg == "--editor-cycles")
            options.editorCycles = value.getIntValue ();
        else if (arg == "--drop")
            options.drops.add (value);
        else if (arg == "--hold")
            options.holdSeconds = value.getDoubleValue ();
        else if (arg == "--click")
        {
            // "12,34" gives two tokens, while "12" or "1,2,3" gives the wrong count and is
            // refused.
            const auto xy = juce::StringArray::fromTokens (value, ",", "");
            if (xy.size () != 2 || !xy[0].containsOnly ("0123456789") || !xy[1].containsOnly ("0123456789"))
            {
                error = "bad click point (expected x,y): " + value;
                return std::nullopt;
            }
            options.clicks.push_back ({xy[0].getIntValue (), xy[1].getIntValue ()});
        }
        else if (!arg.startsWith ("--") && options.bundlePath.isEmpty ())
            options.bundlePath = arg;
        else
        {
            error = "unknown argument " + arg;
            return std::nullopt;
        }
    }

    // These checks run only after every argument is read, and the first failed rule in this order
    // is the one reported.
    if (options.bundlePath.isEmpty ())
        error = "no plug-in bundle given";
    else if (options.sampleRate <= 0.0 || options.blockSize <= 0)
        error = "the sample rate and the block size must be positive";
    else if (options.midiPath.isNotEmpty () && options.notes.isNotEmpty ())
        error = "give either --midi or --notes, not both";
    else
        return options;
    return std::nullopt;
}

// Every event of every track, time-stamped in seconds.
bool readMidiFile (const juce::File& file, juce::MidiMessageSequence& sequence)
{
    juce::FileInputStream stream (file);
    juce::MidiFile midiFile;
    if (!stream.openedOk () || !midiFile.readFrom (stream))
        return false;

    // Ticks must become seconds before the merge, because each track is added with a zero offset
    // and its time stamps are used as they stand.
    midiFile.convertTimestampTicksToSeconds ();
    for (int track = 0; track < midiFile.getNumTracks (); ++track)
        sequence.addSequence (*midiFile.getTrack (track), 0.0);
    // Re-links each note-on with its matching note-off across the merged events of all tracks.
    sequence.updateMatchedPairs ();
    return true;
}

// "key:start:length[:velocity]" items, separated by commas; times in seconds.
bool parseNotes (const juce::String& text, juce::MidiMessageSequence& sequence)
{
    // "60:0:1, 64:0.5:1:90" gives two items, and each item is trimmed, so spaces after the commas
    // are allowed.
    for (const auto& item : juce::StringArray::fromTokens (text, ",", ""))
    {
        const auto fields = juce::StringArray::fromTokens (item.trim (), ":", "");
        if (fields.size () < 3 || fields.size () > 4)
            return false;

        const int key = fields[0].getIntValue ();
        const double start = fields[1].getDoubleValue ();
        const double length = fields[2].getDoubleValue ();
        // The velocity is 100 when the fourth field is left out.
        const int velocity = fields.size () == 4 ? fields[3].getIntValue () : 100;
        // Fields are read with getIntValue and getDoubleValue, so a non-numeric field reads as 0;
        // a key of 0 is accepted, but a length of 0 is refused.
        if (key < 0 || key > 127 || start < 0.0 || length <= 0.0 || velocity < 1 || velocity > 127)
            return false;

        // Every note goes to MIDI channel 1, so "60:0.5:1" puts a note-on at 0.5 s and its
        // note-off at 1.5 s.
        sequence.addEvent (juce::MidiMessage::noteOn (1, key, static_cast<juce::uint8> (velocity)), start);
        sequence.addEvent (juce::MidiMessage::noteOff (1, key), start + length);
    }
    // Items may be given out of time order, and render walks the sequence front to back, so the
    // sequence is sorted first.
    sequence.sort ();
    sequence.updateMatchedPairs ();
    return true;
}

juce::String quoted (const juce::String& text)
{
    return "\"" + text + "\"";
}

// String128 is a fixed array of UTF-16 code units, and the cast reads it as a null-terminated
// UTF-16 string.
juce::String fromString128 (const Steinberg::Vst::String128 text)
{
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
}

// The program lists as the plug-in publishes them through VST 3's unit
// interface, where the VST 3 validator reads them; JUCE's hosting counts
// programs only behind a program-change parameter.
void listProgramLists (juce::AudioPluginInstance& instance)
{
    // The visitor is called only for a VST 3 instance; for any other format the component stays
    // null and nothing is printed.
    struct ComponentFinder : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr (); }
        Steinberg::Vst::IComponent* component = nullptr;
    } finder;
    instance.getExtensions (finder);

    Steinberg::Vst::IUnitInfo* unitInfo = nullptr;
    // A successful queryInterface hands back a reference, which is released after the loop; the
    // early return covers every case where no interface was obtained.
    if (finder.component == nullptr ||
        finder.component->queryInterface (Steinberg::Vst::IUnitInfo_iid, reinterpret_cast<void**> (&unitInfo)) !=
            Steinberg::kResultOk ||
        unitInfo == nullptr)
        return;

    for (Steinberg::int32 list = 0; list < unitInfo->getProgramListCount (); ++list)
    {
        Steinberg::Vst::ProgramListInfo info{};
        // A list that cannot be described is skipped, and the lists after it are still printed.
        if (unitInfo->getProgramListInfo (list, info) != Steinberg::kResultOk)
            continue;
        std::cout << "program list: " << list << " name=" << quoted (fromString128 (info.name))
                  << " programs=" << info.programCount << "\n";
        for (Steinberg::int32 program = 0; program < info.programCount; ++program)
        {
            Steinberg::Vst::String128 name{};
            // Program names are fetched by the id in the list's info, not by the list's position;
            // an unnamed program prints an empty quoted name.
            const bool named = unitInfo->getProgramName (info.id, program, name) == Steinberg::kResultOk;
            std::cout << "program: " << list << ":" << program << " name=" << quoted (named ? fromString128 (name) : "") << "\n";
        }
    }
    unitInfo->release ();
}

void listPlugin (const juce::PluginDescription& description, int typeCount, juce::AudioPluginInstance& instance)
{
    std::cout << "types: " << typeCount << "\n";
    std::cout << "plugin: name=" << quoted (description.name) << " vendor=" << quoted (description.manufacturerName)
              << " version=" << quoted (description.version) << " category=" << quoted (description.category)
              << " format=" << description.pluginFormatName << " instrument=" << (description.isInstrument ? "yes" : "no")
              << "\n";
    std::cout << "midi: in=" << (instance.acceptsMidi () ? "yes" : "no") << " out=" << (instance.producesMidi () ? "yes" : "no")
              << " editor=" << (instance.hasEditor () ? "yes" : "no") << " tail=" << instance.getTailLengthSeconds ()
              << " programs=" << instance.getNumPrograms () << "\n";

    listProgramLists (instance);

    // Inputs are printed before outputs, and each bus is numbered within its own direction.
    for (const bool isInput : {true, false})
        for (int index = 0; index < instance.getBusCount (isInput); ++index)
        {
            const auto* bus = instance.getBus (isInput, index);
            std::cout << "bus: " << (isInput ? "input" : "output") << " " << index << " name=" << quoted (bus->getName ())
                      << " channels=" << bus->getNumberOfChannels ()
                      << " layout=" << quoted (bus->getCurrentLayout ().getDescription ()) << "\n";
        }

    // The layout probe changes only the main output bus, so it is skipped when the plug-in has no
    // outputs.
    if (instance.getBusCount (false) > 0)
    {
        const std::pair<const char*, juce::AudioChannelSet> layouts[] = {
            {"mono", juce::AudioChannelSet::mono ()},
            {"stereo", juce::AudioChannelSet::stereo ()},
            {"quad", juce::AudioChannelSet::quadraphonic ()},
            {"5.1", juce::AudioChannelSet::create5point1 ()},
        };
        for (const auto& [label, set] : layouts)
        {
            // Each probe starts from the current layout and replaces only output bus 0;
            // checkBusesLayoutSupported only asks, so the plug-in's real layout stays as it was.
            auto layout = instance.getBusesLayout ();
            layout.getChannelSet (false, 0) = set;
            std::cout << "layout: " << label << "=" << (instance.checkBusesLayoutSupported (layout) ? "accepted" : "refused")
                      << "\n";
        }
    }

    // JUCE's VST 3 wrapper adds non-automatable parameters that carry MIDI
    // controllers (VST 3 has no controller events); they are only counted.
    const auto parameters = instance.getParameters ();
    int controllerParameters = 0;
    for (int index = 0; index < parameters.size (); ++index)
    {
        auto* parameter = parameters[index];
        if (!parameter->isAutomatable ())
        {
            ++controllerParameters;
            continue;
        }
        const auto value = parameter->getValue ();
        // The printed index is the position in the full parameter list, skipped parameters
        // included; names and texts are cut at 100 characters, the same limit findParameter uses
        // for names.
        std::cout << "parameter: " << index << " name=" << quoted (parameter->getName (100))
                  << " text=" << quoted (parameter->getText (value, 100)) << " value=" << value
                  << " default=" << parameter->getDefaultValue () << " steps=" << parameter->getNumSteps () << "\n";
    }
    std::cout << "non-automatable parameters: " << controllerParameters << "\n";
}

// Matches either the shown name or, for hosted parameters, the parameter ID; the first match in
// list order wins, and null means no parameter matched.
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& key)
{
    for (auto* parameter : instance.getParameters ())
    {
        if (parameter->getName (100) == key)
            return parameter;
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            if (hosted->getParameterID () == key)
                return parameter;
    }
    return nullptr;
}

bool setParameter (juce::AudioPluginInstance& instance, const juce::String& setting, juce::String& error)
{
    // For "Gain=-6 dB" the key is "Gain" and the text is "-6 dB"; both are trimmed, and only the
    // first "=" splits, so the text may contain further ones.
    const auto key = setting.upToFirstOccurrenceOf ("=", false, false).trim ();
    const auto text = setting.fromFirstOccurrenceOf ("=", false, false).trim ();
    auto* parameter = findParameter (instance, key);
    // A setting without "=" uses the whole string as its key, and it is refused even when a
    // parameter has that name.
    if (!setting.contains ("=") || parameter == nullptr)
    {
        error = "no such parameter: " + key;
        return false;
    }
    // The plug-in turns the text into a normalised value itself, so the text formats it accepts
    // are its own.
    parameter->setValueNotifyingHost (parameter->getValueForText (text));
    return true;
}

bool writeFile (const juce::File& file, const juce::MemoryBlock& data)
{
    // A missing parent directory is refused rather than created.
    return file.getParentDirectory ().isDirectory () && file.replaceWithData (data.getData (), data.getSize ());
}

// Renders the sequence block by block, as a host's offline bounce would.
bool render (juce::AudioPluginInstance& instance, const juce::MidiMessageSequence& sequence, const Options& options,
             juce::AudioFormatWriter& writer, float& peak)
{
    const double lastEvent = sequence.getNumEvents () > 0 ? sequence.getEndTime () : 0.0;
    // Without --seconds the render runs one second past the last event, or 2 s when there are no
    // events; notes ending at 3.5 s give 4.5 s, which at 44100 Hz is 198450 samples.
    const double seconds = options.seconds >= 0.0 ? options.seconds : (sequence.getNumEvents () > 0 ? lastEvent + 1.0 : 2.0);
    const auto totalSamples = static_cast<juce::int64> (seconds * options.sampleRate);
    // One buffer carries the input channels into processBlock and the output channels out of it,
    // so it needs the larger of the two counts.
    const int channels = juce::jmax (instance.getTotalNumInputChannels (), instance.getTotalNumOutputChannels ());

    juce::AudioBuffer<float> buffer (channels, options.blockSize);
    juce::MidiBuffer midi;
    int nextEvent = 0;
    peak = 0.0f;

    // At 2 s, 44100 Hz and 512-sample blocks there are 172 full blocks (88064 samples) and a last
    // block of 136 samples.
    for (juce::int64 position = 0; position < totalSamples; position += options.blockSize)
    {
        const int length = static_cast<int> (juce::jmin<juce::int64> (options.blockSize, totalSamples - position));
        // Only the visible size shrinks for a short last block and the memory is kept, so the loop
        // does not allocate.
        buffer.setSize (channels, length, false, false, true);
        // The buffer is cleared for each block, so the plug-in never reads the previous block's
        // output as input.
        buffer.clear ();
        midi.clear ();

        const double blockEnd = static_cast<double> (position + length) / options.sampleRate;
        // nextEvent carries over between blocks, so each event is sent once, in the first block
        // whose end lies after its time stamp.
        for (; nextEvent < sequence.getNumEvents (); ++nextEvent)
        {
            const auto& message = sequence.getEventPointer (nextEvent)->message;
            if (message.getTimeStamp () >= blockEnd)
                break;
            // An event at 0.5 s falls on sample 22050, which is offset 34 in the block starting at
            // 22016; rounding can push an offset just outside the block, so the offset is clamped
            // into 0..length-1.
            const auto offset = juce::roundToInt (message.getTimeStamp () * options.sampleRate) - position;
            midi.addEvent (message, static_cast<int> (juce::jlimit<juce::int64> (0, length - 1, offset)));
        }

        instance.processBlock (buffer, midi);
        // The peak is the largest absolute sample over all channels and blocks, and run prints it
        // after the render.
        peak = juce::jmax (peak, buffer.getMagnitude (0, length));
        // A failed write ends the render at once, and run reports it as an output-file error.
        if (!writer.writeFromAudioSampleBuffer (buffer, 0, length))
            return false;
    }
    return true;
}

// The plug-in's own chunk inside the VST 3 host's state: the base64
// "IComponent" element holds that chunk ("VC2!", text length, XML text, zero
// byte) followed by the framework wrapper's private data, which is kept.
struct PluginState
{
    // The whole host state, kept so that writePluginState can put an edited chunk back into the
    // same element.
    std::unique_ptr<juce::XmlElement> hostState;
    // The decoded IComponent bytes: the plug-in's chunk followed by the wrapper's data.
    juce::MemoryBlock componentData;
    // The number of leading bytes of componentData that belong to the chunk; everything after them
    // is the wrapper's data.
    size_t chunkSize = 0;
    // The plug-in's own state parsed from the chunk; callers read and change its attributes.
    std::unique_ptr<juce::XmlElement> xml;
};

std::optional<PluginState> readPluginState (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock data;
    instance.getStateInformation (data);

    PluginState state;
    state.hostState = juce::AudioProcessor::getXmlFromBinary (data.getData (), static_cast<int> (data.getSize ()));
    auto* component = state.hostState != nullptr ? state.hostState->getChildByName ("IComponent") : nullptr;
    // More than 8 bytes are required, so that the length stored at offset 4 can be read.
    if (component == nullptr || !state.componentData.fromBase64Encoding (component->getAllSubText ()) ||
        state.componentData.getSize () <= 8)
        return std::nullopt;

    const auto* bytes = static_cast<const juce::uint8*> (state.componentData.getData ());
    // Four magic bytes, four length bytes, the text and its zero byte: a text of 100 bytes gives a
    // chunk of 4 + 4 + 100 + 1 = 109 bytes.
    state.chunkSize = 9 + juce::ByteOrder::littleEndianInt (bytes + 4);
    if (state.chunkSize > state.componentData.getSize ())
        return std::nullopt;

    // Parsing is limited to the chunk, so the wrapper's bytes after it are not read as part of the
    // XML.
    state.xml = juce::AudioProcessor::getXmlFromBinary (bytes, static_cast<int> (state.chunkSize));
    if (state.xml == nullptr)
        return std::nullopt;
    return state;
}

// Needs a state from readPluginState, whose host state is known to hold an IComponent element; the
// chunk is rebuilt from the edited XML, so its size may differ from chunkSize.
void writePluginState (juce::AudioPluginInstance& instance, const PluginState& state)
{
    juce::MemoryBlock component;
    // copyXmlToBinary writes a new magic, length, text and zero byte, and the wrapper's bytes from
    // the old chunk's end onward are then appended unchanged.
    juce::AudioProcessor::copyXmlToBinary (*state.xml, component);
    component.append (static_cast<const char*> (state.componentData.getData ()) + state.chunkSize,
                      state.componentData.getSize () - state.chunkSize);

    auto* element = state.hostState->getChildByName ("IComponent");
    // The old base64 text is removed before the new text is added, so the element holds only the
    // new encoding.
    element->deleteAllTextElements ();
    element->addTextElement (component.toBase64Encoding ());

    juce::MemoryBlock data;
    juce::AudioProcessor::copyXmlToBinary (*state.hostState, data);
    instance.setStateInformation (data.getData (), static_cast<int> (data.getSize ()));
}

// The plug-in loads instruments on a background thread, and its state carries
// "restoreInProgress" while a load runs or waits. Polling this instance's own
// state, rather than anything shared, keeps parallel runs apart.
bool waitForBackgroundLoad (juce::AudioPluginInstance& instance, double timeoutSeconds)
{
    // The deadline is in milliseconds: a timeout of 60 s puts it 60000 ms after now.
    const auto deadline = juce::Time::getMillisecondCounterHiRes () + timeoutSeconds * 1000.0;
    for (;;)
    {
        const auto state = readPluginState (instance);
        // A state that cannot be read counts as still loading, so polling goes on until the
        // deadline.
        if (state && !state->xml->getBoolAttribute ("restoreInProgress"))
            return true;
        if (juce::Time::getMillisecondCounterHiRes () > deadline)
            return false;
        // Polls every 5 ms, and each poll asks the plug-in for its full state.
        juce::Thread::sleep (5);
    }
}

// Restores a state through the host's call, waits for the load it starts and
// reports the instrument the plug-in then names.
bool restoreAndWait (juce::AudioPluginInstance& instance, const std::function<void ()>& restore)
{
    // restore must start the load through the host's state call, and the wait begins right after
    // it returns.
    restore ();
    if (!waitForBackgroundLoad (instance, 60.0))
    {
        std::cerr << "error: the plug-in's background load did not end" << std::endl;
        return false;
    }
    // Missing attributes print as an empty path and 0; a state that cannot be read prints nothing
    // and still counts as success.
    if (const auto state = readPluginState (instance))
        std::cout << "instrument: " << quoted (state->xml->getStringAttribute ("sf2Path"))
                  << " bank=" << state->xml->getIntAttribute ("selectedBank")
                  << " program=" << state->xml->getIntAttribute ("selectedProgram") << "\n";
    return true;
}

bool opensEditor (const Options& options)
{
    // Any one of the four editor options makes run connect to the display before loading and then
    // work the editor.
    return options.editorCycles > 0 || !options.drops.isEmpty () || !options.clicks.empty () || options.holdSeconds > 0.0;
}

// Opens and closes the editor as a DAW's user does, then drops files on it
// and clicks it, each time waiting for the load that the action starts.
int workTheEditor (juce::AudioPluginInstance& instance, const Options& options)
{
    editorsession::ignoreXErrors ();
    // The first editor may leave the framework's own windows behind; any
    // window that every further cycle leaves is a leak.
    int windowsWhileOpen = 0, windowsAfterFirst = 0;
    // Each cycle's window lives in the inner block, so it is closed before the count after the
    // first cycle is taken.
    for (int cycle = 0; cycle < options.editorCycles; ++cycle)
    {
        {
            const editorsession::EditorWindow window (instance);
            if (!window.isOpen ())
                return fail ("the plug-in has no editor");
            // Counted only in the first cycle; the figures while open, after the first close and
            // after the last cycle are printed together below.
            if (cycle == 0)
                windowsWhileOpen = editorsession::countTopLevelWindows ();
        }
        if (cycle == 0)
            windowsAfterFirst = editorsession::countTopLevelWindows ();
    }
    if (options.editorCycles > 0)
        std::cout << "editor: opened and closed " << options.editorCycles << " times; top-level windows while open="
                  << windowsWhileOpen << " after the first=" << windowsAfterFirst
                  << " after the last=" << editorsession::countTopLevelWindows () << "\n";

    // With only --editor-cycles there is nothing more to do, so no window is kept open.
    if (options.drops.isEmpty () && options.clicks.empty () && options.holdSeconds <= 0.0)
        return 0;

    // One window serves every drop, click and the hold, and it closes when this function returns.
    editorsession::EditorWindow window (instance);
    if (!window.isOpen ())
        return fail ("the plug-in has no editor");

    juce::String error;
    // Runs messages for 300 ms, waits up to 60 s for the plug-in's load to end, then runs messages
    // for another 100 ms; it reports whether the load ended.
    const auto settle = [&instance]
    {
        editorsession::runMessages (300);
        const bool loaded = waitForBackgroundLoad (instance, 60.0);
        editorsession::runMessages (100);
        return loaded;
    };
    // Drops always come before clicks whatever their order on the command line, and each one waits
    // for its load before the next begins.
    for (const auto& path : options.drops)
    {
        // A relative path is resolved against the working directory, and the full path is what
        // gets dropped.
        const auto file = juce::File::getCurrentWorkingDirectory ().getChildFile (path);
        if (!window.dropFiles ({file.getFullPathName ()}, error))
            return fail (error);
        if (!settle ())
            return fail ("the plug-in's background load did not end");
        std::cout << "editor: dropped " << file.getFullPathName () << "\n";
    }
    for (const auto& point : options.clicks)
    {
        if (!window.click (point, error))
            return fail (error);
        if (!settle ())
            return fail ("the plug-in's background load did not end");
        std::cout << "editor: clicked " << point.x << "," << point.y << "\n";
    }
    if (options.holdSeconds > 0.0)
    {
        // The window handle and screen bounds are printed and flushed with endl before the hold,
        // so a driving program can read them while the editor is still open.
        const auto bounds = window.screenBounds ();
        std::cout << "editor: holding window=" << window.nativeWindow () << " at " << bounds.getX () << "," << bounds.getY ()
                  << " size " << bounds.getWidth () << "x" << bounds.getHeight () << std::endl;
        // Keeps the message loop running for the whole hold: 2.5 s gives 2500 ms.
        editorsession::runMessages (juce::roundToInt (options.holdSeconds * 1000.0));
    }
    return 0;
}

int run (const Options& options)
{
    const juce::File bundle (juce::File::getCurrentWorkingDirectory ().getChildFile (options.bundlePath));
    if (!bundle.exists ())
        return fail ("plug-in bundle not found: " + bundle.getFullPathName ());

    // Filled from --midi or from --notes, since parseOptions refuses both together; with neither,
    // the render has no MIDI and lasts 2 s unless --seconds is given.
    juce::MidiMessageSequence sequence;
    if (options.midiPath.isNotEmpty ())
    {
        const auto midiFile = juce::File::getCurrentWorkingDirectory ().getChildFile (options.midiPath);
        if (!midiFile.existsAsFile () || !readMidiFile (midiFile, sequence))
            return fail ("not a readable MIDI file: " + midiFile.getFullPathName ());
    }
    if (options.notes.isNotEmpty () && !parseNotes (options.notes, sequence))
        return fail ("bad note list (expected key:start:length[:velocity],...): " + options.notes);

    // Opened before the plug-in is loaded, so an unwritable output fails early.
    std::unique_ptr<juce::FileOutputStream> outputStream;
    juce::File outputFile;
    if (options.outputPath.isNotEmpty ())
    {
        outputFile = juce::File::getCurrentWorkingDirectory ().getChildFile (options.outputPath);
        outputStream = std::make_unique<juce::FileOutputStream> (outputFile);
        // The stream is rewound and truncated, so a longer existing file keeps none of its old
        // bytes after the new data.
        if (!outputStream->openedOk () || !outputStream->setPosition (0) || !outputStream->truncate ().wasOk ())
            return fail ("cannot write the output file: " + outputFile.getFullPathName ());
    }

    // A DAW has its own windows open before it loads a plug-in: the host's
    // connection to the display comes first, the plug-in's after it.
    if (opensEditor (options))
        juce::Desktop::getInstance ().getDisplays ();

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName ());
    if (types.isEmpty ())
        return fail ("no VST 3 plug-in found in " + bundle.getFullPathName ());

    juce::String error;
    // Only the first type found in the bundle is loaded; --list still reports how many types there
    // were.
    auto instance = format.createInstanceFromDescription (*types[0], options.sampleRate, options.blockSize, error);
    if (instance == nullptr)
        return fail ("cannot create the plug-in: " + error);

    // The instrument is applied before --load-state, so a loaded state replaces it, and both come
    // before --set, so parameter settings win over either.
    if (options.instrumentPath.isNotEmpty ())
    {
        const auto instrument = juce::File::getCurrentWorkingDirectory ().getChildFile (options.instrumentPath);
        if (!instrument.existsAsFile ())
            return fail ("instrument not found: " + instrument.getFullPathName ());

        auto state = readPluginState (*instance);
        if (!state)
            return fail ("the plug-in's state cannot be read");
        // The full path, with bank and program reset to 0, is written into the plug-in's own state
        // and handed back through the host's state call.
        state->xml->setAttribute ("sf2Path", instrument.getFullPathName ());
        state->xml->setAttribute ("selectedBank", 0);
        state->xml->setAttribute ("selectedProgram", 0);
        if (!restoreAndWait (*instance, [&] { writePluginState (*instance, *state); }))
            return 1;
    }

    if (options.loadStatePath.isNotEmpty ())
    {
        juce::MemoryBlock state;
        if (!juce::File::getCurrentWorkingDirectory ().getChildFile (options.loadStatePath).loadFileAsData (state))
            return fail ("cannot read the state file: " + options.loadStatePath);
        if (!restoreAndWait (*instance,
                             [&] { instance->setStateInformation (state.getData (), static_cast<int> (state.getSize ())); }))
            return 1;
    }

    // Applied after any state restore; the first setting that names no parameter stops the run.
    for (const auto& setting : options.parameterSettings)
        if (!setParameter (*instance, setting, error))
            return fail (error);

    // The editor is worked after the parameters are set and before listing, printing or saving, so
    // those show the state its drops and clicks left behind.
    if (opensEditor (options))
        if (const int result = workTheEditor (*instance, options); result != 0)
            return result;

    if (options.list)
        listPlugin (*types[0], types.size (), *instance);

    if (options.printState)
    {
        const auto state = readPluginState (*instance);
        if (!state)
            return fail ("the plug-in's state cannot be read");
        std::cout << "plugin-state: " << state->xml->toString (juce::XmlElement::TextFormat ().singleLine ().withoutHeader ())
                  << "\n";
    }

    // The full host state is saved, not only the plug-in's chunk, and --load-state reads it back
    // as it is.
    if (options.saveStatePath.isNotEmpty ())
    {
        juce::MemoryBlock state;
        instance->getStateInformation (state);
        const auto stateFile = juce::File::getCurrentWorkingDirectory ().getChildFile (options.saveStatePath);
        if (!writeFile (stateFile, state))
            return fail ("cannot write the state file: " + stateFile.getFullPathName ());
        std::cout << "state: saved " << state.getSize () << " bytes to " << stateFile.getFullPathName () << "\n";
    }

    if (outputStream != nullptr)
    {
        // The writer is asked for at least one channel, even when the plug-in has no outputs.
        const int channels = juce::jmax (1, instance->getTotalNumOutputChannels ());
        // JUCE's WAV writer stores 32-bit samples as floating point, so samples above 1.0 are kept
        // rather than clipped.
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (outputStream.get (), options.sampleRate, static_cast<unsigned int> (channels), 32, {}, 0));
        if (writer == nullptr)
            return fail ("cannot write the output file: " + outputFile.getFullPathName ());
        // If createWriterFor failed above, outputStream still owns the stream and closes it on
        // return.
        outputStream.release (); // the writer owns the stream now

        // Set before prepareToPlay, so the plug-in is prepared knowing that the render is offline.
        instance->setNonRealtime (true);
        instance->prepareToPlay (options.sampleRate, options.blockSize);
        float peak = 0.0f;
        const bool written = render (*instance, sequence, options, *writer, peak);
        instance->releaseResources ();
        // Destroying the writer finishes the WAV file and closes the stream before success is
        // reported.
        writer.reset ();
        if (!written)
            return fail ("cannot write the output file: " + outputFile.getFullPathName ());

        std::cout << "rendered: " << outputFile.getFullPathName () << " peak=" << peak << "\n";
    }

    std::cout << std::flush;
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    // Each argument is read as UTF-8.
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    // --help anywhere takes precedence over every other argument; no arguments exits with 2, and
    // --help exits with 0.
    if (args.isEmpty () || args.contains ("--help"))
    {
        std::cout << usage;
        return args.isEmpty () ? 2 : 0;
    }

    juce::String error;
    const auto options = parseOptions (args, error);
    if (!options)
    {
        // Parse errors exit with 2, as no arguments does, while failures inside run exit with 1.
        std::cerr << "error: " << error << "\n" << usage;
        return 2;
    }

    // VST 3 hosting needs a message manager on this thread; no window is opened.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    // The initialiser lives until main returns, so the plug-in created in run is destroyed while
    // the message manager still exists.
    return run (*options);
}
