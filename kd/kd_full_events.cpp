#include "kd/kd_full_events.h"

#include <algorithm>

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

void sortEventsFully(std::vector<CEvent>* events, std::vector<CEvent>* scratch) {
    // Below this size the comparison sort is as fast and needs no room.
    constexpr std::size_t RADIX_MIN_EVENTS = 2048;
    const std::size_t n = events->size();
    if (n < RADIX_MIN_EVENTS) {
        std::sort(events->begin(), events->end());
        return;
    }
    constexpr int DIGIT_BITS = 11;
    constexpr uint32_t BUCKETS = 1u << DIGIT_BITS;
    scratch->resize(n);
    CEvent* src = events->data();
    CEvent* dst = scratch->data();
    std::vector<std::size_t> offset(BUCKETS + 1);
    for (int shift = 0; shift < 64; shift += DIGIT_BITS) {
        std::fill(offset.begin(), offset.end(), 0);
        for (std::size_t i = 0; i < n; ++i) ++offset[((src[i] >> shift) & (BUCKETS - 1)) + 1];
        // A digit every event shares leaves the order as it is.
        if (offset[((src[0] >> shift) & (BUCKETS - 1)) + 1] == n) continue;
        for (uint32_t b = 0; b < BUCKETS; ++b) offset[b + 1] += offset[b];
        for (std::size_t i = 0; i < n; ++i) dst[offset[(src[i] >> shift) & (BUCKETS - 1)]++] = src[i];
        std::swap(src, dst);
    }
    if (src != events->data()) events->swap(*scratch);
}

}  // namespace kdfull
}  // namespace tessmar
