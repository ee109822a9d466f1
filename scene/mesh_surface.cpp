#include "scene/mesh_surface.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "scene/vec_math.h"

namespace tessmar {

namespace {

// The attached surfaces, and one past the highest slot ever used so that a
// lookup with nothing attached reads one counter. Slots are taken with a
// compare-and-swap and read with acquire loads: a loader may attach while
// other threads shade.
std::atomic<CMeshSurface*> g_surfaceSlots[MESH_SURFACE_SLOTS];
std::atomic<int> g_surfaceSlotsUsed{0};

const CVec3& cornerOf(const CTriangle& t, int k) { return k == 0 ? t.p0 : (k == 1 ? t.p1 : t.p2); }

CVec3 unitOrZero(const CVec3& v) {
    const float len = std::sqrt(vecDot(v, v));
    if (!(len > 0.0f) || !std::isfinite(len)) return {0.0f, 0.0f, 0.0f};
    return {v.x / len, v.y / len, v.z / len};
}

// The float's bits, with -0 taken as +0 so that both meet as one position.
uint32_t keyBits(float f) {
    if (f == 0.0f) f = 0.0f;
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

bool sameBits(const CVec3& a, const CVec3& b) { return std::memcmp(&a, &b, sizeof(CVec3)) == 0; }

// Vertices with more faces than this are smoothed over all of them: the
// crease test compares every pair of a vertex's faces, and the centre of a
// fan cut from a large polygon would make that quadratic.
constexpr uint32_t CREASE_MAX_FACES = 64;

}  // namespace

CMeshSurface* newMeshSurface(const CTriangle* triangles, uint32_t triangleCount, uint32_t vertexCount,
                             bool withColors) {
    std::unique_ptr<uint32_t[]> corners(new uint32_t[3 * static_cast<std::size_t>(triangleCount)]);
    std::unique_ptr<CVec3[]> normals(new CVec3[vertexCount]);
    std::unique_ptr<float[][3]> colors(withColors ? new float[vertexCount][3] : nullptr);
    CMeshSurface* surface =
        new CMeshSurface{triangles, triangleCount, vertexCount, corners.get(), normals.get(), colors.get()};
    corners.release();
    normals.release();
    colors.release();
    return surface;
}

void releaseMeshSurface(CMeshSurface* surface) {
    if (surface == nullptr) return;
    delete[] surface->corners;
    delete[] surface->normals;
    delete[] surface->colors;
    delete surface;
}

bool attachMeshSurface(CMeshSurface* surface) {
    for (int s = 0; s < MESH_SURFACE_SLOTS; ++s) {
        CMeshSurface* expected = nullptr;
        if (g_surfaceSlots[s].compare_exchange_strong(expected, surface, std::memory_order_acq_rel)) {
            int used = g_surfaceSlotsUsed.load(std::memory_order_acquire);
            while (used < s + 1 &&
                   !g_surfaceSlotsUsed.compare_exchange_weak(used, s + 1, std::memory_order_acq_rel)) {
            }
            return true;
        }
    }
    releaseMeshSurface(surface);
    return false;
}

void releaseMeshSurfaceOf(const CTriangle* triangles) {
    const int used = g_surfaceSlotsUsed.load(std::memory_order_acquire);
    for (int s = 0; s < used; ++s) {
        CMeshSurface* surface = g_surfaceSlots[s].load(std::memory_order_acquire);
        if (surface != nullptr && surface->triangles == triangles) {
            g_surfaceSlots[s].store(nullptr, std::memory_order_release);
            releaseMeshSurface(surface);
            return;
        }
    }
}

const CMeshSurface* meshSurfaceOf(const CTriangle* triangle) {
    if (triangle == nullptr) return nullptr;
    const int used = g_surfaceSlotsUsed.load(std::memory_order_acquire);
    const uintptr_t at = reinterpret_cast<uintptr_t>(triangle);
    for (int s = 0; s < used; ++s) {
        const CMeshSurface* surface = g_surfaceSlots[s].load(std::memory_order_acquire);
        if (surface == nullptr) continue;
        const uintptr_t first = reinterpret_cast<uintptr_t>(surface->triangles);
        if (at >= first && at < first + surface->triangleCount * sizeof(CTriangle)) return surface;
    }
    return nullptr;
}

uint32_t weldMeshCorners(const CTriangle* triangles, uint32_t count, uint32_t* corners) {
    const std::size_t cornerCount = 3 * static_cast<std::size_t>(count);
    // Positions are compared on a grid of a millionth of the mesh's extent,
    // so that corners a rounding error apart (as at the pole of a generated
    // sphere) meet; a mesh of no finite extent is compared bit for bit.
    float extent = 0.0f;
    for (std::size_t c = 0; c < cornerCount; ++c) {
        const CVec3& p = cornerOf(triangles[c / 3], static_cast<int>(c % 3));
        for (float v : {p.x, p.y, p.z}) {
            if (std::isfinite(v)) extent = std::fmax(extent, std::fabs(v));
        }
    }
    const double step = static_cast<double>(extent) * 1e-6;
    auto key = [step](float v) -> uint64_t {
        if (!(step > 0.0) || !std::isfinite(v)) return 0x8000000000000000ull | keyBits(v);
        return static_cast<uint64_t>(std::llround(static_cast<double>(v) / step));
    };
    std::vector<uint64_t> keys(3 * cornerCount);
    for (std::size_t c = 0; c < cornerCount; ++c) {
        const CVec3& p = cornerOf(triangles[c / 3], static_cast<int>(c % 3));
        keys[3 * c] = key(p.x);
        keys[3 * c + 1] = key(p.y);
        keys[3 * c + 2] = key(p.z);
    }
    // Open addressing over the keys; each slot holds the first corner seen at
    // a position.
    std::size_t slots = 16;
    while (slots < 2 * cornerCount) slots *= 2;
    std::vector<uint32_t> table(slots, UINT32_MAX);
    uint32_t vertices = 0;
    for (std::size_t c = 0; c < cornerCount; ++c) {
        const uint64_t* k = &keys[3 * c];
        uint64_t h = k[0] * 0x9E3779B97F4A7C15ull;
        h ^= (h >> 29) ^ (k[1] * 0xC2B2AE3D27D4EB4Full);
        h ^= (h >> 31) ^ (k[2] * 0x165667B19E3779F9ull);
        h ^= h >> 32;
        for (std::size_t s = static_cast<std::size_t>(h) & (slots - 1);; s = (s + 1) & (slots - 1)) {
            const uint32_t other = table[s];
            if (other == UINT32_MAX) {
                table[s] = static_cast<uint32_t>(c);
                corners[c] = vertices++;
                break;
            }
            const uint64_t* o = &keys[3 * static_cast<std::size_t>(other)];
            if (o[0] == k[0] && o[1] == k[1] && o[2] == k[2]) {
                corners[c] = corners[other];
                break;
            }
        }
    }
    return vertices;
}

void smoothMeshNormals(CMeshSurface* surface) {
    const uint32_t n = surface->triangleCount;
    const uint32_t m = surface->vertexCount;
    const std::size_t cornerCount = 3 * static_cast<std::size_t>(n);
    const uint32_t* corners = surface->corners;

    // Unit face normals (zero for a face of no area) and each corner's angle.
    std::vector<CVec3> faces(n);
    std::vector<float> angles(cornerCount, 0.0f);
    // Each face and each vertex below writes only its own entries, so the
    // loops run in parallel and give the same numbers for any thread count.
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, n, 4096), [&](const tbb::blocked_range<uint32_t>& range) {
        for (uint32_t i = range.begin(); i < range.end(); ++i) {
            const CTriangle& t = surface->triangles[i];
            faces[i] = unitOrZero(vecCross(vecSub(t.p1, t.p0), vecSub(t.p2, t.p0)));
            for (int k = 0; k < 3; ++k) {
                const CVec3& a = cornerOf(t, k);
                const CVec3 e1 = vecSub(cornerOf(t, (k + 1) % 3), a);
                const CVec3 e2 = vecSub(cornerOf(t, (k + 2) % 3), a);
                const CVec3 x = vecCross(e1, e2);
                const float angle = std::atan2(std::sqrt(vecDot(x, x)), vecDot(e1, e2));
                if (std::isfinite(angle)) angles[3 * static_cast<std::size_t>(i) + k] = angle;
            }
        }
    });

    // Each vertex's corners, in corner order (counting sort).
    std::vector<uint32_t> start(static_cast<std::size_t>(m) + 1, 0);
    for (std::size_t c = 0; c < cornerCount; ++c) start[corners[c] + 1] += 1;
    for (uint32_t v = 0; v < m; ++v) start[v + 1] += start[v];
    std::vector<uint32_t> around(cornerCount);
    {
        std::vector<uint32_t> next(start.begin(), start.end() - 1);
        for (std::size_t c = 0; c < cornerCount; ++c) around[next[corners[c]]++] = static_cast<uint32_t>(c);
    }

    // Each corner's normal: the angle-weighted mean over the faces of its
    // vertex on its own side of any crease.
    const float creaseCos = std::cos(MESH_CREASE_DEGREES * 3.14159265f / 180.0f);
    std::vector<CVec3> cornerNormals(cornerCount);
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, m, 4096), [&](const tbb::blocked_range<uint32_t>& range) {
        for (uint32_t v = range.begin(); v < range.end(); ++v) {
            const uint32_t* first = around.data() + start[v];
            const uint32_t faceCount = start[v + 1] - start[v];
            CVec3 all = {0.0f, 0.0f, 0.0f};
            for (uint32_t a = 0; a < faceCount; ++a) {
                const CVec3& f = faces[first[a] / 3];
                const float w = angles[first[a]];
                all = {all.x + w * f.x, all.y + w * f.y, all.z + w * f.z};
            }
            CVec3 whole = unitOrZero(all);
            if (vecDot(whole, whole) == 0.0f) whole = {0.0f, 1.0f, 0.0f};
            for (uint32_t a = 0; a < faceCount; ++a) {
                const CVec3& own = faces[first[a] / 3];
                if (faceCount > CREASE_MAX_FACES || vecDot(own, own) == 0.0f) {
                    cornerNormals[first[a]] = whole;
                    continue;
                }
                CVec3 sum = {0.0f, 0.0f, 0.0f};
                for (uint32_t b = 0; b < faceCount; ++b) {
                    const CVec3& f = faces[first[b] / 3];
                    if (vecDot(f, own) < creaseCos) continue;
                    const float w = angles[first[b]];
                    sum = {sum.x + w * f.x, sum.y + w * f.y, sum.z + w * f.z};
                }
                const CVec3 smooth = unitOrZero(sum);
                cornerNormals[first[a]] = vecDot(smooth, smooth) > 0.0f ? smooth : own;
            }
        }
    });

    // One vertex per distinct normal at each old vertex: the first keeps the
    // old vertex's number, the others are numbered after the old ones.
    // Every corner belongs to one vertex, so the loop writes all of cornerArray.
    std::unique_ptr<uint32_t[]> cornerArray(new uint32_t[cornerCount]);
    std::vector<uint32_t> sourceOf(m);  // for each new vertex, the old one (colours)
    for (uint32_t v = 0; v < m; ++v) sourceOf[v] = v;
    std::vector<CVec3> normals(m, CVec3{0.0f, 1.0f, 0.0f});
    std::vector<uint32_t> distinct;  // new vertex numbers met at the current old vertex
    for (uint32_t v = 0; v < m; ++v) {
        distinct.clear();
        for (uint32_t a = start[v]; a < start[v + 1]; ++a) {
            const uint32_t c = around[a];
            const CVec3& normal = cornerNormals[c];
            uint32_t chosen = UINT32_MAX;
            for (uint32_t d : distinct) {
                if (sameBits(normals[d], normal)) {
                    chosen = d;
                    break;
                }
            }
            if (chosen == UINT32_MAX) {
                if (distinct.empty()) {
                    chosen = v;
                } else {
                    chosen = static_cast<uint32_t>(normals.size());
                    normals.push_back(normal);
                    sourceOf.push_back(v);
                }
                normals[chosen] = normal;
                distinct.push_back(chosen);
            }
            cornerArray[c] = chosen;
        }
    }

    const std::size_t total = normals.size();
    if (total > UINT32_MAX) throw std::bad_alloc();
    std::unique_ptr<CVec3[]> normalArray(new CVec3[total]);
    std::unique_ptr<float[][3]> colorArray(surface->colors != nullptr ? new float[total][3] : nullptr);
    std::memcpy(normalArray.get(), normals.data(), total * sizeof(CVec3));
    if (colorArray != nullptr) {
        for (std::size_t v = 0; v < total; ++v) {
            for (int ch = 0; ch < 3; ++ch) colorArray[v][ch] = surface->colors[sourceOf[v]][ch];
        }
    }
    delete[] surface->corners;
    delete[] surface->normals;
    delete[] surface->colors;
    surface->corners = cornerArray.release();
    surface->normals = normalArray.release();
    surface->colors = colorArray.release();
    surface->vertexCount = static_cast<uint32_t>(total);
}

void attachSmoothSurface(const CObjectList* list) {
    if (list->count == 0 || list->refs[0].type != OBJ_TRIANGLE) return;
    const CTriangle* triangles = static_cast<const CTriangle*>(list->refs[0].object);
    if (meshSurfaceOf(triangles) != nullptr) return;
    for (uint32_t i = 0; i < list->count; ++i) {
        if (list->refs[i].type != OBJ_TRIANGLE || list->refs[i].object != triangles + i) return;
    }
    std::unique_ptr<uint32_t[]> corners(new uint32_t[3 * static_cast<std::size_t>(list->count)]);
    const uint32_t vertices = weldMeshCorners(triangles, list->count, corners.get());
    std::unique_ptr<CMeshSurface, void (*)(CMeshSurface*)> surface(
        newMeshSurface(triangles, list->count, vertices, false), releaseMeshSurface);
    std::memcpy(surface->corners, corners.get(), 3 * static_cast<std::size_t>(list->count) * sizeof(uint32_t));
    smoothMeshNormals(surface.get());
    attachMeshSurface(surface.release());
}

CVec3 meshNormalAt(const CMeshSurface* surface, uint32_t i, float w1, float w2) {
    const uint32_t* c = surface->corners + 3 * static_cast<std::size_t>(i);
    const CVec3& n0 = surface->normals[c[0]];
    const CVec3& n1 = surface->normals[c[1]];
    const CVec3& n2 = surface->normals[c[2]];
    const float w0 = 1.0f - w1 - w2;
    return unitOrZero({w0 * n0.x + w1 * n1.x + w2 * n2.x, w0 * n0.y + w1 * n1.y + w2 * n2.y,
                       w0 * n0.z + w1 * n1.z + w2 * n2.z});
}

bool meshColorAt(const CMeshSurface* surface, uint32_t i, float w1, float w2, float out[3]) {
    if (surface->colors == nullptr) return false;
    const uint32_t* c = surface->corners + 3 * static_cast<std::size_t>(i);
    const float w0 = 1.0f - w1 - w2;
    for (int ch = 0; ch < 3; ++ch) {
        out[ch] = w0 * surface->colors[c[0]][ch] + w1 * surface->colors[c[1]][ch] + w2 * surface->colors[c[2]][ch];
    }
    return true;
}

}  // namespace tessmar
