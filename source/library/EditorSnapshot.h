#pragma once

#include "library/LibraryRecords.h"

#include <vector>

// A copy of everything the editor shows, taken by the processor so the editor
// draws without holding any processor lock.
struct EditorSnapshot
{
    juce::String loadedFileName;
    juce::String instrumentPath;       // the instrument asked for last
    juce::String loadedInstrumentPath; // what the engine really plays; empty when nothing
    juce::String statusMessage;
    int bank = 0;
    int program = 0;
    int selectedLibraryIndex = -1; // -1 = none
    bool instrumentLoaded = false;
    bool restoreInProgress = false;
    std::vector<PresetEntry> presets;
    std::vector<ImportedLibrary> libraries;
    std::vector<FavoriteInstrument> favorites;
};
