// A fingerprint of a packed kd-tree: what two processes compare to know that
// they built the same tree from the same scene (rtrt_bench prints it as
// tree_hash; MPI ranks check it at start).
//
// It only reads the tree and the object list; the caller keeps both.
#pragma once

#include <cstdint>

#include "kd/kd_packed.h"
#include "scene/records.h"

namespace tessmar {

// A 64-bit FNV-1a hash of everything a packed tree holds that the traversal
// reads: the box, the number of nodes reachable from node 0, the word of every
// reachable node in ascending index order (an inner node's split as its bit
// pattern; a leaf's split, never written, is left out; the unused slots of a
// re-laid array, kd/kd_layout.h, are not reachable and not read), the number
// of reachable leaves, and leaves 0 .. that number - 1 in order, each as its
// count and its references, a reference as its type and the index of its
// object in `objects` (the list the tree was built from; an object not in it
// hashes as 0xffffffff). Two trees hash alike when their nodes in the same
// order, split bits and leaf lists in order are the same, whatever addresses
// the objects have: the same tree laid out in another node order hashes
// differently. Leaves must be numbered densely from 0, as every build numbers
// them.
uint64_t hashKdTree(const CKdTree* tree, const CObjectList* objects);

}  // namespace tessmar
