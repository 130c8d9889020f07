#include "library/RegularFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace library
{
RegularFileContent readRegularFile (const juce::File& file, size_t maximumBytes)
{
    RegularFileContent content;
    const auto path = file.getFullPathName();
    if (path.isEmpty())
    {
        content.outcome = RegularFileContent::Outcome::missing;
        return content;
    }

    // Non-blocking, so a FIFO put in the file's place after any earlier check
    // still returns at once; the type is then checked on what was opened.
    const int descriptor = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
    {
        content.outcome = errno == ENOENT || errno == ENOTDIR ? RegularFileContent::Outcome::missing
                                                              : RegularFileContent::Outcome::failed;
        content.error = std::strerror (errno);
        return content;
    }

    struct stat status {};
    if (::fstat (descriptor, &status) != 0)
    {
        content.error = std::strerror (errno);
        ::close (descriptor);
        return content;
    }

    if (! S_ISREG (status.st_mode))
    {
        content.outcome = RegularFileContent::Outcome::notRegular;
        ::close (descriptor);
        return content;
    }

    if (status.st_size < 0 || static_cast<unsigned long long> (status.st_size) > maximumBytes)
    {
        content.outcome = RegularFileContent::Outcome::tooLarge;
        ::close (descriptor);
        return content;
    }

    // The size is a hint only: the file may grow or shrink while it is read.
    content.bytes.reserve (static_cast<size_t> (status.st_size));
    char buffer[65536];
    for (;;)
    {
        const auto got = ::read (descriptor, buffer, sizeof (buffer));
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            content.error = std::strerror (errno);
            ::close (descriptor);
            return content;
        }
        if (got == 0)
            break;
        if (content.bytes.size() + static_cast<size_t> (got) > maximumBytes)
        {
            content.outcome = RegularFileContent::Outcome::tooLarge;
            ::close (descriptor);
            return content;
        }
        content.bytes.append (buffer, static_cast<size_t> (got));
    }

    ::close (descriptor);
    content.outcome = RegularFileContent::Outcome::read;
    return content;
}
} // namespace library
