// What the sah-full box build (kd/kd_sah_full.cpp) shares with the reference
// searches the tests hand it through its tuning (CKdSahFullTuning::reference,
// in tests/support): the objects of a subtree under local numbers, the flat
// subtree built from parts, and the hooks themselves, the exact sweep of a
// node's plane and the build that hands sorted event lists down instead of
// boxes. The programs' build bins every node over boxes and needs neither.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "kd/kd_build_options.h"
#include "kd/kd_full_clip.h"
#include "kd/kd_full_events.h"
#include "kd/kd_full_pack.h"
#include "kd/kd_full_sweep.h"
#include "kd/kd_sah_full.h"

namespace tessmar {

struct CKdFullReference {
    // The plane of a node of fewer than the tuning's binnedMinObjects parts,
    // or false when it stays a leaf: choosePartSplit's contract with every
    // plane the parts' events offer priced. `room` is working space.
    bool (*sweepParts)(const kdfull::CBox& cell, const kdfull::CPartRef* parts, uint32_t count, int depth,
                       int maxDepth, std::vector<kdfull::CEvent> room[3], kdfull::CSplitChoice* choice);
    // The tree over the root's placeable objects `kept` (ascending input
    // indices; the list may be emptied) in `cell`, the objects handed down as
    // sorted events (a tuning without boxParts). `objectCount` is the input
    // list's size, maxDepth the depth budget.
    std::unique_ptr<kdfull::CSubtree> (*buildByEvents)(const kdfull::CClipper& clipper, const kdfull::CBox& cell,
                                                      std::vector<uint32_t>* kept, uint32_t objectCount,
                                                      int maxDepth, const CKdSahFullTuning& tuning,
                                                      CKdBuildMonitor* monitor);
};

namespace kdfull {

// Nodes with at least this many objects split their children on parallel
// tasks; smaller ones are built in one piece, as a flat subtree (on one
// thread: the build takes a smaller bound with more, kd/kd_sah_full.cpp).
constexpr uint32_t KD_FULL_PARALLEL_MIN_OBJECTS = 16384;

// The depth budget of a build with `maxDepth` levels (0: the root stays a
// leaf) under a tuning: a node of at least longLeafObjects objects may go
// longLeafExtraDepth levels deeper, at most KD_FULL_MAX_DEPTH.
struct CFullDepthBudget {
    int maxDepth;
    uint32_t longLeafObjects;
    int longLeafDepth;
    // The depth no node of `count` objects is split at or below.
    int limitFor(uint32_t count) const { return count >= longLeafObjects ? longLeafDepth : maxDepth; }
};

inline CFullDepthBudget fullDepthBudget(int maxDepth, const CKdSahFullTuning& tuning) {
    const int longLeafDepth = maxDepth == 0 ? 0 : std::min(maxDepth + tuning.longLeafExtraDepth, KD_FULL_MAX_DEPTH);
    return CFullDepthBudget{maxDepth, tuning.longLeafObjects, longLeafDepth};
}

// A copy of one object for a flat subtree's clipper.
union CObjectCopy {
    CSphere sphere;
    CTriangle triangle;
};

// A flat subtree's objects under local numbers 0..n-1 in input order: every
// per-object array its splits read then spans n entries instead of the whole
// scene (a sphere cloud is generated in no spatial order, so under input
// numbers each of those reads is a cache miss), and the objects lie side by
// side. The numbering keeps the input order, so every list is the same list
// renamed and the tree is the same.
struct CLocalObjects {
    std::vector<uint32_t> globalOf;  // by local number: the object's index in the input
    // By input index: its local number, written for the subtree's objects
    // alone. Left unset elsewhere, so that a thread's table holds only the
    // pages its objects fall in, not one entry per object of the scene.
    std::unique_ptr<uint32_t[]> localOf;
    uint32_t localOfSize = 0;
    std::vector<CObjectCopy> localObjects;  // by local number
    std::vector<CObjectRef> localRefs;      // by local number: pointing into localObjects
};

// Numbers the input indices in local->globalOf (any order; sorted here) and
// copies their objects, read through `clipper`, from a list of objectCount.
void numberLocalObjects(const CClipper& clipper, uint32_t objectCount, CLocalObjects* local);

// The copies of local->globalOf's objects (ascending, each once) under their
// positions there, read through `clipper`, without the table from input
// numbers.
void copyLocalObjects(const CClipper& clipper, CLocalObjects* local);

// The flat subtree the box build makes of `count` parts (each its object's
// input index and the box of its part in `cell`, in ascending index order)
// on the calling thread at `depth`: nodes of fewer than binnedMin parts are
// searched by tuning.reference's sweep, and a subtree of spheres alone under
// binSphereParts is binned at every node.
void buildFlatSubtreeOfParts(const CClipper& clipper, uint32_t objectCount, int maxDepth,
                             const CKdSahFullTuning& tuning, CKdBuildMonitor* monitor, const CBox& cell,
                             const CPartRef* parts, uint32_t count, int depth, uint32_t binnedMin, CSubtree* sub);

}  // namespace kdfull
}  // namespace tessmar
