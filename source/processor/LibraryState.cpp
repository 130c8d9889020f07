#include "processor/VelmaroAudioProcessor.h"

#include "library/EditorTheme.h"
#include "library/LibraryStateFile.h"

juce::File VelmaroAudioProcessor::getLibraryStateFile ()
{
    return library::getLibraryStateFile ();
}

// Constructor's thread. A missing or unreadable file leaves the empty lists
// and the theme as they are.
void VelmaroAudioProcessor::loadGlobalLibraryState ()
{
    const auto loaded = library::LibraryStateFile (getLibraryStateFile ()).load ();

    if (loaded.has_value () && loaded->editorTheme.has_value ())
        EditorTheme::set (*loaded->editorTheme);

    const juce::ScopedLock sl (libraryLock);
    if (loaded.has_value () && loaded->importedLibraries.has_value ())
        importedLibraries = std::move (*loaded->importedLibraries);
    if (loaded.has_value () && loaded->favoriteInstruments.has_value ())
        favoriteInstruments = std::move (*loaded->favoriteInstruments);
    // The selection belongs to each instance's own state.
    selectedLibraryIndex = -1;
}

// Message thread or hydration thread. The lists are copied under the file's
// own save lock, so the later of two saves always writes the later lists.
void VelmaroAudioProcessor::saveGlobalLibraryState ()
{
    const auto takeContents = [this]
    {
        library::LibraryStateContents contents;
        contents.editorTheme = EditorTheme::get ();
        const juce::ScopedLock sl (libraryLock);
        contents.importedLibraries = importedLibraries;
        contents.favoriteInstruments = favoriteInstruments;
        return contents;
    };
    library::LibraryStateFile (getLibraryStateFile ()).save (takeContents);
}

void VelmaroAudioProcessor::writeImportedLibraries (juce::ValueTree& root)
{
    std::vector<ImportedLibrary> libraries;
    {
        const juce::ScopedLock sl (libraryLock);
        libraries = importedLibraries;
    }
    library::writeImportedLibraries (root, libraries);
}

void VelmaroAudioProcessor::writeFavoriteInstruments (juce::ValueTree& root)
{
    std::vector<FavoriteInstrument> favorites;
    {
        const juce::ScopedLock sl (libraryLock);
        favorites = favoriteInstruments;
    }
    library::writeFavoriteInstruments (root, favorites);
}

void VelmaroAudioProcessor::readImportedLibraries (const juce::ValueTree& root)
{
    std::vector<ImportedLibrary> libraries;
    int selection = -1;
    if (!library::readImportedLibraries (root, libraries, selection))
        return;

    const juce::ScopedLock sl (libraryLock);
    importedLibraries = std::move (libraries);
    selectedLibraryIndex = selection;
}

void VelmaroAudioProcessor::readFavoriteInstruments (const juce::ValueTree& root)
{
    std::vector<FavoriteInstrument> favorites;
    if (!library::readFavoriteInstruments (root, favorites))
        return;

    const juce::ScopedLock sl (libraryLock);
    favoriteInstruments = std::move (favorites);
}
