#pragma once

#include <juce_core/juce_core.h>

// "debug.log" in the folder "Quorvane" under the per-user application-data folder.
juce::File getDebugLogFile();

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
