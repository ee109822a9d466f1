// Measurements the benchmark reports about a scene: the box over a flat
// object list (the shape of its packed tree is kd/kd_tree_stats.h's).
//
// It only reads what it is given; the caller keeps ownership.
#pragma once

#include <cstdint>

#include "kd/kd_tree_stats.h"
#include "scene/records.h"

namespace tessmar {

// The box over the spheres (centre +- radius) and triangle vertices of a list,
// with the build's rules: other entries are skipped, strict comparisons, and an
// empty list gives the inverted box +FLOAT_HUGE ... -FLOAT_HUGE.
void computeListBounds(const CObjectList* list, float boundsMin[3], float boundsMax[3]);

}  // namespace tessmar
