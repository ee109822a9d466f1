/* The mesh and rays the out-of-tree consumers trace: a height field of
 * FIXTURE_CELLS x FIXTURE_CELLS cells (two triangles each) and a grid of
 * FIXTURE_RAYS x FIXTURE_RAYS slanted rays from above, some passing beside
 * it. Every coordinate is a small whole number over a power of two, so C and
 * C++ compilers with any flags make the same floats. Plain C. */
#ifndef TESSMAR_TESTS_MESH_FIXTURE_H
#define TESSMAR_TESTS_MESH_FIXTURE_H

#include <stdint.h>

#define FIXTURE_CELLS 48
#define FIXTURE_VERTICES ((FIXTURE_CELLS + 1) * (FIXTURE_CELLS + 1))
#define FIXTURE_TRIANGLES (2 * FIXTURE_CELLS * FIXTURE_CELLS)
#define FIXTURE_RAYS 40
#define FIXTURE_RAY_COUNT (FIXTURE_RAYS * FIXTURE_RAYS)

/* vertices: 3 floats a vertex; indices: 3 a triangle. */
static void fixtureMesh(float* vertices, uint32_t* indices) {
    for (uint32_t j = 0; j <= FIXTURE_CELLS; ++j) {
        for (uint32_t i = 0; i <= FIXTURE_CELLS; ++i) {
            float* v = vertices + 3 * (j * (FIXTURE_CELLS + 1) + i);
            v[0] = (float)i / 2.0f;
            v[1] = (float)j / 2.0f;
            v[2] = (float)((i * 7 + j * 11) % 5) / 4.0f + (float)((i * j) % 3) / 8.0f;
        }
    }
    for (uint32_t j = 0; j < FIXTURE_CELLS; ++j) {
        for (uint32_t i = 0; i < FIXTURE_CELLS; ++i) {
            const uint32_t a = j * (FIXTURE_CELLS + 1) + i, b = a + 1, c = a + FIXTURE_CELLS + 1, d = c + 1;
            uint32_t* t = indices + 6 * (j * FIXTURE_CELLS + i);
            t[0] = a, t[1] = b, t[2] = d;
            t[3] = a, t[4] = d, t[5] = c;
        }
    }
}

/* origins and directions: 3 floats a ray. */
static void fixtureRays(float* origins, float* directions) {
    for (uint32_t l = 0; l < FIXTURE_RAYS; ++l) {
        for (uint32_t k = 0; k < FIXTURE_RAYS; ++k) {
            float* o = origins + 3 * (l * FIXTURE_RAYS + k);
            float* d = directions + 3 * (l * FIXTURE_RAYS + k);
            o[0] = (float)(k * 40 + 19) / 64.0f;
            o[1] = (float)(l * 40 + 7) / 64.0f;
            o[2] = 8.0f;
            d[0] = (float)((int)(k % 5) - 2) / 16.0f;
            d[1] = (float)((int)(l % 3) - 1) / 16.0f;
            d[2] = -1.0f;
        }
    }
}

#endif
