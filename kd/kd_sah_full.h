// The surface-area kd-tree for meshes and large scenes: planes chosen by a
// cost model alone (no minimum-extent rule; the cost model as in pbrt's
// kd-tree), priced at the bounds of every object's part inside the cell
// ("perfect splits": a triangle is clipped to the cell, a sphere's box is cut
// to it). The build hands each node's parts down as boxes and tries, at
// every node, evenly spaced planes whose counts it gathers in bins (Popov et
// al., Shevtsov et al., Wald, all 2007; kd/kd_full_sweep.h). The exact sweep
// over sorted per-axis event lists (Wald and Havran, "On building fast
// kd-trees for ray tracing, and on doing that in O(N log N)", 2006) prices
// every plane a node's parts offer; the tests build with it (their support
// library's KD_SAH_FULL_EXACT) and hold the binned trees to its tree.
//
// It makes the same packed CKdTree that compileKdTree makes (kd/kd_packed.h),
// so every walk and leaf search takes it unchanged, and releaseKdTree frees
// it. The caller keeps the object list; the tree's references point to the
// caller's objects. Large nodes are split on several threads (oneTBB); every
// decision depends on the node alone, so the tree is the same word for word
// whatever the thread count.
//
// Placement: a plane is a closed boundary. An object whose part in the cell
// touches the plane, or lies in it, goes to both children, so a walk that
// rounds a hit a step across the plane still finds the object on the far side.
// Only spheres and triangles are placed; entries of other types and objects
// with a NaN coordinate (which no ray can hit) reach no leaf. Leaf lists hold
// their objects in ascending input order.
#pragma once

#include <cstdint>

#include "kd/kd_build_options.h"
#include "kd/kd_packed.h"
#include "scene/records.h"

namespace tessmar {

// The build's name on the programs' command lines (--strategy sah-full).
constexpr char KD_SAH_FULL_NAME[] = "sah-full";

// Cost of one traversal step and of one object test, and the share of a
// split's cost taken off when one side is empty (pbrt's empty bonus). A node
// is split only where its best plane is cheaper than testing its N objects,
// KD_FULL_INTERSECT_COST x N.
constexpr double KD_FULL_TRAVERSAL_COST = 1.0;
constexpr double KD_FULL_INTERSECT_COST = 1.5;
constexpr double KD_FULL_EMPTY_BONUS = 0.8;

// No leaf lies deeper than this. The walk defers at most one subtree per
// inner level, so it stays well inside its 100-entry stack.
constexpr int KD_FULL_MAX_DEPTH = 60;

// The depth budget for a scene of `objectCount` objects: 3 + 1.3 log2 N
// levels, at most KD_FULL_MAX_DEPTH; five levels fewer than pbrt's 8 + 1.3
// log2 N, since on a mesh nearly every leaf stops at the budget and the walks
// wait on memory more than on instructions (docs/performance-log.md).
int kdSahFullDepthLimit(uint32_t objectCount);

// Builds the packed tree over `objects` and stores it in *out; the caller owns
// it (releaseKdTree). options->threads caps the worker threads (1: the calling
// thread only; 0 or less: as many as the machine has); null options: one
// thread, no progress, no stop flag. A scene with an infinite object bound
// becomes one leaf over the box of its objects. Throws std::bad_alloc when
// memory runs out, CKdSizeLimit when the list has 2^31 objects or more or the
// tree would pass 2^29 - 1 nodes, and CKdBuildCancelled once the options' stop
// flag is set; nothing is left allocated then and *out is untouched.
void compileKdTreeSahFull(CKdTree** out, const CObjectList* objects, const CKdBuildOptions* options);

// The same with only a cap on the threads (options.threads).
inline void compileKdTreeSahFull(CKdTree** out, const CObjectList* objects, int threads) {
    CKdBuildOptions options;
    options.threads = threads;
    compileKdTreeSahFull(out, objects, &options);
}

struct CKdFullReference;  // kd/kd_full_build.h

// How the build searches a node's plane and hands its objects on.
// - binnedMinObjects: nodes of at least this many objects try the binned
//   planes (32 to 256 per axis), smaller ones every plane the exact sweep
//   finds. Binning changes the tree and its surface-area cost.
// - boxParts: a split node's objects go down as boxes of their parts (a node
//   swept exactly makes its sorted events from them on the spot: the tree
//   handing sorted events down makes); otherwise as sorted events.
// - keepMinStraddlers (events only): where at least this many objects, and an
//   eighth of the node's, straddle the plane, the straddlers' events their
//   clipped parts leave unchanged stay in the sorted lists instead of being
//   sorted again (0xffffffff: never). It saves time only: the same tree.
// - binSphereParts: a scene of spheres alone, and any part of the tree built
//   on one thread whose objects are all spheres, is binned at every node,
//   whatever its size: a dense cloud's leaves keep hundreds of spheres, so
//   the exact sweep of its small nodes buys little.
// - extraDepth: levels added to the depth budget (at most KD_FULL_MAX_DEPTH
//   in all), for tests comparing plane searches without the budget deciding.
// - longLeafObjects, longLeafExtraDepth: a node of at least longLeafObjects
//   objects may go longLeafExtraDepth levels past the budget (at most
//   KD_FULL_MAX_DEPTH; none for a scene whose root stays a leaf), its split
//   still chosen by the cost model: a mesh's long leaves are where a ray
//   meeting the surface tests most of its triangles.
struct CKdSahFullTuning {
    uint32_t binnedMinObjects;
    uint32_t keepMinStraddlers;
    bool binSphereParts;
    bool boxParts;
    int extraDepth;
    uint32_t longLeafObjects = 0;
    int longLeafExtraDepth = 0;
    // The exact sweep and the event-list build, which a tuning with
    // binnedMinObjects above 0 or without boxParts needs: the tests' (their
    // support library); null in the programs' build.
    const CKdFullReference* reference = nullptr;
};

// The tuning compileKdTreeSahFull builds with: every node binned over
// boxes, nodes of 96 objects or more free to go four levels past the budget
// (the figures behind both are in docs/performance-log.md).
constexpr CKdSahFullTuning KD_SAH_FULL_TUNING = {0, 8, true, true, 0, 96, 4};

// compileKdTreeSahFull with the given tuning; throws std::invalid_argument
// for a tuning that needs a reference and has none.
void compileKdTreeSahFullTuned(CKdTree** out, const CObjectList* objects, const CKdBuildOptions* options,
                               const CKdSahFullTuning* tuning);

// The surface-area cost of a packed tree under this build's cost model,
// relative to its root box: KT x (inner nodes' areas) + KI x (each leaf's
// area x its object count), over the root's area; lower is a better tree.
// A tree whose root box has no finite positive area costs KI x its leaf
// entries.
double kdSahFullTreeCost(const CKdTree* tree);

}  // namespace tessmar
