// The C interface traced from 8 threads at once on one committed scene: each
// thread's answers are the same bytes as one thread's alone, and no call
// touches the process-wide search records. Built into the threaded tests, so
// the ThreadSanitizer stage checks it for races.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "scene/records.h"
#include "tessmar/tessmar.h"
#include "tools/mesh/mesh_shapes.h"
#include "trace/intersect.h"
#include "trace/kd_traverse.h"

namespace tessmar {
namespace {

// What one pass over the rays answers, compared byte for byte.
struct CAnswers {
    std::vector<float> distance, weights, normals;
    std::vector<uint32_t> primitive, geometry;
    std::vector<unsigned char> occluded;
    std::vector<TessmarHit> single;
    explicit CAnswers(size_t n)
        : distance(n), weights(2 * n), normals(3 * n), primitive(n), geometry(n), occluded(n), single(n) {}
    bool operator==(const CAnswers& o) const {
        return distance == o.distance && weights == o.weights && normals == o.normals && primitive == o.primitive &&
               geometry == o.geometry && occluded == o.occluded &&
               std::memcmp(single.data(), o.single.data(), single.size() * sizeof(TessmarHit)) == 0;
    }
};

// Every query of the interface over the rays: N nearest hits, N occlusions,
// and one ray at a time.
bool answer(const TessmarScene* scene, const std::vector<float>& origins, const std::vector<float>& directions,
            const std::vector<float>& tfar, CAnswers* out) {
    const size_t n = tfar.size();
    const TessmarRays nearest = {origins.data(), directions.data(), nullptr, nullptr};
    const TessmarRays shadow = {origins.data(), directions.data(), nullptr, tfar.data()};
    const TessmarHits hits = {out->distance.data(), out->primitive.data(), out->geometry.data(), out->weights.data(),
                              out->normals.data()};
    if (tessmarIntersectN(scene, &nearest, n, &hits) != TESSMAR_OK) return false;
    if (tessmarOccludedN(scene, &shadow, n, out->occluded.data()) != TESSMAR_OK) return false;
    for (size_t k = 0; k < n; ++k) {
        const TessmarRay ray = {{origins[3 * k], origins[3 * k + 1], origins[3 * k + 2]},
                                {directions[3 * k], directions[3 * k + 1], directions[3 * k + 2]},
                                0.5f,
                                tfar[k]};
        if (tessmarIntersect1(scene, &ray, &out->single[k]) != TESSMAR_OK) return false;
    }
    return true;
}

TEST(ApiThreadsTest, EightThreadsAtOnceGiveOneThreadsAnswers) {
    std::vector<CTriangle> triangles;
    appendMeshShape(&triangles, "scene", 20000);
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
    for (const CTriangle& t : triangles) {
        for (const CVec3* p : {&t.p0, &t.p1, &t.p2}) {
            indices.push_back(static_cast<uint32_t>(vertices.size() / 3));
            vertices.insert(vertices.end(), {p->x, p->y, p->z});
        }
    }
    const float spheres[] = {0, 0, 0, 3, 12, 12, 0, 2};

    TessmarDevice* device = nullptr;
    TessmarScene* scene = nullptr;
    ASSERT_EQ(tessmarNewDevice(&device), TESSMAR_OK);
    ASSERT_EQ(tessmarNewScene(device, &scene), TESSMAR_OK);
    ASSERT_EQ(tessmarSceneAddMesh(scene, vertices.data(), 12, vertices.size() / 3, indices.data(), 12,
                                  triangles.size(), nullptr),
              TESSMAR_OK);
    ASSERT_EQ(tessmarSceneAddSpheres(scene, spheres, 16, 2, nullptr), TESSMAR_OK);
    // One build thread: the threads under test are the tracing ones (oneTBB
    // is not instrumented for ThreadSanitizer).
    ASSERT_EQ(tessmarSceneCommit(scene, TESSMAR_BUILD_SAH_FULL, 1), TESSMAR_OK);

    // Rays from a ring of eyes at the scene; the shadow queries end halfway
    // along a ray of length 60, so some are blocked and some are not.
    std::vector<float> origins, directions, tfar;
    for (int e = 0; e < 8; ++e) {
        const float a = 0.8f * static_cast<float>(e);
        for (int i = 0; i < 40; ++i) {
            for (int j = 0; j < 40; ++j) {
                origins.insert(origins.end(), {50.0f * std::cos(a), 50.0f * std::sin(a), 8.0f});
                directions.insert(directions.end(), {-std::cos(a) + 0.02f * static_cast<float>(i - 20),
                                                     -std::sin(a) + 0.02f * static_cast<float>(j - 20), -0.15f});
                tfar.push_back(30.0f + 0.5f * static_cast<float>(i % 7));
            }
        }
    }
    const size_t n = tfar.size();
    CAnswers alone(n);
    ASSERT_TRUE(answer(scene, origins, directions, tfar, &alone));
    size_t hits = 0, blocked = 0;
    for (size_t k = 0; k < n; ++k) {
        hits += alone.primitive[k] != TESSMAR_INVALID_ID;
        blocked += alone.occluded[k];
    }
    EXPECT_GT(hits, n / 4);
    EXPECT_LT(hits, n);
    EXPECT_GT(blocked, 0u);
    EXPECT_LT(blocked, hits);

    // The process-wide records hold a mark that no interface call may change.
    g_hit.distance = -3.0f;
    g_kdStackTop = 77;

    constexpr int THREADS = 8;
    std::vector<CAnswers> each(THREADS, CAnswers(n));
    std::vector<char> ok(THREADS, 0);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            // All start together, so the passes overlap.
            ready.fetch_add(1);
            while (ready.load() < THREADS) std::this_thread::yield();
            ok[t] = answer(scene, origins, directions, tfar, &each[t]);
        });
    }
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < THREADS; ++t) {
        EXPECT_TRUE(ok[t]) << "thread " << t;
        EXPECT_TRUE(each[t] == alone) << "thread " << t;
    }
    EXPECT_EQ(g_hit.distance, -3.0f);
    EXPECT_EQ(g_kdStackTop, 77);
    g_kdStackTop = -1;

    EXPECT_EQ(tessmarReleaseScene(scene), TESSMAR_OK);
    EXPECT_EQ(tessmarReleaseDevice(device), TESSMAR_OK);
}

}  // namespace
}  // namespace tessmar
