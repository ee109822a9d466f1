// Compares every primary ray of the start-up scene traced through the kd-tree
// with the brute-force nearest hit over all spheres, and prints the pixels
// that differ; with --triangles or --mesh, counts the hits of a triangle
// scene's rays through the tree against a double-precision reference.
//
// A full brute-force pass over 250,000 spheres takes most of an hour, so the
// brute-force answer is computed over a candidate set instead: every sphere
// of every leaf whose cell, widened by a millimetre, the ray's line meets.
// That set holds every sphere the ray can hit, and the search over it in
// index order gives exactly the brute-force result, ties included.
//
// A triangle scene's reference takes the same candidates (triangles) and
// tests them in double precision (Moller-Trumbore on the float vertices and
// rays, weights inclusive, t >= MIN_HIT_DISTANCE, no determinant band): it
// shares no arithmetic with the tracer's triangle test. Such a scene has
// pixels where the tracer may rightly differ (a ray within a float step of a
// silhouette, or all but parallel to a small triangle), so the figures are
// counts: both hit counts, and the pixels hit by one only.
//
// usage: kd_oracle_count [--spheres N] [--width W] [--height H] [--frames F]
//                        [--first-frame K]     (--help lists the ranges)
//        kd_oracle_count (--triangles FILE | --mesh FILE) [--camera orbit|turntable]
//                        [--width W] [--height H] [--frames F] [--first-frame K]
// Exit status: 0 when every pixel agrees (a triangle scene: when the hit
// counts are within 0.01 % of each other), 1 when some differ, 2 for a bad
// command line (or an unreadable scene).
// Frames are at clock 0, 2000, 4000 ... ms; a differing pixel is printed with
// the spheres that the ray hits at the distance of either answer.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "options/whole_number.h"
#include "kd/kd_build.h"
#include "kd/kd_packed.h"
#include "render/camera.h"
#include "render/renderer.h"
#include "scene/scene_objects.h"
#include "scene/sphere_cloud.h"
#include "tests/support/triangle_oracle.h"
#include "trace/intersect.h"

using namespace tessmar;

namespace {

constexpr double CELL_MARGIN = 1e-3;

bool lineMeetsBox(const CRay& ray, const double lo[3], const double hi[3]) {
    const double o[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    const double d[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
    double tNear = 0.0, tFar = 1e30;
    for (int k = 0; k < 3; ++k) {
        double a = (lo[k] - CELL_MARGIN - o[k]) / d[k];
        double b = (hi[k] + CELL_MARGIN - o[k]) / d[k];
        if (a > b) std::swap(a, b);
        tNear = std::max(tNear, a);
        tFar = std::min(tFar, b);
    }
    return tNear <= tFar;
}

template <typename TObject>
void collect(const CKdTree* tree, uint32_t index, double lo[3], double hi[3], const CRay& ray,
             std::vector<const TObject*>* out) {
    if (!lineMeetsBox(ray, lo, hi)) return;
    const CKdPackedNode& node = tree->nodes[index];
    if (kdIsLeaf(node.bits)) {
        const CObjectList& leaf = tree->leaves[kdIndex(node.bits)];
        for (uint32_t k = 0; k < leaf.count; ++k) out->push_back(static_cast<const TObject*>(leaf.refs[k].object));
        return;
    }
    const int axis = kdAxis(node.bits);
    const double keepHi = hi[axis], keepLo = lo[axis];
    hi[axis] = node.split;
    collect(tree, kdIndex(node.bits), lo, hi, ray, out);
    hi[axis] = keepHi;
    lo[axis] = node.split;
    collect(tree, kdIndex(node.bits) + 1, lo, hi, ray, out);
    lo[axis] = keepLo;
}

// Adds the whole-number option `name` to `app`, read into *value from lo to
// hi (options/whole_number.h), its default shown in the help.
void addCount(CLI::App* app, const char* name, uint32_t* value, uint32_t lo, uint32_t hi, const char* what) {
    app->add_option(name, *value, what)
        ->transform(CLI::Validator([=](std::string& text) { return checkWholeNumber(&text, lo, hi); }, ""))
        ->capture_default_str();
}

// The triangle scene's counts (see the top of the file).
int countTriangleScene(const CSceneRequest& request, bool turntable, uint32_t width, uint32_t height,
                       uint32_t frames, uint32_t firstFrame) {
    CSceneObjects objects;
    std::string error;
    if (!loadSceneObjects(&objects, &request, &error)) {
        std::fprintf(stderr, "kd_oracle_count: %s\n", error.c_str());
        return 2;
    }
    CKdTree* tree = nullptr;
    buildKdTree(&tree, &objects.objects, KD_BUILD_SAH_FULL, nullptr);
    CObjectRef entry = {tree, OBJ_KDTREE};
    const CObjectList scene = {&entry, 1};
    CTurntable table;
    // The framing rtrt_bench --camera turntable gives the same file.
    turntable = turntable && (request.objPath.empty() ? turntableOfBox(&objects.objects, &table)
                                                      : turntableOf(&objects.objects, &table, turntableViewHalf(width, height)));
    CFrameBuffer frame = {width, height, nullptr, nullptr};
    const CVec3 extents = viewExtentsFor(width, height);
    buildPrimaryRays(&frame, &extents);
    std::vector<const CTriangle*> candidates;
    uint64_t rays = 0, treeHits = 0, referenceHits = 0, treeOnly = 0, referenceOnly = 0, farApart = 0;
    for (uint32_t f = firstFrame; f < firstFrame + frames; ++f) {
        const int64_t clock = static_cast<int64_t>(f) * 2000;
        const CMatrix4 camera = turntable ? turntableMatrixAt(&table, clock) : cameraMatrixAt(clock);
        for (uint32_t i = 0; i < width * height; ++i) {
            CRay ray;
            worldRayOfPixel(&frame, &camera, i, &ray);
            const bool treeHit = intersectObjectList(&scene, &ray) != 0;
            candidates.clear();
            double lo[3] = {tree->boundsMin[0], tree->boundsMin[1], tree->boundsMin[2]};
            double hi[3] = {tree->boundsMax[0], tree->boundsMax[1], tree->boundsMax[2]};
            collect(tree, 0, lo, hi, ray, &candidates);
            double nearest = INFINITY;
            for (const CTriangle* t : candidates) {
                double d;
                if (doubleTriangleHit(ray, t->p0, t->p1, t->p2, 0, &d) && d >= MIN_HIT_DISTANCE && d < nearest) {
                    nearest = d;
                }
            }
            const bool referenceHit = nearest < INFINITY;
            ++rays;
            treeHits += treeHit ? 1 : 0;
            referenceHits += referenceHit ? 1 : 0;
            if (treeHit != referenceHit) {
                (treeHit ? treeOnly : referenceOnly) += 1;
                std::printf("frame %u (clock %lld ms) pixel %u,%u: tree %s, reference %s\n", f,
                            static_cast<long long>(clock), i % width, i / width, treeHit ? "hit" : "miss",
                            referenceHit ? "hit" : "miss");
            } else if (treeHit && std::fabs(g_hit.distance - nearest) > 1e-3 * nearest) {
                ++farApart;
            }
        }
    }
    std::printf("triangles=%u frames=%u rays=%llu tree_hits=%llu reference_hits=%llu tree_only=%llu "
                "reference_only=%llu distance_apart=%llu\n",
                objects.objects.count, frames, static_cast<unsigned long long>(rays),
                static_cast<unsigned long long>(treeHits), static_cast<unsigned long long>(referenceHits),
                static_cast<unsigned long long>(treeOnly), static_cast<unsigned long long>(referenceOnly),
                static_cast<unsigned long long>(farApart));
    releaseKdTree(&tree);
    delete[] frame.rays;
    releaseSceneObjects(&objects);
    const double apart = std::fabs(static_cast<double>(treeHits) - static_cast<double>(referenceHits));
    return apart <= 1e-4 * static_cast<double>(referenceHits) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t count = SCENE_SPHERE_COUNT, width = 512, height = 384, frames = 20, firstFrame = 0;
    CLI::App app("Every primary ray of the start-up scene through the kd-tree against the brute-force hit.",
                 "kd_oracle_count");
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // The frame's pixel count and the frames' clock (2000 ms a frame) stay
    // inside 32 bits.
    addCount(&app, "--spheres", &count, 1, 100000000, "the first N spheres of the start-up cloud");
    addCount(&app, "--width", &width, 1, 16384, "frame width");
    addCount(&app, "--height", &height, 1, 16384, "frame height");
    addCount(&app, "--frames", &frames, 1, 1000000, "frames compared");
    addCount(&app, "--first-frame", &firstFrame, 0, 1000000, "the first frame's number (clock 2000 ms each)");
    std::string trianglePath, meshPath, cameraName = "orbit";
    auto* triangles = app.add_option("--triangles", trianglePath, "a triangle text file, placed as read, instead");
    auto* mesh = app.add_option("--mesh", meshPath, "a mesh file, fitted as rtrt_bench fits it, instead");
    triangles->excludes(mesh);
    app.add_option("--camera", cameraName, "with --triangles or --mesh: orbit or turntable")
        ->check(CLI::IsMember({"orbit", "turntable"}))
        ->capture_default_str();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int printed = app.exit(e);  // the help (status 0) or the complaint
        return printed == 0 ? 0 : 2;      // 1 is kept for "pixels differ"
    }
    if (!trianglePath.empty() || !meshPath.empty()) {
        const CSceneRequest request = {0, trianglePath, meshPath, true};
        return countTriangleScene(request, cameraName == "turntable", width, height, frames, firstFrame);
    }

    std::vector<CSphere> spheres(count);
    std::vector<CObjectRef> refs(count);
    CObjectList flat = {refs.data(), count};
    resetSceneRandom();
    generateSphereCloud(&flat, spheres.data());
    CKdTree* tree = nullptr;
    compileKdTree(&tree, &flat, KD_BUILD_MIDPOINT);
    CObjectRef entry = {tree, OBJ_KDTREE};
    CObjectList scene = {&entry, 1};

    CFrameBuffer frame = {width, height, nullptr, nullptr};
    buildPrimaryRays(&frame, &CAMERA_VIEW_EXTENTS);
    std::vector<const CSphere*> candidates;
    std::vector<CObjectRef> candidateRefs;
    uint64_t differing = 0, rays = 0, hits = 0;
    for (uint32_t f = firstFrame; f < firstFrame + frames; ++f) {
        const CMatrix4 camera = cameraMatrixAt(static_cast<int64_t>(f) * 2000);
        uint64_t frameDiffering = 0;
        for (uint32_t i = 0; i < width * height; ++i) {
            CRay ray;
            worldRayOfPixel(&frame, &camera, i, &ray);
            const bool treeHit = intersectObjectList(&scene, &ray) != 0;
            const CHitRecord treeRecord = g_hit;

            candidates.clear();
            double lo[3] = {tree->boundsMin[0], tree->boundsMin[1], tree->boundsMin[2]};
            double hi[3] = {tree->boundsMax[0], tree->boundsMax[1], tree->boundsMax[2]};
            collect<CSphere>(tree, 0, lo, hi, ray, &candidates);
            std::sort(candidates.begin(), candidates.end());
            candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
            candidateRefs.clear();
            for (const CSphere* s : candidates) candidateRefs.push_back({const_cast<CSphere*>(s), OBJ_SPHERE});
            CObjectList candidateList = {candidateRefs.data(), static_cast<uint32_t>(candidateRefs.size())};
            const bool bruteHit = intersectObjectList(&candidateList, &ray) != 0;

            ++rays;
            hits += bruteHit ? 1 : 0;
            const bool same = treeHit == bruteHit &&
                              (!treeHit || (treeRecord.distance == g_hit.distance &&
                                            std::memcmp(treeRecord.color, g_hit.color, sizeof g_hit.color) == 0));
            if (!same) {
                ++frameDiffering;
                std::printf("frame %u (clock %u ms) pixel %u,%u: tree %s %.9g, brute force %s %.9g\n", f, f * 2000,
                            i % width, i / width, treeHit ? "hit at" : "miss", treeHit ? treeRecord.distance : 0.0,
                            bruteHit ? "hit at" : "miss", bruteHit ? g_hit.distance : 0.0);
                const float wanted[2] = {treeRecord.distance, g_hit.distance};
                for (const CSphere* s : candidates) {
                    CObjectRef one = {const_cast<CSphere*>(s), OBJ_SPHERE};
                    CObjectList single = {&one, 1};
                    if (intersectObjectList(&single, &ray) != 0 &&
                        (g_hit.distance == wanted[0] || g_hit.distance == wanted[1]))
                        std::printf("  sphere %ld hit at %.9g\n", static_cast<long>(s - spheres.data()), g_hit.distance);
                }
            }
        }
        differing += frameDiffering;
        std::fprintf(stderr, "frame %u: %llu differing pixels\n", f, static_cast<unsigned long long>(frameDiffering));
    }
    std::printf("spheres=%u frames=%u rays=%llu hits=%llu differing=%llu\n", count, frames,
                static_cast<unsigned long long>(rays), static_cast<unsigned long long>(hits),
                static_cast<unsigned long long>(differing));
    releaseKdTree(&tree);
    delete[] frame.rays;
    return differing == 0 ? 0 : 1;
}
