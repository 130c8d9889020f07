/*
 * Checks single-process behaviour of the debug log: where the file lives, the time and thread
 * prefix of each line, ScopedLogTimer's BEGIN and END lines, silent failure when the folder cannot
 * be made, cutting of long text at a character boundary, and moving a full log aside; the last
 * test checks platform::fileNameFromPath. The fixture deletes the whole log folder before each
 * test, so every write here also proves that the folder is made again. emptyLineBytes measures the
 * real size of the time and thread prefix, which the cap and rotation tests use to reach exact
 * byte limits.
 */
#include "support/DebugLog.h"
#include "support/Platform.h"

#include <gtest/gtest.h>


namespace
{
juce::StringArray readLogLines()
{
    juce::StringArray lines;
    lines.addLines (getDebugLogFile().loadFileAsString());
    // Dropping empty strings keeps the trailing line feed from counting as a line.
    lines.removeEmptyStrings (false);
    return lines;
}

class DebugLogTest : public ::testing::Test
{
protected:
    // Removing the parent folder, not only the file, means each test starts with nothing on disk.
    void SetUp() override { getDebugLogFile().getParentDirectory().deleteRecursively(); }
};
} // namespace

TEST_F (DebugLogTest, LogFileLivesInTheQuorvaneFolderOfTheHomeConfiguration)
{
    const auto home = juce::File (juce::SystemStats::getEnvironmentVariable ("HOME", {}));
    // The path is built from the HOME variable, so the test follows whatever home the environment
    // sets.
    EXPECT_EQ (getDebugLogFile(), home.getChildFile (".config/Quorvane/debug.log"));
}

TEST_F (DebugLogTest, LineHasTimeThreadAndTextAndRecreatesTheFolder)
{
    writeDebugLog ("hello");
    // An empty text still yields a line, which must end with the "] " of its thread prefix.
    writeDebugLog ({});

    const auto bytes = getDebugLogFile().loadFileAsString();
    const auto lines = juce::StringArray::fromLines (bytes);
    ASSERT_GE (lines.size(), 2);

    // The thread id is printed as an unsigned 64-bit number from platform::getCurrentThreadId.
    const auto expectedPrefix = "[thread " + juce::String (static_cast<juce::uint64> (platform::getCurrentThreadId())) + "] ";
    const auto first = lines[0];
    // "YYYY-MM-DD HH:MM:SS [thread N] hello"
    ASSERT_GT (first.length(), 20);
    // "YYYY-MM-DD HH:MM:SS" is 19 characters: index 4 is the date's first dash, 13 the time's
    // first colon and 19 the space before "[thread".
    EXPECT_TRUE (juce::String ("0123456789").containsChar (first[0]));
    EXPECT_EQ (first[4], '-');
    EXPECT_EQ (first[13], ':');
    EXPECT_EQ (first.substring (19, 20), " ");
    EXPECT_EQ (first.substring (20), expectedPrefix + "hello");
    EXPECT_TRUE (lines[1].endsWith ("] "));
    // Lines end with a bare line feed, with no carriage return on any platform.
    EXPECT_FALSE (bytes.containsChar ('\r'));
    EXPECT_TRUE (bytes.endsWithChar ('\n'));
}

TEST_F (DebugLogTest, ScopeWritesBeginAndEndWithOneDecimalAlsoOnException)
{
    try
    {
        // ScopedLogTimer writes BEGIN when built and END when destroyed; the throw checks that END
        // is still written while the stack unwinds.
        ScopedLogTimer timer ("loadSoundFont x");
        throw std::runtime_error ("leaving early");
    }
    catch (const std::runtime_error&)
    {
    }

    const auto lines = readLogLines();
    ASSERT_EQ (lines.size(), 2);
    EXPECT_TRUE (lines[0].endsWith ("] BEGIN loadSoundFont x"));
    EXPECT_TRUE (lines[1].contains ("] END loadSoundFont x ("));
    EXPECT_TRUE (lines[1].endsWith (" ms)"));

    const auto elapsed = lines[1].fromLastOccurrenceOf ("(", false, false).upToFirstOccurrenceOf (" ms", false, false);
    // One decimal means the dot is second from the end: "12.3" has length 4 and its dot at index
    // 2, so 4 − 2 = 2.
    EXPECT_EQ (elapsed.length() - elapsed.indexOfChar ('.'), 2) << elapsed;
}

TEST_F (DebugLogTest, UnwritableLogIsASilentNoOp)
{
    const auto folder = getDebugLogFile().getParentDirectory();
    // A plain file in the folder's place makes the folder impossible to create, so writeDebugLog
    // can neither open nor create the log.
    ASSERT_TRUE (folder.getParentDirectory().createDirectory());
    ASSERT_TRUE (folder.replaceWithText ("a file where the folder should be"));
    writeDebugLog ("dropped");
    // The write must neither throw nor replace the file in the folder's place.
    EXPECT_TRUE (folder.existsAsFile());
    folder.deleteFile();
}

namespace
{
juce::MemoryBlock readLogBytes (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

// Bytes of a line holding the empty text: time, thread and the line feed.
size_t emptyLineBytes()
{
    // Measured rather than computed because the thread id's digit count varies between threads and
    // runs.
    getDebugLogFile().deleteFile();
    writeDebugLog ({});
    const auto size = static_cast<size_t> (getDebugLogFile().getSize());
    getDebugLogFile().deleteFile();
    return size;
}
} // namespace

TEST_F (DebugLogTest, LongTextIsCutAtACharacterBoundaryAndMarked)
{
    const struct
    {
        const char* name;
        const char* character; // UTF-8
    } cases[] = {
        { "one byte", "x" },
        { "two bytes", "\xc3\xa9" },
        { "three bytes", "\xe2\x82\xac" },
        { "four bytes", "\xf0\x9f\x8e\xb9" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        getDebugLogFile().deleteFile();
        const auto character = juce::String::fromUTF8 (c.character);
        // 5000 characters of 1 to 4 bytes each is text the test expects to exceed the line cap,
        // forcing a cut.
        writeDebugLog ("start " + juce::String::repeatedString (character, 5000));
        writeDebugLog ("after");

        const auto bytes = readLogBytes (getDebugLogFile());
        const auto text = bytes.toString();
        // Valid UTF-8 over the whole file shows that the cut never splits a multi-byte character.
        ASSERT_TRUE (juce::CharPointer_UTF8::isValidString (static_cast<const char*> (bytes.getData()), static_cast<int> (bytes.getSize())));
        const auto lines = juce::StringArray::fromLines (text.trimEnd());
        ASSERT_EQ (lines.size(), 2);
        // The + 1 counts the line feed; the lower bound allows up to 3 unused bytes, where a
        // 4-byte character did not fit in the room left.
        EXPECT_LE (lines[0].getNumBytesAsUTF8() + 1, maxDebugLogLineBytes);
        EXPECT_GT (lines[0].getNumBytesAsUTF8() + 1, maxDebugLogLineBytes - 4);
        EXPECT_TRUE (lines[0].endsWith (" [cut]"));
        const auto kept = lines[0].fromFirstOccurrenceOf ("] start ", false, false).upToLastOccurrenceOf (" [cut]", false, false);
        // What is kept before " [cut]" must be whole repeats of the character, with no partial
        // one.
        EXPECT_EQ (kept, juce::String::repeatedString (character, kept.length()));
        EXPECT_TRUE (lines[1].endsWith ("] after"));
    }
}

TEST_F (DebugLogTest, LineThatFillsTheCapExactlyIsKeptWhole)
{
    // room is the number of text bytes that fit under the cap after the prefix and line feed; with
    // a cap of 4096 and a 31-byte empty line, 4065 bytes stay whole and 4066 are cut.
    const auto room = maxDebugLogLineBytes - emptyLineBytes();
    for (const auto length : { room, room + 1 })
    {
        getDebugLogFile().deleteFile();
        writeDebugLog (juce::String::repeatedString ("y", static_cast<int> (length)));
        const auto line = getDebugLogFile().loadFileAsString();
        EXPECT_LE (line.getNumBytesAsUTF8(), maxDebugLogLineBytes) << length;
        // The marker appears only when the text is longer than room, so a line that fills the cap
        // exactly is kept without it.
        EXPECT_EQ (line.endsWith (" [cut]\n"), length > room) << length;
    }
}

// The log moves to "debug.log.1" only when the next line would take it past
// its size; an older "debug.log.1" is replaced.
TEST_F (DebugLogTest, FullLogIsMovedAsideAndStartedAfresh)
{
    // An empty line's bytes plus the 4 bytes of "next" give the exact size that the next write
    // adds.
    const auto nextLine = emptyLineBytes() + 4; // "next"
    const struct
    {
        const char* name;
        juce::int64 roomLeft;
        bool movedAside;
    } cases[] = {
        { "room for the line", static_cast<juce::int64> (nextLine), false },
        { "one byte short", static_cast<juce::int64> (nextLine) - 1, true },
        { "full", 0, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto log = getDebugLogFile();
        const auto rotated = getRotatedDebugLogFile();
        ASSERT_TRUE (log.getParentDirectory().createDirectory());
        // A stale rotated file shows whether rotation replaced it or left it alone.
        ASSERT_TRUE (rotated.replaceWithData ("older\n", 6));
        // Repeated lines cut to maxDebugLogBytes − roomLeft bytes fill the log to leave exactly
        // roomLeft bytes free.
        const auto earlier = juce::String::repeatedString ("earlier line\n", 1 << 17).substring (0, static_cast<int> (maxDebugLogBytes - c.roomLeft));
        ASSERT_TRUE (log.replaceWithData (earlier.toRawUTF8(), earlier.getNumBytesAsUTF8()));

        writeDebugLog ("next");

        if (c.movedAside)
        {
            // The full log must arrive in the rotated file byte for byte, replacing "older".
            EXPECT_TRUE (rotated.loadFileAsString() == earlier) << "the full log moves aside unchanged";
            const auto lines = readLogLines();
            ASSERT_EQ (lines.size(), 1);
            EXPECT_TRUE (lines[0].endsWith ("] next"));
        }
        else
        {
            EXPECT_EQ (rotated.loadFileAsString(), "older\n");
            // With room for exactly the line the log grows to exactly maxDebugLogBytes without
            // being moved aside.
            EXPECT_EQ (log.getSize(), maxDebugLogBytes);
            EXPECT_TRUE (log.loadFileAsString().endsWith ("] next\n"));
        }
    }
}

TEST (PlatformTest, FileNameFromPathSplitsOnEitherSeparator)
{
    struct Case { const char* path; const char* expected; };
    const Case cases[] = {
        { "C:\\Sounds\\Piano.sf2", "Piano.sf2" },
        { "/home/user/Piano.sf2", "Piano.sf2" },
        { "Piano.sf2", "Piano.sf2" },
        { "/mixed\\dir/Piano.sfz", "Piano.sfz" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (platform::fileNameFromPath (c.path), juce::String (c.expected)) << c.path;
}
