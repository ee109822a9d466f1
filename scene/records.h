// Scene records: the vector, ray and matrix types, and the tagged object
// references every part of the tracer passes around.
//
// Ownership: a CObjectList owns its refs array and nothing else. Spheres and
// triangles live in the arrays of the scene source that made them (the sphere
// cloud, the triangle loader); the packed kd-tree belongs to whoever holds the
// pointer compileKdTree returned. Objects are never changed after their source
// filled them in.
#pragma once

#include <cstdint>

namespace tessmar {

struct CVec3 {
    float x, y, z;
};

// Primary and reflected rays carry unit directions: the sphere test solves its
// quadratic without dividing by the squared length of the direction.
struct CRay {
    CVec3 origin;
    CVec3 direction;
};

// Row-major 4 x 4. Points are row vectors multiplied on the left, so the
// translation stands in the first three entries of row 3 and a direction uses
// only the upper-left 3 x 3 block.
struct CMatrix4 {
    float m[4][4];
};

// Object type codes. Any other code (0, negative, above 3) is never produced
// and is passed over by every search and by the kd build without reading the
// object it points to.
constexpr int32_t OBJ_SPHERE = 1;
constexpr int32_t OBJ_TRIANGLE = 2;
constexpr int32_t OBJ_KDTREE = 3;

// The largest finite float: "no hit yet" in the hit record and the corner of
// an empty (inverted) bounding box.
constexpr float FLOAT_HUGE = 3.4028235e38f;

struct CObjectRef {
    void* object;
    int32_t type;
};

struct CObjectList {
    CObjectRef* refs;
    uint32_t count;
};

struct CSphere {
    CVec3 center;
    float radius;
    float color[3];
    float extra;  // copied into the hit record, read by nobody
};

// The geometric normal is (p1 - p0) x (p2 - p0); the vertex order fixes it.
struct CTriangle {
    CVec3 p0;
    CVec3 p1;
    CVec3 p2;
    float color[3];
    float extra;
};

// Component access by axis index 0, 1, 2 (x, y, z).
inline float axisOf(const CVec3& v, int axis) {
    return axis == 0 ? v.x : (axis == 1 ? v.y : v.z);
}

}  // namespace tessmar
