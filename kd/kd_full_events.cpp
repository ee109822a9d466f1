#include "kd/kd_full_events.h"

namespace tessmar {
namespace kdfull {

void radixSortEvents(CEventVector* events) {
    constexpr int DIGIT_BITS = 11;
    constexpr uint32_t BUCKETS = 1u << DIGIT_BITS;
    CEventVector other(events->size());
    CEvent* src = events->data();
    CEvent* dst = other.data();
    const std::size_t n = events->size();
    for (int shift = 31; shift < 64; shift += DIGIT_BITS) {
        std::vector<std::size_t> offset(BUCKETS + 1, 0);
        for (std::size_t i = 0; i < n; ++i) ++offset[((src[i] >> shift) & (BUCKETS - 1)) + 1];
        for (uint32_t b = 0; b < BUCKETS; ++b) offset[b + 1] += offset[b];
        for (std::size_t i = 0; i < n; ++i) dst[offset[(src[i] >> shift) & (BUCKETS - 1)]++] = src[i];
        std::swap(src, dst);
    }
    if (src != events->data()) events->swap(other);  // an odd number of passes ends in `other`
}

}  // namespace kdfull
}  // namespace tessmar
