#include "support/Platform.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace platform
{
juce::File getUserApplicationDataDirectory()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
}

juce::File getUserProfileDirectory()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

std::FILE* openFileForReading (const char* utf8Path) noexcept
{
    if (utf8Path == nullptr || *utf8Path == 0)
        return nullptr;
    return std::fopen (utf8Path, "rb");
}

bool skipFileBytes (std::FILE* file, std::uint64_t byteCount) noexcept
{
    if (byteCount > static_cast<std::uint64_t> (std::numeric_limits<off_t>::max()))
        return false;
    return fseeko (file, static_cast<off_t> (byteCount), SEEK_CUR) == 0;
}

bool appendToFile (const juce::File& file, const void* data, size_t size) noexcept
{
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return false;

    const int descriptor = ::open (path.toRawUTF8(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return false;

    const auto written = ::write (descriptor, data, size);
    ::close (descriptor);
    return written == static_cast<ssize_t> (size);
}

double getHighResolutionMilliseconds() noexcept
{
    using namespace std::chrono;
    return duration<double, std::milli> (steady_clock::now().time_since_epoch()).count();
}

std::uint64_t getCurrentThreadId() noexcept
{
    return static_cast<std::uint64_t> (::syscall (SYS_gettid));
}

void preparePagesForWriting (void* buffer, size_t byteCount) noexcept
{
#if defined(__linux__)
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14; older kernels refuse it and the pages fault as usual
#endif
    constexpr std::uintptr_t pageSize = 4096;
    const auto begin = reinterpret_cast<std::uintptr_t> (buffer);
    const auto alignedBegin = (begin + pageSize - 1) & ~(pageSize - 1);
    const auto alignedEnd = (begin + byteCount) & ~(pageSize - 1);
    if (buffer != nullptr && alignedEnd > alignedBegin)
        ::madvise (reinterpret_cast<void*> (alignedBegin), alignedEnd - alignedBegin, MADV_POPULATE_WRITE);
#else
    juce::ignoreUnused (buffer, byteCount);
#endif
}

unsigned getUsableCoreCount() noexcept
{
    cpu_set_t set;
    CPU_ZERO (&set);
    if (::sched_getaffinity (0, sizeof set, &set) == 0 && CPU_COUNT (&set) > 0)
        return static_cast<unsigned> (CPU_COUNT (&set));
    return std::max (1u, std::thread::hardware_concurrency());
}

juce::String fileNameFromPath (const juce::String& path)
{
    const int separator = juce::jmax (path.lastIndexOfChar ('/'), path.lastIndexOfChar ('\\'));
    return separator < 0 ? path : path.substring (separator + 1);
}
} // namespace platform
