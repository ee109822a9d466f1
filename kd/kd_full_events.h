// The sah-full build's events: one end of an object's box on one axis as a
// 64-bit integer that sorts by position (the box ends the build's parts stand
// at, the events the tests' exact sweep sorts), and the pool of large arrays
// the build's lists come from, with vectors that grow without zero-filling.
// Records and free functions only; the builder (kd/kd_sah_full.cpp) owns
// every array.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>


namespace tessmar {
namespace kdfull {

// An event is one end of an object's box on one axis, packed in 64 bits so a
// plain integer sort orders the events by position, then ends before starts,
// then by object:
//
//   bits 63..32  position, float bits mapped to an order-preserving unsigned
//   bit  31      0: end (box maximum), 1: start (box minimum)
//   bits 30..0   index of the object in the input list
//
// Every key is unique, so every sort gives the one order, and the tree does
// not depend on how it was sorted.
//
// Margins. A walk accepts a leaf's hit only up to the distance where the ray
// leaves the cell, and a hit distance is good to a few float steps: an object
// that reaches within rounding of a plane, on the side the ray comes from, is
// missed unless the cell beyond the plane holds it too. So each box end that
// meets a plane along more than a point (a sphere's cap, a triangle edge or
// face lying in or near the plane, a cut made by the cell) is "wide": its
// event stands a margin further out than the end itself, and every plane
// within the margin sends the object to both sides. A triangle end formed by
// one corner alone meets a plane in a point, which no ray finds by rounding:
// its event stands at the corner, and a plane there sends it to its own side.
// With the margin built into the positions, a plane at p sends an object left
// when its start event lies before p and right when its end event lies after
// p, and the sweep counts exactly that.
using CEvent = uint64_t;

constexpr uint32_t EVENT_START_BIT = 0x80000000u;
constexpr uint32_t EVENT_OBJECT_MASK = 0x7fffffffu;
constexpr uint32_t KD_FULL_MAX_OBJECTS = 0x7fffffffu;

// The order-preserving key of a float position. -0 becomes +0 first
// (x + 0.0f does that), so equal positions share one key.
inline uint32_t orderedKeyOf(float f) {
    f += 0.0f;
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return (u & 0x80000000u) != 0 ? ~u : (u | 0x80000000u);
}

// The position whose key is `key` (orderedKeyOf's inverse).
inline float positionOfKey(uint32_t key) {
    const uint32_t u = (key & 0x80000000u) != 0 ? (key & 0x7fffffffu) : ~key;
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

inline CEvent makeEvent(float position, bool start, uint32_t object) {
    return (static_cast<uint64_t>(orderedKeyOf(position)) << 32) | (start ? EVENT_START_BIT : 0u) | object;
}
inline uint32_t eventKey(CEvent e) { return static_cast<uint32_t>(e >> 32); }
inline bool eventIsStart(CEvent e) { return (static_cast<uint32_t>(e) & EVENT_START_BIT) != 0; }
inline uint32_t eventObject(CEvent e) { return static_cast<uint32_t>(e) & EVENT_OBJECT_MASK; }

// The next float after f towards `to` (-INFINITY or INFINITY); inline, since
// the clipping calls it for every corner it rounds.
inline float stepFloat(float f, float to) {
    if (!(f == f) || f == to) return f;
    if (f == 0.0f) return to > 0.0f ? 1e-45f : -1e-45f;
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    u += ((f > 0.0f) == (to > 0.0f)) ? 1u : static_cast<uint32_t>(-1);
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// stepFloat(f, -INFINITY) and stepFloat(f, INFINITY), the same bits, as
// selects rather than branches, for the clipping's rounding, where which
// way each value goes is the data's guess.
inline float stepDown(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    uint32_t r = (u >> 31) != 0 ? u + 1 : u - 1;  // a negative grows, a positive shrinks
    r = (u << 1) == 0 ? 0x80000001u : r;          // either zero: the negative denormal nearest it
    r = (f == -INFINITY || f != f) ? u : r;       // the end itself, and NaN, stay
    std::memcpy(&f, &r, sizeof f);
    return f;
}
inline float stepUp(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    uint32_t r = (u >> 31) != 0 ? u - 1 : u + 1;
    r = (u << 1) == 0 ? 0x00000001u : r;
    r = (f == INFINITY || f != f) ? u : r;
    std::memcpy(&f, &r, sizeof f);
    return f;
}

// Arrays of at least this many bytes come from the build's pool of large
// arrays (takeLargeArray): the build's event lists are written once into
// fresh memory, and faulting fresh pages in cost more than a tenth of the
// build (each fault a trip through the kernel that zeroes the page, on a
// virtual machine an expensive one), while the lists of a node's parent,
// freed once the node's own are made, are larger than any it needs later.
constexpr std::size_t KD_FULL_POOLED_ARRAY_BYTES = std::size_t{64} << 10;

// A block of at least `bytes` from the pool: the smallest free one that fits,
// else a new one (kd/kd_cell_arena.h's large blocks, backed by huge pages
// where the kernel can). Thread-safe; throws std::bad_alloc.
void* takeLargeArray(std::size_t bytes);

// Hands a block from takeLargeArray back to the pool, pages and all (or to
// the system when the pool holds enough).
void giveLargeArray(void* block) noexcept;

// Gives the pages of an array from takeLargeArray past its first keptBytes
// back to the system (discardLargeBlockTail): the array keeps its size.
void discardLargeArrayTail(void* array, std::size_t keptBytes) noexcept;

// Unmaps every block in the pool (blocks still taken stay valid and join the
// pool when handed back). The build calls it once its arrays are done with.
void releaseLargeArrays() noexcept;

// A block of at least `bytes` for freeLargeBlock (not for giveLargeArray),
// made over the pages of every block in the pool (allocateLargeBlockOver),
// which it empties: the build's last large allocation, the leaf copy, then
// writes into memory the build has faulted in already instead of fresh
// pages. With the pool empty it is allocateLargeBlock. Thread-safe; throws
// std::bad_alloc.
void* takeLargeBlockOverPool(std::size_t bytes);

// Vectors that resize without zero-filling what the build writes over at
// once anyway; large ones in pooled blocks.
template <typename T>
struct CUninitAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = CUninitAllocator<U>;
    };
    CUninitAllocator() = default;
    template <typename U>
    CUninitAllocator(const CUninitAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n * sizeof(T) >= KD_FULL_POOLED_ARRAY_BYTES) return static_cast<T*>(takeLargeArray(n * sizeof(T)));
        return std::allocator<T>::allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n * sizeof(T) >= KD_FULL_POOLED_ARRAY_BYTES) {
            giveLargeArray(p);
        } else {
            std::allocator<T>::deallocate(p, n);
        }
    }
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
}  // namespace kdfull
}  // namespace tessmar
