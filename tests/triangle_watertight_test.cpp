// The triangle test leaves no holes, in every tracer (the plain test through
// the tree without its leaf copy, the copy's vector search and the packet
// walk on every instruction set), checked against a double-precision
// reference (tests/support/triangle_oracle.h):
//   - closed meshes (an icosphere, a torus) seen from near and from far: every
//     pixel whose ray the reference puts inside the silhouette hits, at the
//     reference's distance, and every pixel it puts outside misses;
//   - a fine sphere's shared edges and vertices: a ray aimed exactly at an
//     edge's midpoint or a vertex hits, at that point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kd/kd_build.h"
#include "kd/leaf_geometry.h"
#include "support/triangle_oracle.h"
#include "test_scenes.h"
#include "tools/mesh/mesh_shapes.h"
#include "trace/intersect.h"
#include "trace/leaf_kernels.h"
#include "trace/packet_trace.h"

namespace tessmar {
namespace {

// An icosahedron's faces split `levels` times, vertices pushed out to radius
// r: each vertex is one float triple shared by all its triangles, the faces
// wound outwards.
std::vector<CTriangle> icosphere(int levels, double r) {
    const double g = (1 + std::sqrt(5.0)) / 2;
    std::vector<CMeshPoint> points = {{-1, g, 0}, {1, g, 0}, {-1, -g, 0}, {1, -g, 0}, {0, -1, g}, {0, 1, g},
                                      {0, -1, -g}, {0, 1, -g}, {g, 0, -1}, {g, 0, 1}, {-g, 0, -1}, {-g, 0, 1}};
    std::vector<std::array<uint32_t, 3>> faces = {
        {0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
        {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
        {3, 8, 9},  {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
    auto unit = [r](CMeshPoint p) {
        const double s = r / std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        return CMeshPoint{p.x * s, p.y * s, p.z * s};
    };
    for (CMeshPoint& p : points) p = unit(p);
    for (int level = 0; level < levels; ++level) {
        std::map<std::pair<uint32_t, uint32_t>, uint32_t> middle;
        auto between = [&](uint32_t a, uint32_t b) {
            const auto key = std::minmax(a, b);
            const auto found = middle.find(key);
            if (found != middle.end()) return found->second;
            const CMeshPoint& p = points[a];
            const CMeshPoint& q = points[b];
            points.push_back(unit({(p.x + q.x) / 2, (p.y + q.y) / 2, (p.z + q.z) / 2}));
            return middle[key] = static_cast<uint32_t>(points.size() - 1);
        };
        std::vector<std::array<uint32_t, 3>> split;
        for (const auto& f : faces) {
            const uint32_t ab = between(f[0], f[1]), bc = between(f[1], f[2]), ca = between(f[2], f[0]);
            split.push_back({f[0], ab, ca});
            split.push_back({f[1], bc, ab});
            split.push_back({f[2], ca, bc});
            split.push_back({ab, bc, ca});
        }
        faces = split;
    }
    auto toFloat = [](const CMeshPoint& p) {
        return CVec3{static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)};
    };
    std::vector<CTriangle> out;
    for (const auto& f : faces) out.push_back({toFloat(points[f[0]]), toFloat(points[f[1]]), toFloat(points[f[2]]), {1, 1, 1}, 0});
    return out;
}

// A scene of triangles with its tree (midpoint or sah-full) and leaf copy.
struct CMeshScene {
    std::vector<CTriangle> triangles;
    std::vector<CObjectRef> refs;
    CTreeHolder holder;
    CObjectRef treeRef;
    CObjectList list;

    CMeshScene(std::vector<CTriangle> mesh, int strategy) : triangles(std::move(mesh)) {
        for (CTriangle& t : triangles) refs.push_back({&t, OBJ_TRIANGLE});
        const CObjectList objects = {refs.data(), static_cast<uint32_t>(refs.size())};
        compileKdTree(&holder.tree, &objects, strategy);
        treeRef = {holder.tree, OBJ_KDTREE};
        list = {&treeRef, 1};
    }
};

// What a tracer reports for one ray: hit or not, and the distance.
struct CTraced {
    bool hit;
    float t;
};

// Traces `rays` through the scene's tree every way the program can: the
// plain test (the tree without its copy), then the copy and the packet walk
// on each instruction set. Calls check(name, ray index, result) for each.
template <class Check>
void traceEveryWay(CMeshScene* scene, const std::vector<CRay>& rays, const Check& check) {
    CLeafGeometry* copy = scene->holder.tree->leafGeometry;
    ASSERT_NE(copy, nullptr);
    scene->holder.tree->leafGeometry = nullptr;
    for (size_t i = 0; i < rays.size(); ++i) {
        const bool hit = intersectObjectList(&scene->list, &rays[i]) != 0;
        check("plain test", i, CTraced{hit, g_hit.distance});
    }
    scene->holder.tree->leafGeometry = copy;
    for (int64_t target : leafKernelTargets()) {
        useLeafKernels(target);
        const std::string name = std::string("leaf copy ") + leafKernelTargetName(target);
        for (size_t i = 0; i < rays.size(); ++i) {
            const bool hit = intersectObjectList(&scene->list, &rays[i]) != 0;
            check(name.c_str(), i, CTraced{hit, g_hit.distance});
        }
    }
    useLeafKernels(0);
    for (int64_t target : packetKernelTargets()) {
        usePacketKernels(target);
        const std::string name = std::string("packets ") + leafKernelTargetName(target);
        for (size_t first = 0; first < rays.size(); first += PACKET_MAX_RAYS) {
            CRayPacket packet{};
            packet.count = static_cast<uint32_t>(std::min<size_t>(PACKET_MAX_RAYS, rays.size() - first));
            for (uint32_t j = 0; j < PACKET_MAX_RAYS; ++j) setPacketLane(&packet, j, rays[first + std::min(j, packet.count - 1)]);
            CPacketResult result;
            g_packetKernels->tracePacket(scene->holder.tree, &packet, &result);
            for (uint32_t j = 0; j < packet.count; ++j) {
                if (result.status[j] == PACKET_RAY_SINGLE) continue;  // the single walk's, checked above
                bool hit = result.status[j] == PACKET_RAY_HIT;
                if (hit) {
                    const CObjectList winner = {const_cast<CObjectRef*>(result.winner[j]), 1};
                    hit = intersectObjectList(&winner, &rays[first + j]) != 0;
                }
                check(name.c_str(), first + j, CTraced{hit, g_hit.distance});
            }
        }
    }
    usePacketKernels(0);
}

// A pinhole view of a mesh around the origin: eye, unit forward, right and
// up, and the tangent of half the field of view.
struct CView {
    CMeshPoint eye, forward, right, up;
    double tanHalf;
};

CMeshPoint normalised(CMeshPoint p) {
    const double s = 1 / std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    return {p.x * s, p.y * s, p.z * s};
}

CMeshPoint crossed(CMeshPoint a, CMeshPoint b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

double dotted(CMeshPoint a, CMeshPoint b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Looking at the origin from `eye`, framing a ball of radius `reach`.
CView viewFrom(CMeshPoint eye, double reach) {
    CView v;
    v.eye = eye;
    v.forward = normalised({-eye.x, -eye.y, -eye.z});
    const CMeshPoint helper = std::fabs(v.forward.y) < 0.9 ? CMeshPoint{0, 1, 0} : CMeshPoint{1, 0, 0};
    v.right = normalised(crossed(v.forward, helper));
    v.up = crossed(v.right, v.forward);
    const double distance = std::sqrt(dotted(eye, eye));
    v.tanHalf = 1.05 * reach / std::sqrt(distance * distance - reach * reach);
    return v;
}

constexpr int PIXELS = 64;  // a side of the square image

// The ray of pixel (i, j), made in float as a renderer makes one; with
// `shift` its origin moved that far along right and up (for the reference's
// neighbours).
CRay pixelRay(const CView& v, int i, int j, double shiftRight = 0, double shiftUp = 0) {
    const double x = ((i + 0.5) * 2 / PIXELS - 1) * v.tanHalf;
    const double y = ((j + 0.5) * 2 / PIXELS - 1) * v.tanHalf;
    const CVec3 d = unitVec(static_cast<float>(v.forward.x + x * v.right.x + y * v.up.x),
                            static_cast<float>(v.forward.y + x * v.right.y + y * v.up.y),
                            static_cast<float>(v.forward.z + x * v.right.z + y * v.up.z));
    const CMeshPoint o = {v.eye.x + shiftRight * v.right.x + shiftUp * v.up.x,
                          v.eye.y + shiftRight * v.right.y + shiftUp * v.up.y,
                          v.eye.z + shiftRight * v.right.z + shiftUp * v.up.z};
    return {{static_cast<float>(o.x), static_cast<float>(o.y), static_cast<float>(o.z)}, d};
}

// The reference's verdict on one pixel.
enum class EVerdict { Hit, Miss, Unsure };

// The reference's nearest hit of `ray` over `candidates`.
bool referenceHit(const CRay& ray, const std::vector<const CTriangle*>& candidates, double* t) {
    bool hit = false;
    *t = INFINITY;
    for (const CTriangle* c : candidates) {
        double s;
        if (doubleTriangleHit(ray, c->p0, c->p1, c->p2, 0, &s) && s < *t) {
            *t = s;
            hit = true;
        }
    }
    return hit;
}

// Every pixel's verdict: Hit (with the distance) when the pixel's ray and
// four rays moved `margin` sideways all hit the double-precision mesh, Miss
// when none does, Unsure on the silhouette itself. The candidates of a pixel
// are the triangles whose projection's box, a pixel wider, covers it.
std::vector<std::pair<EVerdict, double>> referenceImage(const CView& v, const std::vector<CTriangle>& mesh,
                                                        double margin) {
    std::vector<std::vector<const CTriangle*>> bins(PIXELS * PIXELS);
    for (const CTriangle& t : mesh) {
        double lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
        for (const CVec3& p : {t.p0, t.p1, t.p2}) {
            const CMeshPoint rel = {p.x - v.eye.x, p.y - v.eye.y, p.z - v.eye.z};
            const double z = dotted(rel, v.forward);
            EXPECT_GT(z, 0) << "the mesh lies in front of the eye";
            const double pixel[2] = {(dotted(rel, v.right) / z / v.tanHalf + 1) * PIXELS / 2 - 0.5,
                                     (dotted(rel, v.up) / z / v.tanHalf + 1) * PIXELS / 2 - 0.5};
            for (int k = 0; k < 2; ++k) {
                lo[k] = std::min(lo[k], pixel[k]);
                hi[k] = std::max(hi[k], pixel[k]);
            }
        }
        for (int j = std::max(0, static_cast<int>(std::floor(lo[1])) - 1);
             j <= std::min(PIXELS - 1, static_cast<int>(std::ceil(hi[1])) + 1); ++j) {
            for (int i = std::max(0, static_cast<int>(std::floor(lo[0])) - 1);
                 i <= std::min(PIXELS - 1, static_cast<int>(std::ceil(hi[0])) + 1); ++i) {
                bins[j * PIXELS + i].push_back(&t);
            }
        }
    }
    std::vector<std::pair<EVerdict, double>> image;
    for (int j = 0; j < PIXELS; ++j) {
        for (int i = 0; i < PIXELS; ++i) {
            const auto& candidates = bins[j * PIXELS + i];
            double t;
            const bool centre = referenceHit(pixelRay(v, i, j), candidates, &t);
            int around = 0;
            for (const auto& shift : {std::pair<double, double>{margin, 0}, {-margin, 0}, {0, margin}, {0, -margin}}) {
                double s;
                around += referenceHit(pixelRay(v, i, j, shift.first, shift.second), candidates, &s) ? 1 : 0;
            }
            if (centre && around == 4) {
                image.push_back({EVerdict::Hit, t});
            } else if (!centre && around == 0) {
                image.push_back({EVerdict::Miss, 0});
            } else {
                image.push_back({EVerdict::Unsure, 0});
            }
        }
    }
    return image;
}

struct CClosedMeshCase {
    const char* name;
    std::vector<CTriangle> (*mesh)();
    double reach;  // a ball around the origin holding the mesh
};

const CClosedMeshCase CLOSED_MESHES[] = {
    {"Icosphere", [] { return icosphere(5, 1.0); }, 1.0},  // 20,480 triangles
    {"Torus", [] {
         std::vector<CTriangle> t;
         appendTorusMesh(&t, 20000, {0, 0, 0}, 1.0, 0.35);
         return t;
     }, 1.35},
};

class ClosedMeshes : public ::testing::TestWithParam<CClosedMeshCase> {};

// Near views and views from 60 units out (where a vertex less the origin
// keeps fewer of its digits), in random directions, some along the
// diagonals between axes (where a packet's rays shear along different axes).
TEST_P(ClosedMeshes, EveryPixelInsideTheSilhouetteHitsAndNoneOutside) {
    const CClosedMeshCase& c = GetParam();
    std::mt19937 rng(31);
    std::normal_distribution<double> normal;
    std::vector<CMeshPoint> eyes;
    for (int k = 0; k < 6; ++k) eyes.push_back(normalised({normal(rng), normal(rng), normal(rng)}));
    eyes.push_back(normalised({1, 1, 0.02}));
    eyes.push_back(normalised({-0.03, 1, -1}));
    for (int strategy : {KD_BUILD_MIDPOINT, KD_BUILD_SAH_FULL}) {
        CMeshScene scene(c.mesh(), strategy);
        for (size_t e = 0; e < eyes.size(); ++e) {
            for (double distance : {3.0 * c.reach, 60.0}) {
                const CMeshPoint at = {eyes[e].x * distance, eyes[e].y * distance, eyes[e].z * distance};
                const CView view = viewFrom(at, c.reach);
                const auto reference = referenceImage(view, scene.triangles, 1e-4 * c.reach);
                std::vector<CRay> rays;
                for (int j = 0; j < PIXELS; ++j) {
                    for (int i = 0; i < PIXELS; ++i) rays.push_back(pixelRay(view, i, j));
                }
                uint32_t inside = 0, unsure = 0;
                for (const auto& r : reference) {
                    inside += r.first == EVerdict::Hit ? 1 : 0;
                    unsure += r.first == EVerdict::Unsure ? 1 : 0;
                }
                ASSERT_GT(inside, PIXELS * PIXELS / 8u) << "the mesh should fill much of the frame";
                ASSERT_LT(unsure, PIXELS * PIXELS / 200u);
                std::map<std::string, int> holes, strays;
                traceEveryWay(&scene, rays, [&](const char* tracer, size_t i, CTraced r) {
                    const auto& ref = reference[i];
                    if (ref.first == EVerdict::Hit &&
                        !(r.hit && std::fabs(r.t - ref.second) <= 1e-3 * ref.second)) {
                        if (holes[tracer]++ == 0) {
                            ADD_FAILURE() << tracer << ": pixel " << i % PIXELS << "," << i / PIXELS << " eye " << e
                                          << " at " << distance << ": " << (r.hit ? "hit at " : "miss ")
                                          << (r.hit ? r.t : 0) << ", reference " << ref.second;
                        }
                    }
                    if (ref.first == EVerdict::Miss && r.hit) ++strays[tracer];
                });
                for (const auto& h : holes) ADD_FAILURE() << h.first << ": " << h.second << " holes, eye " << e << " at " << distance;
                for (const auto& s : strays) ADD_FAILURE() << s.first << ": " << s.second << " hits off the mesh";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Meshes, ClosedMeshes, ::testing::ValuesIn(CLOSED_MESHES),
                         [](const ::testing::TestParamInfo<CClosedMeshCase>& info) { return info.param.name; });

// An icosphere of radius 5 cut into 81,920 triangles, seen from 60 units
// out: rays aimed at the float midpoint of a shared edge, or at a vertex, of
// its front half must hit at that point (the nearest surface, the point
// facing the eye at least 10 degrees off grazing). (A latitude-longitude
// sphere would not do: its pole is a ring of vertices 1e-16 apart, joined by
// triangles of no area, which are never hit.)
TEST(TriangleWatertight, RaysAtSharedEdgesAndVerticesOfAFineMeshHit) {
    CMeshScene scene(icosphere(6, 5.0), KD_BUILD_SAH_FULL);
    std::mt19937 rng(5);
    std::normal_distribution<double> normal;
    std::vector<CRay> rays;
    std::vector<float> expected;
    for (int e = 0; e < 4; ++e) {
        const CMeshPoint dir = normalised({normal(rng), normal(rng), normal(rng)});
        const CVec3 eye = {static_cast<float>(dir.x * 60), static_cast<float>(dir.y * 60), static_cast<float>(dir.z * 60)};
        for (int k = 0; k < 1200; ++k) {
            const CTriangle& t = scene.triangles[rng() % scene.triangles.size()];
            // A vertex, or the middle of edge p0 p1 (the grid's triangles
            // share every edge with a neighbour).
            const CVec3 target = k % 3 == 0 ? t.p0
                                            : CVec3{(t.p0.x + t.p1.x) * 0.5f, (t.p0.y + t.p1.y) * 0.5f,
                                                    (t.p0.z + t.p1.z) * 0.5f};
            const CVec3 toward = vecSub(target, eye);
            const float length = std::sqrt(vecDot(toward, toward));
            const CVec3 d = unitVec(toward.x, toward.y, toward.z);
            const CVec3 outward = unitVec(target.x, target.y, target.z);
            if (-vecDot(d, outward) < 0.18f) continue;  // the back half, or grazing
            rays.push_back({eye, d});
            expected.push_back(length);
        }
    }
    ASSERT_GT(rays.size(), 1500u);
    std::map<std::string, int> misses;
    traceEveryWay(&scene, rays, [&](const char* tracer, size_t i, CTraced r) {
        if (!(r.hit && std::fabs(r.t - expected[i]) < 1e-3f)) {
            if (misses[tracer]++ == 0) {
                ADD_FAILURE() << tracer << ": ray " << i << " " << (r.hit ? "hit at " : "missed ") << (r.hit ? r.t : 0)
                              << ", the point at " << expected[i];
            }
        }
    });
    for (const auto& m : misses) ADD_FAILURE() << m.first << ": " << m.second << " of " << rays.size() << " missed";
}

}  // namespace
}  // namespace tessmar
