// The CPU time of the calling thread, the clock of the native benchmarks.
#pragma once

#include <ctime>

namespace zorv_bench {

inline double thread_seconds() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

}  // namespace zorv_bench
