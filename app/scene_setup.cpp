#include "app/scene_setup.h"

#include "app/frame_buffer.h"
#include "app/scene_globals.h"
#include "kd/kd_build.h"
#include "render/camera.h"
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

    CObjectList list = {new CObjectRef[SCENE_SPHERE_COUNT], SCENE_SPHERE_COUNT};
    g_spheres = new CSphere[SCENE_SPHERE_COUNT];
    generateSphereCloud(&list, g_spheres);

    reportCaption("compiling kd tree...");
    try {
        compileKdTree(&g_kdTree, &list, KD_BUILD_MIDPOINT);
    } catch (...) {
        delete[] list.refs;
        throw;
    }
    reportCaption("done! cleaning up...");
    delete[] list.refs;  // the leaf lists hold their own copies of the references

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
