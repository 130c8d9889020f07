#include "library/RegularFile.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace library
{
RegularFileContent readRegularFile (const juce::File& file, size_t maximumBytes)
{
    RegularFileContent content;

    // The open never blocks, so a FIFO put in the file's place after any
    // earlier check still returns at once.
    platform::OpenFailure failure;
    std::FILE* opened = platform::openFileForReading (file.getFullPathName().toRawUTF8(), &failure);
    if (opened == nullptr)
    {
        switch (failure.reason)
        {
            case platform::OpenFailure::Reason::missing:
                content.outcome = RegularFileContent::Outcome::missing;
                break;
            case platform::OpenFailure::Reason::notRegularFile:
                content.outcome = RegularFileContent::Outcome::notRegular;
                break;
            case platform::OpenFailure::Reason::failed:
                content.outcome = RegularFileContent::Outcome::failed;
                break;
        }
        if (failure.errorNumber != 0)
            content.error = std::strerror (failure.errorNumber);
        return content;
    }
    const std::unique_ptr<std::FILE, int (*) (std::FILE*)> closer (opened, &std::fclose);

    struct stat status {};
    if (::fstat (::fileno (opened), &status) != 0)
    {
        content.error = std::strerror (errno);
        return content;
    }

    if (status.st_size < 0 || static_cast<unsigned long long> (status.st_size) > maximumBytes)
    {
        content.outcome = RegularFileContent::Outcome::tooLarge;
        return content;
    }

    // The size is a hint only: the file may grow or shrink while it is read.
    content.bytes.reserve (static_cast<size_t> (status.st_size));
    char buffer[65536];
    for (;;)
    {
        const auto got = std::fread (buffer, 1, sizeof (buffer), opened);
        if (content.bytes.size() + got > maximumBytes)
        {
            content.outcome = RegularFileContent::Outcome::tooLarge;
            return content;
        }
        content.bytes.append (buffer, got);

        // A short read is the end of the file or an error.
        if (got == sizeof (buffer))
            continue;
        if (! std::ferror (opened))
            break;
        if (errno != EINTR)
        {
            content.error = std::strerror (errno);
            return content;
        }
        std::clearerr (opened);
    }

    content.outcome = RegularFileContent::Outcome::read;
    return content;
}
} // namespace library
