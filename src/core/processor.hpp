// The vector widths of the running processor, asked in one place for the
// whole core, and the instruction sets that compile the wider kernels.
//
// The core is compiled for baseline x86-64, whose registers hold two doubles
// (SSE2).  A wider kernel is compiled for its instruction set either by a
// target attribute on its functions or inside a target region
// (ZORV_TARGET_BEGIN(isa) ... ZORV_TARGET_END, GCC's push_options / target /
// pop_options pragmas), in which every function defined, inline functions and
// templates included, is compiled for that instruction set and the code
// outside stays baseline.  A kernel runs only where widest_double_lanes()
// says the processor has its registers.
#pragma once

// The instruction sets of the 4-lane and 8-lane kernels.
#define ZORV_AVX2 "avx2"
#define ZORV_AVX512 "avx512f,avx512dq"

#define ZORV_PRAGMA(text) _Pragma(#text)
#define ZORV_TARGET_BEGIN(isa) ZORV_PRAGMA(GCC push_options) ZORV_PRAGMA(GCC target(isa))
#define ZORV_TARGET_END ZORV_PRAGMA(GCC pop_options)

namespace zorv {

// The most doubles a vector register of the running processor holds among
// the widths the kernels are compiled for: 8 (AVX-512F with AVX-512DQ),
// 4 (AVX2), 2 (any x86-64 processor); 1 on other processors, which run the
// scalar routines.
inline int widest_double_lanes() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq")) {
        return 8;
    }
    return __builtin_cpu_supports("avx2") ? 4 : 2;
#else
    return 1;
#endif
}

}  // namespace zorv
