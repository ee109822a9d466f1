// rtrt_view's scene: what the options load or refuse, and frames rendered on
// any number of threads against the one-thread tiled renderer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/view_scene.h"
#include "kd/kd_build.h"
#include "render/camera.h"
#include "render/renderer.h"

namespace tessmar {
namespace {

// A file in the test's temporary folder, removed at the end.
struct CTempFile {
    std::string path;
    explicit CTempFile(const std::string& text) {
        // mkstemp writes the unique name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/tessmar-view-XXXXXX";
        const int fd = mkstemp(name);
        path = name;
        if (fd >= 0) {
            // A short write clears the path, so no test goes on to load a half-written file as if
            // it were whole.
            if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) path.clear();
            close(fd);
        }
    }
    // The file goes with the object, so the object must outlive every load of its path.
    ~CTempFile() { std::remove(path.c_str()); }
};

struct CLoadFailure {
    const char* name;
    // Chooses which option receives the path; the other one stays at its default, as the two
    // exclude each other.
    bool obj;  // --obj, else --triangles
    std::string path;
    const char* says;
};

TEST(ViewSceneTest, UnloadableMeshFilesAreRefusedWithOneLine) {
    const CTempFile empty("");
    const CTempFile words("a mesh would go here\n");
    const CTempFile pointsOnly("v 0 0 0\nv 1 0 0\nv 0 1 0\n");
    // OBJ indices count from 1, so with three vertices the valid ones are 1 to 3, and the face's 7
    // points past the end.
    const CTempFile badIndex("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 7\n");
    const std::vector<CLoadFailure> cases = {
        {"TrianglesMissing", false, "/nonexistent/mesh.tri", "No such file"},
        {"TrianglesDirectory", false, "/tmp", "cannot read"},
        {"TrianglesEmpty", false, empty.path, "holds no triangle"},
        {"TrianglesNotNumbers", false, words.path, "holds no triangle"},
        {"ObjMissing", true, "/nonexistent/mesh.obj", ""},
        {"ObjWithoutFaces", true, pointsOnly.path, ""},
        {"ObjFaceOutOfRange", true, badIndex.path, ""},
    };
    for (const CLoadFailure& c : cases) {
        CViewOptions options;
        (c.obj ? options.objPath : options.trianglePath) = c.path;
        // Starting from the empty scene lets releaseViewScene run below even though the load
        // failed. The failed load must also leave the object count at 0.
        CViewScene scene = emptyViewScene();
        std::string error;
        EXPECT_FALSE(loadViewScene(&scene, &options, &error)) << c.name;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find(c.path), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(scene.objects.count, 0u) << c.name;
        releaseViewScene(&scene);
    }
}

TEST(ViewSceneTest, CaptionNamesOnlyScenesOtherThanTheStartupCloud) {
    const CTempFile one("0 0 0  1 0 0  0 1 0\n");
    // A face of four corners is split into 4 - 2 = 2 triangles, hence the count of 2 in this
    // file's row.
    const CTempFile quad("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n");
    struct {
        uint32_t spheres;
        std::string triangles;
        std::string obj;
        std::string name;
        uint32_t count;
    } cases[] = {{250000, "", "", "", 250000}, {1000, "", "", "1000 spheres", 1000}, {1, one.path, "", "", 1},
                 {1, "", quad.path, "", 2}};
    // mkstemp picks the names at run time, so the expected captions are filled in after the table.
    // They are the part after the last slash: "/tmp/tessmar-view-abc123" gives
    // "tessmar-view-abc123".
    cases[2].name = one.path.substr(one.path.find_last_of('/') + 1);
    cases[3].name = quad.path.substr(quad.path.find_last_of('/') + 1);
    for (const auto& c : cases) {
        CViewOptions options;
        options.spheres = c.spheres;
        options.trianglePath = c.triangles;
        options.objPath = c.obj;
        CViewScene scene = emptyViewScene();
        std::string error;
        ASSERT_TRUE(loadViewScene(&scene, &options, &error)) << error;
        EXPECT_EQ(scene.name, c.name);
        EXPECT_EQ(scene.objects.count, c.count);
        releaseViewScene(&scene);
    }
}

// Renders a 3000-sphere scene built with `strategy` on 1 to 8 threads of one
// pool and compares each frame with the tiled renderer's.
void expectEveryThreadCountRendersAsOne(int strategy) {
    CViewOptions options;
    options.spheres = 3000;
    CViewScene scene = emptyViewScene();
    std::string error;
    ASSERT_TRUE(loadViewScene(&scene, &options, &error)) << error;
    // The strategy takes effect here, not in the load. The tree must exist before the loop below,
    // which writes scene.tree->rayCount.
    buildViewTree(&scene, strategy, 2);
    CRenderPool* pool = nullptr;
    createRenderPool(8, &pool);

    // The frame never owns its pixels: they point at want or got in turn. Only the rays that
    // buildPrimaryRays allocates are freed at the end.
    CFrameBuffer frame = {96, 72, nullptr, nullptr};
    std::vector<uint8_t> want(static_cast<std::size_t>(frame.width) * frame.height * 3);
    std::vector<uint8_t> got(want.size());
    buildPrimaryRays(&frame, &CAMERA_VIEW_EXTENTS);
    for (const int64_t ms : {3000LL, 17000LL}) {
        const CMatrix4 camera = cameraMatrixAt(ms);
        frame.pixels = want.data();
        // Zeroed before each render, so the count read afterwards is that one frame's.
        scene.tree->rayCount = 0;
        renderImageAtDepth(&scene.list, &frame, &camera, 2);
        const uint32_t wantRays = scene.tree->rayCount;
        // The closing 2 repeats a small count after 8, so the pool is also tried with fewer
        // threads than it has just used.
        for (const int threads : {1, 2, 3, 8, 2}) {
            // Each thread count should draw the same picture, so a pixel left unwritten would
            // still hold the right bytes of the previous run and pass. The filler makes such gaps
            // show up in the comparison.
            std::fill(got.begin(), got.end(), 0x5a);
            frame.pixels = got.data();
            scene.tree->rayCount = 0;
            renderViewFrame(&scene, pool, threads, &frame, &camera, 2);
            EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size()), 0) << threads << " threads at " << ms << " ms";
            EXPECT_EQ(scene.tree->rayCount, wantRays) << threads << " threads at " << ms << " ms";
        }
    }
    releaseRenderPool(&pool);
    delete[] frame.rays;
    releaseViewScene(&scene);
}

TEST(ViewSceneTest, EveryThreadCountRendersTheOneThreadPixelsAndRayCount) {
    // Reflections on and surface-area trees, so that every path of the
    // renderer is crossed; the oracle is the tiled renderer on this thread.
    for (const int strategy : {KD_BUILD_SAH, KD_BUILD_SAH_FULL}) {
        // The helper's checks sit on the same lines for both strategies; the trace adds to a
        // failure which tree was in use.
        SCOPED_TRACE(kdStrategyName(strategy));
        // A failed ASSERT inside the helper returns only from the helper, so the next strategy is
        // still tried.
        expectEveryThreadCountRendersAsOne(strategy);
    }
}

}  // namespace
}  // namespace tessmar
