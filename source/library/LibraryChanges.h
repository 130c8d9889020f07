#pragma once

#include "library/LibraryRecords.h"

#include <map>
#include <vector>

namespace library
{
// One change an instance made to its library lists. Each instance keeps its
// changes until a save has applied them to what the library state file holds
// at that moment, so the file keeps every record and favourite that other
// instances (or processes) put there.
struct LibraryChange
{
    enum class Kind
    {
        addLibrary,     // import or restore: the whole record
        removeLibrary,  // the record's identifier and stored path
        renameLibrary,  // identifier, stored path and the new display name
        storePresets,   // identifier, stored path and the scanned presets
        addFavorite,
        removeFavorite
    };

    Kind kind = Kind::addLibrary;
    ImportedLibrary library;
    FavoriteInstrument favorite;
};

// The index of the record with that identifier and stored path, else of the
// first with that identifier (a record is known by its identifier; the path
// tells apart copies that a hand-edited file may repeat); -1 when none.
int findLibrary (const std::vector<ImportedLibrary>& libraries, const juce::String& identifier,
                 const juce::String& storedFilePath);

// Where each identifier stands in a list, so applying or restoring thousands
// of records to a list of thousands takes one search each, not a walk of the
// list. Tell it of each record appended; after a removal, rebuild it.
class LibraryPositions
{
public:
    explicit LibraryPositions (const std::vector<ImportedLibrary>& list);

    // Same rule as findLibrary.
    int find (const juce::String& identifier, const juce::String& storedFilePath) const;
    void added ();
    void rebuild ();

private:
    const std::vector<ImportedLibrary>& libraries;
    std::map<juce::String, std::vector<size_t>> positions;
};

// Applies the changes in order. A library that is already there is not added
// twice (an empty preset cache is filled from the added record); a change to a
// library that is no longer there (removed elsewhere) does nothing, so a
// removed record never comes back through it, and no favourite is added for
// a library that is not in the list. Removing a library removes its
// favourites once no record with its identifier is left.
void applyLibraryChanges (const std::vector<LibraryChange>& changes, std::vector<ImportedLibrary>& libraries,
                          std::vector<FavoriteInstrument>& favorites);
} // namespace library
