// Placeholder so the processor builds before the instrument library exists;
// the library replaces it.
#include "processor/VelmaroAudioProcessor.h"

void VelmaroAudioProcessor::loadGlobalLibraryState () {}
void VelmaroAudioProcessor::startBackgroundLibraryHydration () {}
void VelmaroAudioProcessor::writeImportedLibraries (juce::ValueTree&) {}
void VelmaroAudioProcessor::writeFavoriteInstruments (juce::ValueTree&) {}
void VelmaroAudioProcessor::readImportedLibraries (const juce::ValueTree&) {}
void VelmaroAudioProcessor::readFavoriteInstruments (const juce::ValueTree&) {}
int VelmaroAudioProcessor::findLibraryIndexByStoredPath (const juce::String&) const
{
    return -1;
}
void VelmaroAudioProcessor::startBackgroundRestore (juce::String, int, int) {}
void VelmaroAudioProcessor::unloadInstrument () {}
