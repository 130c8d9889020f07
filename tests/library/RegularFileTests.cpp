/*
 * Checks that readRegularFile reports what it finds at a path: nothing, something other than a
 * regular file, a file over the byte limit, or a file it read. The files, a folder and a FIFO are
 * made in a temporary folder before the cases run, and bytes are compared only when the outcome is
 * read.
 */
#include "library/RegularFile.h"

#include "fixtures/TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

using namespace library;

// Whatever stands at the path, reading says what it found, and only a regular
// file within the size limit is read, whole.
TEST (RegularFile, ReadsOnlyARegularFileWithinTheLimitAndSaysWhatElseItFound)
{
    using Outcome = RegularFileContent::Outcome;
    // 3 × 65536 + 17 = 196625 bytes, so with a limit one byte lower the excess only appears in the
    // final 17 bytes.
    const std::string chunked (3 * 65536 + 17, 'q'); // several reads, the last one short

    struct Case
    {
        const char* name;
        const char* path; // under the temporary folder; "" for the empty file
        size_t maximumBytes;
        Outcome outcome;
        std::string bytes;
    };
    // A path below a regular file counts as missing, not as an error; "<small/>" is 8 bytes, so a
    // limit of 8 reads it and 7 is too large.
    const Case cases[] = {
        { "empty path", "", 100, Outcome::missing, "" },
        { "nothing there", "gone.xml", 100, Outcome::missing, "" },
        { "below a file", "small.xml/inside.xml", 100, Outcome::missing, "" },
        { "a folder", "folder", 100, Outcome::notRegular, "" },
        { "a FIFO", "fifo", 100, Outcome::notRegular, "" },
        { "a small file", "small.xml", 100, Outcome::read, "<small/>" },
        { "a file of exactly the limit", "small.xml", 8, Outcome::read, "<small/>" },
        { "a file over the limit", "small.xml", 7, Outcome::tooLarge, "" },
        { "an empty file", "empty.xml", 100, Outcome::read, "" },
        { "a file read in several parts", "chunked.xml", chunked.size(), Outcome::read, chunked },
        { "a file over the limit only in its last part", "chunked.xml", chunked.size() - 1, Outcome::tooLarge, "" },
    };

    TempFolder temp;
    ASSERT_TRUE (temp.file ("small.xml").replaceWithText ("<small/>"));
    ASSERT_TRUE (temp.file ("empty.xml").create().wasOk());
    ASSERT_TRUE (temp.file ("chunked.xml").replaceWithData (chunked.data(), chunked.size()));
    ASSERT_TRUE (temp.file ("folder").createDirectory().wasOk());
    // The FIFO exists but is no regular file, so it must be reported as notRegular rather than
    // missing.
    ASSERT_EQ (::mkfifo (temp.file ("fifo").getFullPathName().toRawUTF8(), 0600), 0);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // An empty path becomes a default juce::File, which names no file at all.
        const auto file = *c.path == 0 ? juce::File() : temp.file (c.path);
        const auto content = readRegularFile (file, c.maximumBytes);
        EXPECT_EQ (content.outcome, c.outcome);
        if (c.outcome == Outcome::read)
        {
            EXPECT_EQ (content.bytes, c.bytes);
        }
    }
}
