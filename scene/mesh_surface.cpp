#include "scene/mesh_surface.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include "scene/vec_math.h"

namespace tessmar {

namespace {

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
    CMeshSurface* surface = new CMeshSurface{
        triangles, triangleCount, vertexCount, corners.get(), normals.get(), colors.get(), nullptr, nullptr, nullptr, 0};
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
    delete[] surface->uvs;
    delete[] surface->textureOf;
    for (uint32_t t = 0; t < surface->textureCount; ++t) releaseMeshTexture(&surface->textures[t]);
    delete[] surface->textures;
    delete surface;
}

uint32_t addMeshSurface(CMeshSurfaces* surfaces, CObjectList* list, CMeshSurface* surface) {
    if (surface == nullptr) return 0;
    std::unique_ptr<CMeshSurface, void (*)(CMeshSurface*)> owned(surface, releaseMeshSurface);
    if (list->count == 0 || list->count != surface->triangleCount || list->refs[0].object != surface->triangles) {
        return 0;
    }
    std::unique_ptr<CMeshSurface*[]> items(new CMeshSurface*[surfaces->count + 1]);
    std::copy(surfaces->items, surfaces->items + surfaces->count, items.get());
    const uint32_t number = surfaces->count + 1;
    // Exact as a float up to 2^24 meshes.
    CTriangle* triangles = static_cast<CTriangle*>(list->refs[0].object);
    for (uint32_t i = 0; i < list->count; ++i) triangles[i].extra = static_cast<float>(number);
    items[surfaces->count] = owned.release();
    delete[] surfaces->items;
    surfaces->items = items.release();
    surfaces->count = number;
    return number;
}

void releaseMeshSurfaces(CMeshSurfaces* surfaces) {
    for (uint32_t k = 0; k < surfaces->count; ++k) releaseMeshSurface(surfaces->items[k]);
    delete[] surfaces->items;
    *surfaces = emptyMeshSurfaces();
}

namespace {

// A corner's place on the weld grid, and the bucket and table slot its hash
// gives it.
struct CWeldKey {
    uint64_t k[3];
};

struct CWeldGrid {
    double step;  // 0: positions compared bit for bit

    uint64_t key(float v) const {
        if (!(step > 0.0) || !std::isfinite(v)) return 0x8000000000000000ull | keyBits(v);
        return static_cast<uint64_t>(std::llround(static_cast<double>(v) / step));
    }
    CWeldKey keyOf(const CTriangle* triangles, std::size_t c) const {
        const CVec3& p = cornerOf(triangles[c / 3], static_cast<int>(c % 3));
        return {{key(p.x), key(p.y), key(p.z)}};
    }
};

// The three grid numbers mixed, then MurmurHash3's 64-bit finaliser: grid
// numbers of a mesh are close together, and a weaker mix clustered them into
// long runs of the open-addressing tables.
uint64_t hashOf(const CWeldKey& key) {
    uint64_t h = key.k[0] * 0x9E3779B97F4A7C15ull;
    h ^= (key.k[1] * 0xC2B2AE3D27D4EB4Full << 21) | (key.k[1] * 0xC2B2AE3D27D4EB4Full >> 43);
    h ^= (key.k[2] * 0x165667B19E3779F9ull << 42) | (key.k[2] * 0x165667B19E3779F9ull >> 22);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    return h ^ (h >> 33);
}

bool sameKey(const CWeldKey& a, const CWeldKey& b) {
    return a.k[0] == b.k[0] && a.k[1] == b.k[1] && a.k[2] == b.k[2];
}

// A corner in its bucket's run: its key and its number.
struct CWeldEntry {
    CWeldKey key;
    uint32_t corner;
};

// Positions are compared on a grid of a millionth of the mesh's extent, so
// that corners a rounding error apart (as at the pole of a generated sphere)
// meet; a mesh of no finite extent is compared bit for bit.
CWeldGrid weldGridOf(const CTriangle* triangles, uint32_t count) {
    const float extent = tbb::parallel_reduce(
        tbb::blocked_range<uint32_t>(0, count, 4096), 0.0f,
        [&](const tbb::blocked_range<uint32_t>& range, float most) {
            for (uint32_t i = range.begin(); i < range.end(); ++i) {
                for (int k = 0; k < 3; ++k) {
                    const CVec3& p = cornerOf(triangles[i], k);
                    for (float v : {p.x, p.y, p.z}) {
                        if (std::isfinite(v)) most = std::fmax(most, std::fabs(v));
                    }
                }
            }
            return most;
        },
        [](float a, float b) { return std::fmax(a, b); });
    return {static_cast<double>(extent) * 1e-6};
}

// Corners per bucket the weld aims at: a bucket's entries and table stay in
// the second-level cache.
constexpr std::size_t WELD_BUCKET_CORNERS = 4096;
// Corners per chunk of the counting passes.
constexpr std::size_t WELD_CHUNK_CORNERS = 1 << 16;

// An array of n entries left uninitialised, in huge pages: the smoothing's
// arrays are written whole, and zeroing them first on one thread cost more
// than the work (each small page's first touch is a fault here).
template <typename T>
std::unique_ptr<T[]> scratchArray(std::size_t n) {
    std::unique_ptr<T[]> array(new T[n]);
    adviseHugePages(array.get(), n * sizeof(T));
    return array;
}

}  // namespace

uint32_t weldMeshCorners(const CTriangle* triangles, uint32_t count, uint32_t* corners) {
    const std::size_t cornerCount = 3 * static_cast<std::size_t>(count);
    if (cornerCount == 0) return 0;
    const CWeldGrid grid = weldGridOf(triangles, count);

    // The first corner at each position, found bucket by bucket: corners are
    // spread over buckets by their hash's top bits (a stable counting sort, so
    // each bucket holds its corners in order), and each bucket is searched
    // with a small table of its own, in parallel. Whatever the thread count,
    // every corner learns the first corner at its position.
    int bucketBits = 0;
    while ((cornerCount >> bucketBits) > WELD_BUCKET_CORNERS && bucketBits < 20) ++bucketBits;
    const std::size_t buckets = std::size_t{1} << bucketBits;
    const auto bucketOf = [bucketBits](uint64_t h) -> std::size_t {
        return bucketBits == 0 ? 0 : static_cast<std::size_t>(h >> (64 - bucketBits));
    };
    const std::size_t chunks = (cornerCount + WELD_CHUNK_CORNERS - 1) / WELD_CHUNK_CORNERS;
    // offsets[chunk * buckets + bucket]: counts, then where that chunk's
    // corners of that bucket go.
    std::vector<uint32_t> offsets(chunks * buckets, 0);
    tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t chunk) {
        uint32_t* counts = offsets.data() + chunk * buckets;
        const std::size_t end = std::min(cornerCount, (chunk + 1) * WELD_CHUNK_CORNERS);
        for (std::size_t c = chunk * WELD_CHUNK_CORNERS; c < end; ++c) counts[bucketOf(hashOf(grid.keyOf(triangles, c)))] += 1;
    });
    std::vector<uint32_t> bucketStart(buckets + 1, 0);
    uint32_t at = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
        bucketStart[b] = at;
        for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
            const uint32_t n = offsets[chunk * buckets + b];
            offsets[chunk * buckets + b] = at;
            at += n;
        }
    }
    bucketStart[buckets] = at;
    // Left uninitialised: every entry is written below, and the pages are
    // first touched by the threads that fill them (zeroing 32 bytes a corner
    // on one thread cost more than the whole search).
    std::unique_ptr<CWeldEntry[]> entries(new CWeldEntry[cornerCount]);
    tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t chunk) {
        uint32_t* next = offsets.data() + chunk * buckets;
        const std::size_t end = std::min(cornerCount, (chunk + 1) * WELD_CHUNK_CORNERS);
        for (std::size_t c = chunk * WELD_CHUNK_CORNERS; c < end; ++c) {
            const CWeldKey key = grid.keyOf(triangles, c);
            entries[next[bucketOf(hashOf(key))]++] = {key, static_cast<uint32_t>(c)};
        }
    });

    // first[c]: the first corner at c's position (c itself when none before).
    // Written into `corners` and renumbered in place below.
    tbb::parallel_for(std::size_t{0}, buckets, [&](std::size_t b) {
        const uint32_t begin = bucketStart[b];
        const uint32_t n = bucketStart[b + 1] - begin;
        if (n == 0) return;
        std::size_t slots = 16;
        while (slots < 2 * static_cast<std::size_t>(n)) slots *= 2;
        std::vector<uint32_t> table(slots, UINT32_MAX);  // entry numbers within the bucket
        for (uint32_t e = 0; e < n; ++e) {
            const CWeldEntry& entry = entries[begin + e];
            for (std::size_t s = static_cast<std::size_t>(hashOf(entry.key)) & (slots - 1);; s = (s + 1) & (slots - 1)) {
                const uint32_t other = table[s];
                if (other == UINT32_MAX) {
                    table[s] = e;
                    corners[entry.corner] = entry.corner;
                    break;
                }
                if (sameKey(entries[begin + other].key, entry.key)) {
                    corners[entry.corner] = entries[begin + other].corner;
                    break;
                }
            }
        }
    });

    // Vertices numbered in order of first corner: a first corner comes
    // before every later corner at its position, so it is numbered first.
    uint32_t vertices = 0;
    for (std::size_t c = 0; c < cornerCount; ++c) {
        const uint32_t first = corners[c];
        corners[c] = first == c ? vertices++ : corners[first];
    }
    return vertices;
}

uint32_t weldSharedCorners(const CTriangle* triangles, uint32_t count, const uint32_t* ids, uint32_t idCount,
                           uint32_t* corners) {
    const std::size_t cornerCount = 3 * static_cast<std::size_t>(count);
    if (cornerCount == 0) return 0;
    const CWeldGrid grid = weldGridOf(triangles, count);
    // A corner whose id was met before takes that id's vertex; the first
    // corner of an id looks its position up among the vertices so far, as
    // weldMeshCorners would. So only one position per id is hashed.
    // In huge pages: the lookups below jump all over these arrays, and with
    // small pages nearly every one of them missed the address cache.
    CLoaderArray<uint32_t> vertexOfId(idCount, UINT32_MAX);
    CLoaderArray<CWeldKey> keys;  // each vertex's position on the grid
    keys.reserve(idCount);
    std::size_t slots = 16;
    while (slots < 2 * static_cast<std::size_t>(idCount)) slots *= 2;
    CLoaderArray<uint32_t> table(slots, UINT32_MAX);  // vertex numbers
    uint32_t vertices = 0;
    for (std::size_t c = 0; c < cornerCount; ++c) {
        const uint32_t id = ids[c];
        if (id >= idCount) return weldMeshCorners(triangles, count, corners);
        uint32_t v = vertexOfId[id];
        if (v == UINT32_MAX) {
            const CWeldKey key = grid.keyOf(triangles, c);
            for (std::size_t s = static_cast<std::size_t>(hashOf(key)) & (slots - 1);; s = (s + 1) & (slots - 1)) {
                const uint32_t other = table[s];
                if (other == UINT32_MAX) {
                    v = vertices++;
                    table[s] = v;
                    keys.push_back(key);
                    break;
                }
                if (sameKey(keys[other], key)) {
                    v = other;
                    break;
                }
            }
            vertexOfId[id] = v;
        }
        corners[c] = v;
    }
    return vertices;
}

void smoothMeshNormals(CMeshSurface* surface) {
    const uint32_t n = surface->triangleCount;
    const uint32_t m = surface->vertexCount;
    const std::size_t cornerCount = 3 * static_cast<std::size_t>(n);
    const uint32_t* corners = surface->corners;

    // Unit face normals (zero for a face of no area) and each corner's angle.
    std::unique_ptr<CVec3[]> faces = scratchArray<CVec3>(n);
    std::unique_ptr<float[]> angles = scratchArray<float>(cornerCount);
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
                angles[3 * static_cast<std::size_t>(i) + k] = std::isfinite(angle) ? angle : 0.0f;
            }
        }
    });

    // Each vertex's corners, in corner order (counting sort).
    std::vector<uint32_t> start(static_cast<std::size_t>(m) + 1, 0);
    for (std::size_t c = 0; c < cornerCount; ++c) start[corners[c] + 1] += 1;
    for (uint32_t v = 0; v < m; ++v) start[v + 1] += start[v];
    std::unique_ptr<uint32_t[]> around = scratchArray<uint32_t>(cornerCount);
    {
        std::vector<uint32_t> next(start.begin(), start.end() - 1);
        for (std::size_t c = 0; c < cornerCount; ++c) around[next[corners[c]]++] = static_cast<uint32_t>(c);
    }

    // Each corner's normal: the angle-weighted mean over the faces of its
    // vertex on its own side of any crease.
    const float creaseCos = std::cos(MESH_CREASE_DEGREES * 3.14159265f / 180.0f);
    std::unique_ptr<CVec3[]> cornerNormals = scratchArray<CVec3>(cornerCount);  // every corner written below
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, m, 4096), [&](const tbb::blocked_range<uint32_t>& range) {
        for (uint32_t v = range.begin(); v < range.end(); ++v) {
            const uint32_t* first = around.get() + start[v];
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

CMeshSurface* smoothSurfaceOf(const CObjectList* list, const CSharedCorners* shared, CCornerExtras* extras) {
    if (list->count == 0 || list->refs[0].type != OBJ_TRIANGLE) return nullptr;
    const CTriangle* triangles = static_cast<const CTriangle*>(list->refs[0].object);
    for (uint32_t i = 0; i < list->count; ++i) {
        if (list->refs[i].type != OBJ_TRIANGLE || list->refs[i].object != triangles + i) return nullptr;
    }
    std::unique_ptr<uint32_t[]> corners(new uint32_t[3 * static_cast<std::size_t>(list->count)]);
    const bool useIds = shared != nullptr && shared->ids.size() == 3 * static_cast<std::size_t>(list->count);
    const uint32_t vertices =
        useIds ? weldSharedCorners(triangles, list->count, shared->ids.data(), shared->idCount, corners.get())
               : weldMeshCorners(triangles, list->count, corners.get());
    const std::size_t cornerCount = 3 * static_cast<std::size_t>(list->count);
    const bool colored = extras != nullptr && extras->colors.size() == 3 * cornerCount;
    std::unique_ptr<CMeshSurface, void (*)(CMeshSurface*)> surface(
        newMeshSurface(triangles, list->count, vertices, colored), releaseMeshSurface);
    std::memcpy(surface->corners, corners.get(), cornerCount * sizeof(uint32_t));
    if (colored) {
        // Each vertex takes its first corner's colour: corners in order, the
        // first to reach a vertex writes it.
        std::vector<bool> written(vertices, false);
        for (std::size_t c = 0; c < cornerCount; ++c) {
            const uint32_t v = surface->corners[c];
            if (written[v]) continue;
            written[v] = true;
            for (int ch = 0; ch < 3; ++ch) surface->colors[v][ch] = extras->colors[3 * c + ch];
        }
    }
    smoothMeshNormals(surface.get());
    if (extras != nullptr) takeCornerTextures(surface.get(), extras);
    return surface.release();
}

void takeCornerTextures(CMeshSurface* surface, CCornerExtras* extras) {
    const std::size_t cornerCount = 3 * static_cast<std::size_t>(surface->triangleCount);
    if (extras->textures.empty() || extras->uvs.size() != 2 * cornerCount ||
        extras->textureOf.size() != surface->triangleCount) {
        return;
    }
    std::unique_ptr<float[][2]> uvs(new float[cornerCount][2]);
    std::unique_ptr<uint32_t[]> textureOf(new uint32_t[surface->triangleCount]);
    std::unique_ptr<CMeshTexture[]> textures(new CMeshTexture[extras->textures.size()]);
    for (std::size_t c = 0; c < cornerCount; ++c) {
        uvs[c][0] = extras->uvs[2 * c];
        uvs[c][1] = extras->uvs[2 * c + 1];
    }
    const uint32_t count = static_cast<uint32_t>(extras->textures.size());
    for (uint32_t i = 0; i < surface->triangleCount; ++i) {
        textureOf[i] = extras->textureOf[i] <= count ? extras->textureOf[i] : 0;
    }
    for (uint32_t t = 0; t < count; ++t) textures[t] = extras->textures[t];
    extras->textures.clear();  // the surface owns the texels from here on
    delete[] surface->uvs;
    delete[] surface->textureOf;
    for (uint32_t t = 0; t < surface->textureCount; ++t) releaseMeshTexture(&surface->textures[t]);
    delete[] surface->textures;
    surface->uvs = uvs.release();
    surface->textureOf = textureOf.release();
    surface->textures = textures.release();
    surface->textureCount = count;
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

void meshBaseColorAt(const CMeshSurface* surface, uint32_t i, float w1, float w2, const float own[3],
                     float out[3]) {
    if (!meshColorAt(surface, i, w1, w2, out)) {
        out[0] = own[0];
        out[1] = own[1];
        out[2] = own[2];
    }
    if (surface->textureOf == nullptr || surface->textureOf[i] == 0) return;
    const float(*uv)[2] = surface->uvs + 3 * static_cast<std::size_t>(i);
    const float w0 = 1.0f - w1 - w2;
    const float u = w0 * uv[0][0] + w1 * uv[1][0] + w2 * uv[2][0];
    const float v = w0 * uv[0][1] + w1 * uv[1][1] + w2 * uv[2][1];
    float texel[3];
    sampleMeshTexture(&surface->textures[surface->textureOf[i] - 1], u, v, texel);
    for (int ch = 0; ch < 3; ++ch) out[ch] *= texel[ch];
}

}  // namespace tessmar
