#include "library/LibraryStateFile.h"

#include "support/DebugLog.h"
#include "support/Platform.h"

#include <mutex>

namespace library
{
namespace
{
const juce::Identifier rootType ("VelmaroState");
const juce::Identifier editorThemeProperty ("editorTheme");
const juce::Identifier selectedLibraryIndexProperty ("selectedLibraryIndex");

const juce::Identifier importedLibrariesType ("ImportedLibraries");
const juce::Identifier importedLibraryType ("ImportedLibrary");
const juce::Identifier identifierProperty ("identifier");
const juce::Identifier displayNameProperty ("displayName");
const juce::Identifier storedFilePathProperty ("storedFilePath");

const juce::Identifier presetListType ("PresetList");
const juce::Identifier presetType ("Preset");
const juce::Identifier selectedBankProperty ("selectedBank");
const juce::Identifier selectedProgramProperty ("selectedProgram");
const juce::Identifier presetIndexProperty ("presetIndex");
const juce::Identifier presetNameProperty ("presetName");

const juce::Identifier favoriteInstrumentsType ("FavoriteInstruments");
const juce::Identifier favoriteInstrumentType ("FavoriteInstrument");
const juce::Identifier libraryIdentifierProperty ("libraryIdentifier");

// Process-wide and never destroyed, so a save from a static destructor or a
// late background thread still finds it.
std::mutex& stateFileLock()
{
    static auto* lock = new std::mutex();
    return *lock;
}

void removeChildrenOfType (juce::ValueTree& target, const juce::Identifier& type)
{
    for (int i = target.getNumChildren(); --i >= 0;)
        if (target.getChild (i).hasType (type))
            target.removeChild (i, nullptr);
}

// Replaces the target's list element of that type by a new one, appended last;
// other children stay where they are.
template <typename Record, typename MakeElement>
void replaceList (juce::ValueTree& target, const juce::Identifier& listType, const std::vector<Record>& records,
                  MakeElement makeElement)
{
    removeChildrenOfType (target, listType);

    juce::ValueTree list (listType);
    for (const auto& record : records)
        list.appendChild (makeElement (record), nullptr);
    target.appendChild (list, nullptr);
}

// Missing properties read as 0; text that does not start with a number reads as 0.
int readInteger (const juce::ValueTree& element, const juce::Identifier& property)
{
    return static_cast<int> (element.getProperty (property, 0));
}

juce::String readText (const juce::ValueTree& element, const juce::Identifier& property)
{
    return element.getProperty (property).toString();
}

// The parser accepts a document cut off inside a start tag; such a file has
// lost part of the user's library and counts as unreadable.
std::unique_ptr<juce::XmlElement> parseStateFile (const juce::File& stateFile)
{
    const auto text = stateFile.loadFileAsString();
    if (! text.trimEnd().endsWithChar ('>'))
        return nullptr;
    return juce::XmlDocument::parse (text);
}

bool moveAside (const juce::File& stateFile)
{
    const auto keptFile = getMovedAsideFile (stateFile);
    if (stateFile.moveFileTo (keptFile))
    {
        writeDebugLog ("Library state file could not be read; kept as " + keptFile.getFullPathName());
        return true;
    }

    writeDebugLog ("Library state file could not be read and could not be moved aside: " + stateFile.getFullPathName());
    return false;
}

// The text with every line end as "\r\n", whatever the XML writer produced.
juce::String withWindowsLineEnds (const juce::String& text)
{
    return text.replace ("\r\n", "\n").replace ("\n", "\r\n");
}

// Writes the whole text to a hidden file beside the target and only then puts
// it in the target's place, so a reader never sees a part-written file and a
// failed write leaves the previous file as it was.
bool replaceFileContents (const juce::File& target, const juce::String& text)
{
    const juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    const auto bytes = text.toUTF8();
    const auto byteCount = text.getNumBytesAsUTF8();

    {
        juce::FileOutputStream output (temporary.getFile());
        if (output.failedToOpen())
        {
            writeDebugLog ("Library state file not saved: cannot create " + temporary.getFile().getFullPathName() + " ("
                           + output.getStatus().getErrorMessage() + ")");
            return false;
        }

        output.write (bytes.getAddress(), byteCount);
        output.flush();
        if (output.getStatus().failed())
        {
            writeDebugLog ("Library state file not saved: writing " + temporary.getFile().getFullPathName() + " failed ("
                           + output.getStatus().getErrorMessage() + ")");
            return false;
        }
    }

    // The stream does not report a short write; the size on disk does.
    if (temporary.getFile().getSize() != static_cast<juce::int64> (byteCount))
    {
        writeDebugLog ("Library state file not saved: " + temporary.getFile().getFullPathName() + " holds "
                       + juce::String (temporary.getFile().getSize()) + " of " + juce::String (byteCount) + " bytes");
        return false;
    }

    if (! temporary.overwriteTargetFileWithTemporary())
    {
        writeDebugLog ("Library state file not saved: cannot replace " + target.getFullPathName());
        return false;
    }
    return true;
}
} // namespace

void writePresetList (juce::ValueTree& libraryElement, const std::vector<PresetEntry>& presets)
{
    replaceList (libraryElement, presetListType, presets, [] (const PresetEntry& preset)
    {
        juce::ValueTree element (presetType);
        element.setProperty (selectedBankProperty, preset.bank, nullptr);
        element.setProperty (selectedProgramProperty, preset.program, nullptr);
        element.setProperty (presetIndexProperty, preset.presetIndex, nullptr);
        element.setProperty (presetNameProperty, preset.presetName, nullptr);
        return element;
    });
}

void writeImportedLibraries (juce::ValueTree& root, const std::vector<ImportedLibrary>& libraries)
{
    replaceList (root, importedLibrariesType, libraries, [] (const ImportedLibrary& library)
    {
        juce::ValueTree element (importedLibraryType);
        element.setProperty (identifierProperty, library.identifier, nullptr);
        element.setProperty (displayNameProperty, library.displayName, nullptr);
        element.setProperty (storedFilePathProperty, library.storedFilePath, nullptr);
        writePresetList (element, library.presets);
        return element;
    });
}

void writeFavoriteInstruments (juce::ValueTree& root, const std::vector<FavoriteInstrument>& favorites)
{
    replaceList (root, favoriteInstrumentsType, favorites, [] (const FavoriteInstrument& favorite)
    {
        juce::ValueTree element (favoriteInstrumentType);
        element.setProperty (libraryIdentifierProperty, favorite.libraryIdentifier, nullptr);
        element.setProperty (selectedBankProperty, favorite.bank, nullptr);
        element.setProperty (selectedProgramProperty, favorite.program, nullptr);
        return element;
    });
}

std::vector<PresetEntry> readPresetList (const juce::ValueTree& libraryElement)
{
    std::vector<PresetEntry> presets;
    const auto list = libraryElement.getChildWithName (presetListType);
    if (! list.isValid())
        return presets;

    presets.reserve (static_cast<size_t> (list.getNumChildren()));
    for (const auto& element : list)
        presets.push_back ({ readInteger (element, selectedBankProperty), readInteger (element, selectedProgramProperty),
                             readInteger (element, presetIndexProperty), readText (element, presetNameProperty) });
    return presets;
}

bool readImportedLibraries (const juce::ValueTree& root, std::vector<ImportedLibrary>& libraries, int& selectedLibraryIndex)
{
    const auto list = root.getChildWithName (importedLibrariesType);
    if (! list.isValid())
        return false;

    std::vector<ImportedLibrary> read;
    read.reserve (static_cast<size_t> (list.getNumChildren()));
    for (const auto& element : list)
        read.push_back ({ readText (element, identifierProperty), readText (element, displayNameProperty),
                          readText (element, storedFilePathProperty), readPresetList (element) });

    int index = static_cast<int> (root.getProperty (selectedLibraryIndexProperty, -1));
    if (index < 0 || index >= static_cast<int> (read.size()))
        index = -1;

    libraries = std::move (read);
    selectedLibraryIndex = index;
    return true;
}

bool readFavoriteInstruments (const juce::ValueTree& root, std::vector<FavoriteInstrument>& favorites)
{
    const auto list = root.getChildWithName (favoriteInstrumentsType);
    if (! list.isValid())
        return false;

    std::vector<FavoriteInstrument> read;
    for (const auto& element : list)
    {
        FavoriteInstrument favorite { readText (element, libraryIdentifierProperty), readInteger (element, selectedBankProperty),
                                      readInteger (element, selectedProgramProperty) };
        if (favorite.libraryIdentifier.isNotEmpty())
            read.push_back (std::move (favorite));
    }

    favorites = std::move (read);
    return true;
}

juce::File getLibraryStateFile()
{
    return platform::getUserApplicationDataDirectory().getChildFile ("Quorvane").getChildFile ("library_state.xml");
}

juce::ValueTree createLibraryStateTree (const LibraryStateContents& contents)
{
    juce::ValueTree root (rootType);
    root.setProperty (editorThemeProperty, contents.editorTheme, nullptr);
    writeImportedLibraries (root, contents.importedLibraries);
    writeFavoriteInstruments (root, contents.favoriteInstruments);
    return root;
}

juce::File getMovedAsideFile (const juce::File& stateFile)
{
    auto kept = stateFile.getSiblingFile (stateFile.getFileName() + ".bad");
    for (int number = 2; kept.exists(); ++number)
        kept = stateFile.getSiblingFile (stateFile.getFileName() + ".bad" + juce::String (number));
    return kept;
}

LibraryStateFile::LibraryStateFile() : LibraryStateFile (getLibraryStateFile()) {}

LibraryStateFile::LibraryStateFile (juce::File stateFile) : file (std::move (stateFile)) {}

bool LibraryStateFile::save (const LibraryStateContents& contents) const
{
    return save ([&contents] { return contents; });
}

bool LibraryStateFile::save (const std::function<LibraryStateContents()>& takeContents) const
{
    const std::lock_guard<std::mutex> guard (stateFileLock());

    const auto xml = createLibraryStateTree (takeContents()).createXml();
    if (xml == nullptr)
        return false;

    const auto folder = file.getParentDirectory();
    if (folder.getFullPathName().isEmpty() || ! folder.exists())
    {
        if (! folder.createDirectory())
        {
            writeDebugLog ("Library state file not saved: cannot create folder " + folder.getFullPathName());
            return false;
        }
    }

    // A file that another tool damaged still holds the user's library: keep it.
    if (file.existsAsFile() && parseStateFile (file) == nullptr && ! moveAside (file))
        return false;

    return replaceFileContents (file, withWindowsLineEnds (xml->toString()));
}

std::optional<LoadedLibraryState> LibraryStateFile::load() const
{
    const ScopedLogTimer timer ("loadGlobalLibraryState");
    const std::lock_guard<std::mutex> guard (stateFileLock());

    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        return std::nullopt;

    const auto xml = parseStateFile (file);
    if (xml == nullptr)
    {
        moveAside (file);
        return std::nullopt;
    }

    const auto root = juce::ValueTree::fromXml (*xml);
    if (! root.isValid())
        return std::nullopt;

    LoadedLibraryState loaded;
    if (root.hasProperty (editorThemeProperty))
        loaded.editorTheme = static_cast<int> (root.getProperty (editorThemeProperty));

    std::vector<ImportedLibrary> libraries;
    int ignoredSelection = -1;
    if (readImportedLibraries (root, libraries, ignoredSelection))
        loaded.importedLibraries = std::move (libraries);

    std::vector<FavoriteInstrument> favorites;
    if (readFavoriteInstruments (root, favorites))
        loaded.favoriteInstruments = std::move (favorites);

    return loaded;
}
} // namespace library
