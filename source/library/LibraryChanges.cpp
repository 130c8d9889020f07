/*
 * Replays an instance's recorded library changes onto the lists last read from the state file.
 * applyLibraryChanges builds one LibraryPositions index over the library list and passes each
 * change, in order, to apply. apply finds the change's record through that index, then edits the
 * libraries and favourites. It keeps the index in step by calling added after an append and
 * rebuild after an erase. findLibrary gives the same answer as the index by walking the list.
 */
#include "library/LibraryChanges.h"

#include <algorithm>

namespace library
{
namespace
{
void apply (const LibraryChange& change, std::vector<ImportedLibrary>& libraries, LibraryPositions& positions,
            std::vector<FavoriteInstrument>& favorites)
{
    const auto& record = change.library;
    // A record with the same identifier but a different path also counts as existing, because the
    // lookup falls back to the first record with that identifier.
    const int index = positions.find (record.identifier, record.storedFilePath);
    auto* existing = index >= 0 ? &libraries[static_cast<size_t> (index)] : nullptr;

    switch (change.kind)
    {
        case LibraryChange::Kind::addLibrary:
            if (existing == nullptr)
            {
                libraries.push_back (record);
                // The index stores positions, so an append only needs its new last position
                // recorded.
                positions.added ();
            }
            else if (existing->presets.empty())
            {
                existing->presets = record.presets;
            }
            return;

        case LibraryChange::Kind::removeLibrary:
            if (existing == nullptr)
                return;
            libraries.erase (libraries.begin() + index);
            // Erasing shifts every later record down by one, so the whole map must be rebuilt
            // before the next lookup.
            positions.rebuild ();
            // With an empty path the lookup can only fail when no record with this identifier
            // remains; only then are its favourites dropped.
            if (positions.find (record.identifier, {}) < 0)
                favorites.erase (std::remove_if (favorites.begin(), favorites.end(),
                                                 [&record] (const FavoriteInstrument& favorite)
                                                 { return favorite.libraryIdentifier == record.identifier; }),
                                 favorites.end());
            return;

        case LibraryChange::Kind::renameLibrary:
            if (existing != nullptr)
                existing->displayName = record.displayName;
            return;

        case LibraryChange::Kind::storePresets:
            if (existing != nullptr)
                existing->presets = record.presets;
            return;

        case LibraryChange::Kind::addFavorite:
            // A favourite of a library removed meanwhile would name nothing.
            if (positions.find (change.favorite.libraryIdentifier, {}) < 0)
                return;
            if (std::none_of (favorites.begin(), favorites.end(),
                              [&change] (const FavoriteInstrument& favorite) { return isSameFavorite (favorite, change.favorite); }))
                favorites.push_back (change.favorite);
            return;

        case LibraryChange::Kind::removeFavorite:
        {
            // Only the first match is erased; addFavorite never lets a duplicate in.
            const auto found = std::find_if (favorites.begin(), favorites.end(), [&change] (const FavoriteInstrument& favorite)
                                             { return isSameFavorite (favorite, change.favorite); });
            if (found != favorites.end())
                favorites.erase (found);
            return;
        }
    }
}
} // namespace

// Only a reference to the list is kept, so the list must outlive this object, and every later
// append or removal must be followed by added or rebuild.
LibraryPositions::LibraryPositions (const std::vector<ImportedLibrary>& list) : libraries (list)
{
    rebuild ();
}

int LibraryPositions::find (const juce::String& identifier, const juce::String& storedFilePath) const
{
    // Example: for records A (path p), B, A (path q), the map holds A→{0,2}. find(A, q) returns 2,
    // and find(A, r) returns 0.
    const auto found = positions.find (identifier);
    if (found == positions.end ())
        return -1;
    for (const auto position : found->second)
        if (libraries[position].storedFilePath == storedFilePath)
            return static_cast<int> (position);
    return static_cast<int> (found->second.front ());
}

void LibraryPositions::added ()
{
    // Call this right after each push_back, because it indexes the last record.
    positions[libraries.back ().identifier].push_back (libraries.size () - 1);
}

void LibraryPositions::rebuild ()
{
    positions.clear ();
    for (size_t i = 0; i < libraries.size (); ++i)
        positions[libraries[i].identifier].push_back (i);
}

int findLibrary (const std::vector<ImportedLibrary>& libraries, const juce::String& identifier, const juce::String& storedFilePath)
{
    int sameIdentifier = -1;
    for (size_t i = 0; i < libraries.size(); ++i)
    {
        if (libraries[i].identifier != identifier)
            continue;
        if (libraries[i].storedFilePath == storedFilePath)
            return static_cast<int> (i);
        // Only the first index with the identifier is kept, for the case where no exact path match
        // follows.
        if (sameIdentifier < 0)
            sameIdentifier = static_cast<int> (i);
    }
    return sameIdentifier;
}

void applyLibraryChanges (const std::vector<LibraryChange>& changes, std::vector<ImportedLibrary>& libraries,
                          std::vector<FavoriteInstrument>& favorites)
{
    // Skips building the index when there is nothing to apply.
    if (changes.empty ())
        return;
    LibraryPositions positions (libraries);
    for (const auto& change : changes)
        apply (change, libraries, positions, favorites);
}
} // namespace library
