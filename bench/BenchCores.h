#pragma once

#include <sched.h>
#include <time.h>

// Core counts and CPU time for benchmarks that report single-core figures
// beside threaded ones.
namespace benchcores
{
// Cores the calling thread may run on (what taskset allows).
inline int usable ()
{
    cpu_set_t set;
    CPU_ZERO (&set);
    if (sched_getaffinity (0, sizeof set, &set) != 0)
        return 1;
    return CPU_COUNT (&set);
}

// CPU time of the whole process, every thread included, in milliseconds.
inline double processCpuMilliseconds ()
{
    timespec now{};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1.0e6;
}

// While it lives, the calling thread and every thread it starts run on one
// core only (the first it was allowed), as under `taskset -c`. Restores the
// previous affinity on destruction.
class OneCore
{
public:
    explicit OneCore (bool wanted)
    {
        CPU_ZERO (&saved);
        if (!wanted || sched_getaffinity (0, sizeof saved, &saved) != 0)
            return;
        cpu_set_t one;
        CPU_ZERO (&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET (cpu, &saved))
            {
                CPU_SET (cpu, &one);
                break;
            }
        pinned = sched_setaffinity (0, sizeof one, &one) == 0;
    }
    ~OneCore ()
    {
        if (pinned)
            sched_setaffinity (0, sizeof saved, &saved);
    }
    OneCore (const OneCore&) = delete;
    OneCore& operator= (const OneCore&) = delete;

private:
    cpu_set_t saved;
    bool pinned = false;
};
} // namespace benchcores
