#include "support/Platform.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

std::FILE* openFileForReading (const char* utf8Path, OpenFailure* failure) noexcept
{
    const auto fail = [failure] (OpenFailure::Reason reason, int errorNumber, int descriptorToClose) -> std::FILE*
    {
        if (descriptorToClose >= 0)
            ::close (descriptorToClose);
        if (failure != nullptr)
            *failure = { reason, errorNumber };
        return nullptr;
    };

    if (utf8Path == nullptr || *utf8Path == 0)
        return fail (OpenFailure::Reason::missing, ENOENT, -1);
    // Non-blocking, so opening a FIFO returns at once; the type is then checked
    // on the open descriptor, so a file swapped in between cannot slip through.
    const int descriptor = ::open (utf8Path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return fail (errno == ENOENT || errno == ENOTDIR ? OpenFailure::Reason::missing : OpenFailure::Reason::failed, errno, -1);
    struct stat status {};
    if (::fstat (descriptor, &status) != 0)
        return fail (OpenFailure::Reason::failed, errno, descriptor);
    if (! S_ISREG (status.st_mode))
        return fail (OpenFailure::Reason::notRegularFile, 0, descriptor);
    const int flags = ::fcntl (descriptor, F_GETFL);
    if (flags < 0 || ::fcntl (descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fail (OpenFailure::Reason::failed, errno, descriptor);
    std::FILE* file = ::fdopen (descriptor, "rb");
    if (file == nullptr)
        return fail (OpenFailure::Reason::failed, errno, descriptor);
    return file;
}

namespace
{
// What the path names, after following links; nothing when it names nothing.
std::optional<struct stat> statusOf (const juce::File& file)
{
    const auto path = file.getFullPathName ();
    struct stat status {};
    if (path.isEmpty () || ::stat (path.toRawUTF8 (), &status) != 0)
        return std::nullopt;
    return status;
}

FileIdentity identityOf (const struct stat& status)
{
    return FileIdentity{static_cast<std::uint64_t> (status.st_dev), static_cast<std::uint64_t> (status.st_ino)};
}
} // namespace

bool isRegularFile (const juce::File& file)
{
    const auto status = statusOf (file);
    return status.has_value () && S_ISREG (status->st_mode);
}

std::optional<FileIdentity> identifyRegularFile (const juce::File& file)
{
    const auto status = statusOf (file);
    if (!status.has_value () || !S_ISREG (status->st_mode))
        return std::nullopt;
    return identityOf (*status);
}

namespace
{
// True when the folder lists an entry of exactly that name: a name that is
// found but not listed was found by folding its letter case.
bool listsEntry (const juce::String& folder, const juce::String& name)
{
    DIR* directory = ::opendir (folder.toRawUTF8 ());
    if (directory == nullptr)
        return false;
    const auto* wanted = name.toRawUTF8 ();
    bool listed = false;
    while (const auto* entry = ::readdir (directory))
        if (std::strcmp (entry->d_name, wanted) == 0)
        {
            listed = true;
            break;
        }
    ::closedir (directory);
    return listed;
}
} // namespace

bool isSameFileSystemEntry (const juce::File& a, const juce::File& b)
{
    const auto statusA = statusOf (a);
    const auto statusB = statusOf (b);
    if (!statusA.has_value () || !statusB.has_value ())
        return false;
    if (identityOf (*statusA) == identityOf (*statusB))
        return true;

    // A driver that numbers each spelling apart: the same name, or one that
    // differs in letter case only, in the same folder, on the same drive.
    const auto nameA = a.getFileName ();
    const auto nameB = b.getFileName ();
    if (statusA->st_dev != statusB->st_dev || nameA.isEmpty () || !nameA.equalsIgnoreCase (nameB))
        return false;
    const auto parentA = a.getParentDirectory ();
    const auto parentB = b.getParentDirectory ();
    if (parentA == a || parentB == b || !isSameFileSystemEntry (parentA, parentB))
        return false;
    // Two entries whose names differ in case only, both listed, are two
    // entries of a drive that tells case apart.
    return nameA == nameB || !listsEntry (parentA.getFullPathName (), nameA) || !listsEntry (parentA.getFullPathName (), nameB);
}

juce::File resolveExistingPath (const juce::File& file)
{
    char* resolved = ::realpath (file.getFullPathName ().toRawUTF8 (), nullptr);
    if (resolved == nullptr)
        return {};
    const juce::File real { juce::String (juce::CharPointer_UTF8 (resolved)) };
    std::free (resolved);
    return real;
}

juce::File resolveRealPath (const juce::File& file)
{
    juce::String missingPart;
    for (auto existing = file; existing.getFullPathName ().isNotEmpty ();)
    {
        if (const auto real = resolveExistingPath (existing); real.getFullPathName ().isNotEmpty ())
            return missingPart.isEmpty () ? real : real.getChildFile (missingPart);
        const auto parent = existing.getParentDirectory ();
        if (parent == existing)
            break;
        missingPart = missingPart.isEmpty () ? existing.getFileName () : existing.getFileName () + "/" + missingPart;
        existing = parent;
    }
    return file;
}

namespace
{
WriteOutcome failedWrite (int errorNumber)
{
    WriteOutcome outcome;
    outcome.result = errorNumber == ENOSPC || errorNumber == EFBIG || errorNumber == EDQUOT ? WriteOutcome::Result::noSpace
                                                                                            : WriteOutcome::Result::failed;
    outcome.error = juce::String (std::strerror (errorNumber));
    return outcome;
}

// Writes every byte, resuming after interruptions and short writes; the
// error number of the write that failed, else 0. A write that takes no byte
// without an error is the disk being full.
int writeAll (int descriptor, const char* data, size_t size) noexcept
{
    while (size > 0)
    {
        const auto written = ::write (descriptor, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        if (written == 0)
            return ENOSPC;
        data += written;
        size -= static_cast<size_t> (written);
    }
    return 0;
}

// Opens the destination, lets `fill` write into it, and checks that the
// whole of `expectedSize` bytes reached the disk; deletes it otherwise.
template <typename Fill> WriteOutcome writeCheckedFile (const juce::File& file, juce::int64 expectedSize, Fill fill)
{
    const auto path = file.getFullPathName ();
    if (path.isEmpty ())
        return failedWrite (ENOENT);

    const int descriptor = ::open (path.toRawUTF8 (), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (descriptor < 0)
        return failedWrite (errno);

    int errorNumber = fill (descriptor);
    struct stat status
    {
    };
    if (errorNumber == 0 && ::fsync (descriptor) != 0 && errno != EINVAL)
        errorNumber = errno;
    if (errorNumber == 0 && (::fstat (descriptor, &status) != 0 || status.st_size != expectedSize))
        errorNumber = ENOSPC;
    if (::close (descriptor) != 0 && errorNumber == 0)
        errorNumber = errno;

    if (errorNumber != 0)
    {
        ::unlink (path.toRawUTF8 ());
        return failedWrite (errorNumber);
    }
    WriteOutcome outcome;
    outcome.result = WriteOutcome::Result::written;
    return outcome;
}
} // namespace

WriteOutcome copyRegularFile (const juce::File& source, const juce::File& destination)
{
    OpenFailure openFailure;
    std::FILE* input = openFileForReading (source.getFullPathName ().toRawUTF8 (), &openFailure);
    if (input == nullptr)
        return failedWrite (openFailure.errorNumber != 0 ? openFailure.errorNumber : EINVAL);

    struct stat status
    {
    };
    if (::fstat (::fileno (input), &status) != 0)
    {
        const int errorNumber = errno;
        std::fclose (input);
        return failedWrite (errorNumber);
    }

    auto outcome = writeCheckedFile (destination, static_cast<juce::int64> (status.st_size),
                                     [input] (int descriptor)
                                     {
                                         std::vector<char> buffer (256 * 1024);
                                         for (;;)
                                         {
                                             const auto count = std::fread (buffer.data (), 1, buffer.size (), input);
                                             if (count > 0)
                                                 if (const int errorNumber = writeAll (descriptor, buffer.data (), count))
                                                     return errorNumber;
                                             if (count < buffer.size ())
                                                 return std::ferror (input) != 0 ? EIO : 0;
                                         }
                                     });
    std::fclose (input);
    return outcome;
}

WriteOutcome writeWholeFile (const juce::File& file, const void* data, size_t size)
{
    return writeCheckedFile (file, static_cast<juce::int64> (size),
                             [data, size] (int descriptor)
                             { return writeAll (descriptor, static_cast<const char*> (data), size); });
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

// Takes the exclusive lock on the open file. Without a deadline it waits as
// long as another holder keeps the lock; with one it tries again every few
// milliseconds and gives up once the deadline has passed.
bool lockDescriptor (int descriptor, std::optional<std::chrono::steady_clock::time_point> deadline) noexcept
{
    const int operation = deadline.has_value() ? LOCK_EX | LOCK_NB : LOCK_EX;
    while (::flock (descriptor, operation) != 0)
    {
        if (errno == EINTR && ! deadline.has_value())
            continue;
        const bool heldElsewhere = errno == EWOULDBLOCK || errno == EINTR;
        if (! deadline.has_value() || ! heldElsewhere || std::chrono::steady_clock::now() > *deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return true;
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
        if (opened.descriptor < 0 || ! lockDescriptor (opened.descriptor, std::nullopt))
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

ScopedFileLock::ScopedFileLock (const juce::File& lockFile, std::chrono::milliseconds longestWait, bool createWhenMissing)
{
    // Non-blocking, so a FIFO in the lock file's place cannot hold the caller.
    const auto path = lockFile.getFullPathName();
    descriptor = ::open (path.toRawUTF8(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (createWhenMissing ? O_CREAT : 0), 0644);
    if (descriptor < 0)
    {
        openError = std::strerror (errno);
        return;
    }

    struct stat status {};
    if (::fstat (descriptor, &status) != 0 || ! S_ISREG (status.st_mode))
    {
        outcome = Outcome::notRegularFile;
        return;
    }

    outcome = lockDescriptor (descriptor, std::chrono::steady_clock::now() + longestWait) ? Outcome::held
                                                                                          : Outcome::heldElsewhere;
}

ScopedFileLock::~ScopedFileLock()
{
    if (descriptor >= 0)
        ::close (descriptor); // also releases the lock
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
