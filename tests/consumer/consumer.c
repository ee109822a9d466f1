/* An out-of-tree program of the C interface: traces the fixture mesh, writes
 * the mesh and rays to the file argv[1] (for the in-tree tracer to trace
 * too) and prints one line a ray: the hit as hex floats, or "miss". */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <tessmar/tessmar.h>

#include "mesh_fixture.h"

/* Fills fixed arrays from the fixture, dumps them to the file, then passes the same arrays through
   device, scene, commit and intersect calls, so the file and the printed hits describe identical
   input. Results are indexed by ray: one distance and primitive, two weights and three normal
   components each. */
static float vertices[3 * FIXTURE_VERTICES];
static uint32_t indices[3 * FIXTURE_TRIANGLES];
static float origins[3 * FIXTURE_RAY_COUNT], directions[3 * FIXTURE_RAY_COUNT];
static float distance[FIXTURE_RAY_COUNT], weights[2 * FIXTURE_RAY_COUNT], normals[3 * FIXTURE_RAY_COUNT];
static uint32_t primitive[FIXTURE_RAY_COUNT];

/* Ends the program with status 1 on the first failed call, so later calls can rely on the earlier
   ones. */
static void check(TessmarError e) {
    if (e == TESSMAR_OK) return;
    fprintf(stderr, "consumer: %s: %s\n", tessmarErrorName(e), tessmarErrorMessage());
    exit(1);
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    fixtureMesh(vertices, indices);
    fixtureRays(origins, directions);
    FILE* f = fopen(argv[1], "wb");
    /* The header a reader needs to size the raw arrays after it: 2401 vertices, 4608 triangles,
       1600 rays. */
    const uint32_t counts[3] = {FIXTURE_VERTICES, FIXTURE_TRIANGLES, FIXTURE_RAY_COUNT};
    /* fclose belongs to the test because buffered bytes may fail to reach the disk only then. */
    if (f == NULL || fwrite(counts, sizeof counts, 1, f) != 1 || fwrite(vertices, sizeof vertices, 1, f) != 1 ||
        fwrite(indices, sizeof indices, 1, f) != 1 || fwrite(origins, sizeof origins, 1, f) != 1 ||
        fwrite(directions, sizeof directions, 1, f) != 1 || fclose(f) != 0)
        return 1;

    TessmarDevice* device;
    TessmarScene* scene;
    check(tessmarNewDevice(&device));
    check(tessmarNewScene(device, &scene));
    /* Each 12 is three packed 4-byte values, a vertex's floats or a triangle's indices. */
    check(tessmarSceneAddMesh(scene, vertices, 12, FIXTURE_VERTICES, indices, 12, FIXTURE_TRIANGLES, NULL));
    check(tessmarSceneCommit(scene, TESSMAR_BUILD_SAH, 1));
    const TessmarRays rays = {origins, directions, NULL, NULL};
    const TessmarHits hits = {distance, primitive, NULL, weights, normals};
    check(tessmarIntersectN(scene, &rays, FIXTURE_RAY_COUNT, &hits));
    for (int k = 0; k < FIXTURE_RAY_COUNT; ++k) {
        /* An infinite distance marks a miss, so the other results are not read. */
        if (isinf(distance[k])) {
            printf("miss\n");
            continue;
        }
        /* %a prints each float exactly, so equal text means equal values. */
        printf("%a %u %a %a %a %a %a\n", distance[k], primitive[k], weights[2 * k], weights[2 * k + 1],
               normals[3 * k], normals[3 * k + 1], normals[3 * k + 2]);
    }
    check(tessmarReleaseScene(scene));
    check(tessmarReleaseDevice(device));
    return 0;
}
