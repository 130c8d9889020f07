// Library operations on one thread while states are restored on another: the
// restores keep replacing the list the operations index into, and the
// storage folder the operations read.
#include "LibraryTestSupport.h"

#include <atomic>

using namespace librarytests;

namespace
{
// Builds a saved state with count libraries, each pointing at the same instrument and each with a
// favorite, and with the last library selected.
juce::MemoryBlock stateNamingLibraries (const juce::File& instrument, int count)
{
    juce::XmlElement root ("VelmaroState");
    root.setAttribute ("sf2Path", instrument.getFullPathName ());
    // The last valid index of the list that follows.
    root.setAttribute ("selectedLibraryIndex", count - 1);
    auto* list = root.createNewChildElement ("ImportedLibraries");
    auto* favorites = root.createNewChildElement ("FavoriteInstruments");
    for (int index = 0; index < count; ++index)
    {
        // A fresh identifier on every call, so each restore replaces the libraries with ones the
        // earlier operations have never seen.
        const auto identifier = juce::Uuid ().toString ();
        auto* element = list->createNewChildElement ("ImportedLibrary");
        element->setAttribute ("identifier", identifier);
        element->setAttribute ("displayName", "Library " + juce::String (index));
        // Stored outside any storage folder: removing the record deletes nothing.
        element->setAttribute ("storedFilePath", instrument.getFullPathName ());
        auto* favorite = favorites->createNewChildElement ("FavoriteInstrument");
        favorite->setAttribute ("libraryIdentifier", identifier);
        favorite->setAttribute ("selectedBank", 0);
        favorite->setAttribute ("selectedProgram", 0);
    }
    // chunkOf turns the XML into the binary state that restoreState takes.
    return chunkOf (root);
}
} // namespace

TEST (LibraryOperationsConcurrency, OperationsByIndexStayInsideTheListWhileStatesAreRestored)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    EmptyLibraryStateFile emptyLibrary;
    TempFolder temp;
    const auto instrument = temp.file ("Sine.sf2");
    ASSERT_TRUE (sineinstruments::single ().writeTo (instrument));

    auto processor = std::make_unique<VelmaroAudioProcessor> ();
    std::atomic<bool> restoring{true};

    std::thread restorer (
        [&]
        {
            // Over 150 restores the list length cycles through 1, 2, 3 and 4.
            for (int round = 0; round < 150; ++round)
                restoreState (*processor, stateNamingLibraries (instrument, 1 + round % 4));
            restoring = false;
        });

    int operations = 0;
    // Keeps operating for as long as restores run, and for at least 200 rounds.
    while (restoring || operations < 200)
    {
        // Indices 0 to 3 are often past the end of a shorter list, so out-of-range calls are
        // exercised along with valid ones.
        const int index = operations % 4;
        processor->toggleFavorite (index, 0, operations % 2);
        processor->isFavorite (index, 0, 0);
        processor->renameLibrary (index, "Renamed " + juce::String (operations));
        // index - 1 reaches -1.
        processor->selectLibrary (index - 1);
        processor->removeLibrary (index);
        processor->getEditorSnapshot ();
        ++operations;
    }
    restorer.join ();
    // The final checks read the state only after waitForRestore succeeds.
    ASSERT_TRUE (waitForRestore (*processor));

    const auto state = processor->getEditorSnapshot ();
    EXPECT_LT (state.selectedLibraryIndex, static_cast<int> (state.libraries.size ()));
    // Every favorite left must name a library that is still in the list.
    for (const auto& favorite : state.favorites)
        EXPECT_TRUE (std::any_of (state.libraries.begin (), state.libraries.end (),
                                  [&favorite] (const ImportedLibrary& library)
                                  { return library.identifier == favorite.libraryIdentifier; }));
    // None of the removals may have deleted the instrument file that every library shares.
    EXPECT_TRUE (instrument.existsAsFile ());
}
