#include "scene/sphere_cloud.h"

namespace tessmar {

CPortableRand g_sceneRand = {1u};

void resetSceneRandom() { g_sceneRand.state = 1u; }

int portableRandNext(CPortableRand* gen) {
    gen->state = gen->state * 1103515245u + 12345u;  // unsigned: wraps mod 2^32
    return static_cast<int>((gen->state / 65536u) % 32768u);
}

float randomUnit() { return static_cast<float>(portableRandNext(&g_sceneRand)) / 32767.0f; }

namespace {

// One coordinate drawn over the anchor cube, -CLOUD_SIZE/2 ... +CLOUD_SIZE/2.
// The half size is a double, so the difference is formed in double; callers
// round it to float where a value is stored.
double drawCubeCoordinate() {
    return static_cast<double>(randomUnit() * CLOUD_SIZE) - CLOUD_SIZE * 0.5;
}

}  // namespace

void generateSphereCloud(CObjectList* list, CSphere* spheres) {
    uint32_t i = 0;
    while (i < list->count) {
        // The anchor is rounded to float before it enters the centre formula.
        const float ax = static_cast<float>(drawCubeCoordinate());
        const float ay = static_cast<float>(drawCubeCoordinate());
        const float az = static_cast<float>(drawCubeCoordinate());
        for (uint32_t k = 0; k < CLOUD_CLUSTER_SIZE && i < list->count; ++k, ++i) {
            CSphere* s = &spheres[i];
            // The draws happen in exactly this order; the offset is scaled in
            // double (CLUSTER_SPREAD) before the sum is stored as a float.
            s->center.x = static_cast<float>(ax + drawCubeCoordinate() * CLUSTER_SPREAD);
            s->center.y = static_cast<float>(ay + drawCubeCoordinate() * CLUSTER_SPREAD);
            s->center.z = static_cast<float>(az + drawCubeCoordinate() * CLUSTER_SPREAD);
            s->radius = static_cast<float>((randomUnit() + 0.25) * 0.5);
            s->color[0] = randomUnit();
            s->color[1] = randomUnit();
            s->color[2] = randomUnit();
            s->extra = 0.0f;
            list->refs[i].object = s;
            list->refs[i].type = OBJ_SPHERE;
        }
    }
}

}  // namespace tessmar
