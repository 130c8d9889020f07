/*
 * Tests LibraryStateFile and its tree helpers: where the state file lives, how a save writes the
 * libraries, presets, favourites and editor theme as XML, and how a load reads them back. They
 * also cover what both calls do with damaged, foreign, oversized or special files, with links,
 * locks and leftovers. Saves and updates take a lock file beside the state file, write a hidden
 * temporary copy and put it in place only once it is complete. A file that cannot be read is moved
 * to a .bad name before anything overwrites it. The helpers read and write raw bytes, build sample
 * contents, compare records field by field and list folder entries, and one keeps a blocking call
 * from hanging the run.
 */
#include "library/LibraryStateFile.h"

#include "fixtures/ScopedFileSizeLimit.h"
#include "fixtures/TempFolder.h"
#include "support/DebugLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace library;

namespace
{
// Reads the whole file as raw bytes into a std::string, so that line endings and the declaration
// can be checked exactly.
std::string readBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block.toString().toStdString();
}

// Writes the bytes exactly as given, with no encoding or line-end conversion, so tests can plant
// damaged or hand-made files.
bool writeBytes (const juce::File& file, const std::string& bytes)
{
    if (bytes.empty()) // writing no data deletes the file
        return file.deleteFile() && file.create().wasOk();
    return file.replaceWithData (bytes.data(), bytes.size());
}

// Sample contents that cover what serialisation must escape and keep: a name with <, quotes and &,
// one library with presets in banks 0 and 128, one library with none, and a favourite for each
// library.
LibraryStateContents makeContents()
{
    LibraryStateContents contents;
    contents.editorTheme = 1;
    contents.importedLibraries = {
        { "0123456789abcdef0123456789abcdef", "Grand <\"Piano\"> & Co", "/lib/0123_Grand/Grand.sf2",
          { { 0, 0, 0, "Piano 1" }, { 128, 0, 1, "Standard Kit" }, { 0, 24, 2, "Nylon Guitar" } } },
        { "fedcba9876543210fedcba9876543210", "Strings", "/lib/fedc_Strings/Strings.sfz", {} },
    };
    contents.favoriteInstruments = { { "0123456789abcdef0123456789abcdef", 128, 0 }, { "fedcba9876543210fedcba9876543210", 0, 0 } };
    return contents;
}

// Compares preset lists element by element on all four fields; the four-iterator std::equal also
// fails when the lengths differ.
bool samePresets (const std::vector<PresetEntry>& a, const std::vector<PresetEntry>& b)
{
    return std::equal (a.begin(), a.end(), b.begin(), b.end(), [] (const PresetEntry& x, const PresetEntry& y)
                       { return x.bank == y.bank && x.program == y.program && x.presetIndex == y.presetIndex && x.presetName == y.presetName; });
}

// ASSERT_EQ on the sizes returns from this helper at once, so the indexed loop never reads past
// the shorter list.
void expectSameLibraries (const std::vector<ImportedLibrary>& actual, const std::vector<ImportedLibrary>& expected)
{
    ASSERT_EQ (actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
    {
        EXPECT_EQ (actual[i].identifier, expected[i].identifier);
        EXPECT_EQ (actual[i].displayName, expected[i].displayName);
        EXPECT_EQ (actual[i].storedFilePath, expected[i].storedFilePath);
        EXPECT_TRUE (samePresets (actual[i].presets, expected[i].presets)) << "library " << i;
    }
}

// Follows the same pattern for favourites: sizes first, then identifier, bank and program at each
// index.
void expectSameFavorites (const std::vector<FavoriteInstrument>& actual, const std::vector<FavoriteInstrument>& expected)
{
    ASSERT_EQ (actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
    {
        EXPECT_EQ (actual[i].libraryIdentifier, expected[i].libraryIdentifier);
        EXPECT_EQ (actual[i].bank, expected[i].bank);
        EXPECT_EQ (actual[i].program, expected[i].program);
    }
}

// Gives the sorted names of the folder's direct entries, so a test can compare a folder's whole
// contents, lock and temporary files included, with one StringArray; sort(false) sorts
// case-sensitively.
juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, false)) // hidden ones too
        names.add (entry.getFileName());
    names.sort (false);
    return names;
}

// Parses XML text into a ValueTree and gives an invalid tree when parsing fails, so a written file
// can be inspected with the tree API the readers take.
juce::ValueTree parseTree (const std::string& xml)
{
    const auto element = juce::XmlDocument::parse (juce::String (xml));
    return element != nullptr ? juce::ValueTree::fromXml (*element) : juce::ValueTree();
}
} // namespace

// The default file is library_state.xml inside the application's folder under .config in HOME, and
// a default-constructed LibraryStateFile points at that same file.
TEST (LibraryStateFile, LivesInTheQuorvaneFolderOfTheHomeConfiguration)
{
    const auto home = juce::File (juce::SystemStats::getEnvironmentVariable ("HOME", {}));
    EXPECT_EQ (getLibraryStateFile(), home.getChildFile (".config/Quorvane/library_state.xml"));
    EXPECT_EQ (LibraryStateFile().getFile(), getLibraryStateFile());
}

TEST (LibraryStateFile, RoundTripKeepsEveryRecordAndWritesUtf8WithCrLfAndDeclaration)
{
    TempFolder temp;
    // The subfolder does not exist yet, so the first save has to create it.
    const LibraryStateFile stateFile (temp.file ("Quorvane/library_state.xml"));
    const auto contents = makeContents();

    ASSERT_TRUE (stateFile.save (contents)); // also creates the missing folder

    const auto bytes = readBytes (stateFile.getFile());
    // rfind with start position 0 can only match at the very beginning, so this checks that the
    // file opens with the declaration, a blank line and the root carrying its theme, all with CR
    // LF line ends.
    EXPECT_EQ (bytes.rfind ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<VelmaroState editorTheme=\"1\">\r\n", 0), 0u);
    // Every LF must follow a CR and every CR must precede an LF, so a lone line end of either kind
    // anywhere in the file fails.
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        const bool lineFeedEndsCrLf = bytes[i] != '\n' || (i > 0 && bytes[i - 1] == '\r');
        const bool returnStartsCrLf = bytes[i] != '\r' || (i + 1 < bytes.size() && bytes[i + 1] == '\n');
        ASSERT_TRUE (lineFeedEndsCrLf && returnStartsCrLf) << "bare line end at byte " << i;
    }

    // The loaded records must equal the saved ones, including the display name whose <, quotes and
    // & had to be escaped.
    const auto loaded = stateFile.load();
    ASSERT_TRUE (loaded.has_value());
    EXPECT_EQ (loaded->editorTheme, std::optional<int> (1));
    ASSERT_TRUE (loaded->importedLibraries.has_value());
    ASSERT_TRUE (loaded->favoriteInstruments.has_value());
    expectSameLibraries (*loaded->importedLibraries, contents.importedLibraries);
    expectSameFavorites (*loaded->favoriteInstruments, contents.favoriteInstruments);

    // Saving the same contents again must give identical bytes, so a save's output depends only on
    // the contents.
    ASSERT_TRUE (stateFile.save (contents));
    EXPECT_EQ (readBytes (stateFile.getFile()), bytes) << "saving twice writes the same bytes";
}

TEST (LibraryStateFile, TreeHoldsTypesAndPropertiesInTheirOrder)
{
    LibraryStateContents contents;
    contents.editorTheme = 0;
    contents.importedLibraries = { { "id", "Name", "/a/b.sf2", { { 0, 5, 3, "Five" } } }, { "id2", "Empty", "/c.sfz", {} } };
    contents.favoriteInstruments = { { "id", 0, 5 } };

    // Renders the tree without a header on one line, so the expected string fixes element names,
    // attribute names and their order. Preset {0, 5, 3, "Five"} is written as selectedBank 0,
    // selectedProgram 5, presetIndex 3 and presetName Five. A library with no presets still gets
    // an empty PresetList.
    const auto xml = createLibraryStateTree (contents).createXml()->toString (juce::XmlElement::TextFormat().withoutHeader().singleLine());
    EXPECT_EQ (xml, "<VelmaroState editorTheme=\"0\">"
                    "<ImportedLibraries>"
                    "<ImportedLibrary identifier=\"id\" displayName=\"Name\" storedFilePath=\"/a/b.sf2\">"
                    "<PresetList><Preset selectedBank=\"0\" selectedProgram=\"5\" presetIndex=\"3\" presetName=\"Five\"/></PresetList>"
                    "</ImportedLibrary>"
                    "<ImportedLibrary identifier=\"id2\" displayName=\"Empty\" storedFilePath=\"/c.sfz\"><PresetList/></ImportedLibrary>"
                    "</ImportedLibraries>"
                    "<FavoriteInstruments><FavoriteInstrument libraryIdentifier=\"id\" selectedBank=\"0\" selectedProgram=\"5\"/></FavoriteInstruments>"
                    "</VelmaroState>");
}

TEST (LibraryStateFile, WritingAListReplacesOnlyThatListAndAppendsItLast)
{
    // The root holds two ImportedLibraries lists with an Other element between them.
    juce::ValueTree root ("Anything");
    root.appendChild (juce::ValueTree ("ImportedLibraries"), nullptr);
    root.appendChild (juce::ValueTree ("Other"), nullptr);
    root.appendChild (juce::ValueTree ("ImportedLibraries"), nullptr);

    // Writing a list removes every existing element of that type and appends the new one last.
    // Other therefore moves to the front, and the lists follow in the order they were written.
    writeImportedLibraries (root, { { "a", "A", "/a.sf2", {} } });
    // An empty favourites vector still appends an empty FavoriteInstruments element.
    writeFavoriteInstruments (root, {});

    ASSERT_EQ (root.getNumChildren(), 3);
    EXPECT_EQ (root.getChild (0).getType().toString(), "Other");
    EXPECT_EQ (root.getChild (1).getType().toString(), "ImportedLibraries");
    EXPECT_EQ (root.getChild (1).getNumChildren(), 1);
    EXPECT_EQ (root.getChild (2).getType().toString(), "FavoriteInstruments");
}

TEST (LibraryStateFile, ReadingTheLibrariesSetsTheSelectionOnlyWhenItNamesAnEntry)
{
    struct Case
    {
        const char* selection; // nullptr: property missing
        int expected;
    };
    // The index is parsed leniently, so "abc" gives 0 and "1x" gives 1, and it is kept only when
    // it names one of the two entries. A missing, negative or too large index gives -1, and the
    // starting 42 is overwritten in each case.
    const Case cases[] = { { nullptr, -1 }, { "0", 0 }, { "1", 1 }, { "2", -1 }, { "-3", -1 }, { "abc", 0 }, { "1x", 1 } };

    for (const auto& c : cases)
    {
        auto root = parseTree ("<S><ImportedLibraries><ImportedLibrary identifier=\"a\"/><ImportedLibrary identifier=\"b\"/>"
                               "</ImportedLibraries></S>");
        if (c.selection != nullptr)
            root.setProperty ("selectedLibraryIndex", c.selection, nullptr);

        std::vector<ImportedLibrary> libraries;
        int selected = 42;
        // The reader returns true because the list element exists, and reads both records.
        ASSERT_TRUE (readImportedLibraries (root, libraries, selected));
        EXPECT_EQ (selected, c.expected) << (c.selection != nullptr ? c.selection : "missing");
        EXPECT_EQ (libraries.size(), 2u);
    }
}

TEST (LibraryStateFile, ReadingFromATreeWithoutTheListsChangesNothing)
{
    // The root carries a selection index but no lists, so both readers return false and leave
    // their outputs, the selection included, exactly as they were.
    const auto root = parseTree ("<VelmaroState selectedLibraryIndex=\"0\"><Other/></VelmaroState>");
    std::vector<ImportedLibrary> libraries { { "kept", "Kept", "/k.sf2", {} } };
    std::vector<FavoriteInstrument> favorites { { "kept", 1, 2 } };
    int selected = 0;

    EXPECT_FALSE (readImportedLibraries (root, libraries, selected));
    EXPECT_FALSE (readFavoriteInstruments (root, favorites));
    EXPECT_EQ (libraries.size(), 1u);
    EXPECT_EQ (favorites.size(), 1u);
    EXPECT_EQ (selected, 0);
    // A library element without a PresetList reads as having no presets.
    EXPECT_TRUE (readPresetList (juce::ValueTree ("ImportedLibrary")).empty());
}

// Damaged, partial and foreign files: what loading gives, and whether the file
// had to be moved aside to keep it from being overwritten.
TEST (LibraryStateFile, DamagedOrPartialFilesLoadWhatTheyHoldAndUnreadableOnesAreKept)
{
    // loads tells whether load returns contents, movedAside whether the file was renamed to
    // library_state.xml.bad, and theme stays empty when the file gives none.
    struct Case
    {
        const char* name;
        std::string content; // "<folder>": a folder in the file's place; "<none>": no file
        bool loads;
        bool movedAside;
        std::optional<int> theme;
        int libraries;  // -1: list missing
        int favourites; // -1: list missing
    };

    // A complete file with LF line ends; the truncated cases are cut from it at known points.
    const std::string valid = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VelmaroState editorTheme=\"1\">\n"
                              "<ImportedLibraries><ImportedLibrary identifier=\"a\" displayName=\"A\" storedFilePath=\"/a.sf2\">"
                              "<PresetList/></ImportedLibrary></ImportedLibraries>\n"
                              "<FavoriteInstruments><FavoriteInstrument libraryIdentifier=\"a\" selectedBank=\"0\" "
                              "selectedProgram=\"3\"/></FavoriteInstruments>\n</VelmaroState>\n";

    // A missing file or a folder loads nothing and is left alone. A file is moved aside with its
    // bytes unchanged when it fails to parse, has another root type, repeats a list, nests too
    // deeply or carries a document type declaration. A file that parses keeps whatever parts it
    // has: a missing list reads as absent (-1), not as empty, and the out-of-range theme 7 is
    // passed through as read.
    const Case cases[] = {
        {"missing file", "<none>", false, false, {}, -1, -1},
        {"folder in its place", "<folder>", false, false, {}, -1, -1},
        {"empty file", "", false, true, {}, -1, -1},
        {"garbage", "\x01\x02 this is not XML at all", false, true, {}, -1, -1},
        {"cut off half-way", valid.substr (0, valid.size () / 2), false, true, {}, -1, -1},
        {"cut off inside a start tag", valid.substr (0, valid.find ("displayName")), false, true, {}, -1, -1},
        {"cut off after a list", valid.substr (0, valid.find ("<FavoriteInstruments>")), false, true, {}, -1, -1},
        {"valid with LF line ends", valid, true, false, 1, 1, 1},
        {"libraries only",
         "<VelmaroState><ImportedLibraries><ImportedLibrary/><ImportedLibrary identifier=\"b\"/>"
         "</ImportedLibraries></VelmaroState>",
         true,
         false,
         {},
         2,
         -1},
        // Only "ImportedLibrary" elements are records: no ghost records.
        {"other elements in the library list",
         "<VelmaroState><ImportedLibraries><X/><Y identifier=\"b\"/></ImportedLibraries></VelmaroState>",
         true,
         false,
         {},
         0,
         -1},
        {"favourites only, one without identifier",
         "<VelmaroState><FavoriteInstruments><FavoriteInstrument libraryIdentifier=\"a\"/><FavoriteInstrument/>"
         "<Anything libraryIdentifier=\"\"/><Z libraryIdentifier=\"q\" selectedBank=\"x\"/></FavoriteInstruments></VelmaroState>",
         true,
         false,
         {},
         -1,
         2},
        {"out-of-range theme", "<VelmaroState editorTheme=\"7\"><ImportedLibraries/></VelmaroState>", true, false, 7, 0, -1},
        // A later version's layout would be lost by overwriting it.
        {"another root type", "<Other editorTheme=\"1\"><ImportedLibraries/></Other>", false, true, {}, -1, -1},
        // A later version's element beside the lists is kept by the next save.
        {"another list element", "<VelmaroState><ImportedLibraries/><Instruments/></VelmaroState>", true, false, {}, 0, -1},
        {"a list twice", "<VelmaroState><ImportedLibraries/><ImportedLibraries/></VelmaroState>", false, true, {}, -1, -1},
        {"cut inside the closing tag", valid.substr (0, valid.rfind ('>')), false, true, {}, -1, -1},
        {"cut after a closing tag inside the root", valid.substr (0, valid.rfind ("</VelmaroState>")), false, true, {}, -1, -1},
        {"nested 30000 levels deep",
         "<VelmaroState><ImportedLibraries>" + juce::String::repeatedString ("<a>", 30000).toStdString () +
             juce::String::repeatedString ("</a>", 30000).toStdString () + "</ImportedLibraries></VelmaroState>",
         false,
         true,
         {},
         -1,
         -1},
        {"a document type declaration", "<!DOCTYPE VelmaroState [<!ENTITY a \"aaaa\">]><VelmaroState/>", false, true, {}, -1, -1},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case gets a fresh folder, so a .bad file left by one case cannot show up in the
        // next.
        TempFolder temp;
        const LibraryStateFile stateFile (temp.file ("library_state.xml"));
        if (c.content == "<folder>")
        {
            ASSERT_TRUE (stateFile.getFile().createDirectory().wasOk());
        }
        else if (c.content != "<none>")
        {
            ASSERT_TRUE (writeBytes (stateFile.getFile(), c.content));
        }

        const auto loaded = stateFile.load();
        ASSERT_EQ (loaded.has_value(), c.loads);

        // The set-aside copy takes the file's name plus .bad. When a file is moved, the copy holds
        // the original bytes and the file itself is gone, so the next save starts afresh.
        const auto kept = temp.file ("library_state.xml.bad");
        EXPECT_EQ (kept.existsAsFile(), c.movedAside);
        if (c.movedAside)
        {
            EXPECT_EQ (readBytes (kept), c.content);
            EXPECT_FALSE (stateFile.getFile().exists());
        }
        // Cases that load nothing have no contents to check.
        if (! c.loads)
            continue;

        EXPECT_EQ (loaded->editorTheme, c.theme);
        // -1 stands for an absent list here, which keeps absent and empty lists apart.
        EXPECT_EQ (loaded->importedLibraries.has_value() ? static_cast<int> (loaded->importedLibraries->size()) : -1, c.libraries);
        EXPECT_EQ (loaded->favoriteInstruments.has_value() ? static_cast<int> (loaded->favoriteInstruments->size()) : -1, c.favourites);
    }
}

TEST (LibraryStateFile, MissingPropertiesReadAsEmptyTextOrZeroAndOnlyLibraryElementsAreRecords)
{
    TempFolder temp;
    const LibraryStateFile stateFile (temp.file ("library_state.xml"));
    // The first record lacks an identifier and a path, and its presets lack fields or carry
    // unparsable values. A Whatever element sits between the records, and identifier a appears
    // twice.
    ASSERT_TRUE (writeBytes (stateFile.getFile (),
                             "<VelmaroState><ImportedLibraries>"
                             "<ImportedLibrary displayName=\"No id\"><PresetList><P presetName=\"Only name\"/>"
                             "<Preset selectedBank=\"12\" selectedProgram=\"x7\" presetIndex=\"-4\"/></PresetList>"
                             "</ImportedLibrary><Whatever identifier=\"w\"/><ImportedLibrary identifier=\"a\"/>"
                             "<ImportedLibrary identifier=\"a\"/></ImportedLibraries></VelmaroState>"));

    const auto loaded = stateFile.load();
    ASSERT_TRUE (loaded.has_value() && loaded->importedLibraries.has_value());
    // Missing text reads as empty and missing numbers as 0, "x7" reads as 0, and -4 is kept. The P
    // element inside PresetList is read as a preset too, while Whatever is skipped and both a
    // records are kept.
    expectSameLibraries (*loaded->importedLibraries, { { "", "No id", "", { { 0, 0, 0, "Only name" }, { 12, 0, -4, "" } } },
                                                       { "a", "", "", {} },
                                                       { "a", "", "", {} } });
}

// A later version's attributes and elements, on the root, on the lists and on
// their records, are written back as they were found; records and favourites
// this version changes keep theirs.
TEST (LibraryStateFile, ASaveKeepsWhatThisVersionDoesNotKnow)
{
    TempFolder temp;
    const LibraryStateFile stateFile (temp.file ("library_state.xml"));
    // The planted file carries parts that the contents do not model: a version attribute,
    // Collections and Window elements, the list's sort attribute and Folder element, and
    // per-record colour, Tags, rating and note.
    ASSERT_TRUE (
        writeBytes (stateFile.getFile (),
                    "<VelmaroState editorTheme=\"1\" version=\"3\"><Collections><Collection id=\"c\"/></Collections>"
                    "<ImportedLibraries sort=\"name\"><Folder name=\"Pianos\"><Ref id=\"a\"/></Folder>"
                    "<ImportedLibrary identifier=\"a\" displayName=\"A\" storedFilePath=\"/a.sf2\" colour=\"red\">"
                    "<PresetList/><Tags><Tag name=\"warm\"/></Tags></ImportedLibrary>"
                    "<ImportedLibrary identifier=\"b\" displayName=\"B\" storedFilePath=\"/b.sf2\" rating=\"5\"><PresetList/>"
                    "</ImportedLibrary></ImportedLibraries>"
                    "<FavoriteInstruments><FavoriteInstrument libraryIdentifier=\"a\" selectedBank=\"0\" selectedProgram=\"0\" "
                    "note=\"solo\"/></FavoriteInstruments><Window width=\"900\"/></VelmaroState>"));

    juce::String failure;
    // update reads the current file and hands its contents to the callback with fileRead set. It
    // writes the result only when the callback returns true, and failure carries the reason when
    // the write does not succeed.
    ASSERT_TRUE (stateFile.update (
        [] (LibraryStateContents& contents, bool fileRead)
        {
            EXPECT_TRUE (fileRead);
            EXPECT_EQ (contents.importedLibraries.size (), 2u) << "the folder element is no record";
            // Renames a, appends c and changes the theme, so the checks below see edited,
            // untouched and new records side by side.
            contents.importedLibraries[0].displayName = "A renamed";
            contents.importedLibraries.push_back ({"c", "C", "/c.sf2", {}});
            contents.editorTheme = 0;
            return true;
        },
        {}, failure))
        << failure;

    // Reads the file back as a tree to check that the unknown parts survived: root attributes and
    // elements, the list's attribute and folder, a's colour and tags despite its rename, b's
    // rating and the favourite's note.
    const auto root = parseTree (readBytes (stateFile.getFile ()));
    ASSERT_TRUE (root.isValid ());
    EXPECT_EQ (root["version"].toString (), "3");
    EXPECT_EQ (static_cast<int> (root["editorTheme"]), 0);
    EXPECT_EQ (root.getChildWithName ("Collections").getChildWithName ("Collection")["id"].toString (), "c");
    EXPECT_EQ (root.getChildWithName ("Window")["width"].toString (), "900");

    const auto libraries = root.getChildWithName ("ImportedLibraries");
    EXPECT_EQ (libraries["sort"].toString (), "name");
    EXPECT_EQ (libraries.getChildWithName ("Folder").getChildWithName ("Ref")["id"].toString (), "a");
    const auto a = libraries.getChildWithProperty ("identifier", "a");
    EXPECT_EQ (a["displayName"].toString (), "A renamed");
    EXPECT_EQ (a["colour"].toString (), "red");
    EXPECT_EQ (a.getChildWithName ("Tags").getChildWithName ("Tag")["name"].toString (), "warm");
    EXPECT_EQ (libraries.getChildWithProperty ("identifier", "b")["rating"].toString (), "5");
    EXPECT_TRUE (libraries.getChildWithProperty ("identifier", "c").isValid ());
    const auto favorite = root.getChildWithName ("FavoriteInstruments").getChildWithName ("FavoriteInstrument");
    EXPECT_EQ (favorite["note"].toString (), "solo");

    const auto loaded = stateFile.load ();
    ASSERT_TRUE (loaded.has_value () && loaded->importedLibraries.has_value ());
    EXPECT_EQ (loaded->importedLibraries->size (), 3u);
    // The saved file is still one that a load accepts, so nothing was moved aside.
    EXPECT_FALSE (temp.file ("library_state.xml.bad").exists ());
}

TEST (LibraryStateFile, SavingOverAnUnreadableFileKeepsItAsideFirst)
{
    TempFolder temp;
    const LibraryStateFile stateFile (temp.file ("library_state.xml"));
    // A .bad file from earlier damage already exists, so the newly damaged file has to go to .bad2
    // rather than overwrite it.
    ASSERT_TRUE (writeBytes (temp.file ("library_state.xml.bad"), "an older damaged file"));
    ASSERT_TRUE (writeBytes (stateFile.getFile(), "<VelmaroState><ImportedLib"));

    ASSERT_TRUE (stateFile.save (makeContents()));

    EXPECT_EQ (readBytes (temp.file ("library_state.xml.bad")), "an older damaged file");
    EXPECT_EQ (readBytes (temp.file ("library_state.xml.bad2")), "<VelmaroState><ImportedLib");
    const auto loaded = stateFile.load();
    ASSERT_TRUE (loaded.has_value() && loaded->importedLibraries.has_value());
    EXPECT_EQ (loaded->importedLibraries->size(), 2u);
}

TEST (LibraryStateFile, SavingOverAFolderFailsLeavesItAndLogsWhy)
{
    TempFolder temp;
    const LibraryStateFile stateFile (temp.file ("library_state.xml"));
    // A folder, with a file inside it, stands where the state file goes.
    ASSERT_TRUE (stateFile.getFile().getChildFile ("inside.txt").create().wasOk());

    juce::String failure;
    // The save refuses with a fixed message naming the path and leaves the folder and its contents
    // alone. It creates only the lock file and writes the same message, with its prefix, to the
    // debug log.
    EXPECT_FALSE (stateFile.save (makeContents(), &failure));

    EXPECT_EQ (failure, stateFile.getFile().getFullPathName() + " is not a regular file");
    EXPECT_TRUE (stateFile.getFile().getChildFile ("inside.txt").existsAsFile());
    EXPECT_EQ (namesIn (temp.getFolder()), juce::StringArray ({ "library_state.xml", "library_state.xml.lock" }));
    EXPECT_TRUE (getDebugLogFile().loadFileAsString().contains ("Library state file not saved: " + failure));
}


TEST (LibraryStateFile, AWriteThatFailsPartWayNeverReplacesTheGoodFile)
{
    TempFolder temp;
    const LibraryStateFile stateFile (temp.file ("library_state.xml"));
    ASSERT_TRUE (stateFile.save (makeContents()));
    const auto goodBytes = readBytes (stateFile.getFile());

    writeDebugLog ("before the failing save");
    // The limit sits 8192 bytes above the debug log's current size, or above 4096 if the log is
    // smaller, so the failure can still be logged. For example, a 1000-byte log gives a limit of
    // 12288 and a display name of 24576 characters, which cannot fit into any file under that
    // limit.
    const auto limit = static_cast<rlim_t> (juce::jmax<juce::int64> (getDebugLogFile().getSize(), 4096) + 8192);

    auto bigger = makeContents();
    bigger.importedLibraries[1].displayName = juce::String::repeatedString ("x", static_cast<int> (limit) * 2);

    bool saved = true;
    juce::String failure;
    {
        // The limit lasts only for this block, so later writes and the test's own checks run
        // without it.
        ScopedFileSizeLimit sizeLimit (limit);
        ASSERT_TRUE (sizeLimit.applied);
        saved = stateFile.save (bigger, &failure);
    }

    EXPECT_FALSE (saved);
    // Either a short-write reason starting with "only " or the system's File too large text is
    // accepted.
    EXPECT_TRUE (failure.startsWith ("only ") || failure.contains ("File too large")) << failure;
    EXPECT_EQ (readBytes (stateFile.getFile()), goodBytes);
    EXPECT_EQ (namesIn (temp.getFolder()), juce::StringArray ({ "library_state.xml", "library_state.xml.lock" }))
        << "no temporary file is left behind";
    EXPECT_TRUE (getDebugLogFile().loadFileAsString().contains ("Library state file not saved:"));
}

// A file larger than a load reads would be set aside by the next instance,
// which would then show none of the user's libraries: such a save fails,
// says why and keeps the previous file. Checked at the byte where the load's
// limit lies, with a small limit in place of the real one.
TEST (LibraryStateFile, ASaveNeverWritesAFileItsOwnLoadWouldRefuse)
{
    TempFolder temp;
    auto grown = makeContents ();
    // 200 presets on the second library make the file clearly larger than the sample's.
    grown.importedLibraries[1].presets.assign (200, {0, 0, 0, "Preset"});
    const LibraryStateFile measured (temp.file ("measured.xml"));
    // Saving the grown contents to a separate file gives their exact size in bytes, which the
    // cases below use as limits.
    ASSERT_TRUE (measured.save (grown));
    const auto grownBytes = static_cast<size_t> (measured.getFile ().getSize ());

    // At a limit equal to the size the save succeeds, and one byte less already fails, so a file
    // of exactly the limit is allowed.
    const struct
    {
        const char* name;
        size_t limit;
        bool saved;
    } cases[] = {
        {"a limit of exactly the grown file's size", grownBytes, true},
        {"a limit one byte below it", grownBytes - 1, false},
        {"a limit far below it", grownBytes / 4, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = temp.file ("library_state.xml");
        // Each case first writes the sample contents with no limit, as the previous good file.
        ASSERT_TRUE (LibraryStateFile (file).save (makeContents ()));
        const auto previous = readBytes (file);

        // The second constructor argument sets the byte limit that both this save and this load
        // use.
        const LibraryStateFile limited (file, c.limit);
        juce::String failure;
        EXPECT_EQ (limited.save (grown, &failure), c.saved) << failure;

        // Whatever happened, the file is one that the same limit reads.
        const auto loaded = limited.load ();
        ASSERT_TRUE (loaded.has_value () && loaded->importedLibraries.has_value ());
        // On success the second library has 200 presets; on failure the previous sample is still
        // read, and its second library has none.
        EXPECT_EQ (loaded->importedLibraries->at (1).presets.size (), c.saved ? 200u : 0u);
        if (!c.saved)
        {
            EXPECT_EQ (readBytes (file), previous);
            // The message ends with the limit in bytes and appears in the debug log after its
            // prefix.
            EXPECT_TRUE (failure.endsWith ("more than the " + juce::String (static_cast<juce::int64> (c.limit)) +
                                           " bytes a library state file may hold"))
                << failure;
            EXPECT_TRUE (getDebugLogFile ().loadFileAsString ().contains ("Library state file not saved: " + failure));
        }
        // The measured file and its lock from the first save are present too; there is no .bad
        // file and no temporary copy.
        EXPECT_EQ (namesIn (temp.getFolder ()),
                   juce::StringArray ({"library_state.xml", "library_state.xml.lock", "measured.xml", "measured.xml.lock"}))
            << "nothing is set aside and no temporary file is left behind";
    }
}

// A save killed after writing its hidden copy leaves it behind; the next save
// (which no other save can overlap) removes such copies and nothing else.
TEST (LibraryStateFile, ASaveRemovesTheCopiesThatKilledSavesLeftBehind)
{
    TempFolder temp;
    const LibraryStateFile stateFile (temp.file ("library_state.xml"));
    ASSERT_TRUE (stateFile.save (makeContents ()));
    // Hidden files named like a save's temporary copies: a dot, library_state_temp, some
    // characters and .xml.
    const char* leftovers[] = {".library_state_temp1a2b3c4d.xml", ".library_state_tempffffffff2.xml"};
    // Near-misses that must stay: one without the leading dot, one with another extension, one
    // with another base name, the .bad copy and an unrelated file.
    const char* kept[] = {"library_state_temp1a2b3c4d.xml", ".library_state_temp1a2b3c4d.txt", ".other_temp1a2b3c4d.xml",
                          "library_state.xml.bad", "notes.xml"};
    for (const auto* name : leftovers)
        ASSERT_TRUE (writeBytes (temp.file (name), "<VelmaroState/>"));
    for (const auto* name : kept)
        ASSERT_TRUE (writeBytes (temp.file (name), "mine"));
    // A folder with a matching name is not removed either, since only such files count as
    // leftovers.
    ASSERT_TRUE (temp.file (".library_state_tempfolder.xml").createDirectory ().wasOk ());

    ASSERT_TRUE (stateFile.save (makeContents ()));

    for (const auto* name : leftovers)
        EXPECT_FALSE (temp.file (name).exists ()) << name;
    for (const auto* name : kept)
        EXPECT_EQ (readBytes (temp.file (name)), "mine") << name;
    EXPECT_TRUE (temp.file (".library_state_tempfolder.xml").isDirectory ());
}

TEST (LibraryStateFile, AnUpdateEditsWhatTheFileHoldsNowAndReportsTheResult)
{
    TempFolder temp;
    // The folder does not exist yet, so the first update finds no file: fileRead is false and the
    // contents start empty.
    const LibraryStateFile stateFile (temp.file ("Quorvane/library_state.xml"));

    bool firstRead = true;
    juce::String failure;
    ASSERT_TRUE (stateFile.update ([&] (LibraryStateContents& contents, bool fileRead)
                                   {
                                       firstRead = fileRead;
                                       EXPECT_TRUE (contents.importedLibraries.empty());
                                       contents.importedLibraries.push_back ({ "a", "A", "/a.sf2", {} });
                                       return true;
                                   },
                                   {}, failure));
    EXPECT_FALSE (firstRead) << "there was no file yet";

    std::vector<ImportedLibrary> written;
    // The second callback sees the file the first update wrote. The written callback then receives
    // the contents as saved, here a followed by b.
    ASSERT_TRUE (stateFile.update (
        [&] (LibraryStateContents& contents, bool fileRead)
        {
            EXPECT_TRUE (fileRead);
            contents.importedLibraries.push_back ({"b", "B", "/b.sf2", {}});
            return true;
        },
        [&] (const LibraryStateContents& contents) { written = contents.importedLibraries; }, failure));

    expectSameLibraries (written, { { "a", "A", "/a.sf2", {} }, { "b", "B", "/b.sf2", {} } });
    const auto loaded = stateFile.load();
    ASSERT_TRUE (loaded.has_value() && loaded->importedLibraries.has_value());
    expectSameLibraries (*loaded->importedLibraries, written);

    // A change that declines leaves the file as it is.
    const auto before = readBytes (stateFile.getFile ());
    bool writtenCalled = false;
    // A callback that returns false makes update return false with no failure text and skip the
    // written callback. The bytes stay unchanged even though the callback cleared the list.
    EXPECT_FALSE (stateFile.update (
        [] (LibraryStateContents& contents, bool)
        {
            contents.importedLibraries.clear ();
            return false;
        },
        [&] (const LibraryStateContents&) { writtenCalled = true; }, failure));
    EXPECT_TRUE (failure.isEmpty ()) << failure;
    EXPECT_FALSE (writtenCalled);
    EXPECT_EQ (readBytes (stateFile.getFile ()), before);
}

TEST (LibraryStateFile, AFileOfAnotherLayoutIsKeptAsideBeforeAnUpdateWrites)
{
    TempFolder temp;
    const LibraryStateFile stateFile (temp.file ("library_state.xml"));
    // A root of another type holds a layout this code does not read. update treats it as unread,
    // moves it to .bad with its bytes intact and logs that it is in another layout.
    const std::string later = "<Library version=\"2\"><ImportedLibraries/></Library>";
    ASSERT_TRUE (writeBytes (stateFile.getFile(), later));

    juce::String failure;
    ASSERT_TRUE (stateFile.update ([] (LibraryStateContents& contents, bool fileRead)
                                   {
                                       EXPECT_FALSE (fileRead);
                                       contents.importedLibraries.push_back ({ "a", "A", "/a.sf2", {} });
                                       return true;
                                   },
                                   {}, failure));

    EXPECT_EQ (readBytes (temp.file ("library_state.xml.bad")), later);
    EXPECT_TRUE (getDebugLogFile().loadFileAsString().contains ("(it is in another layout); kept as "));
}

namespace
{
// Runs the call on its own thread and waits for it with a deadline far above
// any real run. A call stuck in opening the FIFO is released by opening the
// FIFO's other end, so a failing test ends instead of hanging.
bool returnsWithoutBlockingOn (const juce::File& fifo, const std::function<void()>& call)
{
    std::atomic<bool> done { false };
    std::thread thread ([&] { call(); done = true; });
    // Polls every 10 ms for up to 1000 rounds, which gives about ten seconds.
    for (int i = 0; i < 1000 && ! done; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    const bool returned = done;
    if (! returned)
    {
        // Opening the FIFO read-write without blocking supplies the missing end; the join must
        // come after this open, or it would wait on the stuck thread forever.
        const int writer = ::open (fifo.getFullPathName().toRawUTF8(), O_RDWR | O_NONBLOCK);
        thread.join();
        // The descriptor is closed only when the open succeeded.
        if (writer >= 0)
            ::close (writer);
    }
    else
    {
        thread.join();
    }
    return returned;
}
} // namespace

TEST (LibraryStateFile, AFifoInTheFilesPlaceIsNeitherOpenedNorReplaced)
{
    TempFolder temp;
    const LibraryStateFile stateFile (temp.file ("library_state.xml"));
    // A named pipe stands where the state file goes, and a plain open of it for reading would wait
    // for a writer.
    ASSERT_EQ (::mkfifo (stateFile.getFile().getFullPathName().toRawUTF8(), 0600), 0);

    std::optional<LoadedLibraryState> loaded;
    EXPECT_TRUE (returnsWithoutBlockingOn (stateFile.getFile(), [&] { loaded = stateFile.load(); }));
    EXPECT_FALSE (loaded.has_value());

    bool saved = true;
    juce::String failure;
    // save must return promptly and refuse with the same not-a-regular-file message it gives for a
    // folder.
    EXPECT_TRUE (returnsWithoutBlockingOn (stateFile.getFile(), [&] { saved = stateFile.save (makeContents(), &failure); }));
    EXPECT_FALSE (saved);
    EXPECT_EQ (failure, stateFile.getFile().getFullPathName() + " is not a regular file");

    struct stat status {};
    ASSERT_EQ (::stat (stateFile.getFile().getFullPathName().toRawUTF8(), &status), 0);
    // The FIFO is still there and has not been replaced by a regular file.
    EXPECT_TRUE (S_ISFIFO (status.st_mode));
}

// Another process's save holds the advisory lock; this one gives up after a
// while, says why and writes nothing.
TEST (LibraryStateFile, ASaveWaitsForAnotherProcesssLockAndGivesUpSayingWhy)
{
    TempFolder temp;
    const LibraryStateFile stateFile (temp.file ("library_state.xml"));
    ASSERT_TRUE (stateFile.save (makeContents()));
    const auto goodBytes = readBytes (stateFile.getFile());

    // A second open of the lock file locks like another process would.
    const auto lockFile = temp.file ("library_state.xml.lock");
    const int other = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR);
    ASSERT_GE (other, 0);
    // LOCK_NB makes this lock fail at once instead of waiting, should the file already be locked.
    ASSERT_EQ (::flock (other, LOCK_EX | LOCK_NB), 0);

    juce::String failure;
    // The save waits a while for the lock, then fails with a message naming the lock file, and the
    // good bytes stay.
    EXPECT_FALSE (stateFile.save (LibraryStateContents {}, &failure));
    EXPECT_EQ (failure, "another program holds " + lockFile.getFullPathName());
    EXPECT_EQ (readBytes (stateFile.getFile()), goodBytes);

    ::close (other);
    // Closing the other descriptor releases its lock, so a save succeeds again.
    EXPECT_TRUE (stateFile.save (LibraryStateContents {}));
}

// Whatever stands in the lock file's place, a save gives up at once, says why
// and writes nothing.
TEST (LibraryStateFile, ASaveThatCannotUseTheLockFileSaysWhyAndWritesNothing)
{
    struct Case
    {
        const char* name;
        std::function<bool (const juce::File&)> occupy;
        juce::String (*reason) (const juce::File& lockFile);
    };
    // A folder fails at open, with the system's error text in brackets; a FIFO is refused as not a
    // regular file. In both cases the occupant is the only entry afterwards, so no state file is
    // created.
    const Case cases[] = {
        { "a folder", [] (const juce::File& lockFile) { return lockFile.createDirectory().wasOk(); },
          [] (const juce::File& lockFile) { return "cannot open " + lockFile.getFullPathName() + " (Is a directory)"; } },
        { "a FIFO", [] (const juce::File& lockFile) { return ::mkfifo (lockFile.getFullPathName().toRawUTF8(), 0600) == 0; },
          [] (const juce::File& lockFile) { return lockFile.getFullPathName() + " is not a regular file"; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder temp;
        const LibraryStateFile stateFile (temp.file ("library_state.xml"));
        const auto lockFile = temp.file ("library_state.xml.lock");
        ASSERT_TRUE (c.occupy (lockFile));

        juce::String failure;
        EXPECT_FALSE (stateFile.save (makeContents(), &failure));
        EXPECT_EQ (failure, c.reason (lockFile));
        EXPECT_EQ (namesIn (temp.getFolder()), juce::StringArray ({ "library_state.xml.lock" }));
    }
}

// Reading a good file, or finding none, needs no lock and leaves no lock file
// behind; only a damaged file, moved aside under the lock, needs one.
TEST (LibraryStateFile, ALoadCreatesTheLockFileOnlyToMoveADamagedFileAside)
{
    struct Case
    {
        const char* name;
        std::string content; // "<none>": no file
        bool loads;
        juce::StringArray namesAfter;
    };
    // Only the damaged file brings in the lock: it ends as .bad beside a new lock file. A good
    // file loads without creating a lock file, and a missing one leaves the folder empty.
    const Case cases[] = {
        { "no file", "<none>", false, {} },
        { "a good file", "<VelmaroState><ImportedLibraries/></VelmaroState>", true, { "library_state.xml" } },
        { "a damaged file", "<VelmaroState><Imported", false, { "library_state.xml.bad", "library_state.xml.lock" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder temp;
        const LibraryStateFile stateFile (temp.file ("library_state.xml"));
        if (c.content != "<none>")
        {
            ASSERT_TRUE (writeBytes (stateFile.getFile(), c.content));
        }

        EXPECT_EQ (stateFile.load().has_value(), c.loads);
        EXPECT_EQ (namesIn (temp.getFolder()), c.namesAfter);
    }
}

// Another process's save holds the lock and is about to deal with the damaged
// file itself: a load leaves the file where it is and loads nothing.
TEST (LibraryStateFile, ALoadMovesADamagedFileAsideOnlyUnderTheLock)
{
    TempFolder temp;
    const LibraryStateFile stateFile (temp.file ("library_state.xml"));
    const std::string damaged = "<VelmaroState><Imported";
    ASSERT_TRUE (writeBytes (stateFile.getFile(), damaged));

    const auto lockFile = temp.file ("library_state.xml.lock");
    // This descriptor creates the lock file and holds its lock, standing in for another process's
    // save.
    const int other = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE (other, 0);
    ASSERT_EQ (::flock (other, LOCK_EX | LOCK_NB), 0);

    // While the lock is held, load returns nothing and leaves the damaged file in place, with no
    // .bad copy.
    EXPECT_FALSE (stateFile.load().has_value());
    EXPECT_EQ (readBytes (stateFile.getFile()), damaged);
    EXPECT_FALSE (temp.file ("library_state.xml.bad").exists());

    ::close (other);
    // After the lock is released, the same damaged file fails to load again, and this time it is
    // moved aside.
    EXPECT_FALSE (stateFile.load().has_value());
    EXPECT_EQ (readBytes (temp.file ("library_state.xml.bad")), damaged);
    EXPECT_FALSE (stateFile.getFile().exists());
}

namespace
{
// A symbolic link at `link` whose text is `target`, as a user's dotfiles tool writes it.
bool makeLink (const juce::File& link, const juce::String& target)
{
    // Creates the link's folder first; symlink does not check that its text leads anywhere, so
    // dangling links and loops can be made.
    link.getParentDirectory().createDirectory();
    return ::symlink (target.toRawUTF8(), link.getFullPathName().toRawUTF8()) == 0;
}
} // namespace

// Users keep the file in a folder of their own and link it into place: a
// save replaces the file at the end of the links, and every link stays.
TEST (LibraryStateFile, ASaveThroughLinksReplacesTheirTargetAndKeepsTheLinks)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, const char*>> links; // link -> its text, "$" standing for the temporary folder
    };
    // In the second case the first link is relative and resolves from its own folder, config, into
    // links.
    const Case cases[] = {
        { "one link by full path", { { "config/library_state.xml", "$/dotfiles/quorvane/library.xml" } } },
        { "two links, the first relative",
          { { "config/library_state.xml", "../links/state.xml" }, { "links/state.xml", "$/dotfiles/quorvane/library.xml" } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder temp;
        const auto target = temp.file ("dotfiles/quorvane/library.xml");
        auto older = makeContents();
        // The target starts with only the first library, so a successful save shows up as two.
        older.importedLibraries.pop_back();
        ASSERT_TRUE (LibraryStateFile (target).save (older));
        // The target gets permissions 0600, which the save must keep.
        ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), 0600), 0);
        // A hidden leftover beside the target, named after the target's base name library, has to
        // be removed even though the link has another name.
        ASSERT_TRUE (writeBytes (target.getSiblingFile (".library_temp1a2b3c4d.xml"), "<VelmaroState/>")); // of a killed save
        for (const auto& [link, text] : c.links)
            ASSERT_TRUE (makeLink (temp.file (link), juce::String (text).replace ("$", temp.getFolder().getFullPathName())));

        const LibraryStateFile stateFile (temp.file ("config/library_state.xml"));
        juce::String failure;
        ASSERT_TRUE (stateFile.save (makeContents(), &failure)) << failure;

        for (const auto& [link, text] : c.links)
        {
            EXPECT_TRUE (temp.file (link).isSymbolicLink()) << link;
            EXPECT_EQ (temp.file (link).getNativeLinkedTarget(), juce::String (text).replace ("$", temp.getFolder().getFullPathName()));
        }
        // Reading through the target and through the link must both give the sample's two
        // libraries.
        for (const auto& file : { LibraryStateFile (target), stateFile })
        {
            const auto loaded = file.load();
            ASSERT_TRUE (loaded.has_value() && loaded->importedLibraries.has_value());
            expectSameLibraries (*loaded->importedLibraries, makeContents().importedLibraries);
        }
        struct stat status {};
        ASSERT_EQ (::stat (target.getFullPathName().toRawUTF8(), &status), 0);
        // Only the permission bits are compared.
        EXPECT_EQ (status.st_mode & 07777, 0600u) << "the linked file keeps its permissions";
        EXPECT_EQ (namesIn (target.getParentDirectory()), juce::StringArray ({ "library.xml", "library.xml.lock" }))
            << "no temporary file is left beside the target, and a killed save's is removed";
        // The link's folder gains its own lock file; the target's lock came from the earlier
        // direct save of the target.
        EXPECT_EQ (namesIn (temp.file ("config")), juce::StringArray ({ "library_state.xml", "library_state.xml.lock" }));
    }
}

// A link that leads to no regular file is left as it is: the save fails,
// says why, and writes nothing anywhere.
TEST (LibraryStateFile, ASaveThroughALinkThatLeadsToNoFileFailsAndChangesNothing)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, const char*>> links; // link -> its text
        const char* failureStart;                               // "$" standing for the temporary folder
    };
    // A missing target at any depth of the chain gets the message that the link leads to no file.
    // A loop shows up as a read error, and a link to a folder gets the not-regular-file message.
    // Only the start of each message is checked.
    const Case cases[] = {
        { "a link to a missing file", { { "config/library_state.xml", "../dotfiles/gone.xml" } },
          "$/config/library_state.xml is a symbolic link that leads to no file" },
        { "two links, the second to a missing file",
          { { "config/library_state.xml", "../links/state.xml" }, { "links/state.xml", "../dotfiles/gone.xml" } },
          "$/config/library_state.xml is a symbolic link that leads to no file" },
        { "a loop of links", { { "config/library_state.xml", "../links/a.xml" }, { "links/a.xml", "../config/library_state.xml" } },
          "cannot read $/config/library_state.xml" },
        { "a link to a folder", { { "config/library_state.xml", "../dotfiles" } }, "$/config/library_state.xml is not a regular file" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder temp;
        ASSERT_TRUE (temp.file ("dotfiles").createDirectory().wasOk());
        // dotfiles holds one file of the user's, so the checks can show that nothing was written
        // beside the targets.
        ASSERT_TRUE (writeBytes (temp.file ("dotfiles/notes.txt"), "mine"));
        for (const auto& [link, text] : c.links)
            ASSERT_TRUE (makeLink (temp.file (link), text));

        const LibraryStateFile stateFile (temp.file ("config/library_state.xml"));
        juce::String failure;
        EXPECT_FALSE (stateFile.save (makeContents(), &failure));

        EXPECT_TRUE (failure.startsWith (juce::String (c.failureStart).replace ("$", temp.getFolder().getFullPathName()))) << failure;
        for (const auto& [link, text] : c.links)
        {
            EXPECT_TRUE (temp.file (link).isSymbolicLink()) << link;
            EXPECT_EQ (temp.file (link).getNativeLinkedTarget(), text);
        }
        // Nothing is added beside the targets, and beside the link only the lock file appears.
        EXPECT_EQ (namesIn (temp.file ("dotfiles")), juce::StringArray ({ "notes.txt" }));
        EXPECT_EQ (readBytes (temp.file ("dotfiles/notes.txt")), "mine");
        EXPECT_EQ (namesIn (temp.file ("config")), juce::StringArray ({ "library_state.xml", "library_state.xml.lock" }));
    }
}

// A linked file that cannot be read (damaged, or larger than a load reads) is
// kept aside beside the file at the end of the links, as a plain file is
// beside itself; the link stays and leads to the saved library, whether an
// instance's load found the damage first or the save did.
TEST (LibraryStateFile, ADamagedLinkedFileIsKeptAsideBesideItsTargetAndTheLinkStays)
{
    const std::string damaged = "<VelmaroState><ImportedLib";
    // The run happens once with the save finding the damage itself, and once after a load has
    // already moved the file aside; both must end the same way.
    for (const bool loadedFirst : { false, true })
    {
        SCOPED_TRACE (loadedFirst ? "loaded, then saved" : "saved");
        TempFolder temp;
        const auto target = temp.file ("dotfiles/quorvane/library.xml");
        const auto linkText = target.getFullPathName();
        ASSERT_TRUE (target.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (writeBytes (target, damaged));
        ASSERT_TRUE (makeLink (temp.file ("config/library_state.xml"), linkText));
        const LibraryStateFile stateFile (temp.file ("config/library_state.xml"));

        if (loadedFirst)
        {
            EXPECT_FALSE (stateFile.load().has_value());
        }
        juce::String failure;
        ASSERT_TRUE (stateFile.save (makeContents(), &failure)) << failure;

        EXPECT_TRUE (stateFile.getFile().isSymbolicLink());
        EXPECT_EQ (stateFile.getFile().getNativeLinkedTarget(), linkText);
        // The lock file lies beside the link in config, and the target's folder holds only the
        // saved file and its .bad copy.
        EXPECT_EQ (namesIn (temp.file ("config")), juce::StringArray ({ "library_state.xml", "library_state.xml.lock" }));
        EXPECT_EQ (namesIn (target.getParentDirectory()), juce::StringArray ({ "library.xml", "library.xml.bad" }));
        EXPECT_EQ (readBytes (target.getSiblingFile ("library.xml.bad")), damaged);
        // Loading the target directly shows that the save went to the end of the link.
        const auto loaded = LibraryStateFile (target).load();
        ASSERT_TRUE (loaded.has_value() && loaded->importedLibraries.has_value());
        expectSameLibraries (*loaded->importedLibraries, makeContents().importedLibraries);
    }
}
