// Reference builds the tests compare the shipped ones against; they live in
// the tests' support library, not in the shipped one.
//
// - subdivideMidpoint: the midpoint strategy on build nodes, one node at a
//   time, the tree that the array build (kd/kd_midpoint_arrays.h) must match
//   bit for bit;
// - the direct surface-area search: every candidate plane evaluated over the
//   node's whole list (O(N^2) per node), the tree the sorted search
//   (kd/kd_sah_sorted.h) must match bit for bit.
#pragma once

#include "kd/kd_build.h"

namespace tessmar {

// Splits node at the middle of chooseSplitAxis's axis until stopsSubdivision
// holds or the middle does not cut the box; the whole low-side subtree is
// built before the high side. Every node keeps its own list.
void subdivideMidpoint(CKdNode* node, const CKdNode* root, int depth);

// true: the surface-area strategies (subdivideSah, subdivideSahEmptySpace,
// and compileKdTree's) search with the direct walk of the whole list per
// candidate from now on; false: with the sorted search again.
void useDirectSahSearch(bool direct);

}  // namespace tessmar
