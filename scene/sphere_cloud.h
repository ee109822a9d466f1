// The start-up scene: a cloud of randomly placed, sized and coloured spheres
// around the origin, and the system's own pseudo-random source that makes it
// the same on every run and every platform.
//
// The caller owns both arrays handed to generateSphereCloud; the list's
// references point into the sphere array, which must outlive every list and
// kd-tree built from it.
#pragma once

#include <cstdint>

#include "scene/records.h"

namespace tessmar {

constexpr uint32_t SCENE_SPHERE_COUNT = 250000;
constexpr float CLOUD_SIZE = 20.0f;         // edge of the cube of cluster anchors
constexpr double CLUSTER_SPREAD = 0.1;      // scale of a sphere's offset from its anchor
constexpr uint32_t CLOUD_CLUSTER_SIZE = 1;  // spheres around each anchor

// The C standard's portable example generator: state = state * 1103515245 +
// 12345 (mod 2^32), result (state / 65536) mod 32768. glibc's rand() has a
// wider range, so the system carries its own; it is never seeded from the
// clock and starts at 1.
struct CPortableRand {
    uint32_t state;
};

// The generator the sphere cloud draws from; starts at state 1.
extern CPortableRand g_sceneRand;

// Restores g_sceneRand to its start state, so a second cloud repeats the first.
void resetSceneRandom();

// Advances the generator and returns the next value in 0 ... 32767.
int portableRandNext(CPortableRand* gen);

// The next draw of g_sceneRand divided by 32767: 0 and 1 are both reachable.
float randomUnit();

// Fills sphere i and entry i of list->refs for every i below list->count,
// drawing ten numbers per sphere from g_sceneRand. Allocates nothing.
void generateSphereCloud(CObjectList* list, CSphere* spheres);

}  // namespace tessmar
