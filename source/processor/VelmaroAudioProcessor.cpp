#include "processor/VelmaroAudioProcessor.h"

#include "editor/VelmaroAudioProcessorEditor.h"
#include "support/DebugLog.h"

VelmaroAudioProcessor::VelmaroAudioProcessor ()
    : juce::AudioProcessor (BusesProperties ().withOutput ("Output", juce::AudioChannelSet::stereo (), true)),
      valueTreeState (*this, nullptr, "VelmaroState", createParameterLayout ())
{
    keepParameterChildrenInCreationOrder ();
    writeDebugLog ("Constructing plugin processor");
    loadGlobalLibraryState ();
    startBackgroundLibraryHydration ();
}

// Waits for a running load and for the preset scan in hand; the scans still
// to come are left to the next run. A request queued behind the load is
// dropped, so closing a project does not wait for a second load.
VelmaroAudioProcessor::~VelmaroAudioProcessor ()
{
    hydrationStopRequested.store (true);
    {
        const juce::ScopedLock sl (restoreRequestLock);
        if (restoreRequestPending)
            writeDebugLog ("Dropping queued background restore request path=" + pendingRestorePath);
        pendingRestorePath.clear ();
        restoreRequestPending = false;
    }

    if (hydrationThread.joinable ())
        hydrationThread.join ();

    if (restoreThread.joinable ())
        restoreThread.join ();

    // A change notification the threads left pending must not reach the
    // message thread while the members below are being destroyed.
    cancelPendingUpdate ();
}

const juce::String VelmaroAudioProcessor::getName () const
{
    return "Quorvane";
}

void VelmaroAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    writeDebugLog ("prepareToPlay sampleRate=" + juce::String (sampleRate, 2) +
                   " blockSize=" + juce::String (maximumExpectedSamplesPerBlock));
    engine.prepare (sampleRate, maximumExpectedSamplesPerBlock);
    syncParametersToEngine ();
}

// The instrument stays loaded; only the playing state is cleared.
void VelmaroAudioProcessor::releaseResources ()
{
    engine.reset ();
}

// Host's audio thread. While processing is suspended the framework's wrapper
// skips this call altogether, so the suspended flag is not looked at here.
void VelmaroAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;
    syncParametersToEngine ();
    engine.processBlock (buffer, midi);
}

double VelmaroAudioProcessor::getTailLengthSeconds () const
{
    return 0.0;
}
bool VelmaroAudioProcessor::acceptsMidi () const
{
    return true;
}
bool VelmaroAudioProcessor::producesMidi () const
{
    return false;
}
bool VelmaroAudioProcessor::isMidiEffect () const
{
    return false;
}

juce::AudioProcessorEditor* VelmaroAudioProcessor::createEditor ()
{
    return new VelmaroAudioProcessorEditor (*this);
}
bool VelmaroAudioProcessor::hasEditor () const
{
    return true;
}

int VelmaroAudioProcessor::getNumPrograms ()
{
    return 1;
}
int VelmaroAudioProcessor::getCurrentProgram ()
{
    return 0;
}
void VelmaroAudioProcessor::setCurrentProgram (int) {}
// Hosts and the VST 3 validator list the one program and expect it to have a name.
const juce::String VelmaroAudioProcessor::getProgramName (int)
{
    return "Default";
}
void VelmaroAudioProcessor::changeProgramName (int, const juce::String&) {}

// With a mono output only the engine's left channel reaches the host.
bool VelmaroAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet ();
    return output == juce::AudioChannelSet::mono () || output == juce::AudioChannelSet::stereo ();
}

// Message thread; triggers from any thread before it runs coalesce into one call.
void VelmaroAudioProcessor::handleAsyncUpdate ()
{
    sendChangeMessage ();
}

// Called by the framework's client once per instance; the client owns the result.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter ()
{
    return new VelmaroAudioProcessor ();
}
