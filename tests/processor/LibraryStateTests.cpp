/*
 * Checks that the per-user library state file and the processor instances that read and write it
 * stay in step. A processor loads the file when it is built and shows it through its editor
 * snapshot. It writes the file back when saveGlobalLibraryState runs and merges in the lists of a
 * restored project. A file it cannot read is moved to a ".bad" sibling and the library starts
 * empty. The scenarios share the real file in the user's data folder with several live instances
 * and compare its sorted identifiers at the end.
 */
#include "LibraryTestSupport.h"
#include "fixtures/TempFolder.h"
#include "library/EditorTheme.h"
#include "library/LibraryStateFile.h"
#include "processor/VelmaroAudioProcessor.h"

#include <gtest/gtest.h>

#include <functional>

using librarytests::restoreState;
using librarytests::saveState;

namespace
{
class LibraryStateTest : public ::testing::Test
{
protected:
    // EditorTheme is process-wide state, and a processor built on someLibrary's file switches it
    // to modern; putting classic back keeps that from reaching later tests.
    ~LibraryStateTest () override { EditorTheme::set (EditorTheme::classic); }

    // Declared first, so JUCE is initialised before any member or processor in the test and shut
    // down last.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    // The real per-user file, not a temporary copy, so every test here overwrites whatever the
    // user or an earlier test left there.
    const juce::File stateFile = VelmaroAudioProcessor::getLibraryStateFile ();
};

// Two imported libraries whose paths under /nowhere do not exist, one favourite that names the Kit
// library's identifier, and the modern theme. The Strings preset's second field is the program
// that the first test reads back as 48.
library::LibraryStateContents someLibrary ()
{
    library::LibraryStateContents contents;
    contents.editorTheme = EditorTheme::modern;
    contents.importedLibraries = {
        {"0123456789abcdef0123456789abcdef", "Strings", "/nowhere/Strings.sf2", {{0, 48, 3, "Strings"}}},
        {"fedcba9876543210fedcba9876543210", "Kit", "/nowhere/Kit.sfz", {{0, 0, 0, "Kit"}}}};
    contents.favoriteInstruments = {{"fedcba9876543210fedcba9876543210", 0, 0}};
    return contents;
}
} // namespace

TEST_F (LibraryStateTest, IsTheUsersQuorvaneLibraryStateFile)
{
    // The expected path is the user application data folder, then Quorvane, then
    // library_state.xml.
    EXPECT_EQ (stateFile, juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                              .getChildFile ("Quorvane")
                              .getChildFile ("library_state.xml"));
}

// Builds the processor after the file is written, because it reads the file only on construction.
TEST_F (LibraryStateTest, AProcessorReadsTheFileAndWritesTheSameBytesBack)
{
    ASSERT_TRUE (library::LibraryStateFile (stateFile).save (someLibrary ()));
    juce::MemoryBlock written;
    ASSERT_TRUE (stateFile.loadFileAsData (written));

    VelmaroAudioProcessor processor;
    EXPECT_EQ (EditorTheme::get (), EditorTheme::modern);
    const auto snapshot = processor.getEditorSnapshot ();
    ASSERT_EQ (snapshot.libraries.size (), 2u);
    // The path is kept even though no file exists at /nowhere, so loading from the global file
    // does not drop missing files.
    EXPECT_EQ (snapshot.libraries[1].storedFilePath, "/nowhere/Kit.sfz");
    EXPECT_EQ (snapshot.libraries[0].presets[0].program, 48);
    ASSERT_EQ (snapshot.favorites.size (), 1u);
    // Loading the global file selects no library, and -1 stands for that.
    EXPECT_EQ (snapshot.selectedLibraryIndex, -1);

    // Removing the file first means the byte comparison can only pass on what the processor itself
    // wrote from memory.
    ASSERT_TRUE (stateFile.deleteFile ());
    processor.saveGlobalLibraryState ();
    juce::MemoryBlock saved;
    ASSERT_TRUE (stateFile.loadFileAsData (saved));
    // Equal bytes show the round trip loses no field and keeps the same formatting. The two checks
    // below pin the CRLF header and the modern theme written as editorTheme="1".
    EXPECT_EQ (saved, written);
    EXPECT_TRUE (saved.toString ().startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_TRUE (saved.toString ().contains ("<VelmaroState editorTheme=\"1\">\r\n"));
}

TEST_F (LibraryStateTest, InstanceStateListsReachTheFileWithTheNextSave)
{
    // With no file present, the processor starts with an empty library, so anything that reaches
    // the file must come from the project chunk.
    stateFile.deleteFile ();
    VelmaroAudioProcessor processor;

    // A project's records join the library only when their files are there.
    TempFolder temp;
    auto contents = someLibrary ();
    for (auto& record : contents.importedLibraries)
    {
        // Moves each record onto a real file with the same name in the temporary folder. For
        // example, /nowhere/Kit.sfz becomes <temp>/Kit.sfz, so both records pass the existence
        // check.
        const auto file = temp.file (juce::File (record.storedFilePath).getFileName ());
        ASSERT_TRUE (file.replaceWithText ("instrument"));
        record.storedFilePath = file.getFullPathName ();
    }
    const auto state = library::createLibraryStateTree (contents);
    juce::MemoryBlock chunk;
    // Wraps the tree in the host chunk encoding, the same form getStateInformation produces.
    juce::AudioProcessor::copyXmlToBinary (*state.createXml (), chunk);
    processor.setStateInformation (chunk.getData (), static_cast<int> (chunk.getSize ()));

    processor.saveGlobalLibraryState ();
    const auto loaded = library::LibraryStateFile (stateFile).load ();
    ASSERT_TRUE (loaded.has_value ());
    ASSERT_TRUE (loaded->importedLibraries.has_value ());
    EXPECT_EQ (loaded->importedLibraries->size (), 2u);
    ASSERT_TRUE (loaded->favoriteInstruments.has_value ());
    ASSERT_EQ (loaded->favoriteInstruments->size (), 1u);
    EXPECT_EQ (loaded->favoriteInstruments->front ().libraryIdentifier, "fedcba9876543210fedcba9876543210");
}

// A file in a layout this version does not know (as a later version might
// write) is not read as an empty library and then overwritten: it is kept.
TEST_F (LibraryStateTest, AFileOfAnotherLayoutIsKeptAsideAndNotOverwritten)
{
    ASSERT_TRUE (stateFile.getParentDirectory ().createDirectory ());
    // Clears any .bad file an earlier run left behind, so the checks below see only the copy this
    // test's processor makes.
    stateFile.getSiblingFile ("library_state.xml.bad").deleteFile ();
    const juce::String later ("<Library version=\"2\"><Collections><Collection id=\"x\"/></Collections></Library>");
    ASSERT_TRUE (stateFile.replaceWithText (later));

    VelmaroAudioProcessor processor;
    EXPECT_TRUE (processor.getEditorSnapshot ().libraries.empty ());
    EXPECT_EQ (stateFile.getSiblingFile ("library_state.xml.bad").loadFileAsString (), later);
    // The save succeeds, but the kept-aside copy must still hold the unknown layout's exact text
    // afterwards.
    EXPECT_TRUE (processor.saveGlobalLibraryState ());
    EXPECT_EQ (stateFile.getSiblingFile ("library_state.xml.bad").loadFileAsString (), later);
}

TEST_F (LibraryStateTest, AnUnreadableFileLeavesTheLibraryEmptyAndIsKeptAside)
{
    ASSERT_TRUE (stateFile.getParentDirectory ().createDirectory ());
    // Truncated XML that cannot be parsed at all, as opposed to a parsed file with an unknown
    // root.
    ASSERT_TRUE (stateFile.replaceWithText ("<VelmaroState><ImportedLibraries><ImportedLib"));

    VelmaroAudioProcessor processor;
    EXPECT_TRUE (processor.getEditorSnapshot ().libraries.empty ());
    EXPECT_TRUE (stateFile.getSiblingFile ("library_state.xml.bad").existsAsFile ());
}

namespace
{
// Instances of one process that import into one temporary storage folder and
// share the user's library state file.
class LibraryPersistenceTest : public ::testing::Test
{
public:
    // Every test here starts with no state file; the scenario loop also deletes it before each
    // scenario.
    LibraryPersistenceTest () { stateFile.deleteFile (); }

    std::unique_ptr<VelmaroAudioProcessor> makeInstance ()
    {
        auto instance = std::make_unique<VelmaroAudioProcessor> ();
        // All instances share temp/storage, so the copies one instance imports are where the
        // others look for them.
        EXPECT_TRUE (instance->setCustomStorageFolder (temp.file ("storage")));
        return instance;
    }

    // Imports a new sine instrument; its identifier.
    juce::String importInto (VelmaroAudioProcessor& instance, const juce::String& name)
    {
        temp.file ("sources").createDirectory ();
        const auto file = sineinstruments::write (sineinstruments::single (), temp.file ("sources"), name + ".sf2");
        EXPECT_TRUE (instance.importSoundFont (file, false)) << instance.getEditorSnapshot ().statusMessage;
        // Relies on an import appending its library at the end of the snapshot's list.
        return instance.getEditorSnapshot ().libraries.back ().identifier;
    }

    static int indexOf (VelmaroAudioProcessor& instance, const juce::String& identifier)
    {
        const auto libraries = instance.getEditorSnapshot ().libraries;
        for (size_t i = 0; i < libraries.size (); ++i)
            if (libraries[i].identifier == identifier)
                return static_cast<int> (i);
        // -1 when the identifier is missing, which the removal scenario uses to show a library is
        // gone.
        return -1;
    }

    // Reads the file afresh on every call and returns an empty list when the file or its list is
    // absent. Sorting makes the comparison independent of the order libraries are stored in.
    juce::StringArray identifiersInFile () const
    {
        juce::StringArray identifiers;
        const auto loaded = library::LibraryStateFile (stateFile).load ();
        if (loaded.has_value () && loaded->importedLibraries.has_value ())
            for (const auto& record : *loaded->importedLibraries)
                identifiers.add (record.identifier);
        identifiers.sort (false);
        return identifiers;
    }

    int favouritesInFile () const
    {
        const auto loaded = library::LibraryStateFile (stateFile).load ();
        // -1 keeps a missing file or favourites list apart from a list with no entries.
        return loaded.has_value () && loaded->favoriteInstruments.has_value ()
                   ? static_cast<int> (loaded->favoriteInstruments->size ())
                   : -1;
    }

    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const juce::File stateFile = VelmaroAudioProcessor::getLibraryStateFile ();
    TempFolder temp;
};

// Sorts a copy the same way identifiersInFile sorts, so the two can be compared with ==.
juce::StringArray sorted (juce::StringArray identifiers)
{
    identifiers.sort (false);
    return identifiers;
}
} // namespace

// Whatever instances and projects do, the file keeps every library that was
// not removed by the user, and a removed one does not come back.
TEST_F (LibraryPersistenceTest, TheFileKeepsEveryLibraryThatWasNotRemoved)
{
    struct Scenario
    {
        const char* name;
        // Runs the scenario; the identifiers the file must hold afterwards.
        std::function<juce::StringArray (LibraryPersistenceTest&)> run;
    };

    const Scenario scenarios[] = {
        {"two instances import one each",
         [] (LibraryPersistenceTest& test)
         {
             auto first = test.makeInstance ();
             // Built before A exists, so its view on construction lacks A; the check below shows
             // it picks up A once its own import saves.
             auto second = test.makeInstance (); // made before the first import
             const auto a = test.importInto (*first, "A");
             const auto b = test.importInto (*second, "B");
             // The second instance shows the first one's import after its save.
             EXPECT_GE (indexOf (*second, a), 0);
             return juce::StringArray (a, b);
         }},
        {"an older project, then a selection",
         [] (LibraryPersistenceTest& test)
         {
             auto first = test.makeInstance ();
             const auto a = test.importInto (*first, "A");
             const auto b = test.importInto (*first, "B");
             const auto c = test.importInto (*first, "C");
             // A project holding only A, older than B and C; restoring it and selecting must not
             // shrink the file to that one library.
             const auto project = processortests::stateWithLibraries ({first->getEditorSnapshot ().libraries[0]});

             auto second = test.makeInstance ();
             restoreState (*second, project);
             EXPECT_TRUE (second->selectLibrary (0));
             return juce::StringArray (a, b, c);
         }},
        {"an older project, then a favourite",
         [] (LibraryPersistenceTest& test)
         {
             auto first = test.makeInstance ();
             const auto a = test.importInto (*first, "A");
             const auto b = test.importInto (*first, "B");
             // Favourites B's first preset. The project names only A, so the final count of 2
             // shows B's favourite survives the second instance's save.
             EXPECT_TRUE (first->toggleFavorite (1, 0, 0));
             const auto project = processortests::stateWithLibraries ({first->getEditorSnapshot ().libraries[0]});

             auto second = test.makeInstance ();
             restoreState (*second, project);
             EXPECT_TRUE (second->toggleFavorite (indexOf (*second, a), 0, 0));
             EXPECT_EQ (test.favouritesInFile (), 2);
             return juce::StringArray (a, b);
         }},
        {"an older project, then a rename",
         [] (LibraryPersistenceTest& test)
         {
             auto first = test.makeInstance ();
             const auto a = test.importInto (*first, "A");
             const auto b = test.importInto (*first, "B");
             // The project holds only B, so the rename in the second instance must leave A in the
             // file.
             const auto project = processortests::stateWithLibraries ({first->getEditorSnapshot ().libraries[1]});

             auto second = test.makeInstance ();
             restoreState (*second, project);
             EXPECT_TRUE (second->renameLibrary (indexOf (*second, b), "Renamed"));
             return juce::StringArray (a, b);
         }},
        {"a project whose library has no preset cache, then the background scan",
         [] (LibraryPersistenceTest& test)
         {
             auto first = test.makeInstance ();
             const auto a = test.importInto (*first, "A");
             const auto b = test.importInto (*first, "B");
             auto scanned = first->getEditorSnapshot ().libraries[1];
             // B is removed from the library, yet the project restored below still names it as
             // scanned; the expected result leaves it out.
             EXPECT_TRUE (first->removeLibrary (1)); // also deletes its copy
             auto unscanned = processortests::makeLibrary (
                 "0123456789abcdef0123456789abcdef",
                 sineinstruments::write (sineinstruments::single (), test.temp.getFolder (), "Unscanned.sf2"));

             auto second = test.makeInstance ();
             processortests::FreshDebugLog freshLog;
             restoreState (*second, processortests::stateWithLibraries ({unscanned, scanned}));
             EXPECT_TRUE (
                 processortests::waitUntil ([&] { return !second->getEditorSnapshot ().libraries.back ().presets.empty (); }));
             EXPECT_TRUE (processortests::waitUntil ([&] { return test.identifiersInFile ().contains (unscanned.identifier); }));
             return juce::StringArray (a, unscanned.identifier);
         }},
        {"a removal in one instance, then a save in an older one",
         [] (LibraryPersistenceTest& test)
         {
             auto first = test.makeInstance ();
             const auto a = test.importInto (*first, "A");
             const auto b = test.importInto (*first, "B");
             EXPECT_TRUE (first->toggleFavorite (0, 0, 0));
             auto second = test.makeInstance ();
             // Taken while A is still present, so this project names both libraries.
             const auto project = saveState (*second);

             EXPECT_TRUE (first->removeLibrary (0, a));
             EXPECT_TRUE (second->toggleFavorite (indexOf (*second, b), 0, 0));
             // The second instance's own save after the removal must not write A back from its
             // older list.
             EXPECT_EQ (indexOf (*second, a), -1);
             // Nor does a project that still names it bring it back.
             restoreState (*second, project);
             EXPECT_TRUE (second->selectLibrary (-1));
             EXPECT_EQ (indexOf (*second, a), -1);
             // Only B's favourite remains: A's favourite went with A.
             EXPECT_EQ (test.favouritesInFile (), 1);
             return juce::StringArray (b);
         }},
    };

    for (const auto& scenario : scenarios)
    {
        // Tags any failure with the scenario's name.
        SCOPED_TRACE (scenario.name);
        stateFile.deleteFile ();
        // The instances are owned by the lambda and destroyed when it returns, so the file is
        // checked after every instance has gone.
        const auto expected = scenario.run (*this);
        EXPECT_EQ (identifiersInFile (), sorted (expected));
    }
}
