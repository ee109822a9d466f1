// Reference builds the tests compare the shipped ones against; they live in
// the tests' support library, not in the shipped one: the direct
// surface-area search, every candidate plane evaluated over the node's whole
// list (O(N^2) per node), the tree the sorted search (kd/kd_sah_sorted.h)
// must match bit for bit. (The midpoint strategy's node form,
// subdivideMidpoint, ships in kd/kd_midpoint.h.)
#pragma once

#include "kd/kd_build.h"

namespace tessmar {

// true: the surface-area strategies (subdivideSah, subdivideSahEmptySpace,
// and compileKdTree's) search with the direct walk of the whole list per
// candidate from now on; false: with the sorted search again.
void useDirectSahSearch(bool direct);

}  // namespace tessmar
