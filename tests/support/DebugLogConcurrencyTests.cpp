/*
 * Checks that writeDebugLog keeps every line whole and in each writer's order while many threads,
 * or forked processes, write at once, and that the log moves aside to the rotated file once their
 * writing passes maxDebugLogBytes. Each line carries its writer's name and number, so
 * expectWholeLinesInOrder can rebuild the exact text it expects and track order per writer. Every
 * test deletes the log files first because all writers share one path.
 */
#include "support/DebugLog.h"

#include <gtest/gtest.h>

#include <map>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// A 300-character body makes each write long, so two writes that overlapped would show as a line
// whose text no longer matches what one writer wrote.
const juce::String filler = juce::String::repeatedString ("x", 300);

juce::String lineText (const juce::String& writer, int line, const juce::String& body)
{
    return "writer " + writer + " line " + juce::String (line) + " " + body + " end";
}

// Every line of the file was written whole by one of the writers, and each
// writer's lines follow in the order it wrote them.
void expectWholeLinesInOrder (const juce::File& file, const juce::String& body)
{
    // trimEnd drops the final line feed so fromLines yields no empty last line to be parsed as a
    // writer.
    const auto lines = juce::StringArray::fromLines (file.loadFileAsString().trimEnd());
    ASSERT_FALSE (lines.isEmpty()) << file.getFullPathName();
    std::map<juce::String, int> lastLine;
    for (const auto& line : lines)
    {
        // Everything before the first "] " is the time and thread prefix that writeDebugLog adds,
        // which the check ignores.
        const auto text = line.fromFirstOccurrenceOf ("] ", false, false);
        const auto writer = text.fromFirstOccurrenceOf ("writer ", false, false).upToFirstOccurrenceOf (" ", false, false);
        const auto number = text.fromFirstOccurrenceOf (" line ", false, false).getIntValue();
        // Rebuilding the line from its own parsed writer and number and comparing the whole text
        // fails on any torn line or any splice of two lines.
        ASSERT_EQ (text, lineText (writer, number, body)) << file.getFileName();
        if (lastLine.count (writer) > 0)
        {
            // Strictly greater rather than one more, because lines moved into the other file leave
            // gaps in a writer's numbers.
            EXPECT_GT (number, lastLine[writer]) << file.getFileName() << ": " << text.substring (0, 40);
        }
        lastLine[writer] = number;
    }
}
} // namespace

TEST (DebugLogConcurrencyTest, ConcurrentWritersNeverInterleaveLines)
{
    getDebugLogFile().deleteFile();

    constexpr int threadCount = 8;
    constexpr int linesPerThread = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < threadCount; ++t)
        writers.emplace_back ([t] {
            for (int i = 0; i < linesPerThread; ++i)
                writeDebugLog (lineText (juce::String (t), i, filler));
        });
    for (auto& writer : writers)
        writer.join();

    const auto lines = juce::StringArray::fromLines (getDebugLogFile().loadFileAsString().trimEnd());
    // 8 threads × 200 lines = 1600; the count only matches if no line was lost, merged or moved
    // out of this one file.
    ASSERT_EQ (lines.size(), threadCount * linesPerThread);
    expectWholeLinesInOrder (getDebugLogFile(), filler);
}

// Together the writers write more than twice the log's size: the log never
// passes its size, the full one was moved aside, and no line is torn.
TEST (DebugLogConcurrencyTest, WritersPastTheSizeKeepTheLogWithinItAndLinesWhole)
{
    const auto body = juce::String::repeatedString ("y", 1500);
    // 2.5 times the size makes at least one rotation certain whatever maxDebugLogBytes is.
    const auto totalBytes = 2.5 * static_cast<double> (maxDebugLogBytes);
    const int threadCount = 8;
    // Lines per writer so the 8 writers together reach totalBytes; for instance, if
    // maxDebugLogBytes were 1,048,576, 2,621,440 / 8 / 1500 = 218.45, giving 218 + 1 = 219 lines.
    const int linesPerThread = static_cast<int> (totalBytes / threadCount / body.length()) + 1;

    const struct
    {
        const char* name;
        bool processes;
    } cases[] = {
        { "threads", false },
        { "processes", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        getDebugLogFile().deleteFile();
        getRotatedDebugLogFile().deleteFile();

        const auto write = [&] (const juce::String& writer)
        {
            for (int i = 0; i < linesPerThread; ++i)
                writeDebugLog (lineText (writer, i, body));
        };

        // The process case checks that the log's locking holds across processes as well as across
        // threads of one process.
        if (c.processes)
        {
            // Forked while this process runs no other writer, so the child
            // starts with the log's lock free.
            std::vector<pid_t> children;
            for (int p = 0; p < threadCount; ++p)
            {
                const auto child = ::fork();
                ASSERT_GE (child, 0);
                if (child == 0)
                {
                    // _exit skips atexit handlers and stdio flushing, so the child does not run
                    // the test framework's teardown or repeat its buffered output.
                    write ("p" + juce::String (p));
                    ::_exit (0);
                }
                children.push_back (child);
            }
            for (const auto child : children)
            {
                int status = 0;
                ASSERT_EQ (::waitpid (child, &status, 0), child);
                // A child that failed an assertion, crashed or exited nonzero fails the test here,
                // since its own failures are not reported to the parent.
                EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
            }
        }
        else
        {
            std::vector<std::thread> writers;
            for (int t = 0; t < threadCount; ++t)
                writers.emplace_back ([&write, t] { write ("t" + juce::String (t)); });
            for (auto& writer : writers)
                writer.join();
        }

        const auto log = getDebugLogFile();
        const auto rotated = getRotatedDebugLogFile();
        ASSERT_TRUE (rotated.existsAsFile());
        EXPECT_LE (log.getSize(), maxDebugLogBytes);
        EXPECT_LE (rotated.getSize(), maxDebugLogBytes);
        // The log is moved aside only when the next line would not fit, so the rotated file must
        // be within one line's cap of full.
        EXPECT_GT (rotated.getSize(), maxDebugLogBytes - static_cast<juce::int64> (maxDebugLogLineBytes));
        // Both files are checked, since each writer's order must hold within each of them.
        expectWholeLinesInOrder (log, body);
        expectWholeLinesInOrder (rotated, body);
    }
}
