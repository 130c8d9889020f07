#pragma once

#include "engine/PresetEntry.h"

#include <juce_core/juce_core.h>

#include <vector>

// One imported instrument of the library.
struct ImportedLibrary
{
    juce::String identifier; // 32 lower-case hexadecimal digits of a random UUID
    juce::String displayName;
    juce::String storedFilePath;      // the stored copy of the .sf2 or .sfz inside the storage folder
    std::vector<PresetEntry> presets; // empty until scanned
};

// A favourite preset of an imported instrument, named by the library's identifier.
struct FavoriteInstrument
{
    juce::String libraryIdentifier;
    int bank = 0;
    int program = 0;
};
