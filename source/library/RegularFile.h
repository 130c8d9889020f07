#pragma once

#include "support/Platform.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Files that come in are opened only when they are regular files: opening a
// FIFO waits for a writer forever, and a device or socket is no instrument or
// library. These checks never open anything that could block.
namespace library
{
// True when the path names a regular file, following symbolic links.
using platform::isRegularFile;

// The whole content of a regular file, read without ever blocking in the open.
struct RegularFileContent
{
    enum class Outcome
    {
        read,
        missing,    // nothing at the path
        notRegular, // a folder, FIFO, device or socket
        tooLarge,
        failed
    };

    Outcome outcome = Outcome::failed;
    std::string bytes;
    juce::String error; // the system's reason when reading failed
};

RegularFileContent readRegularFile (const juce::File& file, size_t maximumBytes);

// What the file system knows a file by: two paths (a link and its target, two
// spellings of one folder) name the same file exactly when these are equal.
struct FileIdentity
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool operator<(const FileIdentity& other) const noexcept
    {
        return device != other.device ? device < other.device : inode < other.inode;
    }
};

// The identity of the regular file at the path, following links; nothing
// when the path names no regular file.
std::optional<FileIdentity> identifyRegularFile (const juce::File& file);
} // namespace library
