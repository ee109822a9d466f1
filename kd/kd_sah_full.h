// The surface-area kd-tree for meshes and large scenes: planes chosen by a
// cost model alone (no minimum-extent rule), from the bounds of every object's
// part inside the cell ("perfect splits": a triangle is clipped to the cell,
// a sphere's box is cut to it), found in O(N log N) by sweeping per-axis event
// lists that are sorted once and then split and kept sorted (Wald and Havran,
// "On building fast kd-trees for ray tracing, and on doing that in
// O(N log N)", 2006; the cost model as in pbrt's kd-tree). A scene of
// spheres alone is split from its spheres' boxes instead, every node binned
// (CKdSahFullTuning says why).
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
// levels, at most KD_FULL_MAX_DEPTH. pbrt's rule takes 8 + 1.3 log2 N; on a
// mesh nearly every leaf stops at the budget, and five levels fewer trace
// faster on both walks and build faster: the walks wait on memory more than
// on instructions, and the 1M-triangle tree keeps under a quarter of the
// nodes, in leaves three times as long that the vector search runs through
// line by line.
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

// How the build searches a node's plane: nodes with at least
// `binnedMinObjects` objects try evenly spaced planes counted in bins (32 to
// 256 per axis), smaller ones every plane the exact sweep finds. Binning
// changes the tree and its surface-area cost. And how it hands a split node's objects on. With `boxParts`, as boxes of
// their parts: a node too small to bin makes its sorted events from its
// boxes on the spot, so the tree is the one handing sorted events down
// makes, without carrying three sorted lists through every split. Without
// it, as sorted events: where at least `keepMinStraddlers` objects, and an
// eighth of the node's, straddle the plane, the straddlers' events their
// clipped parts leave unchanged stay in the node's sorted lists instead of
// being sorted again with the changed ones (0xffffffff: never). That only
// saves time: the tree is the same. And with `binSphereParts`, a scene of
// spheres alone, and any part of the tree built on one thread whose objects
// are all spheres, tries binned planes at every node, whatever its size: a
// dense cloud's leaves keep hundreds of spheres (every point lies in
// dozens), so the exact sweep of its small nodes buys little. And
// `extraDepth` levels are added to the depth budget (kdSahFullDepthLimit; at
// most KD_FULL_MAX_DEPTH in all): the build adds none, a test comparing plane
// searches adds some so that the budget does not decide the trees. And a
// node of at least `longLeafObjects` objects may go `longLeafExtraDepth`
// levels past the budget (at most KD_FULL_MAX_DEPTH; none for a scene whose
// root stays a leaf), its split still chosen by the cost model.
//
// The build bins every node (binnedMinObjects 0) over boxes: on a million
// triangles it builds in about 60 % of the time of sweeping the nodes below
// 4,096 objects exactly, and the tree it makes traces as fast, though its
// surface-area cost is higher.
//
// The build lets nodes of 96 objects or more go four levels past the budget.
// A mesh's leaves all stop at the budget, a million-triangle one's holding
// 39 triangles at the median and up to 1,412; a ray that meets the surface
// tests some 160 of them. Deeper leaves everywhere cost the build a quarter
// more time for 7 % in the packet walk; only the long ones split on cost the
// build 0-5 % (they hold a fifth of the references) for 10 % in the packet
// walk and 6 % in the single walk.
struct CKdSahFullTuning {
    uint32_t binnedMinObjects;
    uint32_t keepMinStraddlers;
    bool binSphereParts;
    bool boxParts;
    int extraDepth;
    uint32_t longLeafObjects = 0;
    int longLeafExtraDepth = 0;
};

// The tuning compileKdTreeSahFull builds with.
constexpr CKdSahFullTuning KD_SAH_FULL_TUNING = {0, 8, true, true, 0, 96, 4};

// Every node searched by the exact sweep: the reference the binned search is
// measured against.
constexpr CKdSahFullTuning KD_SAH_FULL_EXACT = {0xffffffffu, 8, false, false, 0};

// compileKdTreeSahFull with the given tuning.
void compileKdTreeSahFullTuned(CKdTree** out, const CObjectList* objects, const CKdBuildOptions* options,
                               const CKdSahFullTuning* tuning);

// The surface-area cost of a packed tree under this build's cost model,
// relative to its root box: KT x (inner nodes' areas) + KI x (each leaf's
// area x its object count), over the root's area; lower is a better tree.
// A tree whose root box has no finite positive area costs KI x its leaf
// entries.
double kdSahFullTreeCost(const CKdTree* tree);

}  // namespace tessmar
