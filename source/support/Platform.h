#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstdio>

// The thin layer between the system and the operating system: the per-user
// folders, C file input and the high-resolution counter.
namespace platform
{
// Per-user folder for the library state, the debug log and the default storage
// folder (~/.config on Linux, or $XDG_CONFIG_HOME).
juce::File getUserApplicationDataDirectory();

// The user's home folder: start folder of the file dialogs.
juce::File getUserProfileDirectory();

// Opens a file for binary reading, given its path as UTF-8; null on failure.
std::FILE* openFileForReading (const char* utf8Path) noexcept;

// Moves a C file forward by a 64-bit byte count; true when it worked.
bool skipFileBytes (std::FILE* file, std::uint64_t byteCount) noexcept;

// Appends the bytes with one write to a file opened for appending (created
// when missing), so lines of concurrent writers never interleave.
bool appendToFile (const juce::File& file, const void* data, size_t size) noexcept;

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
