#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

// The thin layer between the system and the operating system: the per-user
// folders, C file input, advisory file locks and the high-resolution counter.
namespace platform
{
// Per-user folder for the library state, the debug log and the default storage
// folder: ~/.config on Linux, unless a line XDG_CONFIG_HOME=... in
// ~/.config/user-dirs.dirs names an existing folder ($HOME replaced by the
// home folder), which is then used. The environment variable
// $XDG_CONFIG_HOME is not read.
juce::File getUserApplicationDataDirectory();

// The user's home folder: start folder of the file dialogs.
juce::File getUserProfileDirectory();

// Why openFileForReading gave no file.
struct OpenFailure
{
    enum class Reason
    {
        missing,        // nothing at the path
        notRegularFile, // a folder, FIFO, device or socket
        failed
    };

    Reason reason = Reason::failed;
    int errorNumber = 0; // the system's error; 0 for notRegularFile
};

// Opens a regular file for binary reading, given its path as UTF-8; null on
// failure, and then the reason in `failure` when one is given. Anything else
// (a FIFO, a device, a folder) fails at once instead of blocking the caller.
std::FILE* openFileForReading (const char* utf8Path, OpenFailure* failure = nullptr) noexcept;

// True when the path names a regular file (after following links).
bool isRegularFile (const juce::File& file);

// What the file system knows a file by: two paths (a link and its target, two
// spellings of one folder) name the same file exactly when these are equal.
struct FileIdentity
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool operator== (const FileIdentity& other) const noexcept { return device == other.device && inode == other.inode; }
    bool operator<(const FileIdentity& other) const noexcept
    {
        return device != other.device ? device < other.device : inode < other.inode;
    }
};

// The identity of the regular file at the path, following links; nothing
// when the path names no regular file.
std::optional<FileIdentity> identifyRegularFile (const juce::File& file);

// True when both paths name one existing file or folder as the file system
// finds it, however they spell it: through symbolic links, or in another
// letter case on a drive that ignores case (FAT, exFAT, NTFS, case-folding
// ext4), also under a driver that numbers each spelling apart (FUSE).
bool isSameFileSystemEntry (const juce::File& a, const juce::File& b);

// The path with every symbolic link, "." and ".." resolved, as the system
// follows them when it opens the file; the empty file, with errno telling why,
// when the path or a link on it leads nowhere or loops.
juce::File resolveExistingPath (const juce::File& file);

// The path with every symbolic link, "." and ".." resolved, as far as it
// exists; the parts that do not exist follow as they are spelled.
juce::File resolveRealPath (const juce::File& file);

// A seekable input stream over a regular file opened as above; null on failure.
std::unique_ptr<juce::InputStream> openRegularFileStream (const juce::File& file);

// Moves a C file forward by a 64-bit byte count; true when it worked.
bool skipFileBytes (std::FILE* file, std::uint64_t byteCount) noexcept;

// Appends the bytes with one write to a file opened for appending (created
// when missing). A file that would grow past `maxBytes` is first renamed to
// `rotatedFile` (replacing it) and a new one started; an empty file takes the
// bytes whatever their size. Writers hold an exclusive advisory lock on the
// file for the check and the write, so lines of concurrent writers, in this
// or other processes, never interleave and never land in a moved file.
bool appendToRotatingFile (const juce::File& file, const juce::File& rotatedFile, const void* data, size_t size,
                           std::int64_t maxBytes) noexcept;

// An exclusive advisory lock on a file, which other processes' locks on the
// same file honour, held from construction to destruction. Opening the file
// never blocks, and anything but a regular file is never locked.
class ScopedFileLock
{
public:
    enum class Outcome
    {
        held,
        cannotOpen,     // missing (and not to be created) or not openable: getOpenError() says why
        notRegularFile, // a folder, FIFO or device
        heldElsewhere   // another holder kept it through the whole wait
    };

    // Waits at most longestWait while another holder keeps the lock. The file
    // is created when missing only when asked to.
    ScopedFileLock (const juce::File& lockFile, std::chrono::milliseconds longestWait, bool createWhenMissing);
    ~ScopedFileLock();

    ScopedFileLock (const ScopedFileLock&) = delete;
    ScopedFileLock& operator= (const ScopedFileLock&) = delete;

    bool isHeld() const noexcept { return outcome == Outcome::held; }
    Outcome getOutcome() const noexcept { return outcome; }
    const juce::String& getOpenError() const noexcept { return openError; }

private:
    int descriptor = -1;
    Outcome outcome = Outcome::cannotOpen;
    juce::String openError;
};

// Outcome of writing a whole file.
struct WriteOutcome
{
    enum class Result
    {
        written,
        noSpace, // the disk (or the process's file-size limit) took only part of it
        failed
    };

    Result result = Result::failed;
    juce::String error; // the system's reason when not written
    bool ok () const noexcept { return result == Result::written; }
};

// Copies a regular file's bytes to the destination (created, or emptied when
// it exists), checking every write and the size on disk afterwards: a
// destination that did not take every byte is deleted again.
WriteOutcome copyRegularFile (const juce::File& source, const juce::File& destination);

// Writes the bytes to the file (created, or emptied when it exists) with the
// same checks; a file that did not take every byte is deleted again.
WriteOutcome writeWholeFile (const juce::File& file, const void* data, size_t size);

// Milliseconds of a steady high-resolution clock, for timing scopes.
double getHighResolutionMilliseconds() noexcept;

// The operating system's identifier of the calling thread.
std::uint64_t getCurrentThreadId() noexcept;

// Maps the whole pages of a fresh buffer in one call, where the system can,
// instead of one fault per page as they are first written; a hint only.
void preparePagesForWriting (void* buffer, size_t byteCount) noexcept;

// Cores the calling thread may run on (the process's affinity), at least 1.
unsigned getUsableCoreCount() noexcept;

// The part of a path after its last separator of either kind ('/' or '\').
juce::String fileNameFromPath (const juce::String& path);
} // namespace platform
