#include "support/Platform.h"

#include <chrono>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

namespace
{
struct ScopedDescriptor
{
    explicit ScopedDescriptor (int descriptorToOwn) noexcept : descriptor (descriptorToOwn) {}
    ~ScopedDescriptor()
    {
        if (descriptor >= 0)
            ::close (descriptor); // also releases its lock
    }
    ScopedDescriptor (const ScopedDescriptor&) = delete;
    ScopedDescriptor& operator= (const ScopedDescriptor&) = delete;

    const int descriptor;
};

bool lockDescriptor (int descriptor, int operation) noexcept
{
    for (;;)
    {
        if (::flock (descriptor, operation) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

// False when the open file is no longer the one at the path: another
// process moved it aside (or it was deleted) since it was opened.
bool isStillAt (int descriptor, const char* path, struct stat& status) noexcept
{
    struct stat atPath {};
    return ::fstat (descriptor, &status) == 0 && ::stat (path, &atPath) == 0 && status.st_dev == atPath.st_dev
           && status.st_ino == atPath.st_ino;
}
} // namespace

bool appendToRotatingFile (const juce::File& file, const juce::File& rotatedFile, const void* data, size_t size,
                           std::int64_t maxBytes) noexcept
{
    const auto path = file.getFullPathName();
    const auto rotatedPath = rotatedFile.getFullPathName();
    if (path.isEmpty() || rotatedPath.isEmpty())
        return false;

    // Each round either writes or finds the file replaced; a few rounds are
    // enough unless other processes keep rotating, when the bytes are dropped.
    for (int round = 0; round < 8; ++round)
    {
        const ScopedDescriptor opened (::open (path.toRawUTF8(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
        if (opened.descriptor < 0 || ! lockDescriptor (opened.descriptor, LOCK_EX))
            return false;

        struct stat status {};
        if (! isStillAt (opened.descriptor, path.toRawUTF8(), status))
            continue;

        if (status.st_size > 0 && status.st_size + static_cast<std::int64_t> (size) > maxBytes)
        {
            // Writers waiting for the lock on the moved file find it moved and open the new one.
            if (::rename (path.toRawUTF8(), rotatedPath.toRawUTF8()) != 0)
                return false;
            continue;
        }

        const auto written = ::write (opened.descriptor, data, size);
        return written == static_cast<ssize_t> (size);
    }
    return false;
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

juce::String fileNameFromPath (const juce::String& path)
{
    const int separator = juce::jmax (path.lastIndexOfChar ('/'), path.lastIndexOfChar ('\\'));
    return separator < 0 ? path : path.substring (separator + 1);
}
} // namespace platform
