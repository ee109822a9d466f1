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

}  // namespace kdfull
}  // namespace tessmar
