#include "support/DebugLog.h"
#include "support/Platform.h"

#include <gtest/gtest.h>


namespace
{
juce::StringArray readLogLines()
{
    juce::StringArray lines;
    lines.addLines (getDebugLogFile().loadFileAsString());
    lines.removeEmptyStrings (false);
    return lines;
}

class DebugLogTest : public ::testing::Test
{
protected:
    void SetUp() override { getDebugLogFile().getParentDirectory().deleteRecursively(); }
};
} // namespace

TEST_F (DebugLogTest, LogFileLivesInTheQuorvaneFolderOfTheHomeConfiguration)
{
    const auto home = juce::File (juce::SystemStats::getEnvironmentVariable ("HOME", {}));
    EXPECT_EQ (getDebugLogFile(), home.getChildFile (".config/Quorvane/debug.log"));
}

TEST_F (DebugLogTest, LineHasTimeThreadAndTextAndRecreatesTheFolder)
{
    writeDebugLog ("hello");
    writeDebugLog ({});

    const auto bytes = getDebugLogFile().loadFileAsString();
    const auto lines = juce::StringArray::fromLines (bytes);
    ASSERT_GE (lines.size(), 2);

    const auto expectedPrefix = "[thread " + juce::String (static_cast<juce::uint64> (platform::getCurrentThreadId())) + "] ";
    const auto first = lines[0];
    // "YYYY-MM-DD HH:MM:SS [thread N] hello"
    ASSERT_GT (first.length(), 20);
    EXPECT_TRUE (juce::String ("0123456789").containsChar (first[0]));
    EXPECT_EQ (first[4], '-');
    EXPECT_EQ (first[13], ':');
    EXPECT_EQ (first.substring (19, 20), " ");
    EXPECT_EQ (first.substring (20), expectedPrefix + "hello");
    EXPECT_TRUE (lines[1].endsWith ("] "));
    EXPECT_FALSE (bytes.containsChar ('\r'));
    EXPECT_TRUE (bytes.endsWithChar ('\n'));
}

TEST_F (DebugLogTest, ScopeWritesBeginAndEndWithOneDecimalAlsoOnException)
{
    try
    {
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
    EXPECT_EQ (elapsed.length() - elapsed.indexOfChar ('.'), 2) << elapsed;
}

TEST_F (DebugLogTest, UnwritableLogIsASilentNoOp)
{
    const auto folder = getDebugLogFile().getParentDirectory();
    ASSERT_TRUE (folder.getParentDirectory().createDirectory());
    ASSERT_TRUE (folder.replaceWithText ("a file where the folder should be"));
    writeDebugLog ("dropped");
    EXPECT_TRUE (folder.existsAsFile());
    folder.deleteFile();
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
