// The sah-full build's reference searches, which the shipped build is held
// to and runs only in tests (through CKdSahFullTuning::reference): the exact
// surface-area sweep over a node's sorted events on the three axes (Wald and
// Havran, "On building fast kd-trees for ray tracing, and on doing that in
// O(N log N)", 2006), the binned search over those events, and the build that
// hands sorted event lists down through every split (clipping the objects
// that straddle a plane into fresh events, sorted and merged in), with the
// root's radix sort. The box build bins every node over boxes of the
// objects' parts; these make the trees it must equal or come near.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kd/kd_full_build.h"
#include "kd/kd_full_events.h"
#include "kd/kd_full_sweep.h"
#include "kd/kd_sah_full.h"

namespace tessmar {

// The exact sweep and the event-list build, for CKdSahFullTuning::reference.
extern const CKdFullReference KD_FULL_REFERENCE;

// `tuning` with the reference searches attached.
CKdSahFullTuning withReference(CKdSahFullTuning tuning);

// Every node searched by the exact sweep over sorted events handed down:
// the tree the binned box build is measured against.
extern const CKdSahFullTuning KD_SAH_FULL_EXACT;

namespace kdfull {

// A node's objects as events: per axis, one or two events per object, sorted.
struct CNodeEvents {
    const CEvent* axis[3];
    uint32_t size[3];
    uint32_t count;  // objects
};

// The best plane of a node at `depth` with cell `cell` over its events, or
// false when the node stays a leaf: choosePartSplit's contract, where a plane
// at p counts on the left every object whose start event lies before p and
// on the right every object whose end event lies after p. A node of fewer
// than `binnedMinObjects` objects has every plane its events offer priced;
// a larger one the binned planes, counted exactly as the sweep counts them.
// `parallel`: the three axes are searched on parallel tasks (oneTBB), and a
// large node's bins filled in chunks, with the same result.
bool chooseFullSplit(const CBox& cell, const CNodeEvents& ev, int depth, int maxDepth, uint32_t binnedMinObjects,
                     bool parallel, CSplitChoice* choice);

using CEventVector = std::vector<CEvent, CUninitAllocator<CEvent>>;

// A growable array of events whose contents are not initialised.
struct CEventBuffer {
    std::unique_ptr<CEvent[]> data;
    std::size_t capacity = 0;
    // Room for n events; what it held before is lost when it grows.
    CEvent* reserve(std::size_t n) {
        if (n > capacity) {
            data.reset();
            const std::size_t grown = std::max(n, capacity + capacity / 2);
            data.reset(new CEvent[grown]);
            capacity = grown;
        }
        return data.get();
    }
};

// Sorts events by their top 33 bits (position and kind) with a stable
// least-significant-digit radix sort; events made in object order keep it
// among equal positions and kinds, which is the full key order.
void radixSortEvents(CEventVector* events);

// Sorts events into full key order (every key is unique, so the order is the
// one std::sort gives): a least-significant-digit radix sort over the 64 bits
// for large arrays, skipping digits all events share, std::sort for small
// ones. `scratch` is working room; its contents are lost.
void sortEventsFully(std::vector<CEvent>* events, std::vector<CEvent>* scratch);

}  // namespace kdfull
}  // namespace tessmar
