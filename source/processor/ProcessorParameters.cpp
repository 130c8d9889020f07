/*
 * Declares the processor's seven host parameters, looks up their live values once, and pushes them
 * into the engine. createParameterLayout builds the layout that the constructor hands to the value
 * tree state. ParameterValues then fetches each parameter's atomic by ID, so its IDs must match
 * the layout's exactly. syncParametersToEngine reads those atomics without locking.
 * keepParameterChildrenInCreationOrder runs once after construction and reorders the state tree to
 * match getParameters.
 */
#include "processor/VelmaroAudioProcessor.h"

#include "engine/GlideMode.h"

juce::AudioProcessorValueTreeState::ParameterLayout VelmaroAudioProcessor::createParameterLayout ()
{
    using juce::ParameterID;
    using Range = juce::NormalisableRange<float>; // linear, snapped to its interval
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // Linear gain factor.
    layout.add (std::make_unique<juce::AudioParameterFloat> (ParameterID{"masterVolume", 0}, "Master Volume",
                                                             Range (0.0f, 1.5f, 0.01f), 0.85f));
    // Allowed voices run from 8 to 256, with 64 as the default.
    layout.add (std::make_unique<juce::AudioParameterInt> (ParameterID{"polyphony", 0}, "Polyphony", 8, 256, 64));
    // Semitones.
    layout.add (std::make_unique<juce::AudioParameterFloat> (ParameterID{"transpose", 0}, "Transpose",
                                                             Range (-24.0f, 24.0f, 1.0f), 0.0f));
    // Whole semitones from 0 to 24, default 2.
    layout.add (std::make_unique<juce::AudioParameterFloat> (ParameterID{"pitchBendRange", 0}, "Pitch Bend Range",
                                                             Range (0.0f, 24.0f, 1.0f), 2.0f));
    // Milliseconds.
    layout.add (std::make_unique<juce::AudioParameterFloat> (ParameterID{"glissandoTimeMs", 0}, "Glissando",
                                                             Range (0.0f, 2000.0f, 10.0f), 0.0f));
    // Choice index = GlideMode number.
    layout.add (std::make_unique<juce::AudioParameterChoice> (ParameterID{"glideMode", 0}, "Glide Mode",
                                                              juce::StringArray{"Sweep", "Slide", "Legato", "Always", "Stepped"},
                                                              static_cast<int> (GlideMode::Sweep)));
    // Semitones.
    layout.add (std::make_unique<juce::AudioParameterFloat> (ParameterID{"sweepOffsetSemitones", 0}, "Sweep Offset",
                                                             Range (-24.0f, 24.0f, 1.0f), -2.0f));
    return layout;
}

VelmaroAudioProcessor::ParameterValues::ParameterValues (juce::AudioProcessorValueTreeState& state)
    : masterVolume (state.getRawParameterValue ("masterVolume")),
      polyphony (state.getRawParameterValue ("polyphony")),
      transpose (state.getRawParameterValue ("transpose")),
      pitchBendRange (state.getRawParameterValue ("pitchBendRange")),
      glissandoTimeMs (state.getRawParameterValue ("glissandoTimeMs")),
      glideMode (state.getRawParameterValue ("glideMode")),
      sweepOffsetSemitones (state.getRawParameterValue ("sweepOffsetSemitones"))
{
}

// Every value is pushed every time, changed or not; each engine setter takes
// and releases the engine lock on its own, and no parameter is read under it.
void VelmaroAudioProcessor::syncParametersToEngine ()
{
    engine.setMasterGain (parameterValues.masterVolume->load ());
    // The integer parameter is stored as a float atomic, so rounding turns a value such as 63.9999
    // into 64 rather than truncating it to 63.
    engine.setPolyphony (juce::roundToInt (parameterValues.polyphony->load ()));
    engine.setTranspose (parameterValues.transpose->load ());
    engine.setPitchBendRange (parameterValues.pitchBendRange->load ());
    engine.setGlissandoTimeMs (parameterValues.glissandoTimeMs->load ());
    engine.setSweepOffsetSemitones (parameterValues.sweepOffsetSemitones->load ());

    // The choice index also arrives as a float, so it is rounded before the range check.
    const int glideMode = juce::roundToInt (parameterValues.glideMode->load ());
    // Indices from Slide through Stepped pass through unchanged; anything else, including Sweep's
    // own index or an out-of-range value such as 7, reaches the engine as Sweep.
    engine.setGlideMode (glideMode >= static_cast<int> (GlideMode::Slide) && glideMode <= static_cast<int> (GlideMode::Stepped)
                             ? glideMode
                             : static_cast<int> (GlideMode::Sweep));
}

// JUCE 7 adds the parameter children to the state tree in ID order; the state
// keeps them in creation order, which is also the order the host lists them.
void VelmaroAudioProcessor::keepParameterChildrenInCreationOrder ()
{
    auto& state = valueTreeState.state;
    const auto parameters = getParameters ();
    // Each pass moves the child for parameter index into position index, so children 0 to index
    // are in their final order after that pass.
    for (int index = 0; index < parameters.size (); ++index)
    {
        const auto* parameter = dynamic_cast<const juce::RangedAudioParameter*> (parameters[index]);
        // Children are matched by their "id" property, which holds the ParameterID string from the
        // layout.
        const auto child = state.getChildWithProperty ("id", parameter->getParameterID ());
        // A null undo manager keeps the reordering out of any undo history.
        state.moveChild (state.indexOf (child), index, nullptr);
    }
}
