#include "processor/VelmaroAudioProcessor.h"

#include <gtest/gtest.h>

namespace
{
class InstanceStateTest : public ::testing::Test
{
protected:
    static void set (VelmaroAudioProcessor& target, const char* id, float value)
    {
        auto* parameter = target.getValueTreeState ().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    static float get (VelmaroAudioProcessor& source, const char* id)
    {
        return source.getValueTreeState ().getRawParameterValue (id)->load ();
    }

    static juce::MemoryBlock saveState (VelmaroAudioProcessor& source)
    {
        juce::MemoryBlock chunk;
        source.getStateInformation (chunk);
        return chunk;
    }

    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    VelmaroAudioProcessor processor;
};

const std::pair<const char*, float> changedValues[] = {
    {"masterVolume", 1.23f},     {"polyphony", 200.0f}, {"transpose", -5.0f},           {"pitchBendRange", 12.0f},
    {"glissandoTimeMs", 350.0f}, {"glideMode", 3.0f},   {"sweepOffsetSemitones", 7.0f},
};
} // namespace

TEST_F (InstanceStateTest, AnotherInstanceRestoresEveryParameterValue)
{
    for (const auto& [id, value] : changedValues)
        set (processor, id, value);
    const auto chunk = saveState (processor);

    VelmaroAudioProcessor restored;
    restored.setStateInformation (chunk.getData (), static_cast<int> (chunk.getSize ()));

    for (const auto& [id, value] : changedValues)
        EXPECT_NEAR (get (restored, id), value, 1.0e-4f) << id;
}

TEST_F (InstanceStateTest, ChunkIsTheStateTreeAsXmlInAMemoryBlock)
{
    const auto chunk = saveState (processor);
    ASSERT_GT (chunk.getSize (), 9u);

    const auto* bytes = static_cast<const unsigned char*> (chunk.getData ());
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u); // "VC2!"
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), chunk.getSize () - 9);
    EXPECT_EQ (bytes[chunk.getSize () - 1], 0);

    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + 8), static_cast<int> (chunk.getSize () - 9));
    EXPECT_TRUE (text.startsWith ("<?xml"));
    EXPECT_FALSE (text.containsChar ('\n'));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("VelmaroState"));

    const char* const properties[] = {"sf2Path", "selectedBank", "selectedProgram", "selectedLibraryIndex", "customStoragePath"};
    ASSERT_EQ (xml->getNumAttributes (), static_cast<int> (std::size (properties)));
    for (int index = 0; index < xml->getNumAttributes (); ++index)
        EXPECT_EQ (xml->getAttributeName (index), properties[index]);
    EXPECT_EQ (xml->getStringAttribute ("sf2Path"), "");
    EXPECT_EQ (xml->getIntAttribute ("selectedLibraryIndex"), -1);

    const char* const parameterOrder[] = {"masterVolume",    "polyphony", "transpose",           "pitchBendRange",
                                          "glissandoTimeMs", "glideMode", "sweepOffsetSemitones"};
    // The parameters, then the library lists.
    const int parameterCount = static_cast<int> (std::size (parameterOrder));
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

TEST_F (InstanceStateTest, SavingLeavesTheLiveParameterTreeUnchanged)
{
    saveState (processor);
    EXPECT_FALSE (processor.getValueTreeState ().state.hasProperty ("sf2Path"));
}

TEST_F (InstanceStateTest, ChunksThatAreNotOursChangeNothing)
{
    set (processor, "transpose", 9.0f);
    const auto good = saveState (processor);
    set (processor, "transpose", -3.0f);

    const auto withHeader = [&good] (juce::uint32 magic, juce::int32 length)
    {
        juce::MemoryBlock chunk (good);
        auto* bytes = static_cast<juce::uint32*> (chunk.getData ());
        bytes[0] = juce::ByteOrder::swapIfBigEndian (magic);
        bytes[1] = juce::ByteOrder::swapIfBigEndian (static_cast<juce::uint32> (length));
        return chunk;
    };

    const juce::MemoryBlock notXml ("VC2!\x05\0\0\0hello", 13);
    const struct
    {
        const char* name;
        juce::MemoryBlock chunk;
    } cases[] = {
        {"empty", juce::MemoryBlock ()},
        {"eight bytes", juce::MemoryBlock (good.getData (), 8)},
        {"wrong magic number", withHeader (0x12345678u, static_cast<juce::int32> (good.getSize () - 9))},
        {"zero length", withHeader (0x21324356u, 0)},
        {"negative length", withHeader (0x21324356u, -1)},
        {"text that is not XML", notXml},
    };

    for (const auto& c : cases)
    {
        processor.setStateInformation (c.chunk.getData (), static_cast<int> (c.chunk.getSize ()));
        EXPECT_EQ (get (processor, "transpose"), -3.0f) << c.name;
    }
}

TEST_F (InstanceStateTest, LengthBeyondTheChunkIsCutToTheChunk)
{
    set (processor, "transpose", 9.0f);
    auto chunk = saveState (processor);
    set (processor, "transpose", -3.0f);

    static_cast<juce::uint32*> (chunk.getData ())[1] = juce::ByteOrder::swapIfBigEndian (0x00ffffffu);
    processor.setStateInformation (chunk.getData (), static_cast<int> (chunk.getSize ()));
    EXPECT_EQ (get (processor, "transpose"), 9.0f);
}

TEST_F (InstanceStateTest, AnyRootTypeIsTaken)
{
    juce::XmlElement root ("SomeOtherPlugin");
    auto* param = root.createNewChildElement ("PARAM");
    param->setAttribute ("id", "polyphony");
    param->setAttribute ("value", 32);

    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (root, chunk);
    processor.setStateInformation (chunk.getData (), static_cast<int> (chunk.getSize ()));
    EXPECT_EQ (get (processor, "polyphony"), 32.0f);
}
