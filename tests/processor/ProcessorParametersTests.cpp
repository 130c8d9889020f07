/*
 * Checks the processor's seven host parameters. Each parameter's ID, name, kind, range, default
 * and flags are compared with a table kept in creation order. Further tests cover the glide-mode
 * choice list, the snapping of set values to each interval, and the state tree holding one child
 * per parameter. A last test renders a sine SFZ through two fresh processors per case, one with
 * the parameter at a baseline and one with it changed, and requires the two outputs to differ. It
 * does this once with values set after prepareToPlay and rendered through the processor's
 * callback, and once with values set before prepareToPlay and rendered straight through the
 * engine.
 */
#include "ProcessorTestSupport.h"
#include "fixtures/TempFolder.h"
#include "processor/VelmaroAudioProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace
{
// Which concrete parameter class the host is given, as kindOf tells it apart by dynamic_cast.
enum class Kind
{
    Float,
    Int,
    Choice
};

// One expected parameter. start, end, interval and defaultValue are all in the parameter's own
// units, not the host's normalised 0 to 1.
struct ExpectedParameter
{
    const char* id;
    const char* name;
    Kind kind;
    float start;
    float end;
    float interval;
    float defaultValue;
};

// In creation order, which is also the order the host lists them in.
const ExpectedParameter expectedLayout[] = {
    {"masterVolume", "Master Volume", Kind::Float, 0.0f, 1.5f, 0.01f, 0.85f},
    {"polyphony", "Polyphony", Kind::Int, 8.0f, 256.0f, 1.0f, 64.0f},
    {"transpose", "Transpose", Kind::Float, -24.0f, 24.0f, 1.0f, 0.0f},
    {"pitchBendRange", "Pitch Bend Range", Kind::Float, 0.0f, 24.0f, 1.0f, 2.0f},
    {"glissandoTimeMs", "Glissando", Kind::Float, 0.0f, 2000.0f, 10.0f, 0.0f},
    {"glideMode", "Glide Mode", Kind::Choice, 0.0f, 4.0f, 1.0f, 0.0f},
    {"sweepOffsetSemitones", "Sweep Offset", Kind::Float, -24.0f, 24.0f, 1.0f, -2.0f},
};

// Int and Choice are tried first. Anything else counts as Float, but it still fails the check
// below if it is not an AudioParameterFloat either.
Kind kindOf (juce::AudioProcessorParameter* parameter)
{
    if (dynamic_cast<juce::AudioParameterInt*> (parameter) != nullptr)
        return Kind::Int;
    if (dynamic_cast<juce::AudioParameterChoice*> (parameter) != nullptr)
        return Kind::Choice;
    EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (parameter), nullptr);
    return Kind::Float;
}

class ProcessorParametersTest : public ::testing::Test
{
protected:
    // Goes through convertTo0to1 and the host-notifying setter, as automation does, then reads the
    // raw value the processor sees. That raw value is what the snapping cases compare against.
    float setAndRead (const char* id, float value)
    {
        auto* parameter = processor.getValueTreeState ().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        return processor.getValueTreeState ().getRawParameterValue (id)->load ();
    }

    // Declared before the processor so the framework is set up before the processor is built and
    // torn down after it is destroyed.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    VelmaroAudioProcessor processor;
};
} // namespace

TEST_F (ProcessorParametersTest, LayoutHasTheSevenParametersInOrder)
{
    const auto parameters = processor.getParameters ();
    // The host lists parameters by index, so both the count and the position of each one are part
    // of the layout.
    ASSERT_EQ (parameters.size (), static_cast<int> (std::size (expectedLayout)));

    for (int index = 0; index < parameters.size (); ++index)
    {
        const auto& expected = expectedLayout[index];
        SCOPED_TRACE (expected.id);
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[index]);
        ASSERT_NE (parameter, nullptr);

        EXPECT_EQ (parameter->getParameterID (), expected.id);
        // Every parameter carries version hint 0.
        EXPECT_EQ (parameter->getVersionHint (), 0);
        // A length limit of 100 is enough that the full name is compared rather than a shortened
        // one.
        EXPECT_EQ (parameter->getName (100), expected.name);
        EXPECT_EQ (kindOf (parameter), expected.kind);

        const auto& range = parameter->getNormalisableRange ();
        EXPECT_FLOAT_EQ (range.start, expected.start);
        EXPECT_FLOAT_EQ (range.end, expected.end);
        EXPECT_FLOAT_EQ (range.interval, expected.interval);
        EXPECT_FLOAT_EQ (range.skew, 1.0f);
        EXPECT_FALSE (range.symmetricSkew);
        // The default is checked twice: once as the parameter reports it, converted back to its
        // own units, and once as the raw value the state holds before anything is set.
        EXPECT_NEAR (parameter->convertFrom0to1 (parameter->getDefaultValue ()), expected.defaultValue, 1.0e-5f);
        EXPECT_NEAR (processor.getValueTreeState ().getRawParameterValue (expected.id)->load (), expected.defaultValue, 1.0e-5f);

        EXPECT_TRUE (parameter->getLabel ().isEmpty ());
        EXPECT_TRUE (parameter->isAutomatable ());
        EXPECT_FALSE (parameter->isMetaParameter ());
        EXPECT_FALSE (parameter->isOrientationInverted ());
        EXPECT_EQ (parameter->getCategory (), juce::AudioProcessorParameter::genericParameter);
    }
}

TEST_F (ProcessorParametersTest, GlideModeChoicesAreTheGlideModesInNumberOrder)
{
    auto* glideMode = dynamic_cast<juce::AudioParameterChoice*> (processor.getValueTreeState ().getParameter ("glideMode"));
    ASSERT_NE (glideMode, nullptr);
    // The choice index is the stored value, so this list's order fixes which number means which
    // glide mode, and index 0 (Sweep) is the default.
    EXPECT_EQ (glideMode->choices, juce::StringArray ({"Sweep", "Slide", "Legato", "Always", "Stepped"}));
    EXPECT_EQ (glideMode->getIndex (), 0);
}

TEST_F (ProcessorParametersTest, ValuesSnapToTheirInterval)
{
    const struct
    {
        const char* id;
        float set;
        float read;
    } cases[] = {
        {"masterVolume", 0.333f, 0.33f},
        {"masterVolume", 1.5f, 1.5f},
        {"masterVolume", 9.0f, 1.5f},
        {"polyphony", 8.0f, 8.0f},
        {"polyphony", 256.0f, 256.0f},
        {"polyphony", 100.4f, 100.0f},
        {"transpose", -7.4f, -7.0f},
        {"pitchBendRange", 12.6f, 13.0f},
        {"glissandoTimeMs", 123.0f, 120.0f},
        {"glissandoTimeMs", 2000.0f, 2000.0f},
        {"sweepOffsetSemitones", -24.0f, -24.0f},
        {"glideMode", 4.0f, 4.0f},
    };

    // For example, 0.333 on a 0.01 grid reads 0.33, 9.0 is clamped to masterVolume's end of 1.5,
    // and 12.6 on a whole-number grid reads 13.
    for (const auto& c : cases)
        EXPECT_NEAR (setAndRead (c.id, c.set), c.read, 1.0e-4f) << c.id << " set to " << c.set;
}

TEST_F (ProcessorParametersTest, StateTreeKeepsOneChildPerParameterInOrder)
{
    const auto state = processor.getValueTreeState ().copyState ();
    // The root type and one child per parameter, each carrying its id, in creation order.
    EXPECT_EQ (state.getType ().toString (), "VelmaroState");
    ASSERT_EQ (state.getNumChildren (), static_cast<int> (std::size (expectedLayout)));
    for (int index = 0; index < state.getNumChildren (); ++index)
        EXPECT_EQ (state.getChild (index).getProperty ("id").toString (), expectedLayout[index].id);
}

namespace
{
// Sets parameters by their own values, as the host's automation would.
void setParameters (VelmaroAudioProcessor& processor, const std::vector<std::pair<const char*, float>>& values)
{
    // Values are in each parameter's own units; convertTo0to1 maps them to the normalised value
    // the setter takes.
    for (const auto& [id, value] : values)
    {
        auto* parameter = processor.getValueTreeState ().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }
}

// A sine SFZ played for a quarter second: a chord of twelve keys (more than
// the fewest voices allowed) with a pitch wheel at its top, then (legato, for the glides) a fourth key. Through the
// processor's callback, or straight through the engine, which skips the
// processor's push of the parameters before each block.
std::vector<float> play (VelmaroAudioProcessor& processor, bool throughTheProcessor)
{
    // 48 blocks of 256 samples give 12288 samples, about a quarter second at 48 kHz. Only the left
    // channel is kept.
    constexpr int blockSize = 256;
    std::vector<float> left;
    for (int block = 0; block < 48; ++block)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        buffer.clear ();
        juce::MidiBuffer midi;
        if (block == 0)
        {
            // The wheel is sent at its maximum before the chord, so a change in bend range moves
            // every note's pitch.
            midi.addEvent (juce::MidiMessage::pitchWheel (1, 16383), 0);
            // Keys 48 to 59 are twelve notes at sample 1, more than a polyphony of 8 allows, so
            // lowering polyphony drops voices audibly.
            for (int key = 48; key < 60; ++key)
                midi.addEvent (juce::MidiMessage::noteOn (1, key, static_cast<juce::uint8> (100)), 1);
        }
        // Key 72 arrives at block 24, while the chord is still held, so the glide modes have a
        // note to glide from.
        if (block == 24)
            midi.addEvent (juce::MidiMessage::noteOn (1, 72, static_cast<juce::uint8> (100)), 0);
        if (throughTheProcessor)
            processor.processBlock (buffer, midi);
        else
            processor.engine.processBlock (buffer, midi);
        left.insert (left.end (), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
    }
    return left;
}

// Compares only up to the shorter length; vectors of unequal size do not fail here.
float largestDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    float largest = 0.0f;
    for (size_t i = 0; i < std::min (a.size (), b.size ()); ++i)
        largest = std::max (largest, std::abs (a[i] - b[i]));
    return largest;
}
} // namespace

// Each of the seven parameters reaches the engine before every block and at
// the end of prepareToPlay: with the parameter changed, what plays differs
// from what plays with it at its baseline value.
TEST (ProcessorParameterPush, EveryParameterReachesTheEngineEachBlockAndOnPreparation)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    TempFolder folder;
    const auto sfz = processortests::writeSineSfz (folder.getFolder (), "tone");

    using Values = std::vector<std::pair<const char*, float>>;
    struct Case
    {
        const char* name;
        Values baseline;
        Values changed;
    };
    // The glides need a time to sweep over; the glissando time needs a glide.
    const Case cases[] = {
        {"masterVolume", {}, {{"masterVolume", 0.3f}}},
        {"polyphony", {}, {{"polyphony", 8.0f}}},
        {"transpose", {}, {{"transpose", 5.0f}}},
        {"pitchBendRange", {}, {{"pitchBendRange", 12.0f}}},
        {"glissandoTimeMs", {{"glideMode", 3.0f}}, {{"glideMode", 3.0f}, {"glissandoTimeMs", 500.0f}}},
        {"glideMode", {{"glissandoTimeMs", 500.0f}}, {{"glissandoTimeMs", 500.0f}, {"glideMode", 3.0f}}},
        {"sweepOffsetSemitones", {{"glissandoTimeMs", 500.0f}}, {{"glissandoTimeMs", 500.0f}, {"sweepOffsetSemitones", 12.0f}}},
    };

    // Before each block: prepare, set the values, then render through processBlock, which pushes
    // them. At the end of prepareToPlay: set the values first, prepare, then render straight
    // through the engine, so only the push made by prepareToPlay carries them.
    for (const bool onPreparation : {false, true})
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + (onPreparation ? " at the end of prepareToPlay" : " before each block"));
            std::vector<float> rendered[2];
            for (int changed = 0; changed < 2; ++changed)
            {
                // A fresh processor for each side, so nothing set for the baseline carries over
                // into the changed render.
                VelmaroAudioProcessor processor;
                juce::String status;
                ASSERT_TRUE (processor.restoreSoundFontFromPath (sfz.getFullPathName (), 0, 0, status)) << status;
                if (!onPreparation)
                    processor.prepareToPlay (48000.0, 256);
                setParameters (processor, changed == 0 ? c.baseline : c.changed);
                if (onPreparation)
                    processor.prepareToPlay (48000.0, 256);
                rendered[changed] = play (processor, !onPreparation);
            }
            // Some sample must differ by more than 0.01 for the parameter to count as having
            // reached the engine.
            EXPECT_GT (largestDifference (rendered[0], rendered[1]), 0.01f);
        }
}
