#pragma once

#include "engine/PresetEntry.h"

#include <juce_core/juce_core.h>

#include <vector>

// One imported instrument: a copy of the user's file inside the storage folder.
struct ImportedLibrary
{
    juce::String identifier;  // 32 lower-case hexadecimal digits of a random UUID
    juce::String displayName; // the source file's name without extension, or as renamed
    juce::String storedFilePath;
    std::vector<PresetEntry> presets; // empty until scanned
};

// A favourite preset of an imported instrument.
struct FavoriteInstrument
{
    juce::String libraryIdentifier;
    int bank = 0;
    int program = 0;
};

// The same favourite: the same preset (bank and program) of the same library.
inline bool isSameFavorite (const FavoriteInstrument& a, const FavoriteInstrument& b) noexcept
{
    return a.libraryIdentifier == b.libraryIdentifier && a.bank == b.bank && a.program == b.program;
}

// The same favourite as one text, for sets and maps: equal keys exactly when
// isSameFavorite holds.
inline juce::String favoriteKey (const juce::String& libraryIdentifier, int bank, int program)
{
    return libraryIdentifier + "\n" + juce::String (bank) + "\n" + juce::String (program);
}

// The outcome of one background preset scan.
struct LibraryPresetCache
{
    juce::String libraryIdentifier;
    std::vector<PresetEntry> presets;
};

// One instrument the background preset scan has still to list.
struct HydrationJob
{
    juce::String libraryIdentifier;
    juce::File instrumentFile;
};
