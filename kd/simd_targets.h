// Which of the instruction sets Highway's foreach_target compiles for this
// processor runs: the run-time choice of the vector copies in kd/ (the part
// bin counter) and in trace/ (the leaf searches, the packet walk) asks here.
// libhwy itself is not linked, so the check reads the compiler's CPU feature
// tests and CPUID.
#pragma once

#include <cstdint>

namespace tessmar {

// Whether this processor (and its operating system, for the wider registers)
// runs code compiled for Highway target `target` (HWY_AVX2, HWY_SSE4, ...).
bool simdTargetRuns(int64_t target);

// A target code's name: "AVX3" (AVX-512), "AVX2", "SSE4", "SSSE3", "EMU128", ...
const char* simdTargetName(int64_t target);

}  // namespace tessmar
