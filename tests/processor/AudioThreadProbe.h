#pragma once

#include <array>
#include <cstddef>

// Counts, on the calling thread only, the heap allocations and mutex
// acquisitions between begin() and end(). The test executable routes malloc
// and pthread_mutex_lock through it; other threads are not counted.
namespace audio_thread_probe
{
struct Counts
{
    int allocations = 0;
    int lockAcquisitions = 0;
    int distinctMutexes = 0;
    std::array<const void*, 16> mutexes{}; // the first distinct ones, in order of first use
};

void begin () noexcept;
Counts end () noexcept;
} // namespace audio_thread_probe
