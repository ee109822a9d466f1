#include "kd/kd_cell_arena.h"

#include <cstdint>
#include <vector>

namespace tessmar {

namespace {

constexpr std::size_t KD_ARENA_BLOCK_BYTES = 32u << 20;  // 32 MiB per block
constexpr std::size_t KD_ARENA_ALIGN = 16;

struct CKdArena {
    std::vector<unsigned char*> blocks;
    unsigned char* cursor = nullptr;
    std::size_t left = 0;         // bytes free behind cursor in the current block
    std::size_t liveCells = 0;    // allocations not yet released
    std::size_t reserved = 0;     // bytes held in blocks
};

CKdArena g_kdArena;

void releaseAllBlocks() {
    for (unsigned char* block : g_kdArena.blocks) delete[] block;
    g_kdArena.blocks.clear();
    g_kdArena.cursor = nullptr;
    g_kdArena.left = 0;
    g_kdArena.reserved = 0;
}

}  // namespace

void* kdArenaAllocate(std::size_t bytes) {
    bytes = (bytes + KD_ARENA_ALIGN - 1) & ~(KD_ARENA_ALIGN - 1);
    if (bytes > g_kdArena.left) {
        const std::size_t blockBytes = bytes > KD_ARENA_BLOCK_BYTES ? bytes : KD_ARENA_BLOCK_BYTES;
        g_kdArena.blocks.reserve(g_kdArena.blocks.size() + 1);  // may throw before we own the block
        unsigned char* block = new unsigned char[blockBytes];   // operator new[] is 16-aligned here
        g_kdArena.blocks.push_back(block);
        g_kdArena.cursor = block;
        g_kdArena.left = blockBytes;
        g_kdArena.reserved += blockBytes;
    }
    void* cell = g_kdArena.cursor;
    g_kdArena.cursor += bytes;
    g_kdArena.left -= bytes;
    ++g_kdArena.liveCells;
    return cell;
}

void kdArenaRelease(void* cell) noexcept {
    if (cell == nullptr || g_kdArena.liveCells == 0) return;
    if (--g_kdArena.liveCells == 0) releaseAllBlocks();
}

std::size_t kdArenaReservedBytes() { return g_kdArena.reserved; }

}  // namespace tessmar
