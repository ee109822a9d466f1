#include "scene/triangle_loader.h"

namespace tessmar {

// Placeholder until the loader lands: nothing can be loaded yet.
CObjectList* loadTriangleFile(const char*, const CMatrix4*) { return nullptr; }

CObjectList* loadTriangleFileUnless(const char* path, const CMatrix4* transform, int skip) {
    if (skip != 0) return nullptr;
    return loadTriangleFile(path, transform);
}

void releaseTriangleList(CObjectList* list) {
    if (list == nullptr) return;
    delete[] static_cast<CTriangle*>(list->count != 0 ? list->refs[0].object : nullptr);
    delete[] list->refs;
    delete list;
}

}  // namespace tessmar
