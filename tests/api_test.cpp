// The C interface (tessmar.h): its answers against the library's own
// one-thread search on the same tree, its ids, the meaning of tnear and tfar
// and of a direction's length against answers worked out by hand, and its
// refusals of bad arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tessmar/tessmar.h"
#include "test_scenes.h"
#include "trace/intersect.h"
#include "trace/kd_traverse.h"

namespace tessmar {
namespace {

// Drives the C interface through whole scene lifetimes: a device, a scene, geometry, a commit,
// then tracing. One test gives the same triangles to the interface and to the library's own tree,
// sends the same rays to both and demands exactly equal answers. Another traces a table of rays
// with known results, then feeds that table through the array calls and compares them with the
// one-ray call. The refusal table works on one open and one committed scene, with marker values in
// the outputs to reveal any write. Results from the library's search arrive in the global g_hit,
// so they must be read before the next search.
constexpr float INF = std::numeric_limits<float>::infinity();

// A device and a scene, released at the end of the test.
struct CApiScene {
    TessmarDevice* device = nullptr;
    TessmarScene* scene = nullptr;
    // EXPECT rather than ASSERT, because the ASSERT macros return from the enclosing function and
    // do not compile in a constructor.
    CApiScene() {
        EXPECT_EQ(tessmarNewDevice(&device), TESSMAR_OK);
        EXPECT_EQ(tessmarNewScene(device, &scene), TESSMAR_OK);
    }
    // The scene goes first: a device that still has a scene refuses to be released, as the last
    // row of the refusal table checks.
    ~CApiScene() {
        tessmarReleaseScene(scene);
        tessmarReleaseDevice(device);
    }
};

// A mesh's vertex and index arrays laid out with the given strides (bytes),
// the gaps filled with NaN and out-of-range indices that must never be read.
struct CMeshArrays {
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
    // Strides are in bytes, counts in vertices and triangles. meshArrays fills the struct by
    // position, so the order of these fields matters.
    size_t vertexStride, indexStride, vertexCount, triangleCount;
};

// Gives each triangle three vertices of its own, sharing none, and keeps the triangles in input
// order. A primitive id from the interface is therefore also an index into the input vector.
CMeshArrays meshArrays(const std::vector<CTriangle>& triangles, size_t vertexStride, size_t indexStride) {
    CMeshArrays m{{}, {}, vertexStride, indexStride, 3 * triangles.size(), triangles.size()};
    // Dividing by 4 turns bytes into floats, so strides must be multiples of 4. A stride of 20
    // gives 5 floats a vertex, the last two staying NaN; a stride of 12 leaves no gap.
    m.vertices.assign(m.vertexCount * vertexStride / 4, std::nanf(""));
    // An index stride of 16 leaves one filler word after each triangle, 24 leaves three. The
    // filler is far above any vertex count used here, so reading it as an index would be out of
    // range.
    m.indices.assign(m.triangleCount * indexStride / 4, 0xDEADBEEFu);
    for (size_t k = 0; k < triangles.size(); ++k) {
        const CVec3* corners[3] = {&triangles[k].p0, &triangles[k].p1, &triangles[k].p2};
        for (size_t c = 0; c < 3; ++c) {
            // Vertices in reverse order, so that index k is not vertex k.
            const size_t v = m.vertexCount - 1 - (3 * k + c);
            // For two triangles there are 6 vertices: corner 0 of triangle 0 goes to vertex 5 and
            // corner 2 of triangle 1 to vertex 0. The index written below follows the same v,
            // which keeps each triangle's corner order and so its facing.
            std::memcpy(&m.vertices[v * vertexStride / 4], corners[c], sizeof(CVec3));
            m.indices[k * indexStride / 4 + c] = static_cast<uint32_t>(v);
        }
    }
    return m;
}

// Rays at the knot from a ring of eye points, some past its edges.
std::vector<CRay> knotRays() {
    // Ends up with 6 eyes times 24 by 24 targets, 3456 rays.
    std::vector<CRay> rays;
    for (int e = 0; e < 6; ++e) {
        const float a = 1.1f * static_cast<float>(e);
        // The eyes circle the y axis at radius 40, from angle 0 to 5.5 radians, while their height
        // falls from 15 to -15.
        const CVec3 eye = {40.0f * std::cos(a), 15.0f - 6.0f * static_cast<float>(e), 40.0f * std::sin(a)};
        for (int i = 0; i < 24; ++i) {
            for (int j = 0; j < 24; ++j) {
                // Targets span -14 to 13.6 in x and y. Their z follows i - j, from -11.5 to 11.5,
                // so they lie on a slanted sheet rather than a plane facing one axis.
                const CVec3 target = {-14.0f + 1.2f * static_cast<float>(i), -14.0f + 1.2f * static_cast<float>(j),
                                      0.5f * static_cast<float>(i - j)};
                rays.push_back({eye, unitVec(target.x - eye.x, target.y - eye.y, target.z - eye.z)});
            }
        }
    }
    return rays;
}

TEST(ApiSearchTest, HitsEqualTheLibrarysSearchForEveryStrategyAndLayout) {
    CTestObjects objects;
    makeShapeObjects(&objects, "knot", 6000);
    const std::vector<CRay> rays = knotRays();
    struct Case {
        const char* name;
        TessmarBuildStrategy strategy;
        size_t vertexStride, indexStride;
        int threads;
    } cases[] = {
        {"midpoint packed", TESSMAR_BUILD_MIDPOINT, 12, 12, 1},
        {"sah strided", TESSMAR_BUILD_SAH, 20, 16, 1},
        {"sah-empty packed", TESSMAR_BUILD_SAH_EMPTY, 12, 12, 1},
        {"sah-full strided, all cores", TESSMAR_BUILD_SAH_FULL, 16, 24, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTreeHolder reference;
        const CObjectList list = objects.list();
        // The interface's enum value is passed straight to the library's builder, so both must
        // number the strategies alike; otherwise the two trees compared would be built
        // differently.
        buildKdTree(&reference.tree, &list, static_cast<int>(c.strategy), nullptr);

        CApiScene api;
        const CMeshArrays mesh = meshArrays(objects.triangles, c.vertexStride, c.indexStride);
        // Starts at a value the call must replace: each case opens a new scene, whose first
        // geometry gets id 0.
        uint32_t geometry = 99;
        ASSERT_EQ(tessmarSceneAddMesh(api.scene, mesh.vertices.data(), mesh.vertexStride, mesh.vertexCount,
                                      mesh.indices.data(), mesh.indexStride, mesh.triangleCount, &geometry),
                  TESSMAR_OK);
        EXPECT_EQ(geometry, 0u);
        ASSERT_EQ(tessmarSceneCommit(api.scene, c.strategy, c.threads), TESSMAR_OK) << tessmarErrorMessage();

        int hits = 0;
        for (const CRay& ray : rays) {
            TessmarRay r = {{ray.origin.x, ray.origin.y, ray.origin.z},
                            {ray.direction.x, ray.direction.y, ray.direction.z},
                            0.0f,
                            INF};
            TessmarHit got;
            ASSERT_EQ(tessmarIntersect1(api.scene, &r, &got), TESSMAR_OK);
            // Returns 0 for a miss. After a hit the details are in g_hit, which the checks below
            // read before the next ray overwrites it.
            if (intersectKdTree(reference.tree, &ray) == 0) {
                EXPECT_EQ(got.distance, INF);
                EXPECT_EQ(got.primitive, TESSMAR_INVALID_ID);
                continue;
            }
            ++hits;
            ASSERT_NE(g_hit.triangle, nullptr);
            // Pointer subtraction turns the hit triangle into its index in objects.triangles. It
            // matches the interface's id because meshArrays kept the order.
            EXPECT_EQ(got.primitive, static_cast<uint32_t>(g_hit.triangle - objects.triangles.data()));
            EXPECT_EQ(got.geometry, 0u);
            // EXPECT_EQ on floats allows no rounding difference, here and for the weights and
            // normal below. Both sides must do the same arithmetic in the same order.
            EXPECT_EQ(got.distance, g_hit.distance);
            EXPECT_EQ(got.u, g_hit.w1);
            EXPECT_EQ(got.v, g_hit.w2);
            EXPECT_EQ(got.normal[0], g_hit.normal.x);
            EXPECT_EQ(got.normal[1], g_hit.normal.y);
            EXPECT_EQ(got.normal[2], g_hit.normal.z);
        }
        // Guards against an empty comparison: at least 346 of the 3456 rays must hit, and at least
        // one must miss, so both branches above have run.
        EXPECT_GT(hits, static_cast<int>(rays.size()) / 10);
        EXPECT_LT(hits, static_cast<int>(rays.size()));
    }
}

// Two unit squares in the planes z = 0 and z = -2 (two triangles each, mesh
// 0 and mesh 1) and a sphere of radius 1 at (10, 0, 0) (geometry 2).
struct CLayeredScene : CApiScene {
    // The base constructor has already made the device and scene, and the base destructor releases
    // them.
    CLayeredScene() {
        // Corners run counterclockwise seen from +z, which gives both squares the normal (0, 0, 1)
        // that the table expects.
        const float square[] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
        const float lower[] = {-1, -1, -2, 1, -1, -2, 1, 1, -2, -1, 1, -2};
        const uint32_t faces[] = {0, 1, 2, 0, 2, 3};
        const float sphere[] = {10, 0, 0, 1};
        // The order of these three calls fixes the geometry ids: meshes and spheres share one
        // numbering, so the sphere gets 2. The null last argument declines the id.
        EXPECT_EQ(tessmarSceneAddMesh(scene, square, 12, 4, faces, 12, 2, nullptr), TESSMAR_OK);
        EXPECT_EQ(tessmarSceneAddMesh(scene, lower, 12, 4, faces, 12, 2, nullptr), TESSMAR_OK);
        EXPECT_EQ(tessmarSceneAddSpheres(scene, sphere, 16, 1, nullptr), TESSMAR_OK);
        EXPECT_EQ(tessmarSceneCommit(scene, TESSMAR_BUILD_SAH, 1), TESSMAR_OK);
    }
};

TEST(ApiSearchTest, IdsIntervalsAndDirectionLengthsAsWorkedOutByHand) {
    CLayeredScene layered;
    // Expected distances are ray parameters: the point is origin + t * direction.
    struct Case {
        const char* name;
        TessmarRay ray;
        // From z = 3 with direction -4, the plane z = 0 is met at 3 / 4 = 0.75. With unit
        // direction and tnear 3.5, the crossing at 3 is skipped and the lower square answers at 5.
        // From (10, 0, 5) the sphere's top at z = 1 is 4 away, or 2 along a direction of length 2.
        float distance;  // INF for a miss
        // Rows that miss hold 0 here only as filler; the loop leaves before comparing them.
        uint32_t primitive, geometry;
        // Negative for the ray starting at the sphere's centre: it leaves at z = 1, after 1 / 0.5
        // = 2, and the normal is turned back against it.
        float normalZ;
    } cases[] = {
        {"upper square, face 0", {{0.5f, 0.25f, 3}, {0, 0, -1}, 0, INF}, 3.0f, 0, 0, 1.0f},
        {"upper square, face 0 again", {{0.5f, -0.25f, 3}, {0, 0, -1}, 0, INF}, 3.0f, 0, 0, 1.0f},
        {"upper square, face 1", {{-0.5f, 0.25f, 3}, {0, 0, -1}, 0, INF}, 3.0f, 1, 0, 1.0f},
        {"direction of length 4", {{0.5f, 0.25f, 3}, {0, 0, -4}, 0, INF}, 0.75f, 0, 0, 1.0f},
        {"tnear past the upper square", {{0.5f, 0.25f, 3}, {0, 0, -1}, 3.5f, INF}, 5.0f, 0, 1, 1.0f},
        {"tfar short of the upper square", {{0.5f, 0.25f, 3}, {0, 0, -1}, 0, 2.5f}, INF, 0, 0, 0.0f},
        {"tfar on the upper square", {{0.5f, 0.25f, 3}, {0, 0, -1}, 0, 3.0f}, 3.0f, 0, 0, 1.0f},
        {"tfar below tnear", {{0.5f, 0.25f, 3}, {0, 0, -1}, 4, 1}, INF, 0, 0, 0.0f},
        {"beside both squares", {{3, 0, 3}, {0, 0, -1}, 0, INF}, INF, 0, 0, 0.0f},
        {"sphere, unit direction", {{10, 0, 5}, {0, 0, -1}, 0, INF}, 4.0f, 0, 2, 1.0f},
        {"sphere, direction of length 2", {{10, 0, 5}, {0, 0, -2}, 0, INF}, 2.0f, 0, 2, 1.0f},
        {"sphere from inside faces inward", {{10, 0, 0}, {0, 0, 0.5f}, 0, INF}, 2.0f, 0, 2, -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TessmarHit hit;
        ASSERT_EQ(tessmarIntersect1(layered.scene, &c.ray, &hit), TESSMAR_OK);
        // Allows a few float steps, since the expected values are worked out by hand; infinity
        // still equals infinity.
        EXPECT_FLOAT_EQ(hit.distance, c.distance);
        if (c.distance == INF) {
            EXPECT_EQ(hit.primitive, TESSMAR_INVALID_ID);
            EXPECT_EQ(hit.geometry, TESSMAR_INVALID_ID);
            continue;
        }
        EXPECT_EQ(hit.primitive, c.primitive);
        EXPECT_EQ(hit.geometry, c.geometry);
        EXPECT_FLOAT_EQ(hit.normal[2], c.normalZ);
        // The point the weights name lies where the distance puts it.
        if (c.geometry < 2) {
            // Rebuilds the hit point from the distance, to be compared with the same point built
            // from the weights. Spheres are left out, having no corners to weigh.
            const float x = c.ray.origin[0] + hit.distance * c.ray.direction[0];
            const float y = c.ray.origin[1] + hit.distance * c.ray.direction[1];
            // Face 0 is (-1,-1) (1,-1) (1,1); face 1 is (-1,-1) (1,1) (-1,1).
            const float p1x = 1, p1y = c.primitive == 0 ? -1.0f : 1.0f;
            const float p2x = c.primitive == 0 ? 1.0f : -1.0f, p2y = 1;
            // u and v weigh the second and third corners, and the first takes the rest. For the
            // ray at (0.5, 0.25) on face 0, u = 0.125 and v = 0.625 leave w0 = 0.25: x = -0.25 +
            // 0.125 + 0.625 = 0.5 and y = -0.25 - 0.125 + 0.625 = 0.25. Corner 0 is (-1, -1) in
            // both faces, hence the shared -w0.
            const float w0 = 1 - hit.u - hit.v;
            EXPECT_NEAR(-w0 + hit.u * p1x + hit.v * p2x, x, 1e-6);
            EXPECT_NEAR(-w0 + hit.u * p1y + hit.v * p2y, y, 1e-6);
        }
    }

    // The N-ray calls agree with the one-ray call; occlusion is any hit within [tnear, tfar].
    std::vector<float> origins, directions, tnear, tfar;
    for (const Case& c : cases) {
        origins.insert(origins.end(), c.ray.origin, c.ray.origin + 3);
        directions.insert(directions.end(), c.ray.direction, c.ray.direction + 3);
        tnear.push_back(c.ray.tnear);
        tfar.push_back(c.ray.tfar);
    }
    const size_t n = tnear.size();
    std::vector<float> distance(n), weights(2 * n), normals(3 * n);
    std::vector<uint32_t> primitive(n), geometry(n);
    // 7 is neither answer, so an entry the call left unwritten fails the check below.
    std::vector<unsigned char> occluded(n, 7);
    // Holds bare pointers into the vectors, which must not grow or go away while it is in use.
    const TessmarRays rays = {origins.data(), directions.data(), tnear.data(), tfar.data()};
    const TessmarHits hits = {distance.data(), primitive.data(), geometry.data(), weights.data(), normals.data()};
    ASSERT_EQ(tessmarIntersectN(layered.scene, &rays, n, &hits), TESSMAR_OK);
    ASSERT_EQ(tessmarOccludedN(layered.scene, &rays, n, occluded.data()), TESSMAR_OK);
    for (size_t k = 0; k < n; ++k) {
        SCOPED_TRACE(cases[k].name);
        TessmarHit one;
        ASSERT_EQ(tessmarIntersect1(layered.scene, &cases[k].ray, &one), TESSMAR_OK);
        EXPECT_EQ(distance[k], one.distance);
        EXPECT_EQ(primitive[k], one.primitive);
        EXPECT_EQ(geometry[k], one.geometry);
        // Weights are packed as u, v pairs and normals as x, y, z triples, so ray k has its v at
        // 2k + 1 and its normal's z at 3k + 2.
        EXPECT_EQ(weights[2 * k + 1], one.v);
        EXPECT_EQ(normals[3 * k + 2], one.normal[2]);
        // The expected flag comes from the table, not from the other call, so a row whose interval
        // excludes the surface must give 0.
        EXPECT_EQ(occluded[k], cases[k].distance == INF ? 0 : 1);
    }

    // Null tnear and tfar mean 0 and infinity.
    const TessmarRays open = {origins.data(), directions.data(), nullptr, nullptr};
    const TessmarHits distanceOnly = {distance.data(), nullptr, nullptr, nullptr, nullptr};
    ASSERT_EQ(tessmarIntersectN(layered.scene, &open, n, &distanceOnly), TESSMAR_OK);
    // Index 5 is the row's position counting from 0; inserting or moving rows above it means
    // changing this number.
    EXPECT_EQ(distance[5], 3.0f);  // "tfar short of the upper square", now unbounded
}

TEST(ApiSearchTest, EmptySceneMissesEverything) {
    CApiScene api;
    ASSERT_EQ(tessmarSceneCommit(api.scene, TESSMAR_BUILD_SAH_FULL, 1), TESSMAR_OK);
    const TessmarRay ray = {{0, 0, 0}, {0, 0, 1}, 0, INF};
    TessmarHit hit;
    ASSERT_EQ(tessmarIntersect1(api.scene, &ray, &hit), TESSMAR_OK);
    EXPECT_EQ(hit.distance, INF);
    EXPECT_EQ(hit.geometry, TESSMAR_INVALID_ID);
}

// Every refusal: the code, a message naming the fault, and nothing written.
TEST(ApiArgumentTest, BadArgumentsGiveCodesAndMessagesAndChangeNothing) {
    const float nan = std::nanf("");
    const float vertices[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const uint32_t face[] = {0, 1, 2};
    const uint32_t pastEnd[] = {0, 1, 3};
    const float nanVertex[] = {0, 0, 0, 1, nan, 0, 0, 1, 0};
    const float sphereZero[] = {0, 0, 0, 0};

    CApiScene open;      // still taking geometry
    CLayeredScene done;  // committed
    TessmarScene* scene = nullptr;
    TessmarHit hit = {};
    // No hit can have a negative distance, so any write to hit shows.
    hit.distance = -7.0f;
    const TessmarRay good = {{0.5f, 0.25f, 3}, {0, 0, -1}, 0, INF};
    // Traces a changed ray on the committed scene, always into the shared hit that the loop
    // inspects.
    auto ray = [&](TessmarRay r) { return tessmarIntersect1(done.scene, &r, &hit); };
    const float twoOrigins[] = {0.5f, 0.25f, 3, 0.5f, 0.25f, 3};
    // The first direction is valid and the second zero, which shows whether the whole batch is
    // checked before any ray is traced.
    const float secondZero[] = {0, 0, -1, 0, 0, 0};
    float out[2] = {-7.0f, -7.0f};
    const TessmarHits outHits = {out, nullptr, nullptr, nullptr, nullptr};

    struct Case {
        const char* name;
        // The calls run in the loop below, not here, in table order and on shared scenes. A row
        // that succeeded by mistake could change what later rows see.
        std::function<TessmarError()> call;
        TessmarError code;
        const char* message;  // a part of the message
    } cases[] = {
        {"no device out", [] { return tessmarNewDevice(nullptr); }, TESSMAR_INVALID_ARGUMENT, "device is null"},
        {"no device", [&] { return tessmarNewScene(nullptr, &scene); }, TESSMAR_INVALID_ARGUMENT, "device is null"},
        {"no scene to add to",
         [&] { return tessmarSceneAddMesh(nullptr, vertices, 12, 3, face, 12, 1, nullptr); },
         TESSMAR_INVALID_ARGUMENT, "scene is null"},
        {"no vertices", [&] { return tessmarSceneAddMesh(open.scene, nullptr, 12, 3, face, 12, 1, nullptr); },
         TESSMAR_INVALID_ARGUMENT, "vertices is null"},
        {"no indices", [&] { return tessmarSceneAddMesh(open.scene, vertices, 12, 3, nullptr, 12, 1, nullptr); },
         TESSMAR_INVALID_ARGUMENT, "indices is null"},
        {"index past the vertices",
         [&] { return tessmarSceneAddMesh(open.scene, vertices, 12, 3, pastEnd, 12, 1, nullptr); },
         TESSMAR_INVALID_ARGUMENT, "triangle 0: index 3 is not below the 3 vertices"},
        {"vertex stride too short",
         [&] { return tessmarSceneAddMesh(open.scene, vertices, 8, 3, face, 12, 1, nullptr); },
         TESSMAR_INVALID_ARGUMENT, "vertex stride 8"},
        {"index stride not whole", [&] { return tessmarSceneAddMesh(open.scene, vertices, 12, 3, face, 13, 1, nullptr); },
         TESSMAR_INVALID_ARGUMENT, "index stride 13"},
        {"NaN vertex", [&] { return tessmarSceneAddMesh(open.scene, nanVertex, 12, 3, face, 12, 1, nullptr); },
         TESSMAR_INVALID_ARGUMENT, "vertex 1 is not finite"},
        {"sphere of radius 0", [&] { return tessmarSceneAddSpheres(open.scene, sphereZero, 16, 1, nullptr); },
         TESSMAR_INVALID_ARGUMENT, "sphere 0: radius"},
        {"unknown strategy", [&] { return tessmarSceneCommit(open.scene, static_cast<TessmarBuildStrategy>(9), 1); },
         TESSMAR_INVALID_ARGUMENT, "unknown build strategy 9"},
        {"negative threads", [&] { return tessmarSceneCommit(open.scene, TESSMAR_BUILD_SAH, -2); },
         TESSMAR_INVALID_ARGUMENT, "thread count -2"},
        {"trace before commit", [&] { return tessmarIntersect1(open.scene, &good, &hit); },
         TESSMAR_INVALID_OPERATION, "not committed"},
        {"add after commit", [&] { return tessmarSceneAddMesh(done.scene, vertices, 12, 3, face, 12, 1, nullptr); },
         TESSMAR_INVALID_OPERATION, "read-only"},
        {"commit twice", [&] { return tessmarSceneCommit(done.scene, TESSMAR_BUILD_SAH, 1); },
         TESSMAR_INVALID_OPERATION, "read-only"},
        {"no scene to trace", [&] { return tessmarIntersect1(nullptr, &good, &hit); }, TESSMAR_INVALID_ARGUMENT,
         "scene is null"},
        {"no ray", [&] { return tessmarIntersect1(done.scene, nullptr, &hit); }, TESSMAR_INVALID_ARGUMENT,
         "ray is null"},
        {"no hit out", [&] { return tessmarIntersect1(done.scene, &good, nullptr); }, TESSMAR_INVALID_ARGUMENT,
         "hit is null"},
        {"NaN origin", [&] { return ray({{nan, 0, 3}, {0, 0, -1}, 0, INF}); }, TESSMAR_INVALID_ARGUMENT,
         "origin is not finite"},
        {"infinite direction", [&] { return ray({{0, 0, 3}, {0, INF, -1}, 0, INF}); }, TESSMAR_INVALID_ARGUMENT,
         "direction is not finite"},
        {"zero-length direction", [&] { return ray({{0, 0, 3}, {0, 0, 0}, 0, INF}); }, TESSMAR_INVALID_ARGUMENT,
         "zero length"},
        {"direction of subnormals is not zero", [&] { return ray({{0.5f, 0.25f, 3}, {0, 0, -1e-40f}, 0, INF}); },
         TESSMAR_OK, ""},
        {"negative tnear", [&] { return ray({{0, 0, 3}, {0, 0, -1}, -1, INF}); }, TESSMAR_INVALID_ARGUMENT,
         "tnear"},
        {"NaN tfar", [&] { return ray({{0, 0, 3}, {0, 0, -1}, 0, nan}); }, TESSMAR_INVALID_ARGUMENT, "tfar is NaN"},
        {"bad second of two rays",
         [&] {
             const TessmarRays rays = {twoOrigins, secondZero, nullptr, nullptr};
             return tessmarIntersectN(done.scene, &rays, 2, &outHits);
         },
         TESSMAR_INVALID_ARGUMENT, "ray 1: direction has zero length"},
        {"no distances out",
         [&] {
             // The origins serve as directions too: finite and not zero, so the missing distance
             // array is the only thing to refuse.
             const TessmarRays rays = {twoOrigins, twoOrigins, nullptr, nullptr};
             const TessmarHits none = {nullptr, nullptr, nullptr, nullptr, nullptr};
             return tessmarIntersectN(done.scene, &rays, 2, &none);
         },
         TESSMAR_INVALID_ARGUMENT, "hits->distance is null"},
        {"no ray arrays",
         [&] {
             const TessmarRays rays = {nullptr, nullptr, nullptr, nullptr};
             unsigned char flags[2];
             return tessmarOccludedN(done.scene, &rays, 2, flags);
         },
         TESSMAR_INVALID_ARGUMENT, "origins or rays->directions is null"},
        {"release a device with a scene", [&] { return tessmarReleaseDevice(done.device); },
         TESSMAR_INVALID_OPERATION, "1 scene(s) not released"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.code) << tessmarErrorMessage();
        // The row expected to succeed does write hit, so only refusals are held to the marker. Its
        // direction, -1e-40, squares to 0 in float, so a zero test on the squared length would
        // wrongly refuse it.
        if (c.code != TESSMAR_OK) {
            EXPECT_NE(std::string(tessmarErrorMessage()).find(c.message), std::string::npos) << tessmarErrorMessage();
            EXPECT_EQ(hit.distance, -7.0f);
        }
        // Restores the marker after the successful row, so that the refusals following it are
        // judged afresh.
        hit.distance = -7.0f;
    }
    // The refused tessmarNewScene call was given this pointer's address and must have left it
    // null.
    EXPECT_EQ(scene, nullptr);
    EXPECT_EQ(out[0], -7.0f);  // the good first ray is not traced either
    EXPECT_STREQ(tessmarErrorName(TESSMAR_INVALID_OPERATION), "TESSMAR_INVALID_OPERATION");

    // The refusals left the open scene as it was: it still commits, with nothing in it.
    ASSERT_EQ(tessmarSceneCommit(open.scene, TESSMAR_BUILD_SAH, 1), TESSMAR_OK);
    // The same ray meets the upper square in the committed scene; a miss here shows that none of
    // the refused meshes or spheres was kept.
    ASSERT_EQ(tessmarIntersect1(open.scene, &good, &hit), TESSMAR_OK);
    EXPECT_EQ(hit.distance, INF);
}

}  // namespace
}  // namespace tessmar
