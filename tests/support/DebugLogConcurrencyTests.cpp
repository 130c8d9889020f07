#include "support/DebugLog.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST (DebugLogConcurrencyTest, ConcurrentWritersNeverInterleaveLines)
{
    getDebugLogFile().deleteFile();

    constexpr int threadCount = 8;
    constexpr int linesPerThread = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < threadCount; ++t)
        writers.emplace_back ([t] {
            for (int i = 0; i < linesPerThread; ++i)
                writeDebugLog ("writer " + juce::String (t) + " line " + juce::String (i) + " " + juce::String::repeatedString ("x", 300));
        });
    for (auto& writer : writers)
        writer.join();

    const auto lines = juce::StringArray::fromLines (getDebugLogFile().loadFileAsString().trimEnd());
    ASSERT_EQ (lines.size(), threadCount * linesPerThread);
    for (const auto& line : lines)
        EXPECT_TRUE (line.contains ("] writer ") && line.endsWith (juce::String::repeatedString ("x", 300))) << line;
}

