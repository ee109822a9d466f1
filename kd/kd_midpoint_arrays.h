// The build driver's own path for the midpoint strategy: the packed tree made
// straight from arrays of the objects, with no build nodes and no list cells.
//
// It makes, bit for bit, the tree that subdivideMidpoint and flattenKdTree make
// from compileKdTree's root: the same node words, split bits and leaf lists in
// list order. The decisions come from the same functions (stopsSubdivisionOfBox,
// chooseSplitAxisOfBox, midpointOf, splitCutsBox) and the same overlap tests
// (Arvo's sphere test, here formed with masks four spheres at a time, giving
// sphereOverlapsBox's answer on every input; triangleOverlapsBox for
// triangles); nodes and leaves are numbered in the same depth-first,
// left-before-right order. Only the lists are kept differently: each node's
// entries are a run of arrays in ascending order of their place in the input,
// since every list the strategy makes is its parent's, filtered and reversed,
// so a node's list is that run read forwards or backwards by the parity of its
// depth (the root's list is the input reversed).
//
// Memory: a copy of each sphere's centre and radius per entry (20 bytes) for
// the pending runs of the current path, a few times the input at most, and the
// leaves' references written once, in leaf order, into the block the packed
// tree keeps. Single-threaded.
#pragma once

#include "kd/kd_build_options.h"
#include "kd/kd_packed.h"

namespace tessmar {

// Stores in *out a new packed tree over `objects`, the one compileKdTree builds
// with KD_BUILD_MIDPOINT; the caller keeps `objects`. Reports progress and
// stops on the options' flag (null: neither). If an allocation throws, the
// build is cancelled, or its leaves would pass the options' maxReferences
// (CKdSizeLimit), nothing is left allocated and *out is null.
void buildMidpointKdTree(const CObjectList* objects, CKdTree** out, const CKdBuildOptions* options = nullptr);

}  // namespace tessmar
