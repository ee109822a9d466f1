#include "kd/simd_targets.h"

#include <cpuid.h>

#include "hwy/targets.h"

namespace tessmar {

namespace {

// F16C straight from CPUID leaf 1 (ECX bit 29): Clang's __builtin_cpu_supports
// has no name for it, and the fuzzers are built with Clang.
bool hasF16c() {
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    return (ecx & bit_F16C) != 0;
}

}  // namespace

// The features Highway compiles each target for.
bool simdTargetRuns(int64_t target) {
    __builtin_cpu_init();
    const bool ssse3 = __builtin_cpu_supports("sse2") && __builtin_cpu_supports("ssse3");
    const bool sse4 = ssse3 && __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("sse4.2") &&
                      __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("aes");
    const bool avx2 = sse4 && __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2") &&
                      __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
                      __builtin_cpu_supports("fma") && hasF16c();
    const bool avx3 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                      __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw");
    switch (target) {
        case HWY_AVX3:
            return avx3;
        case HWY_AVX2:
            return avx2;
        case HWY_SSE4:
            return sse4;
        case HWY_SSSE3:
            return ssse3;
        default:
            return target == HWY_EMU128 || target == HWY_SCALAR;
    }
}

const char* simdTargetName(int64_t target) { return hwy::TargetName(target); }

}  // namespace tessmar
