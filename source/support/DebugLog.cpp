#include "support/DebugLog.h"

#include "support/Platform.h"

#include <mutex>

namespace
{
// Process-wide, created on first use and never destroyed, so logging from
// static destructors stays safe. Innermost lock of the system.
std::mutex& debugLogLock()
{
    static auto* lock = new std::mutex();
    return *lock;
}
} // namespace

juce::File getDebugLogFile()
{
    return platform::getUserApplicationDataDirectory().getChildFile ("Quorvane").getChildFile ("debug.log");
}

void writeDebugLog (const juce::String& text)
{
    try
    {
        const std::lock_guard<std::mutex> guard (debugLogLock());

        const auto logFile = getDebugLogFile();
        const auto folder = logFile.getParentDirectory();
        if (folder.getFullPathName().isEmpty() || ! folder.isDirectory())
            folder.createDirectory();

        const auto line = juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H:%M:%S")
                          + " [thread " + juce::String (static_cast<juce::uint64> (platform::getCurrentThreadId()))
                          + "] " + text + "\n";

        // One append of the whole line: concurrent writers (other instances or
        // processes) never interleave or overwrite each other's lines.
        const char* bytes = line.toRawUTF8();
        platform::appendToFile (logFile, bytes, std::strlen (bytes));
    }
    catch (...)
    {
        // Logging never fails towards its caller.
    }
}

ScopedLogTimer::ScopedLogTimer (juce::String scopeName)
    : name (std::move (scopeName)), startMs (platform::getHighResolutionMilliseconds())
{
    writeDebugLog ("BEGIN " + name);
}

ScopedLogTimer::~ScopedLogTimer()
{
    const double elapsed = platform::getHighResolutionMilliseconds() - startMs;
    writeDebugLog ("END " + name + " (" + juce::String (elapsed, 1) + " ms)");
}
