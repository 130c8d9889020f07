#include "library/EditorTheme.h"
#include "library/LibraryStateFile.h"

#include "fixtures/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace library;

// Saves from several threads (as from the message and hydration threads of
// several instances) are serialised: the file ends with the state of the save
// whose contents were taken last, readers never see a part-written file, and
// no temporary file is left.
TEST (LibraryStateFileConcurrency, ConcurrentSavesAndLoadsLeaveTheLastTakenState)
{
    TempFolder temp;
    const LibraryStateFile stateFile (temp.file ("library_state.xml"));
    ASSERT_TRUE (stateFile.save (LibraryStateContents {}));

    constexpr int writers = 4;
    constexpr int savesPerWriter = 40;
    std::atomic<int> sequence { 0 };
    std::atomic<int> unreadableLoads { 0 };
    std::atomic<bool> writing { true };

    std::vector<std::thread> threads;
    for (int writer = 0; writer < writers; ++writer)
        threads.emplace_back ([&]
        {
            for (int i = 0; i < savesPerWriter; ++i)
                stateFile.save ([&]
                {
                    LibraryStateContents contents;
                    contents.editorTheme = sequence.fetch_add (1);
                    contents.importedLibraries.push_back ({ juce::String (contents.editorTheme), "Piano", "/p.sf2", { { 0, 0, 0, "P" } } });
                    EditorTheme::set (contents.editorTheme % 2);
                    return contents;
                });
        });

    std::thread reader ([&]
    {
        while (writing.load())
        {
            const auto loaded = stateFile.load();
            if (! loaded.has_value() || ! loaded->importedLibraries.has_value())
                ++unreadableLoads;
            (void) EditorTheme::isModern();
        }
    });

    for (auto& thread : threads)
        thread.join();
    writing = false;
    reader.join();

    EXPECT_EQ (unreadableLoads.load(), 0);
    const auto loaded = stateFile.load();
    ASSERT_TRUE (loaded.has_value());
    EXPECT_EQ (loaded->editorTheme, std::optional<int> (writers * savesPerWriter - 1));
    ASSERT_TRUE (loaded->importedLibraries.has_value());
    EXPECT_EQ (loaded->importedLibraries->front().identifier, juce::String (writers * savesPerWriter - 1));
    // The state file and the lock file beside it.
    EXPECT_EQ (temp.getFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
}
