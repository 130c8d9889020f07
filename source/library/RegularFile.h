#pragma once

#include "support/Platform.h"

#include <juce_core/juce_core.h>

#include <cstddef>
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

// The file's device and inode, which two paths of one file share.
using platform::FileIdentity;
using platform::identifyRegularFile;
} // namespace library
