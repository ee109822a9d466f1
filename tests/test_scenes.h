// Small scene builders shared by the tests: spheres and lists that own their
// storage, and a packed tree built from them.
#pragma once

#include <cmath>
#include <memory>
#include <vector>

#include "kd/kd_build.h"
#include "kd/kd_packed.h"
#include "scene/records.h"
#include "scene/sphere_cloud.h"
#include "tools/mesh/mesh_shapes.h"

namespace tessmar {

inline CSphere makeSphere(float x, float y, float z, float r, float red = 1.0f, float green = 1.0f,
                          float blue = 1.0f) {
    return CSphere{{x, y, z}, r, {red, green, blue}, 0.0f};
}

// A list over an owned vector of spheres; the vector must not grow afterwards.
struct CSphereScene {
    std::vector<CSphere> spheres;
    std::vector<CObjectRef> refs;
    CObjectList list() {
        refs.clear();
        for (CSphere& s : spheres) refs.push_back({&s, OBJ_SPHERE});
        return {refs.data(), static_cast<uint32_t>(refs.size())};
    }
};

// The objects of a whole-frame test: the start-up cloud's first spheres or a
// make_mesh shape's triangles, owned here, and the flat list over them.
struct CTestObjects {
    std::vector<CSphere> spheres;
    std::vector<CTriangle> triangles;
    std::vector<CObjectRef> refs;
    CObjectList list() const { return {const_cast<CObjectRef*>(refs.data()), static_cast<uint32_t>(refs.size())}; }
};

// Fills *objects with the first `count` spheres of the start-up cloud, made as
// the programs make them (the generator reset first).
inline void makeCloudObjects(CTestObjects* objects, uint32_t count) {
    objects->spheres.resize(count);
    objects->refs.resize(count);
    CObjectList list = objects->list();
    resetSceneRandom();
    generateSphereCloud(&list, objects->spheres.data());
}

// Fills *objects with make_mesh's `shape` of about `triangles` triangles.
inline void makeShapeObjects(CTestObjects* objects, const char* shape, uint32_t triangles) {
    appendMeshShape(&objects->triangles, shape, triangles);
    for (CTriangle& t : objects->triangles) objects->refs.push_back({&t, OBJ_TRIANGLE});
}

// Owns a packed tree and frees it.
struct CTreeHolder {
    CKdTree* tree = nullptr;
    CTreeHolder() = default;
    CTreeHolder(const CTreeHolder&) = delete;
    CTreeHolder& operator=(const CTreeHolder&) = delete;
    ~CTreeHolder() { releaseKdTree(&tree); }
};

inline CVec3 unitVec(float x, float y, float z) {
    const float inv = 1.0f / std::sqrt(x * x + y * y + z * z);
    return {x * inv, y * inv, z * inv};
}

}  // namespace tessmar
