#include "app/scene_setup.h"

#include <string>

#include "app/frame_buffer.h"
#include "app/scene_globals.h"
#include "kd/kd_build.h"
#include "render/camera.h"
#include "scene/scene_objects.h"
#include "scene/sphere_cloud.h"

namespace tessmar {

namespace {

void reportCaption(const char* caption) {
    if (g_captionHook != nullptr) g_captionHook(caption);
}

}  // namespace

void initScene(uint32_t width, uint32_t height) {
    g_frame.width = width;
    g_frame.height = height;
    g_frame.pixels = new uint8_t[static_cast<std::size_t>(width) * height * 3];
    buildPrimaryRays(&g_frame, &CAMERA_VIEW_EXTENTS);

    // The start-up cloud, made as every program makes its scene.
    const CSceneRequest request = {SCENE_SPHERE_COUNT, std::string(), std::string(), false};
    CSceneObjects objects;
    std::string error;
    loadSceneObjects(&objects, &request, &error);  // a cloud fails only by throwing std::bad_alloc
    g_spheres = objects.spheres;  // shutdownScene releases them, also after a failure below
    // The list's references go on every way out: the leaf lists hold their own copies.
    struct CReleaseRefs {
        CObjectRef* refs;
        ~CReleaseRefs() { delete[] refs; }
    } releaseRefs{objects.objects.refs};

    reportCaption("compiling kd tree...");
    compileKdTree(&g_kdTree, &objects.objects, KD_BUILD_MIDPOINT);
    reportCaption("done! cleaning up...");

    g_scene.refs = new CObjectRef[1];
    g_scene.refs[0] = {g_kdTree, OBJ_KDTREE};
    g_scene.count = 1;
}

void shutdownScene() {
    releaseKdTree(&g_kdTree);
    delete[] g_spheres;
    g_spheres = nullptr;
    delete[] g_scene.refs;
    g_scene = {nullptr, 0};
    delete[] g_frame.pixels;
    g_frame.pixels = nullptr;
    delete[] g_frame.rays;
    g_frame.rays = nullptr;
}

}  // namespace tessmar
