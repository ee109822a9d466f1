#include "scene/mesh_up.h"

#include "scene/obj_loader.h"

namespace tessmar {

namespace {

struct CUpName {
    EUpAxis up;
    const char* name;
};

const CUpName UP_NAMES[] = {{EUpAxis::PlusX, "+x"},  {EUpAxis::MinusX, "-x"}, {EUpAxis::PlusY, "+y"},
                            {EUpAxis::MinusY, "-y"}, {EUpAxis::PlusZ, "+z"},  {EUpAxis::MinusZ, "-z"}};

}  // namespace

const char* upAxisName(EUpAxis up) {
    for (const CUpName& n : UP_NAMES) {
        if (n.up == up) return n.name;
    }
    return "unstated";
}

bool upAxisFromName(const std::string& name, EUpAxis* up) {
    for (const CUpName& n : UP_NAMES) {
        if (name == n.name) {
            *up = n.up;
            return true;
        }
    }
    return false;
}

CMatrix4 uprightMatrix(EUpAxis up) {
    // Row i is where the model's axis i goes. Each is a quarter or half turn
    // about x or z, so the model's front stays in view of the turntable.
    CMatrix4 m = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    const float rows[7][3][3] = {
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},    // Unstated
        {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},   // +x up: x -> y, y -> -x
        {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},   // -x up: x -> -y, y -> x
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},    // +y
        {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}},  // -y up: half a turn about x
        {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},   // +z up: z -> y, y -> -z
        {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}},   // -z up: z -> -y, y -> z
    };
    const float(*r)[3] = rows[static_cast<int>(up)];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) m.m[i][j] = r[i][j];
    }
    return m;
}

void turnMeshUpright(CObjectList* list, CMeshSurface* surface, EUpAxis up) {
    if (up == EUpAxis::PlusY || up == EUpAxis::Unstated) return;
    const CMatrix4 m = uprightMatrix(up);
    transformTriangleList(list, &m);
    if (surface == nullptr) return;
    for (uint32_t v = 0; v < surface->vertexCount; ++v) {
        const CVec3 n = surface->normals[v];
        surface->normals[v] = {n.x * m.m[0][0] + n.y * m.m[1][0] + n.z * m.m[2][0],
                               n.x * m.m[0][1] + n.y * m.m[1][1] + n.z * m.m[2][1],
                               n.x * m.m[0][2] + n.y * m.m[1][2] + n.z * m.m[2][2]};
    }
}

}  // namespace tessmar
