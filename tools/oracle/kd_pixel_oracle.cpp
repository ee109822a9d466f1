// Compares named pixels of a triangle scene, traced through a kd-tree, with
// the brute-force nearest hit over every object, and prints both.
//
// rtrt_bench's frames are checked against brute force whole (--brute-force),
// which on a million triangles takes hours of one core. When two trees give
// different images, the pixels that differ are few: this looks at just those,
// from the same camera the bench's frame at that clock has.
//
// usage: kd_pixel_oracle (--triangles FILE | --mesh FILE) [--strategy NAME]
//                        [--width W] [--height H] [--clock MS] X,Y [X,Y ...]
// Exit status: 0 when every pixel agrees, 1 when some differ, 2 for a bad
// command line or an unreadable scene.
// A line per pixel: the tree's and brute force's result (distance and the
// triangle's index in the scene, or "miss"), and "same" or "differs". A hit
// that lies outside its triangle's own box, which no spatial search can be
// sure to find (rounding of a grazing ray's distance), is flagged as such.
#include <CLI/CLI.hpp>

#include <cstdint>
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
#include "trace/intersect.h"

using namespace tessmar;

namespace {

struct CResult {
    bool hit;
    float distance;
    long triangle;  // index in the scene's list, or -1
};

CResult traced(const CObjectList* list, const CObjectList* scene, const CRay& ray) {
    CResult r = {intersectObjectList(list, &ray) != 0, g_hit.distance, -1};
    if (r.hit && g_hit.triangle != nullptr) {
        for (uint32_t i = 0; i < scene->count; ++i) {
            if (scene->refs[i].object == g_hit.triangle) {
                r.triangle = static_cast<long>(i);
                break;
            }
        }
    }
    return r;
}

// True when the point at the hit's distance lies in the triangle's box,
// widened by a thousandth of the box's largest extent.
bool insideOwnBox(const CRay& ray, const CTriangle* t, float distance) {
    const float o[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    const float d[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
    float lo[3], hi[3], extent = 0.0f;
    for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(axisOf(t->p0, a), std::min(axisOf(t->p1, a), axisOf(t->p2, a)));
        hi[a] = std::max(axisOf(t->p0, a), std::max(axisOf(t->p1, a), axisOf(t->p2, a)));
        extent = std::max(extent, hi[a] - lo[a]);
    }
    for (int a = 0; a < 3; ++a) {
        const float p = o[a] + distance * d[a];
        if (p < lo[a] - 1e-3f * extent || p > hi[a] + 1e-3f * extent) return false;
    }
    return true;
}

std::string describe(const CResult& r) {
    if (!r.hit) return "miss";
    char text[80];
    std::snprintf(text, sizeof text, "hit at %.9g, triangle %ld", static_cast<double>(r.distance), r.triangle);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::string trianglePath, meshPath, strategyName = "sah-full";
    std::vector<std::string> pixels;
    uint32_t width = 512, height = 384;
    int64_t clock = 0;
    CLI::App app("Named pixels of a triangle scene through the kd-tree against the brute-force hit.",
                 "kd_pixel_oracle");
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    auto* triangles = app.add_option("--triangles", trianglePath, "a triangle text file, placed as read");
    auto* mesh = app.add_option("--mesh", meshPath, "a mesh file, fitted into the cloud's cube as rtrt_bench fits it");
    triangles->excludes(mesh);
    app.add_option("--strategy", strategyName, "the kd-tree build")->capture_default_str();
    const auto whole = [](int64_t lo, int64_t hi) {
        return CLI::Validator([=](std::string& text) { return checkWholeNumber(&text, lo, hi); }, "");
    };
    app.add_option("--width", width, "frame width")->transform(whole(1, 16384))->capture_default_str();
    app.add_option("--height", height, "frame height")->transform(whole(1, 16384))->capture_default_str();
    app.add_option("--clock", clock, "the orbit's clock, ms (rtrt_bench's frame k: 2000 k)")
        ->transform(whole(0, 1000000000000))
        ->capture_default_str();
    app.add_option("pixels", pixels, "pixels as X,Y")->required();
    int strategy = KD_BUILD_SAH_FULL;
    try {
        app.parse(argc, argv);
        if (trianglePath.empty() && meshPath.empty()) throw CLI::ValidationError("--triangles or --mesh is needed");
        if (!kdStrategyFromName(strategyName.c_str(), &strategy)) {
            throw CLI::ValidationError("--strategy: one of " + kdStrategyNames(", "));
        }
    } catch (const CLI::ParseError& e) {
        const int printed = app.exit(e);
        return printed == 0 ? 0 : 2;  // 1 is kept for "pixels differ"
    }
    std::vector<uint32_t> indices;
    for (const std::string& text : pixels) {
        unsigned x = 0, y = 0;
        char end = 0;
        if (std::sscanf(text.c_str(), "%u,%u%c", &x, &y, &end) != 2 || x >= width || y >= height) {
            std::fprintf(stderr, "kd_pixel_oracle: '%s' is no pixel X,Y of a %u x %u frame\n", text.c_str(), width,
                         height);
            return 2;
        }
        indices.push_back(y * width + x);
    }

    const CSceneRequest request = {0, trianglePath, meshPath, true};
    CSceneObjects objects;
    std::string error;
    if (!loadSceneObjects(&objects, &request, &error)) {
        std::fprintf(stderr, "kd_pixel_oracle: %s\n", error.c_str());
        return 2;
    }
    CKdTree* tree = nullptr;
    buildKdTree(&tree, &objects.objects, strategy, nullptr);
    tree->surfaces = objects.surfaces;
    CObjectRef entry = {tree, OBJ_KDTREE};
    const CObjectList scene = {&entry, 1};

    CFrameBuffer frame = {width, height, nullptr, nullptr};
    const CVec3 extents = viewExtentsFor(width, height);
    buildPrimaryRays(&frame, &extents);
    const CMatrix4 camera = cameraMatrixAt(clock);
    int differing = 0;
    for (std::size_t k = 0; k < indices.size(); ++k) {
        CRay ray;
        worldRayOfPixel(&frame, &camera, indices[k], &ray);
        const CResult viaTree = traced(&scene, &objects.objects, ray);
        const CResult brute = traced(&objects.objects, &objects.objects, ray);
        const bool same = viaTree.hit == brute.hit &&
                          (!brute.hit || (viaTree.distance == brute.distance && viaTree.triangle == brute.triangle));
        differing += same ? 0 : 1;
        std::string note;
        for (const CResult* r : {&viaTree, &brute}) {
            if (r == &brute && viaTree.triangle == brute.triangle) continue;  // noted once
            if (r->hit && r->triangle >= 0 &&
                !insideOwnBox(ray, static_cast<const CTriangle*>(objects.objects.refs[r->triangle].object),
                              r->distance)) {
                note += " (triangle " + std::to_string(r->triangle) + "'s hit lies outside its box)";
            }
        }
        std::printf("pixel %s: tree %s | brute force %s | %s%s\n", pixels[k].c_str(), describe(viaTree).c_str(),
                    describe(brute).c_str(), same ? "same" : "differs", note.c_str());
    }
    releaseKdTree(&tree);
    delete[] frame.rays;
    releaseSceneObjects(&objects);
    return differing == 0 ? 0 : 1;
}
