// A pool allocator for the list cells of the kd build tree.
//
// A build over the start-up cloud makes millions of list cells; taking each
// one from the general heap costs more than the rest of the build. Cells are
// instead carved from large blocks, and a freed cell goes onto a free list
// that the next allocation of the same size takes first. When the last live
// cell of the arena is freed (the build tree torn down), every block goes
// back to the heap at once. So any set of CKdNode objects, not only the one a
// build makes, can use it safely: blocks are only released when nothing
// points into them.
//
// Single-threaded, like the build.
#pragma once

#include <cstddef>
#include <new>

namespace tessmar {

// Allocates a large block and advises transparent huge pages for it: fresh
// memory faulted in 4 KiB at a time costs more than the work done in it. Its
// pages are only mapped, not touched: a block may be reserved far larger than
// what is written to it. Throws std::bad_alloc when no address range can be
// mapped (or an address-space limit such as ulimit -v is reached); the pages
// are mapped without a reservation (MAP_NORESERVE), so a shortage of memory
// found only when a page is first written is not std::bad_alloc: the kernel
// ends the process (the OOM killer, or SIGSEGV/SIGBUS under strict
// accounting). Under Linux's default overcommit the same holds without the
// flag, and keeping it lets a build reserve far more than it touches. Release
// with freeLargeBlock; null is ignored.
void* allocateLargeBlock(std::size_t bytes);
void freeLargeBlock(void* block) noexcept;

// Gives a block from allocateLargeBlock the new size, keeping the contents up
// to the smaller of the two sizes; the pages are remapped, not copied, and the
// block may move. Throws std::bad_alloc, leaving the block as it was, when the
// remapping fails; as for allocateLargeBlock, memory that runs out only when
// the new pages are written is not reported.
void* resizeLargeBlock(void* block, std::size_t bytes);

// Gives the pages of a block from allocateLargeBlock that lie wholly past its
// first keptBytes, in whole huge pages, back to the system: the block keeps
// its size, and those bytes read as zero and are faulted in afresh when
// written. Under the heap's blocks (AddressSanitizer builds) it does nothing.
void discardLargeBlockTail(void* block, std::size_t keptBytes) noexcept;

// A block as allocateLargeBlock gives (released with freeLargeBlock), made
// over the pages of `donors`, blocks from allocateLargeBlock that it takes
// over (they are no longer valid after the call, whatever it returns): their
// pages, faulted in already, are moved into the new block (mremap) rather
// than copied or freed, so writing the block faults in fresh pages only past
// what the donors held. Its contents are unspecified. Throws std::bad_alloc
// as allocateLargeBlock does (the donors are freed then).
void* allocateLargeBlockOver(std::size_t bytes, void* const* donors, std::size_t donorCount);

// Carves `bytes` (rounded up to 16) from the current block, opening a new block
// when it is full. Throws std::bad_alloc when a new block cannot be mapped (see
// allocateLargeBlock: not when memory runs out as its pages are written).
void* kdArenaAllocate(std::size_t bytes);

// Counts one cell of `bytes` as freed and keeps it for reuse; releases every
// block when none is left live.
void kdArenaRelease(void* cell, std::size_t bytes) noexcept;

// Bytes currently taken from the heap by the arena (0 once all cells are freed).
std::size_t kdArenaReservedBytes();

// Standard allocator interface over the arena, for std::list.
template <typename T>
struct CKdCellAllocator {
    using value_type = T;
    CKdCellAllocator() noexcept = default;
    template <typename U>
    CKdCellAllocator(const CKdCellAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(kdArenaAllocate(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { kdArenaRelease(p, n * sizeof(T)); }
    template <typename U>
    bool operator==(const CKdCellAllocator<U>&) const noexcept { return true; }
    template <typename U>
    bool operator!=(const CKdCellAllocator<U>&) const noexcept { return false; }
};

}  // namespace tessmar
