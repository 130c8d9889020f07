#pragma once

#include <juce_core/juce_core.h>

// "debug.log" in the folder "Quorvane" under the per-user application-data folder.
juce::File getDebugLogFile();

// "debug.log.1" beside it: the previous log, moved aside when the log was full.
juce::File getRotatedDebugLogFile();

// Hosts create instances constantly, so the log is kept small: a longer line
// is cut, and a log that would pass its size is moved aside and started afresh.
constexpr size_t maxDebugLogLineBytes = 4096; // with the time, thread and line feed
constexpr juce::int64 maxDebugLogBytes = 1024 * 1024;

// Appends one time-stamped line; never fails towards the caller.
void writeDebugLog (const juce::String& text);

// Logs "BEGIN <name>" on construction and "END <name> (<ms> ms)" on destruction.
class ScopedLogTimer
{
public:
    explicit ScopedLogTimer (juce::String scopeName);
    ~ScopedLogTimer();

    ScopedLogTimer (const ScopedLogTimer&) = delete;
    ScopedLogTimer& operator= (const ScopedLogTimer&) = delete;

private:
    juce::String name;
    double startMs = 0.0;
};
