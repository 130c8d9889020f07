#include "support/DebugLog.h"

#include "support/Platform.h"

#include <cstring>
#include <mutex>
#include <string>

namespace
{
constexpr const char* rotatedLogName = "debug.log.1";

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

juce::File getRotatedDebugLogFile()
{
    return getDebugLogFile().getSiblingFile (rotatedLogName);
}

namespace
{
const char* const cutMarker = " [cut]";

// "<time> [thread <id>] <text>\n", the text cut at a character boundary so
// that the whole line takes at most maxDebugLogLineBytes.
std::string composeLine (const juce::String& text)
{
    auto line = (juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H:%M:%S") + " [thread "
                 + juce::String (static_cast<juce::uint64> (platform::getCurrentThreadId())) + "] ")
                    .toStdString();

    const char* textBytes = text.toRawUTF8();
    const auto textLength = text.getNumBytesAsUTF8();
    const auto room = maxDebugLogLineBytes - 1 - line.size();
    if (textLength <= room)
    {
        line.append (textBytes, textLength);
    }
    else
    {
        auto cut = room - std::strlen (cutMarker);
        while (cut > 0 && (static_cast<unsigned char> (textBytes[cut]) & 0xc0) == 0x80)
            --cut;
        line.append (textBytes, cut).append (cutMarker);
    }
    return line + "\n";
}
} // namespace

void writeDebugLog (const juce::String& text)
{
    try
    {
        const std::lock_guard<std::mutex> guard (debugLogLock());

        const auto logFile = getDebugLogFile();
        const auto folder = logFile.getParentDirectory();
        if (folder.getFullPathName().isEmpty() || ! folder.isDirectory())
            folder.createDirectory();

        // One append of the whole line: concurrent writers (other instances or
        // processes) never interleave or overwrite each other's lines.
        const auto line = composeLine (text);
        platform::appendToRotatingFile (logFile, logFile.getSiblingFile (rotatedLogName), line.data(), line.size(),
                                        maxDebugLogBytes);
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
