// Compares every primary ray of the start-up scene traced through the kd-tree
// with the brute-force nearest hit over all spheres, and prints the pixels
// that differ.
//
// A full brute-force pass over 250,000 spheres takes most of an hour, so the
// brute-force answer is computed over a candidate set instead: every sphere
// of every leaf whose cell, widened by a millimetre, the ray's line meets.
// That set holds every sphere the ray can hit, and the search over it in
// index order gives exactly the brute-force result, ties included.
//
// usage: kd_oracle_count [--spheres N] [--width W] [--height H] [--frames F]
//                        [--first-frame K]     (--help lists the ranges)
// Exit status: 0 when every pixel agrees, 1 when some differ, 2 for a bad
// command line.
// Frames are at clock 0, 2000, 4000 ... ms; a differing pixel is printed with
// the spheres that the ray hits at the distance of either answer.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "options/whole_number.h"
#include "kd/kd_build.h"
#include "kd/kd_packed.h"
#include "render/camera.h"
#include "render/renderer.h"
#include "scene/sphere_cloud.h"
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

void collect(const CKdTree* tree, uint32_t index, double lo[3], double hi[3], const CRay& ray,
             std::vector<const CSphere*>* out) {
    if (!lineMeetsBox(ray, lo, hi)) return;
    const CKdPackedNode& node = tree->nodes[index];
    if (kdIsLeaf(node.bits)) {
        const CObjectList& leaf = tree->leaves[kdIndex(node.bits)];
        for (uint32_t k = 0; k < leaf.count; ++k) out->push_back(static_cast<const CSphere*>(leaf.refs[k].object));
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
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int printed = app.exit(e);  // the help (status 0) or the complaint
        return printed == 0 ? 0 : 2;      // 1 is kept for "pixels differ"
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
            collect(tree, 0, lo, hi, ray, &candidates);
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
