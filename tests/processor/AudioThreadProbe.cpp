#include "AudioThreadProbe.h"

#include <cerrno>
#include <cstdlib>
#include <pthread.h>

extern "C"
{
    void* __libc_malloc (size_t size);
    void* __libc_calloc (size_t count, size_t size);
    void* __libc_realloc (void* pointer, size_t size);
    void* __libc_memalign (size_t alignment, size_t size);

    // glibc keeps the real lock functions under these compatibility names.
    int quorvaneRealMutexLock (pthread_mutex_t* mutex);
    int quorvaneRealMutexTrylock (pthread_mutex_t* mutex);
    __asm__(".symver quorvaneRealMutexLock, __pthread_mutex_lock@GLIBC_2.2.5");
    __asm__(".symver quorvaneRealMutexTrylock, __pthread_mutex_trylock@GLIBC_2.2.5");
}

namespace
{
// Initial-exec thread-locals of the executable: reading them neither
// allocates nor locks, so the hooks below cannot recurse.
thread_local bool armed = false;
thread_local audio_thread_probe::Counts counts;

void countAllocation () noexcept
{
    if (armed)
        ++counts.allocations;
}

void countLock (const void* mutex) noexcept
{
    if (!armed)
        return;

    ++counts.lockAcquisitions;
    for (int i = 0; i < counts.distinctMutexes; ++i)
        if (counts.mutexes[static_cast<size_t> (i)] == mutex)
            return;
    if (counts.distinctMutexes < static_cast<int> (counts.mutexes.size ()))
        counts.mutexes[static_cast<size_t> (counts.distinctMutexes)] = mutex;
    ++counts.distinctMutexes;
}
} // namespace

extern "C"
{
    void* malloc (size_t size)
    {
        countAllocation ();
        return __libc_malloc (size);
    }

    void* calloc (size_t count, size_t size)
    {
        countAllocation ();
        return __libc_calloc (count, size);
    }

    void* realloc (void* pointer, size_t size)
    {
        countAllocation ();
        return __libc_realloc (pointer, size);
    }

    void* aligned_alloc (size_t alignment, size_t size)
    {
        countAllocation ();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        countAllocation ();
        *result = __libc_memalign (alignment, size);
        return *result != nullptr ? 0 : ENOMEM;
    }

    int pthread_mutex_lock (pthread_mutex_t* mutex)
    {
        countLock (mutex);
        return quorvaneRealMutexLock (mutex);
    }

    int pthread_mutex_trylock (pthread_mutex_t* mutex)
    {
        countLock (mutex);
        return quorvaneRealMutexTrylock (mutex);
    }
}

namespace audio_thread_probe
{
void begin () noexcept
{
    counts = {};
    armed = true;
}

Counts end () noexcept
{
    armed = false;
    return counts;
}
} // namespace audio_thread_probe
