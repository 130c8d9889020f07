/*
 * Tests how a processor instance writes its state to a chunk and restores it from one: parameter
 * values, the chunk's byte layout, refusal of damaged chunks, and the library lists, favourites,
 * selection and instrument that a project carries. Most tests follow the same pattern. They change
 * a processor, save a chunk with saveState, sometimes edit the chunk's XML, restore it with
 * restoreState into the same or a fresh instance, and then check the editor snapshot, parameter
 * values, status text or debug log. Instrument loads run in the background, so every library test
 * calls waitForRestore before it reads the result.
 */
#include "LibraryTestSupport.h"
#include "support/DebugLog.h"

#include <sys/stat.h>

using namespace librarytests;

namespace
{
// Converts the value from the parameter's own units to the normalised 0..1 range and notifies the
// host. A restored value can therefore differ slightly after the round trip. The id must name an
// existing parameter, because the pointer is used unchecked.
void setParameter (VelmaroAudioProcessor& target, const char* id, float value)
{
    auto* parameter = target.getValueTreeState ().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// Reads the current value in real units, such as semitones or milliseconds, from the parameter's
// atomic.
float parameterValue (VelmaroAudioProcessor& source, const char* id)
{
    return source.getValueTreeState ().getRawParameterValue (id)->load ();
}

// Members are built in declaration order: JUCE's GUI initialiser first, then the empty library
// state file, and the processor last. The processor therefore starts after both exist, and it is
// destroyed first.
class InstanceStateTest : public ::testing::Test
{
protected:
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    EmptyLibraryStateFile emptyLibrary;
    VelmaroAudioProcessor processor;
};

// Every value here differs from the default listed in the non-finite test. A restore that fell
// back to defaults could therefore never pass the round-trip test by chance.
const std::pair<const char*, float> changedValues[] = {
    {"masterVolume", 1.23f},     {"polyphony", 200.0f}, {"transpose", -5.0f},           {"pitchBendRange", 12.0f},
    {"glissandoTimeMs", 350.0f}, {"glideMode", 3.0f},   {"sweepOffsetSemitones", 7.0f},
};
} // namespace

// The tolerance of 1e-4 absorbs the loss from the normalised conversion in setParameter and in the
// restore.
TEST_F (InstanceStateTest, AnotherInstanceRestoresEveryParameterValue)
{
    for (const auto& [id, value] : changedValues)
        setParameter (processor, id, value);
    const auto chunk = saveState (processor);

    VelmaroAudioProcessor restored;
    restored.setStateInformation (chunk.getData (), static_cast<int> (chunk.getSize ()));

    for (const auto& [id, value] : changedValues)
        EXPECT_NEAR (parameterValue (restored, id), value, 1.0e-4f) << id;
}

// A value that is no number restores the parameter's default, and the next
// saved state carries that default, not the damaged text.
TEST_F (InstanceStateTest, NonFiniteParameterValuesRestoreTheDefault)
{
    // The default of each parameter in changedValues. The test expects each damaged parameter to
    // fall back to exactly these values.
    const std::pair<const char*, float> defaults[] = {
        {"masterVolume", 0.85f},         {"polyphony", 64.0f},      {"transpose", 0.0f},
        {"pitchBendRange", 2.0f},        {"glissandoTimeMs", 0.0f}, {"glideMode", 0.0f},
        {"sweepOffsetSemitones", -2.0f},
    };
    // Each pass first sets the changed values again, so the defaults seen afterwards come from
    // this pass's damaged restore and not from the pass before.
    for (const char* text : {"nan", "-nan", "inf", "-inf"})
    {
        SCOPED_TRACE (text);
        for (const auto& [id, value] : changedValues)
            setParameter (processor, id, value);
        auto xml = processor.getValueTreeState ().copyState ().createXml ();
        // Overwrites the value attribute of every PARAM child, so no parameter keeps a readable
        // number.
        for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
            child->setAttribute ("value", text);
        restoreState (processor, chunkOf (*xml));

        // Saves again after the damaged restore, to check that the chunk written next holds finite
        // values.
        const auto chunk = saveState (processor);
        // JUCE's binary XML reader parses the same layout that the layout test checks byte by
        // byte, so it can read the saved chunk directly.
        const auto saved = juce::AudioProcessor::getXmlFromBinary (chunk.getData (), static_cast<int> (chunk.getSize ()));
        ASSERT_NE (saved, nullptr);
        for (const auto& [id, value] : defaults)
        {
            EXPECT_NEAR (parameterValue (processor, id), value, 1.0e-5f) << id;
            const auto* child = saved->getChildByAttribute ("id", id);
            ASSERT_NE (child, nullptr) << id;
            EXPECT_TRUE (std::isfinite (child->getDoubleAttribute ("value"))) << id;
        }
    }
}

// Layout: bytes 0-3 hold the magic number and bytes 4-7 the text length, both little-endian. The
// UTF-8 text starts at byte 8, and one zero byte closes the chunk. For 100 bytes of text the chunk
// is 8 + 100 + 1 = 109 bytes and the length field reads 100, which is size minus 9.
TEST_F (InstanceStateTest, ChunkIsTheStateTreeAsXmlInAMemoryBlock)
{
    const auto chunk = saveState (processor);
    // Needs more than 9 bytes, so that the header, the terminator and at least one byte of text
    // exist before any of them is read.
    ASSERT_GT (chunk.getSize (), 9u);

    const auto* bytes = static_cast<const unsigned char*> (chunk.getData ());
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u); // "VC2!"
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), chunk.getSize () - 9);
    EXPECT_EQ (bytes[chunk.getSize () - 1], 0);

    // Reads exactly the length-field count of bytes, leaving out the zero byte.
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + 8), static_cast<int> (chunk.getSize () - 9));
    EXPECT_TRUE (text.startsWith ("<?xml"));
    // The XML is written on a single line with no line breaks.
    EXPECT_FALSE (text.containsChar ('\n'));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("VelmaroState"));

    // The root must carry exactly these five attributes in exactly this order. Adding an attribute
    // or reordering them breaks this test.
    const char* const properties[] = {"sf2Path", "selectedBank", "selectedProgram", "selectedLibraryIndex", "customStoragePath"};
    ASSERT_EQ (xml->getNumAttributes (), static_cast<int> (std::size (properties)));
    for (int index = 0; index < xml->getNumAttributes (); ++index)
        EXPECT_EQ (xml->getAttributeName (index), properties[index]);
    // A processor with an empty library and no instrument saves an empty path and a selection of
    // -1.
    EXPECT_EQ (xml->getStringAttribute ("sf2Path"), "");
    EXPECT_EQ (xml->getIntAttribute ("selectedLibraryIndex"), -1);

    const char* const parameterOrder[] = {"masterVolume",    "polyphony", "transpose",           "pitchBendRange",
                                          "glissandoTimeMs", "glideMode", "sweepOffsetSemitones"};
    // The parameters, then the library lists.
    const int parameterCount = static_cast<int> (std::size (parameterOrder));
    // Expects seven PARAM children in the order of parameterOrder, followed by the two library
    // list elements.
    ASSERT_EQ (xml->getNumChildElements (), parameterCount + 2);
    for (int index = 0; index < parameterCount; ++index)
    {
        const auto* child = xml->getChildElement (index);
        EXPECT_TRUE (child->hasTagName ("PARAM"));
        EXPECT_EQ (child->getStringAttribute ("id"), parameterOrder[index]);
    }
    EXPECT_TRUE (xml->getChildElement (parameterCount)->hasTagName ("ImportedLibraries"));
    EXPECT_TRUE (xml->getChildElement (parameterCount + 1)->hasTagName ("FavoriteInstruments"));
}

// saveState adds sf2Path only to the copy it writes. The live parameter tree must not gain the
// property.
TEST_F (InstanceStateTest, SavingLeavesTheLiveParameterTreeUnchanged)
{
    saveState (processor);
    EXPECT_FALSE (processor.getValueTreeState ().state.hasProperty ("sf2Path"));
}

// Chunks come from project files: each damage is refused whole, with the
// reason in the debug log.
TEST_F (InstanceStateTest, DamagedChunksChangeNothingAndSayWhyInTheLog)
{
    // The good chunk holds transpose 9, and the live value is then moved to -3. Any damaged chunk
    // that was applied even in part would show up as a changed transpose.
    setParameter (processor, "transpose", 9.0f);
    const auto good = saveState (processor);
    setParameter (processor, "transpose", -3.0f);

    // Copies the good chunk and overwrites only its first two 32-bit words, the magic number and
    // the length. swapIfBigEndian stores both little-endian on any host, and the text and zero
    // byte stay intact.
    const auto withHeader = [&good] (juce::uint32 magic, juce::int32 length)
    {
        juce::MemoryBlock chunk (good);
        auto* bytes = static_cast<juce::uint32*> (chunk.getData ());
        bytes[0] = juce::ByteOrder::swapIfBigEndian (magic);
        bytes[1] = juce::ByteOrder::swapIfBigEndian (static_cast<juce::uint32> (length));
        return chunk;
    };
    // The text length of the good chunk: its size minus the 8 header bytes and the zero byte.
    const auto goodLength = static_cast<juce::int32> (good.getSize () - 9);

    // A chunk as the writer makes it around any text: magic, length, text, zero byte.
    const auto chunkOfText = [] (const juce::String& text)
    {
        // Writes the same layout as saveState but around any text. Integers come out
        // little-endian, and the trailing zero byte is included.
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt (static_cast<int> (text.getNumBytesAsUTF8 ()));
        out.write (text.toRawUTF8 (), text.getNumBytesAsUTF8 ());
        out.writeByte (0);
        return out.getMemoryBlock ();
    };
    // The good chunk's XML text, without the zero byte, used as the base for the truncated cases.
    const auto goodText = juce::String::fromUTF8 (static_cast<const char*> (good.getData ()) + 8, goodLength);
    // Each level adds "<a>" and "</a>", 7 bytes, so 30000 levels make about 210 KB of text. That
    // is far past the 256-level limit the expected log message names.
    const auto deeplyNested = "<VelmaroState>" + juce::String::repeatedString ("<a>", 30000) +
                              juce::String::repeatedString ("</a>", 30000) + "</VelmaroState>";

    // A root that is well formed and has a PARAM for transpose, but the wrong tag. The restore
    // must refuse it on the tag alone.
    juce::XmlElement otherRoot ("SomeOtherPlugin");
    auto* param = otherRoot.createNewChildElement ("PARAM");
    param->setAttribute ("id", "transpose");
    param->setAttribute ("value", 5);

    // Each case pairs a damaged chunk with the text its refusal must write to the debug log.
    const struct
    {
        const char* name;
        juce::MemoryBlock chunk;
        const char* logged;
    } cases[] = {
        {"empty", juce::MemoryBlock (), "setStateInformation ignored: chunk of 0 bytes is too short"},
        {"eight bytes", juce::MemoryBlock (good.getData (), 8), "setStateInformation ignored: chunk of 8 bytes is too short"},
        {"wrong magic number", withHeader (0x12345678u, goodLength), "setStateInformation ignored: bad header"},
        {"zero length", withHeader (0x21324356u, 0), "setStateInformation ignored: text length 0 does not fit"},
        {"negative length", withHeader (0x21324356u, -1), "setStateInformation ignored: text length -1 does not fit"},
        {"length beyond the chunk", withHeader (0x21324356u, goodLength + 2), "setStateInformation ignored: text length "},
        {"huge length", withHeader (0x21324356u, 0x7fffffff), "setStateInformation ignored: text length 2147483647 does not fit"},
        {"text that is not XML", juce::MemoryBlock ("VC2!\x05\0\0\0hello", 13),
         "setStateInformation ignored: text is not one complete XML document: it holds text outside the root element"},
        {"cut inside the closing tag", chunkOfText (goodText.dropLastCharacters (1)),
         "setStateInformation ignored: text is not one complete XML document: it ends inside a closing tag"},
        {"cut after the last parameter", chunkOfText (goodText.upToLastOccurrenceOf ("</VelmaroState>", false, false)),
         "setStateInformation ignored: text is not one complete XML document: it ends before its root element is closed"},
        // 210 KB of nesting would overflow the stack of a recursive parser.
        {"nested 30000 levels", chunkOfText (deeplyNested),
         "setStateInformation ignored: text is not one complete XML document: it is nested deeper than 256 levels"},
        {"root of another type", chunkOf (otherRoot),
         "setStateInformation ignored: root element SomeOtherPlugin is not VelmaroState"},
    };

    // Every case then checks the same things: transpose is still -3, no sf2Path leaked into the
    // live tree, the reason is logged, and there is no restore line.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Deleting the log first makes each case's log hold only the lines of its own restore.
        getDebugLogFile ().deleteFile ();
        processor.setStateInformation (c.chunk.getData (), static_cast<int> (c.chunk.getSize ()));
        EXPECT_EQ (parameterValue (processor, "transpose"), -3.0f);
        EXPECT_FALSE (processor.getValueTreeState ().state.hasProperty ("sf2Path"));

        const auto log = getDebugLogFile ().loadFileAsString ();
        EXPECT_TRUE (log.contains (c.logged)) << log;
        EXPECT_FALSE (log.contains ("Restored state path=")) << log;
    }
    // After all the refusals the status still shows the first-run prompt, so no refused chunk
    // reached the instrument loading.
    EXPECT_EQ (statusOf (processor), "Import an SF2 or SFZ to get started.");
}

// A length field that the writer itself would produce, plus the zero byte, is whole.
TEST_F (InstanceStateTest, TextMayRunUpToTheEndOfTheChunk)
{
    setParameter (processor, "transpose", 9.0f);
    auto chunk = saveState (processor);
    setParameter (processor, "transpose", -3.0f);

    // Rewrites the length field to size minus 8, so it covers the text and also the zero byte. The
    // restore must still accept this and apply transpose 9.
    static_cast<juce::uint32*> (chunk.getData ())[1] =
        juce::ByteOrder::swapIfBigEndian (static_cast<juce::uint32> (chunk.getSize () - 8));
    restoreState (processor, chunk);
    EXPECT_EQ (parameterValue (processor, "transpose"), 9.0f);
}

namespace
{
// Builds on LibraryProcessorTest, whose processor, temp folder, storage folder and helpers such as
// importSine and snapshot the library tests use.
class InstanceLibraryStateTest : public LibraryProcessorTest
{
protected:
    // A minimal state: the root with the instrument path and bank/program attributes only. It has
    // no parameters and no library or favourite lists.
    juce::MemoryBlock stateNaming (const juce::String& path, int bank, int program) const
    {
        juce::XmlElement root ("VelmaroState");
        root.setAttribute ("sf2Path", path);
        root.setAttribute ("selectedBank", bank);
        root.setAttribute ("selectedProgram", program);
        return chunkOf (root);
    }
};
} // namespace

TEST_F (InstanceLibraryStateTest, AnotherInstanceRestoresLibraryFavouritesSelectionStorageAndInstrument)
{
    importSine ("A.sf2", {{"Low", 0, 0}, {"High", 0, 1, 48}});
    importSine ("B.sf2", {{"Sine", 0, 0}});
    // Favourites are toggled in this order, so the favourite for library 0, program 1 is the
    // second entry, which is index 1.
    ASSERT_TRUE (processor->toggleFavorite (1, 0, 0));
    ASSERT_TRUE (processor->toggleFavorite (0, 0, 1));
    ASSERT_TRUE (processor->loadImportedPreset (0, 0, 1));
    // loadImportedPreset loads in the background, so the test waits before it selects library 1
    // and saves.
    ASSERT_TRUE (waitForRestore (*processor));
    ASSERT_TRUE (processor->selectLibrary (1));
    setParameter (*processor, "polyphony", 99.0f);

    const auto chunk = saveState (*processor);
    const auto saved = snapshot ();

    // The library state file must not be where the second instance gets its lists.
    library::getLibraryStateFile ().deleteFile ();
    VelmaroAudioProcessor restored;
    // The fresh instance starts with no libraries, so every library it shows afterwards came from
    // the chunk.
    EXPECT_TRUE (restored.getEditorSnapshot ().libraries.empty ());
    restoreState (restored, chunk);
    ASSERT_TRUE (waitForRestore (restored));

    const auto state = restored.getEditorSnapshot ();
    // Libraries are compared field by field in order. The restored list must match in length,
    // identifiers, names, stored paths and preset counts.
    ASSERT_EQ (state.libraries.size (), saved.libraries.size ());
    for (size_t index = 0; index < saved.libraries.size (); ++index)
    {
        EXPECT_EQ (state.libraries[index].identifier, saved.libraries[index].identifier);
        EXPECT_EQ (state.libraries[index].displayName, saved.libraries[index].displayName);
        EXPECT_EQ (state.libraries[index].storedFilePath, saved.libraries[index].storedFilePath);
        EXPECT_EQ (state.libraries[index].presets.size (), saved.libraries[index].presets.size ());
    }
    ASSERT_EQ (state.favorites.size (), 2u);
    EXPECT_EQ (state.favorites[1].libraryIdentifier, saved.libraries[0].identifier);
    EXPECT_EQ (state.favorites[1].program, 1);
    EXPECT_EQ (state.selectedLibraryIndex, 1);
    // The library storage folder in use is also restored from the chunk, as the customStoragePath
    // attribute.
    EXPECT_EQ (restored.getLibraryStorageFolder (), storage);
    EXPECT_EQ (state.instrumentPath, saved.libraries[0].storedFilePath);
    EXPECT_EQ (state.loadedFileName, "A.sf2");
    EXPECT_EQ (state.bank, 0);
    EXPECT_EQ (state.program, 1);
    EXPECT_EQ (state.statusMessage, "Restored A.sf2");
    EXPECT_EQ (parameterValue (restored, "polyphony"), 99.0f);
}

// The restored selection index 5 is outside the three libraries. The selection then falls back to
// the library whose stored file matches sf2Path, or to -1 when no library has that file.
TEST_F (InstanceLibraryStateTest, ASelectionOutsideTheRestoredListFallsBackToTheInstrumentsLibrary)
{
    importSine ("A.sf2", {{"Sine", 0, 0}});
    importSine ("B.sf2", {{"Sine", 0, 0}});
    importSine ("C.sf2", {{"Sine", 0, 0}});
    const auto libraries = snapshot ().libraries;

    // Case one names B's stored file and expects index 1. Case two names a file that is in no
    // library and expects -1.
    for (const auto& [path, expected] : {std::pair<juce::String, int>{libraries[1].storedFilePath, 1},
                                         std::pair<juce::String, int>{temp.file ("other.sf2").getFullPathName (), -1}})
    {
        // Reads the text from byte 8 with no length, relying on the chunk's closing zero byte to
        // end the string.
        auto xml = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (saveState (*processor).getData ()) + 8));
        ASSERT_NE (xml, nullptr);
        xml->setAttribute ("selectedLibraryIndex", 5);
        xml->setAttribute ("sf2Path", path);
        restoreState (*processor, chunkOf (*xml));
        ASSERT_TRUE (waitForRestore (*processor));
        EXPECT_EQ (snapshot ().libraries.size (), 3u);
        EXPECT_EQ (snapshot ().selectedLibraryIndex, expected) << path;
    }
}

// A host polls its own instance's state to learn when the instrument it named
// has loaded: the state says a load runs or waits only while it does.
TEST_F (InstanceLibraryStateTest, AStateSavedWhileALoadRunsSaysSoAndOnlyThen)
{
    const auto sine = sineinstruments::write (sineinstruments::single (), temp.getFolder (), "Sine.sf2");
    const auto xmlOf = [] (const juce::MemoryBlock& chunk)
    { return juce::AudioProcessor::getXmlFromBinary (chunk.getData (), static_cast<int> (chunk.getSize ())); };

    juce::MemoryBlock savedDuringLoad;
    {
        // The load cannot finish while this thread holds the engine lock.
        const juce::ScopedLock engineLock (processor->engine.getLock ());
        // The restore request is queued but cannot finish while this thread holds the engine lock.
        // The save right after it therefore sees a load still running.
        restoreState (*processor, stateNaming (sine.getFullPathName (), 0, 0));
        savedDuringLoad = saveState (*processor);
    }
    ASSERT_TRUE (waitForRestore (*processor));

    const auto during = xmlOf (savedDuringLoad);
    ASSERT_NE (during, nullptr);
    // A chunk saved mid-load carries restoreInProgress set to true and already names the requested
    // path.
    EXPECT_TRUE (during->getBoolAttribute ("restoreInProgress"));
    EXPECT_EQ (during->getStringAttribute ("sf2Path"), sine.getFullPathName ());
    const auto after = xmlOf (saveState (*processor));
    ASSERT_NE (after, nullptr);
    // Once the load has finished, the attribute is left out entirely rather than written as false.
    EXPECT_FALSE (after->hasAttribute ("restoreInProgress"));
    EXPECT_EQ (snapshot ().loadedFileName, "Sine.sf2");

    // Restoring the state saved mid-load loads again; saved afterwards, it no longer says so.
    restoreState (*processor, savedDuringLoad);
    ASSERT_TRUE (waitForRestore (*processor));
    const auto restoredLater = xmlOf (saveState (*processor));
    ASSERT_NE (restoredLater, nullptr);
    EXPECT_FALSE (restoredLater->hasAttribute ("restoreInProgress"));
}

// Hosts restore states constantly; a state naming a huge path once wrote its
// path into the log on every line, hundreds of megabytes for one restore.
TEST_F (InstanceLibraryStateTest, AStateNamingAHugePathWritesOnlyShortLines)
{
    getDebugLogFile ().deleteFile ();
    // The path is a slash, 4 << 20 = 4,194,304 'a' characters and ".sf2", which is about 4 MB.
    const auto hugePath = "/" + juce::String::repeatedString ("a", 4 << 20) + ".sf2";
    restoreState (*processor, stateNaming (hugePath, 0, 0));
    ASSERT_TRUE (waitForRestore (*processor));

    // Compares only the 33-character fixed prefix plus one character, so the test never copies or
    // compares the multi-megabyte remainder.
    EXPECT_EQ (statusOf (*processor).substring (0, 34), "The saved instrument is missing: a");
    const auto lines = juce::StringArray::fromLines (getDebugLogFile ().loadFileAsString ().trimEnd ());
    EXPECT_GE (lines.size (), 4);
    // The whole log must stay under 64 KB, even though the path alone is more than sixty times
    // that size.
    EXPECT_LT (getDebugLogFile ().getSize (), 64 * 1024);
    for (const auto& line : lines)
        EXPECT_LE (line.getNumBytesAsUTF8 () + 1, maxDebugLogLineBytes) << line.substring (0, 80);
}

// The unload of an empty path waits behind the load before it, so the load
// cannot put its instrument back afterwards. The General MIDI bank loads
// slowly enough for the unload to be queued behind it.
TEST_F (InstanceLibraryStateTest, AnEmptyInstrumentPathUnloadsAfterAnyEarlierRequest)
{
    const juce::File generalMidiBank ("/usr/share/sounds/sf2/TimGM6mb.sf2");
    ASSERT_TRUE (generalMidiBank.existsAsFile ());

    // The test repeats three times because the order of the load and the unload depends on timing.
    // A single pass could succeed by chance.
    for (int repeat = 0; repeat < 3; ++repeat)
    {
        restoreState (*processor, stateNaming (generalMidiBank.getFullPathName (), 0, 0));
        // The empty path is requested straight after the slow load, so it queues behind that load
        // instead of running first.
        restoreState (*processor, stateNaming ({}, 0, 0));
        ASSERT_TRUE (waitForRestore (*processor));

        const auto state = snapshot ();
        EXPECT_FALSE (state.instrumentLoaded);
        EXPECT_TRUE (state.instrumentPath.isEmpty ());
        EXPECT_EQ (state.selectedLibraryIndex, -1);
        EXPECT_EQ (state.statusMessage, "Import an SF2 or SFZ to get started.");
    }
    // The log must show that a request really waited in the queue. Otherwise the checks above
    // could pass without any queuing taking place.
    EXPECT_FALSE (processortests::debugLogLinesContaining ("Processing queued background restore request path=").isEmpty ());
}

// A path saved on another platform, or a relative one, names no file here,
// even when the working folder holds a file of that name.
TEST_F (InstanceLibraryStateTest, InstrumentPathsThatAreNotAbsoluteHereAreMissing)
{
    // The working folder gets Sounds/Piano.sf2, so a restore that resolved relative paths against
    // it would find a real instrument.
    const auto workingFolder = temp.file ("working");
    workingFolder.getChildFile ("Sounds").createDirectory ();
    ASSERT_TRUE (sineinstruments::single ().writeTo (workingFolder.getChildFile ("Sounds/Piano.sf2")));
    const auto previous = juce::File::getCurrentWorkingDirectory ();
    ASSERT_TRUE (workingFolder.setAsCurrentWorkingDirectory ());

    // Two relative spellings, a Windows drive path, and an absolute path with a ".." component.
    // Every one of them must end in the missing-instrument status.
    for (const char* path : {"Sounds/Piano.sf2", "./Sounds/Piano.sf2", "C:\\Sounds\\Piano.sf2", "/tmp/../tmp/Piano.sf2"})
    {
        SCOPED_TRACE (path);
        restoreState (*processor, stateNaming (path, 0, 0));
        ASSERT_TRUE (waitForRestore (*processor));
        EXPECT_FALSE (snapshot ().instrumentLoaded);
        EXPECT_TRUE (statusOf (*processor).startsWith ("The saved instrument is missing: ")) << statusOf (*processor);
    }
    // Restores the earlier working directory so later tests do not depend on this one.
    previous.setAsCurrentWorkingDirectory ();
}

// A project's lists join the library; an older project with fewer libraries,
// or none, drops nothing.
TEST_F (InstanceLibraryStateTest, RestoredListsJoinTheLibraryAndDropNothing)
{
    importSine ("A.sf2", {{"Sine", 0, 0}});
    ASSERT_TRUE (processor->toggleFavorite (0, 0, 0));

    // A state with no lists leaves the existing library, its favourite and the default storage
    // folder unchanged.
    restoreState (*processor, stateNaming ({}, 0, 0));
    ASSERT_TRUE (waitForRestore (*processor));
    EXPECT_EQ (snapshot ().libraries.size (), 1u);
    EXPECT_EQ (snapshot ().favorites.size (), 1u);
    EXPECT_EQ (processor->getLibraryStorageFolder (), VelmaroAudioProcessor::getDefaultLibraryStorageFolder ());

    // A state with empty list elements also removes nothing: an empty list is not taken to mean
    // "no libraries".
    juce::XmlElement root ("VelmaroState");
    root.createNewChildElement ("ImportedLibraries");
    root.createNewChildElement ("FavoriteInstruments");
    restoreState (*processor, chunkOf (root));
    ASSERT_TRUE (waitForRestore (*processor));
    EXPECT_EQ (snapshot ().libraries.size (), 1u);
    EXPECT_EQ (snapshot ().favorites.size (), 1u);

    // A project's record whose file is not here is not added; one whose file
    // is, is added with its favourite, and the saved selection follows it.
    const auto present = sineinstruments::write (sineinstruments::single (), temp.getFolder (), "Present.sf2");
    // "gone" names a file that was never written, while "present" names a real instrument. Only
    // "present" should join the library.
    const auto project = processortests::stateWithLibraries (
        {processortests::makeLibrary ("gone", temp.file ("gone.sf2")), processortests::makeLibrary ("present", present)});
    auto xml = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (project.getData ()) + 8));
    ASSERT_NE (xml, nullptr);
    // Selection index 1 points at "present" within the project's own list. After the restore it
    // must point at that record's new position.
    xml->setAttribute ("selectedLibraryIndex", 1);
    xml->setAttribute ("sf2Path", present.getFullPathName ());
    auto* favorites = xml->createNewChildElement ("FavoriteInstruments");
    // One favourite for each record. The favourite of "gone" must be dropped together with its
    // record.
    for (const char* identifier : {"gone", "present"})
    {
        auto* favorite = favorites->createNewChildElement ("FavoriteInstrument");
        favorite->setAttribute ("libraryIdentifier", identifier);
        favorite->setAttribute ("selectedBank", 0);
        favorite->setAttribute ("selectedProgram", 0);
    }
    restoreState (*processor, chunkOf (*xml));
    ASSERT_TRUE (waitForRestore (*processor));

    const auto state = snapshot ();
    ASSERT_EQ (state.libraries.size (), 2u);
    // The user's A library stays first, and "present" is appended after it, at index 1.
    EXPECT_EQ (state.libraries[1].identifier, "present");
    EXPECT_EQ (state.selectedLibraryIndex, 1);
    ASSERT_EQ (state.favorites.size (), 2u);
    EXPECT_EQ (state.favorites[1].libraryIdentifier, "present");
}

// The state saves the instrument asked for with the bank and program asked
// for: while its load runs the engine still plays the previous instrument,
// and with its file missing the engine holds nothing.
TEST_F (InstanceLibraryStateTest, StateSavesTheRequestedBankAndProgram)
{
    const auto first =
        sineinstruments::write (sineinstruments::build ({{"Low", 0, 0}, {"High", 0, 1, 48}}), temp.getFolder (), "First.sf2");
    const auto second =
        sineinstruments::write (sineinstruments::build ({{"Low", 0, 0}, {"Other", 0, 2}}), temp.getFolder (), "Second.sf2");
    // Formats the saved instrument as file name, bank and program, for example "First.sf2 0:1", so
    // the test can compare the requested choice and not the one currently loaded.
    const auto saved = [this]
    {
        const auto chunk = saveState (*processor);
        const auto xml = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (chunk.getData ()) + 8));
        return juce::File (xml->getStringAttribute ("sf2Path")).getFileName () + " " + xml->getStringAttribute ("selectedBank") +
               ":" + xml->getStringAttribute ("selectedProgram");
    };

    processor->startBackgroundRestore (first.getFullPathName (), 0, 1);
    ASSERT_TRUE (waitForRestore (*processor));
    EXPECT_EQ (saved (), "First.sf2 0:1");

    {
        // Holding the callback lock keeps the load from starting: the restore
        // thread waits in its suspension of audio processing.
        const juce::ScopedLock blockLoads (processor->getCallbackLock ());
        processor->startBackgroundRestore (second.getFullPathName (), 0, 2);
        // Waits until the request is visible as the instrument path, while the engine's loaded
        // file and program still belong to the first instrument.
        ASSERT_TRUE (processortests::waitUntil ([&] { return snapshot ().instrumentPath == second.getFullPathName (); }));
        EXPECT_EQ (snapshot ().loadedFileName, "First.sf2");
        EXPECT_EQ (snapshot ().program, 1);
        // The saved chunk names the requested Second.sf2 0:2, not First.sf2 0:1, which the engine
        // still plays.
        EXPECT_EQ (saved (), "Second.sf2 0:2");
    }
    ASSERT_TRUE (waitForRestore (*processor));
    EXPECT_EQ (snapshot ().program, 2);
    EXPECT_EQ (saved (), "Second.sf2 0:2");

    // A missing file loads nothing, yet the save still names the requested file, bank 5 and
    // program 9.
    restoreState (*processor, stateNaming (temp.file ("Gone.sf2").getFullPathName (), 5, 9));
    ASSERT_TRUE (waitForRestore (*processor));
    EXPECT_FALSE (snapshot ().instrumentLoaded);
    EXPECT_EQ (saved (), "Gone.sf2 5:9");
}

// A project of about 2 MB whose records all name one installed bank, some
// through a link to it: one restore
// adds one record for that file, which takes the project's selection and
// favourites. After its background scan the library state file has grown by
// one bank's presets, and a fresh instance lists every library of the user's.
TEST_F (InstanceLibraryStateTest, AProjectNamingOneBankThousandsOfTimesAddsOneRecordForIt)
{
    const juce::File generalMidiBank ("/usr/share/sounds/sf2/TimGM6mb.sf2");
    ASSERT_TRUE (generalMidiBank.existsAsFile ());
    importSine ("A.sf2", {{"Sine", 0, 0}});
    importSine ("B.sf2", {{"Sine", 0, 0}});
    const auto own = snapshot ().libraries;
    const auto stateFile = library::getLibraryStateFile ();
    const auto sizeBefore = stateFile.getSize ();

    const auto link = temp.file ("Bank.sf2");
    // A symbolic link to the bank gives a second spelling of the same file.
    ASSERT_TRUE (generalMidiBank.createSymbolicLink (link, true));
    const juce::String spellings[] = {generalMidiBank.getFullPathName (), link.getFullPathName ()};
    // 14500 records that alternate between the two spellings. Even indices use the direct path and
    // odd ones the link. The identifiers are the index in hex, padded to 32 digits.
    constexpr int recordCount = 14500;
    std::vector<ImportedLibrary> records;
    for (int i = 0; i < recordCount; ++i)
        records.push_back ({juce::String::toHexString (i).paddedLeft ('0', 32),
                            "Bank " + juce::String (i),
                            spellings[i % std::size (spellings)],
                            {}});
    juce::ValueTree projectState ("VelmaroState");
    projectState.setProperty ("selectedLibraryIndex", 7000, nullptr);
    // Record 7000 is even, so the selection names the bank by its direct path.
    projectState.setProperty ("sf2Path", records[7000].storedFilePath, nullptr);
    library::writeImportedLibraries (projectState, records);
    // Favourites 9001 and 9002 reach the same bank through the link and the direct path. Both
    // collapse into the single favourite the test expects, with program 5.
    library::writeFavoriteInstruments (projectState, {{records[9001].identifier, 0, 5}, {records[9002].identifier, 0, 5}});
    const auto chunk = chunkOf (*projectState.createXml ());
    // Confirms that the generated chunk really is around 2 MB, the size the test means to cover.
    ASSERT_GT (chunk.getSize (), 1500000u);
    ASSERT_LT (chunk.getSize (), 2500000u);

    auto project = std::make_unique<VelmaroAudioProcessor> ();
    restoreState (*project, chunk);
    ASSERT_TRUE (waitForRestore (*project));
    const auto restored = project->getEditorSnapshot ();
    // Only one record joins the user's two libraries. It keeps the identifier of the first record,
    // records[0], and the selection moves to its new index, which is own.size().
    ASSERT_EQ (restored.libraries.size (), own.size () + 1);
    const auto& bank = restored.libraries.back ();
    EXPECT_EQ (bank.identifier, records[0].identifier);
    EXPECT_EQ (restored.selectedLibraryIndex, static_cast<int> (own.size ()));
    ASSERT_EQ (restored.favorites.size (), 1u);
    EXPECT_EQ (restored.favorites[0].libraryIdentifier, bank.identifier);
    EXPECT_EQ (restored.favorites[0].program, 5);

    // Closing waits for the background scan's save once the bank is listed.
    ASSERT_TRUE (
        processortests::waitUntil ([&project] { return !project->getEditorSnapshot ().libraries.back ().presets.empty (); }));
    project.reset ();

    // A fresh instance reads only the library state file. It must list the user's libraries in
    // their order, with the bank added last and its presets filled in.
    VelmaroAudioProcessor fresh;
    const auto listed = fresh.getEditorSnapshot ().libraries;
    ASSERT_EQ (listed.size (), own.size () + 1);
    for (size_t i = 0; i < own.size (); ++i)
        EXPECT_EQ (listed[i].identifier, own[i].identifier);
    EXPECT_EQ (listed.back ().identifier, bank.identifier);
    EXPECT_FALSE (listed.back ().presets.empty ());
    // The state file grows by less than 1 MiB, which matches one bank's presets and not thousands
    // of records.
    EXPECT_LT (stateFile.getSize () - sizeBefore, 1 << 20);
}

// A project names its libraries' files by path, and a restore adds its
// records to the user's library for good: only records of instrument files,
// named .sf2 or .sfz as an import requires (at the end of their links too),
// are added. A record of any other file (a private key, a document, a link
// named like a bank) is left out with its favourites and the selection, so
// the next saved project does not tell which of such files exist here. The
// user's own records are not the restore's to judge.
TEST_F (InstanceLibraryStateTest, AProjectAddsOnlyRecordsOfInstrumentFiles)
{
    const auto folder = temp.file ("files");
    ASSERT_TRUE (folder.getChildFile (".ssh").createDirectory ());
    ASSERT_TRUE (folder.getChildFile ("links").createDirectory ());
    const auto text = [] (const juce::File& file)
    {
        EXPECT_TRUE (file.replaceWithText ("text\n"));
        return file;
    };
    const auto key = text (folder.getChildFile (".ssh/id_rsa"));
    const auto link = [&key] (const juce::File& file)
    {
        EXPECT_TRUE (key.createSymbolicLink (file, true));
        return file;
    };
    const auto subfolder = [] (const juce::File& file)
    {
        EXPECT_TRUE (file.createDirectory ());
        return file;
    };
    // Creates a named pipe that only the owner can read and write. The file name ends in .sfz, but
    // it is not a regular file.
    const auto fifo = [] (const juce::File& file)
    {
        EXPECT_EQ (::mkfifo (file.getFullPathName ().toRawUTF8 (), 0600), 0);
        return file;
    };

    struct Record
    {
        const char* what;
        juce::File file;
        bool added;
    };
    // The added column says whether the restore must keep each record. Only the three regular
    // instrument files, regardless of extension case, are kept.
    const Record table[] = {
        {"an .sf2", sineinstruments::write (sineinstruments::single (), folder, "Piano.sf2"), true},
        {"an .sfz", processortests::writeSineSfz (folder, "Kit"), true},
        {"an .SF2", sineinstruments::write (sineinstruments::single (), folder, "ORGAN.SF2"), true},
        {"a private key", key, false},
        {"a document", text (folder.getChildFile ("tax-return-2025.pdf")), false},
        {"a file without extension", text (folder.getChildFile ("notes")), false},
        {"a link named .sf2 to the key", link (folder.getChildFile ("links/piano.sf2")), false},
        {"a folder named .sf2", subfolder (folder.getChildFile ("x.sf2")), false},
        {"a FIFO named .sfz", fifo (folder.getChildFile ("y.sfz")), false},
    };
    // The project's instrument, and its selected library, is the key.
    constexpr int keyRecord = 3;

    const auto own = sineinstruments::write (sineinstruments::single (), folder, "Own.sf2");
    // The user's own libraries include a record of a text file, readme.txt. The restore must leave
    // it in place, because it does not judge the user's own records.
    processortests::installLibraries (
        *processor, {processortests::makeLibrary ("own", own, {{0, 0, 0, "Sine"}}),
                     processortests::makeLibrary ("own notes", text (folder.getChildFile ("readme.txt")), {{0, 0, 0, "Notes"}})});
    // The expected order: the user's two records, then the kept project records in table order.
    juce::StringArray expected ("own", "own notes");
    std::vector<ImportedLibrary> records;
    for (size_t i = 0; i < std::size (table); ++i)
    {
        records.push_back (processortests::makeLibrary ("project" + juce::String (i), table[i].file));
        if (table[i].added)
            expected.add (records.back ().identifier);
    }
    // Many such records write a few lines to the log, not one each.
    for (int i = 0; i < 1000; ++i)
        records.push_back (processortests::makeLibrary ("document" + juce::String (i), table[4].file));

    juce::ValueTree project ("VelmaroState");
    project.setProperty ("selectedLibraryIndex", keyRecord, nullptr);
    project.setProperty ("sf2Path", key.getFullPathName (), nullptr);
    library::writeImportedLibraries (project, records);
    // Favourites for project0, the .sf2 that is kept, and for project3, the key that is dropped.
    // Only the first may survive.
    library::writeFavoriteInstruments (project, {{"project0", 0, 0}, {"project" + juce::String (keyRecord), 0, 0}});

    // Starts an empty debug log for this restore, so the "Not adding" lines counted below all come
    // from it.
    const processortests::FreshDebugLog freshLog;
    restoreState (*processor, chunkOf (*project.createXml ()));
    ASSERT_TRUE (waitForRestore (*processor));

    const auto identifiersOf = [] (const EditorSnapshot& state)
    {
        juce::StringArray identifiers;
        for (const auto& library : state.libraries)
            identifiers.add (library.identifier);
        for (const auto& favorite : state.favorites)
            identifiers.add ("favourite " + favorite.libraryIdentifier);
        return identifiers.joinIntoString (", ").toStdString ();
    };
    const auto expectedWithFavourite = expected.joinIntoString (", ").toStdString () + ", favourite project0";
    const auto restored = snapshot ();
    EXPECT_EQ (identifiersOf (restored), expectedWithFavourite);
    // The selection named the dropped key record, so it is cleared to -1 rather than moved to
    // another record.
    EXPECT_EQ (restored.selectedLibraryIndex, -1);

    // Writes the library state file now, so the file read below matches what the restore kept.
    EXPECT_TRUE (processor->saveGlobalLibraryState ());
    const auto chunk = saveState (*processor);
    const auto handedOnState = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (chunk.getData ()) + 8));
    ASSERT_NE (handedOnState, nullptr);
    const auto* handedOnLibraries = handedOnState->getChildByName ("ImportedLibraries");
    ASSERT_NE (handedOnLibraries, nullptr);
    const auto handedOn = handedOnLibraries->toString ();
    // The project's instrument is named back as it came, as a missing one would be.
    EXPECT_EQ (handedOnState->getStringAttribute ("sf2Path"), key.getFullPathName ());
    const auto inFile = library::getLibraryStateFile ().loadFileAsString ();
    VelmaroAudioProcessor fresh;
    EXPECT_EQ (identifiersOf (fresh.getEditorSnapshot ()), expectedWithFavourite);

    const auto logLines = processortests::debugLogLinesContaining ("Not adding");
    EXPECT_LE (logLines.size (), 11); // the first ten by name, the rest counted in one line
    for (const auto& record : table)
    {
        SCOPED_TRACE (record.what);
        const auto quoted = "\"" + record.file.getFullPathName () + "\"";
        // The handed-on project and the state file must both name each kept file and leave out
        // each refused one. The paths are compared in quotes, as they appear as attribute values.
        EXPECT_EQ (handedOn.contains (quoted), record.added);
        EXPECT_EQ (inFile.contains (quoted), record.added);
        if (!record.added)
        {
            EXPECT_TRUE (logLines.joinIntoString ("\n").contains (record.file.getFullPathName ()));
        }
    }
    // The user's own readme.txt record is passed on in the project, even though it is not an
    // instrument file.
    EXPECT_TRUE (handedOn.contains ("\"" + folder.getChildFile ("readme.txt").getFullPathName () + "\""));
}
