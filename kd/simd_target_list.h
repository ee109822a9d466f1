// The body of an array initializer: the address of one kernel record in every
// instruction set Highway's foreach_target compiled in, best first (the last
// runs anywhere). Included, in the HWY_ONCE part of a file compiled through
// foreach_target, with TESSMAR_KERNEL_RECORD naming the record each
// target's namespace defines:
//
//   #define TESSMAR_KERNEL_RECORD LEAF_KERNELS
//   const CLeafKernels* const COMPILED[] = {
//   #include "kd/simd_target_list.h"
//   };
//
// No include guard: every inclusion expands the list again.
#ifndef TESSMAR_KERNEL_RECORD
#error "define TESSMAR_KERNEL_RECORD before including kd/simd_target_list.h"
#endif
#if HWY_TARGETS & HWY_AVX3
    &N_AVX3::TESSMAR_KERNEL_RECORD,
#endif
#if HWY_TARGETS & HWY_AVX2
    &N_AVX2::TESSMAR_KERNEL_RECORD,
#endif
#if HWY_TARGETS & HWY_SSE4
    &N_SSE4::TESSMAR_KERNEL_RECORD,
#endif
#if HWY_TARGETS & HWY_SSSE3
    &N_SSSE3::TESSMAR_KERNEL_RECORD,
#endif
#if HWY_TARGETS & HWY_EMU128
    &N_EMU128::TESSMAR_KERNEL_RECORD,
#endif
#if HWY_TARGETS & HWY_SCALAR
    &N_SCALAR::TESSMAR_KERNEL_RECORD,
#endif
