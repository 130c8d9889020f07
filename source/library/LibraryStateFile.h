#pragma once

#include "library/LibraryRecords.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <optional>
#include <vector>

namespace library
{
// Tree forms of the library lists, shared by the library state file and each
// instance's state. The writers replace the target's list element (other
// children stay); the readers return false and change nothing when the root has
// no such list element.
void writeImportedLibraries (juce::ValueTree& root, const std::vector<ImportedLibrary>& libraries);
void writeFavoriteInstruments (juce::ValueTree& root, const std::vector<FavoriteInstrument>& favorites);
void writePresetList (juce::ValueTree& libraryElement, const std::vector<PresetEntry>& presets);

// Only "ImportedLibrary" elements are records; anything else in the list is
// kept by the writers of the library state file, never listed.
// selectedLibraryIndex comes from the root's "selectedLibraryIndex", -1 when it
// is missing or does not name an entry of the new list.
bool readImportedLibraries (const juce::ValueTree& root, std::vector<ImportedLibrary>& libraries, int& selectedLibraryIndex);
// Entries without a library identifier are dropped.
bool readFavoriteInstruments (const juce::ValueTree& root, std::vector<FavoriteInstrument>& favorites);
// Empty when the element has no preset list.
std::vector<PresetEntry> readPresetList (const juce::ValueTree& libraryElement);

// "library_state.xml" in the folder "Quorvane" under the per-user application-data folder.
juce::File getLibraryStateFile();

// What the library state file carries from one use of the plug-in to the next.
struct LibraryStateContents
{
    int editorTheme = 0;
    std::vector<ImportedLibrary> importedLibraries;
    std::vector<FavoriteInstrument> favoriteInstruments;
    // Folders the user chose as storage folder on this machine: the only
    // places besides the default storage folder where removing a library
    // deletes files. A project's state never adds to them.
    std::vector<juce::String> storageFolders;
    // The tree the file held when it was read, invalid when none was: what
    // this version does not know in it (attributes and elements on the root,
    // on the lists and on their records) is written back as it was found.
    juce::ValueTree readTree;
};

// The "VelmaroState" tree that the file holds: the read tree, when there is
// one, with the known parts replaced by the contents.
juce::ValueTree createLibraryStateTree (const LibraryStateContents& contents);

// What a readable library state file held; each part only when present.
struct LoadedLibraryState
{
    std::optional<int> editorTheme;
    std::optional<std::vector<ImportedLibrary>> importedLibraries;
    std::optional<std::vector<FavoriteInstrument>> favoriteInstruments;
    std::vector<juce::String> storageFolders;
};

// The largest file a load reads, and so the largest a save writes: a save
// whose file would be larger fails and keeps the previous file, since the
// next load would set it aside and show none of the user's libraries.
constexpr size_t maximumLibraryStateFileBytes = 256 * 1024 * 1024;

// Reads and writes the per-user library state file. Every load and save
// holds one process-wide lock, and every save an advisory lock on the sibling
// file "<name>.lock" (instances may live in several processes), so a
// read-modify-write never interleaves with another. A load takes that lock
// only when it finds the file missing or damaged, and never creates the lock
// file to read a good one. A file that exists but
// cannot be read, parses as no complete document or has another layout is
// moved aside ("<name>.bad") before anything replaces it, and a write that
// fails part-way never replaces the good file. A file that is a symbolic link
// is replaced at the end of its links, which stay; a damaged file there is
// moved aside beside itself, by a save only; a link that leads to no
// regular file is never replaced.
class LibraryStateFile
{
public:
    LibraryStateFile();
    explicit LibraryStateFile (juce::File stateFile, size_t maximumFileBytes = maximumLibraryStateFileBytes);

    const juce::File& getFile() const noexcept { return file; }

    // Replaces the whole file. takeContents runs under the locks, so the copy
    // of the lists and the write of the file that holds them are one step
    // towards other saves. It may take the library lock; nothing may hold
    // that lock while saving. On failure the reason goes to failure.
    bool save (const std::function<LibraryStateContents()>& takeContents, juce::String* failure = nullptr) const;
    bool save (const LibraryStateContents& contents, juce::String* failure = nullptr) const;

    // Read-modify-write under the locks: change gets what the file holds now
    // (fileRead false when there was no readable file: then the contents are
    // empty) and edits it; the result is written, and written is called with
    // it before the locks are released. A change that returns false leaves
    // the file as it is (update then returns false with an empty reason).
    // Before anything is read, leftovers of saves that were killed are
    // removed: with both locks held no other save can be writing one. False
    // with the reason when nothing was written.
    using Change = std::function<bool (LibraryStateContents& contents, bool fileRead)>;
    using Written = std::function<void (const LibraryStateContents& contents)>;
    bool update (const Change& change, const Written& written, juce::String& failure) const;

    // Empty when the file is missing, not a regular file, or unreadable or of
    // another layout (then moved aside, unless it is a link).
    std::optional<LoadedLibraryState> load() const;

private:
    juce::File file;
    size_t maximumBytes;
};

// Where an unreadable state file is kept: "<name>.bad", numbered when taken.
juce::File getMovedAsideFile (const juce::File& stateFile);
} // namespace library
