/*
 * Checks the functions that replay recorded library and favourite changes onto the lists a state
 * file holds, and the lookup of a library record by identifier and stored path. Each case starts
 * from the same two libraries, a and b, and their two favourites, applies its changes with
 * applyLibraryChanges, and compares a one-line text form built by describe, so a whole outcome
 * fits in one expected string. The second test shows that a repeated identifier is resolved by
 * path, and that favourites go only with the last copy of their library.
 */
#include "library/LibraryChanges.h"

#include <gtest/gtest.h>

using namespace library;

namespace
{
using Kind = LibraryChange::Kind;

// Builds an ImportedLibrary from identifier, display name, stored path and presets, in that member
// order; the defaults let a case give only the fields its change reads.
ImportedLibrary record (const char* identifier, const char* name = "", const char* path = "",
                        std::vector<PresetEntry> presets = {})
{
    return { identifier, name, path, std::move (presets) };
}

// A library change carries no favourite, so the third member is left value-initialised.
LibraryChange libraryChange (Kind kind, ImportedLibrary library)
{
    return { kind, std::move (library), {} };
}

// The counterpart of libraryChange: the library record stays empty and only the favourite's
// identifier, bank and program are set.
LibraryChange favoriteChange (Kind kind, const char* identifier, int bank, int program)
{
    return { kind, {}, { identifier, bank, program } };
}

// Renders both lists as space-joined words, where "+" marks a record that holds presets and "|"
// always separates the lists. For example, library a named A with presets, library b named B and
// favourite a:0:0 give "a=A+ b=B | a:0:0", and two empty lists give just "|".
juce::String describe (const std::vector<ImportedLibrary>& libraries, const std::vector<FavoriteInstrument>& favorites)
{
    juce::StringArray parts;
    for (const auto& library : libraries)
        parts.add (library.identifier + "=" + library.displayName + (library.presets.empty() ? "" : "+"));
    parts.add ("|");
    for (const auto& favorite : favorites)
        parts.add (favorite.libraryIdentifier + ":" + juce::String (favorite.bank) + ":" + juce::String (favorite.program));
    return parts.joinIntoString (" ");
}
} // namespace

// One instance's changes replayed onto what another instance left in the file:
// the file's other records stay, and a change to a record removed elsewhere
// does not bring it back.
TEST (LibraryChanges, ApplyOntoWhatTheFileHoldsAndKeepEverythingElse)
{
    // One scenario: its label, the changes replayed in order, and the describe text expected
    // afterwards.
    struct Case
    {
        const char* name;
        std::vector<LibraryChange> changes;
        const char* expected;
    };

    // A single preset, which is enough to make describe mark a record with "+".
    const std::vector<PresetEntry> presets { { 0, 0, 0, "P" } };
    // The duplicate-import case expects "a=A+": the file's name A is kept while the change's
    // presets are taken. Changes that name z, which the file does not hold, leave both lists
    // untouched, so nothing is brought back.
    const Case cases[] = {
        { "nothing", {}, "a=A b=B | a:0:0 b:1:2" },
        { "import appends", { libraryChange (Kind::addLibrary, record ("c", "C")) }, "a=A b=B c=C | a:0:0 b:1:2" },
        { "adding one already there keeps it", { libraryChange (Kind::addLibrary, record ("a", "Old", "/a", presets)) },
          "a=A+ b=B | a:0:0 b:1:2" },
        { "remove takes its favourites", { libraryChange (Kind::removeLibrary, record ("b", "", "/b")) }, "a=A | a:0:0" },
        { "remove of one removed elsewhere", { libraryChange (Kind::removeLibrary, record ("z")) }, "a=A b=B | a:0:0 b:1:2" },
        { "rename", { libraryChange (Kind::renameLibrary, record ("b", "New", "/b")) }, "a=A b=New | a:0:0 b:1:2" },
        { "rename of one removed elsewhere", { libraryChange (Kind::renameLibrary, record ("z", "New")) }, "a=A b=B | a:0:0 b:1:2" },
        { "presets", { libraryChange (Kind::storePresets, record ("a", "", "/a", presets)) }, "a=A+ b=B | a:0:0 b:1:2" },
        { "presets of one removed elsewhere", { libraryChange (Kind::storePresets, record ("z", "", "/z", presets)) },
          "a=A b=B | a:0:0 b:1:2" },
        { "favourite added", { favoriteChange (Kind::addFavorite, "a", 3, 4) }, "a=A b=B | a:0:0 b:1:2 a:3:4" },
        { "favourite already there", { favoriteChange (Kind::addFavorite, "b", 1, 2) }, "a=A b=B | a:0:0 b:1:2" },
        { "favourite removed", { favoriteChange (Kind::removeFavorite, "a", 0, 0) }, "a=A b=B | b:1:2" },
        { "favourite removed elsewhere", { favoriteChange (Kind::removeFavorite, "a", 9, 9) }, "a=A b=B | a:0:0 b:1:2" },
        { "import, rename and remove in order",
          { libraryChange (Kind::addLibrary, record ("c", "C")), libraryChange (Kind::renameLibrary, record ("c", "D")),
            favoriteChange (Kind::addFavorite, "c", 0, 1), libraryChange (Kind::removeLibrary, record ("a", "", "/a")) },
          "b=B c=D | b:1:2 c:0:1" },
    };

    for (const auto& c : cases)
    {
        // Each case gets fresh lists, so no case sees another case's results.
        std::vector<ImportedLibrary> libraries { record ("a", "A", "/a"), record ("b", "B", "/b") };
        std::vector<FavoriteInstrument> favorites { { "a", 0, 0 }, { "b", 1, 2 } };
        applyLibraryChanges (c.changes, libraries, favorites);
        EXPECT_EQ (describe (libraries, favorites), c.expected) << c.name;
    }
}

// Copies that a hand-edited file repeats under one identifier are told apart
// by their stored path; the favourites stay while one copy is left.
TEST (LibraryChanges, RepeatedIdentifiersAreToldApartByTheirPath)
{
    // Two records share identifier a, as a hand-edited file may have, and differ only in their
    // stored paths.
    std::vector<ImportedLibrary> libraries { record ("a", "First", "/one"), record ("a", "Second", "/two") };
    std::vector<FavoriteInstrument> favorites { { "a", 0, 0 } };

    // findLibrary returns the index of the record whose path matches. When no path matches it
    // falls back to the first record with that identifier, and it returns -1 when no identifier
    // matches.
    EXPECT_EQ (findLibrary (libraries, "a", "/two"), 1);
    EXPECT_EQ (findLibrary (libraries, "a", "/elsewhere"), 0);
    EXPECT_EQ (findLibrary (libraries, "b", "/one"), -1);

    // Removing the /two copy keeps the favourite of a, because the /one copy still carries that
    // identifier. Removing the last copy then takes the favourite too and leaves both lists empty.
    applyLibraryChanges ({ libraryChange (Kind::removeLibrary, record ("a", "", "/two")) }, libraries, favorites);
    EXPECT_EQ (describe (libraries, favorites), "a=First | a:0:0");
    applyLibraryChanges ({ libraryChange (Kind::removeLibrary, record ("a", "", "/one")) }, libraries, favorites);
    EXPECT_EQ (describe (libraries, favorites), "|");
}
