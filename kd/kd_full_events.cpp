#include "kd/kd_full_events.h"

#include <algorithm>
#include <mutex>

#include "kd/kd_cell_arena.h"

namespace tessmar {
namespace kdfull {

namespace {

// A pooled block starts with a header that holds its size, so a block taken
// for a smaller array keeps its full size when handed back.
constexpr std::size_t POOL_HEADER_BYTES = 64;

// The pool keeps at most this much: blocks handed back beyond it are unmapped
// at once, so the pool adds little to the build's peak memory.
constexpr std::size_t POOL_MAX_BYTES = std::size_t{48} << 20;

struct CLargeArrayPool {
    std::mutex lock;
    std::vector<unsigned char*> free;  // blocks (their headers), in no order
    std::size_t bytes = 0;             // their sizes added up

    // Blocks handed back after the last build's releaseLargeArrays go back
    // to the system at exit, instead of being lost with the list.
    ~CLargeArrayPool() {
        for (unsigned char* block : free) freeLargeBlock(block);
    }
};

CLargeArrayPool& pool() {
    static CLargeArrayPool thePool;
    return thePool;
}

std::size_t blockBytes(const unsigned char* block) {
    std::size_t bytes;
    std::memcpy(&bytes, block, sizeof bytes);
    return bytes;
}

}  // namespace

void* takeLargeArray(std::size_t bytes) {
    CLargeArrayPool& p = pool();
    {
        std::lock_guard<std::mutex> hold(p.lock);
        std::size_t fit = p.free.size();
        for (std::size_t i = 0; i < p.free.size(); ++i) {
            const std::size_t size = blockBytes(p.free[i]);
            if (size >= bytes && (fit == p.free.size() || size < blockBytes(p.free[fit]))) fit = i;
        }
        if (fit < p.free.size()) {
            unsigned char* block = p.free[fit];
            p.bytes -= blockBytes(block);
            p.free[fit] = p.free.back();
            p.free.pop_back();
            return block + POOL_HEADER_BYTES;
        }
    }
    unsigned char* block = static_cast<unsigned char*>(allocateLargeBlock(bytes + POOL_HEADER_BYTES));
    std::memcpy(block, &bytes, sizeof bytes);
    return block + POOL_HEADER_BYTES;
}

void giveLargeArray(void* array) noexcept {
    unsigned char* block = static_cast<unsigned char*>(array) - POOL_HEADER_BYTES;
    CLargeArrayPool& p = pool();
    std::lock_guard<std::mutex> hold(p.lock);
    const std::size_t size = blockBytes(block);
    if (p.bytes + size > POOL_MAX_BYTES) {
        freeLargeBlock(block);
        return;
    }
    try {
        p.free.push_back(block);
        p.bytes += size;
    } catch (...) {
        freeLargeBlock(block);  // no room to list it: it goes back to the system at once
    }
}

void discardLargeArrayTail(void* array, std::size_t keptBytes) noexcept {
    discardLargeBlockTail(static_cast<unsigned char*>(array) - POOL_HEADER_BYTES, POOL_HEADER_BYTES + keptBytes);
}

void releaseLargeArrays() noexcept {
    CLargeArrayPool& p = pool();
    std::lock_guard<std::mutex> hold(p.lock);
    for (unsigned char* block : p.free) freeLargeBlock(block);
    p.free.clear();
    p.free.shrink_to_fit();
    p.bytes = 0;
}

void* takeLargeBlockOverPool(std::size_t bytes) {
    CLargeArrayPool& p = pool();
    std::vector<unsigned char*> donors;
    {
        std::lock_guard<std::mutex> hold(p.lock);
        donors.swap(p.free);
        p.bytes = 0;
    }
    // Largest first: when the pool holds more than the block takes, the
    // donors that fit cover the most of it.
    std::sort(donors.begin(), donors.end(),
              [](const unsigned char* a, const unsigned char* b) { return blockBytes(a) > blockBytes(b); });
    return allocateLargeBlockOver(bytes, reinterpret_cast<void* const*>(donors.data()), donors.size());
}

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
