#include "support/Platform.h"

#include <chrono>
#include <fcntl.h>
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
    // Non-blocking, so opening a FIFO returns at once; the type is then checked
    // on the open descriptor, so a file swapped in between cannot slip through.
    const int descriptor = ::open (utf8Path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return nullptr;
    struct stat status {};
    if (::fstat (descriptor, &status) != 0 || ! S_ISREG (status.st_mode))
    {
        ::close (descriptor);
        return nullptr;
    }
    const int flags = ::fcntl (descriptor, F_GETFL);
    if (flags < 0 || ::fcntl (descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0)
    {
        ::close (descriptor);
        return nullptr;
    }
    std::FILE* file = ::fdopen (descriptor, "rb");
    if (file == nullptr)
        ::close (descriptor);
    return file;
}

bool isRegularFile (const juce::File& file)
{
    const auto path = file.getFullPathName();
    struct stat status {};
    return path.isNotEmpty() && ::stat (path.toRawUTF8(), &status) == 0 && S_ISREG (status.st_mode);
}

namespace
{
class RegularFileInputStream final : public juce::InputStream
{
public:
    explicit RegularFileInputStream (std::FILE* openedFile) : file (openedFile)
    {
        struct stat status {};
        if (::fstat (::fileno (file), &status) == 0)
            totalLength = static_cast<juce::int64> (status.st_size);
    }
    ~RegularFileInputStream() override { std::fclose (file); }

    juce::int64 getTotalLength() override { return totalLength; }
    bool isExhausted() override { return position >= totalLength; }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        newPosition = juce::jlimit<juce::int64> (0, totalLength, newPosition);
        if (fseeko (file, static_cast<off_t> (newPosition), SEEK_SET) != 0)
            return false;
        position = newPosition;
        return true;
    }

    int read (void* destination, int byteCount) override
    {
        if (byteCount <= 0)
            return 0;
        const auto count = std::fread (destination, 1, static_cast<size_t> (byteCount), file);
        position += static_cast<juce::int64> (count);
        return static_cast<int> (count);
    }

private:
    std::FILE* file;
    juce::int64 totalLength = 0;
    juce::int64 position = 0;
};
} // namespace

std::unique_ptr<juce::InputStream> openRegularFileStream (const juce::File& file)
{
    std::FILE* opened = openFileForReading (file.getFullPathName().toRawUTF8());
    if (opened == nullptr)
        return nullptr;
    return std::make_unique<RegularFileInputStream> (opened);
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

juce::String fileNameFromPath (const juce::String& path)
{
    const int separator = juce::jmax (path.lastIndexOfChar ('/'), path.lastIndexOfChar ('\\'));
    return separator < 0 ? path : path.substring (separator + 1);
}
} // namespace platform
