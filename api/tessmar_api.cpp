// The C interface (tessmar.h) over the kd-tree builds and the context walks.
//
// A scene copies its geometry into records of its own (CSphere, CTriangle)
// and at commit builds one kd-tree over all of them with buildKdTree. Every
// query runs intersectKdTreeIn on a CTraceContext on the calling thread's
// stack, so queries share nothing but the committed tree and records, which
// they only read. Ids come back from the hit record: a triangle's by its
// place in the scene's array, a sphere's from the `extra` value its record
// carries into the hit (its index as a float, exact below 2^24).
#include "tessmar/tessmar.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "kd/kd_build.h"
#include "kd/kd_build_options.h"
#include "kd/kd_packed.h"
#include "scene/records.h"
#include "trace/intersect.h"
#include "trace/kd_traverse.h"
#include "trace/trace_context.h"

struct TessmarDevice {
    std::atomic<uint64_t> scenes{0};  // scenes made on it and not yet released
};

namespace {

// One add call's objects: a run of the scene's sphere or triangle array.
struct CGeometryRun {
    uint32_t first;     // index of its first object in its array
    uint32_t geometry;  // the id the add call returned
};

}  // namespace

struct TessmarScene {
    TessmarDevice* device = nullptr;
    std::vector<tessmar::CSphere> spheres;
    std::vector<tessmar::CTriangle> triangles;
    std::vector<CGeometryRun> sphereRuns;    // by first, ascending
    std::vector<CGeometryRun> triangleRuns;  // by first, ascending
    uint32_t geometryCount = 0;
    std::vector<tessmar::CObjectRef> refs;  // made at commit, over the two arrays
    tessmar::CKdTree* tree = nullptr;       // null for a committed scene with no objects
    bool committed = false;
};

namespace tessmar {
namespace {

thread_local std::string t_errorMessage;

// Records the message for tessmarErrorMessage and returns code.
TessmarError fail(TessmarError code, const std::string& message) {
    t_errorMessage = message;
    return code;
}

// The error a C++ exception from the library stands for.
TessmarError failFromException(const char* call) {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return fail(TESSMAR_OUT_OF_MEMORY, std::string(call) + ": out of memory");
    } catch (const CKdSizeLimit& e) {
        return fail(TESSMAR_SCENE_TOO_LARGE, std::string(call) + ": " + e.what());
    } catch (const std::exception& e) {
        return fail(TESSMAR_UNKNOWN_ERROR, std::string(call) + ": " + e.what());
    } catch (...) {
        return fail(TESSMAR_UNKNOWN_ERROR, std::string(call) + ": unknown failure");
    }
}

// Spheres carry their index through the hit record as a float: exact up to 2^24.
constexpr size_t MAX_SPHERES = size_t{1} << 24;
// Objects in one list (CObjectList counts in 32 bits).
constexpr size_t MAX_OBJECTS = std::numeric_limits<uint32_t>::max();

bool finite3(const float* p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

const float* floatsAt(const float* base, size_t stride, size_t k) {
    return reinterpret_cast<const float*>(reinterpret_cast<const char*>(base) + k * stride);
}

// A stride of whole floats (or 32-bit indices) no shorter than `least` bytes.
bool strideFits(size_t stride, size_t least) { return stride >= least && stride % 4 == 0; }

// The id of the run of `runs` holding object `index`.
const CGeometryRun& runOf(const std::vector<CGeometryRun>& runs, uint32_t index) {
    auto it = std::upper_bound(runs.begin(), runs.end(), index,
                               [](uint32_t i, const CGeometryRun& run) { return i < run.first; });
    return *(it - 1);
}

// One ray as the caller gave it, checked.
struct CQueryRay {
    CVec3 origin;
    CVec3 direction;
    float tnear;
    float tfar;
};

// Empty when the ray is usable, else what is wrong with it.
const char* rayFault(const CQueryRay& ray) {
    const float* o = &ray.origin.x;
    const float* d = &ray.direction.x;
    if (!finite3(o)) return "origin is not finite";
    if (!finite3(d)) return "direction is not finite";
    // In double: a float square of a tiny component would underflow to 0.
    if (static_cast<double>(d[0]) * d[0] + static_cast<double>(d[1]) * d[1] + static_cast<double>(d[2]) * d[2] ==
        0.0)
        return "direction has zero length";
    if (!(ray.tnear >= 0.0f) || !std::isfinite(ray.tnear)) return "tnear is negative, NaN or infinite";
    if (std::isnan(ray.tfar)) return "tfar is NaN";
    return "";
}

CQueryRay rayFromArrays(const TessmarRays* rays, size_t k) {
    const float* o = rays->origins + 3 * k;
    const float* d = rays->directions + 3 * k;
    return {{o[0], o[1], o[2]},
            {d[0], d[1], d[2]},
            rays->tnear != nullptr ? rays->tnear[k] : 0.0f,
            rays->tfar != nullptr ? rays->tfar[k] : std::numeric_limits<float>::infinity()};
}

// The nearest hit of a checked ray in the committed scene, traced on ctx.
// A ray with tnear > 0 starts at origin + tnear * direction; a scene with
// spheres is searched along the unit direction (the sphere test needs one)
// and its distances divided by the direction's length.
TessmarHit traceOn(CTraceContext* ctx, const TessmarScene* scene, const CQueryRay& q) {
    TessmarHit out;
    out.distance = std::numeric_limits<float>::infinity();
    out.primitive = TESSMAR_INVALID_ID;
    out.geometry = TESSMAR_INVALID_ID;
    out.u = out.v = 0.0f;
    out.normal[0] = out.normal[1] = out.normal[2] = 0.0f;
    if (scene->tree == nullptr || q.tfar < q.tnear) return out;
    CRay ray = {q.origin, q.direction};
    if (q.tnear > 0.0f) {
        ray.origin = {q.origin.x + q.tnear * q.direction.x, q.origin.y + q.tnear * q.direction.y,
                      q.origin.z + q.tnear * q.direction.z};
    }
    const bool unit = !scene->spheres.empty();
    double length = 1.0;
    if (unit) {
        const double dx = q.direction.x, dy = q.direction.y, dz = q.direction.z;
        length = std::sqrt(dx * dx + dy * dy + dz * dz);
        ray.direction = {static_cast<float>(dx / length), static_cast<float>(dy / length),
                         static_cast<float>(dz / length)};
    }
    if (intersectKdTreeIn(ctx, scene->tree, &ray) == 0) return out;
    const CHitRecord& hit = ctx->hit;
    float t = hit.distance;
    if (unit || q.tnear > 0.0f) t = static_cast<float>(q.tnear + hit.distance / length);
    // A distance past the largest float (a direction of subnormal length)
    // has no float to report.
    if (!(t <= q.tfar) || std::isinf(t)) return out;
    out.distance = t;
    if (hit.triangle != nullptr) {
        const uint32_t index = static_cast<uint32_t>(hit.triangle - scene->triangles.data());
        const CGeometryRun& run = runOf(scene->triangleRuns, index);
        out.primitive = index - run.first;
        out.geometry = run.geometry;
        out.u = hit.w1;
        out.v = hit.w2;
    } else {
        const uint32_t index = static_cast<uint32_t>(hit.extra);
        const CGeometryRun& run = runOf(scene->sphereRuns, index);
        out.primitive = index - run.first;
        out.geometry = run.geometry;
    }
    out.normal[0] = hit.normal.x;
    out.normal[1] = hit.normal.y;
    out.normal[2] = hit.normal.z;
    return out;
}

// The checks every query makes of its scene.
TessmarError checkQueryScene(const TessmarScene* scene, const char* call) {
    if (scene == nullptr) return fail(TESSMAR_INVALID_ARGUMENT, std::string(call) + ": scene is null");
    if (!scene->committed)
        return fail(TESSMAR_INVALID_OPERATION, std::string(call) + ": scene is not committed");
    return TESSMAR_OK;
}

// Checks n rays of the arrays; the first fault found is the call's error.
TessmarError checkRays(const TessmarRays* rays, size_t n, const char* call) {
    if (rays == nullptr) return fail(TESSMAR_INVALID_ARGUMENT, std::string(call) + ": rays is null");
    if (n == 0) return TESSMAR_OK;
    if (rays->origins == nullptr || rays->directions == nullptr)
        return fail(TESSMAR_INVALID_ARGUMENT, std::string(call) + ": rays->origins or rays->directions is null");
    for (size_t k = 0; k < n; ++k) {
        const char* fault = rayFault(rayFromArrays(rays, k));
        if (*fault != '\0')
            return fail(TESSMAR_INVALID_ARGUMENT, std::string(call) + ": ray " + std::to_string(k) + ": " + fault);
    }
    return TESSMAR_OK;
}

// Scene building's common checks.
TessmarError checkBuildScene(const TessmarScene* scene, const char* call) {
    if (scene == nullptr) return fail(TESSMAR_INVALID_ARGUMENT, std::string(call) + ": scene is null");
    if (scene->committed)
        return fail(TESSMAR_INVALID_OPERATION, std::string(call) + ": scene is committed and read-only");
    return TESSMAR_OK;
}

// A context of the calling thread for one query call (no tile arena).
struct CQueryContext {
    CTraceContext ctx;
    CQueryContext() { initTraceContext(&ctx, 0); }
};

}  // namespace
}  // namespace tessmar

using namespace tessmar;

extern "C" {

const char* tessmarErrorMessage(void) { return t_errorMessage.c_str(); }

const char* tessmarErrorName(TessmarError code) {
    switch (code) {
        case TESSMAR_OK: return "TESSMAR_OK";
        case TESSMAR_INVALID_ARGUMENT: return "TESSMAR_INVALID_ARGUMENT";
        case TESSMAR_INVALID_OPERATION: return "TESSMAR_INVALID_OPERATION";
        case TESSMAR_OUT_OF_MEMORY: return "TESSMAR_OUT_OF_MEMORY";
        case TESSMAR_SCENE_TOO_LARGE: return "TESSMAR_SCENE_TOO_LARGE";
        case TESSMAR_UNKNOWN_ERROR: return "TESSMAR_UNKNOWN_ERROR";
    }
    return "unknown";
}

TessmarError tessmarNewDevice(TessmarDevice** device) {
    if (device == nullptr) return fail(TESSMAR_INVALID_ARGUMENT, "tessmarNewDevice: device is null");
    try {
        *device = new TessmarDevice;
    } catch (...) {
        return failFromException("tessmarNewDevice");
    }
    return TESSMAR_OK;
}

TessmarError tessmarReleaseDevice(TessmarDevice* device) {
    if (device == nullptr) return fail(TESSMAR_INVALID_ARGUMENT, "tessmarReleaseDevice: device is null");
    const uint64_t scenes = device->scenes.load();
    if (scenes != 0)
        return fail(TESSMAR_INVALID_OPERATION,
                    "tessmarReleaseDevice: " + std::to_string(scenes) + " scene(s) not released");
    delete device;
    return TESSMAR_OK;
}

TessmarError tessmarNewScene(TessmarDevice* device, TessmarScene** scene) {
    if (device == nullptr) return fail(TESSMAR_INVALID_ARGUMENT, "tessmarNewScene: device is null");
    if (scene == nullptr) return fail(TESSMAR_INVALID_ARGUMENT, "tessmarNewScene: scene is null");
    try {
        TessmarScene* made = new TessmarScene;
        made->device = device;
        device->scenes.fetch_add(1);
        *scene = made;
    } catch (...) {
        return failFromException("tessmarNewScene");
    }
    return TESSMAR_OK;
}

TessmarError tessmarReleaseScene(TessmarScene* scene) {
    if (scene == nullptr) return fail(TESSMAR_INVALID_ARGUMENT, "tessmarReleaseScene: scene is null");
    releaseKdTree(&scene->tree);
    scene->device->scenes.fetch_sub(1);
    delete scene;
    return TESSMAR_OK;
}

TessmarError tessmarSceneAddSpheres(TessmarScene* scene, const float* spheres, size_t stride, size_t count,
                                    uint32_t* geometry) {
    const char* call = "tessmarSceneAddSpheres";
    if (TessmarError e = checkBuildScene(scene, call)) return e;
    if (spheres == nullptr && count > 0) return fail(TESSMAR_INVALID_ARGUMENT, "tessmarSceneAddSpheres: spheres is null");
    if (!strideFits(stride, 4 * sizeof(float)))
        return fail(TESSMAR_INVALID_ARGUMENT, "tessmarSceneAddSpheres: stride " + std::to_string(stride) +
                                                  " is below 16 bytes or not a multiple of 4");
    if (count > MAX_SPHERES - scene->spheres.size() ||
        count > MAX_OBJECTS - scene->spheres.size() - scene->triangles.size())
        return fail(TESSMAR_SCENE_TOO_LARGE, "tessmarSceneAddSpheres: more than 2^24 spheres in one scene");
    for (size_t k = 0; k < count; ++k) {
        const float* s = floatsAt(spheres, stride, k);
        if (!finite3(s))
            return fail(TESSMAR_INVALID_ARGUMENT, "tessmarSceneAddSpheres: sphere " + std::to_string(k) +
                                                      ": centre is not finite");
        if (!(s[3] > 0.0f) || !std::isfinite(s[3]))
            return fail(TESSMAR_INVALID_ARGUMENT, "tessmarSceneAddSpheres: sphere " + std::to_string(k) +
                                                      ": radius is not positive and finite");
    }
    try {
        const uint32_t first = static_cast<uint32_t>(scene->spheres.size());
        scene->sphereRuns.reserve(scene->sphereRuns.size() + 1);
        scene->spheres.reserve(first + count);
        for (size_t k = 0; k < count; ++k) {
            const float* s = floatsAt(spheres, stride, k);
            const float index = static_cast<float>(first + k);
            scene->spheres.push_back(CSphere{{s[0], s[1], s[2]}, s[3], {1.0f, 1.0f, 1.0f}, index});
        }
        scene->sphereRuns.push_back({first, scene->geometryCount});
    } catch (...) {
        return failFromException(call);
    }
    if (geometry != nullptr) *geometry = scene->geometryCount;
    scene->geometryCount += 1;
    return TESSMAR_OK;
}

TessmarError tessmarSceneAddMesh(TessmarScene* scene, const float* vertices, size_t vertexStride,
                                 size_t vertexCount, const uint32_t* indices, size_t indexStride,
                                 size_t triangleCount, uint32_t* geometry) {
    const char* call = "tessmarSceneAddMesh";
    if (TessmarError e = checkBuildScene(scene, call)) return e;
    if (vertices == nullptr && vertexCount > 0)
        return fail(TESSMAR_INVALID_ARGUMENT, "tessmarSceneAddMesh: vertices is null");
    if (indices == nullptr && triangleCount > 0)
        return fail(TESSMAR_INVALID_ARGUMENT, "tessmarSceneAddMesh: indices is null");
    if (!strideFits(vertexStride, 3 * sizeof(float)))
        return fail(TESSMAR_INVALID_ARGUMENT, "tessmarSceneAddMesh: vertex stride " + std::to_string(vertexStride) +
                                                  " is below 12 bytes or not a multiple of 4");
    if (!strideFits(indexStride, 3 * sizeof(uint32_t)))
        return fail(TESSMAR_INVALID_ARGUMENT, "tessmarSceneAddMesh: index stride " + std::to_string(indexStride) +
                                                  " is below 12 bytes or not a multiple of 4");
    if (triangleCount > MAX_OBJECTS - scene->spheres.size() - scene->triangles.size())
        return fail(TESSMAR_SCENE_TOO_LARGE, "tessmarSceneAddMesh: more than 2^32 - 1 objects in one scene");
    for (size_t k = 0; k < vertexCount; ++k) {
        if (!finite3(floatsAt(vertices, vertexStride, k)))
            return fail(TESSMAR_INVALID_ARGUMENT,
                        "tessmarSceneAddMesh: vertex " + std::to_string(k) + " is not finite");
    }
    for (size_t k = 0; k < triangleCount; ++k) {
        const uint32_t* t = reinterpret_cast<const uint32_t*>(reinterpret_cast<const char*>(indices) + k * indexStride);
        for (int c = 0; c < 3; ++c) {
            if (t[c] >= vertexCount)
                return fail(TESSMAR_INVALID_ARGUMENT, "tessmarSceneAddMesh: triangle " + std::to_string(k) +
                                                          ": index " + std::to_string(t[c]) + " is not below the " +
                                                          std::to_string(vertexCount) + " vertices");
        }
    }
    try {
        const uint32_t first = static_cast<uint32_t>(scene->triangles.size());
        scene->triangleRuns.reserve(scene->triangleRuns.size() + 1);
        scene->triangles.reserve(first + triangleCount);
        for (size_t k = 0; k < triangleCount; ++k) {
            const uint32_t* t =
                reinterpret_cast<const uint32_t*>(reinterpret_cast<const char*>(indices) + k * indexStride);
            CTriangle tri;
            CVec3* corners[3] = {&tri.p0, &tri.p1, &tri.p2};
            for (int c = 0; c < 3; ++c) {
                const float* p = floatsAt(vertices, vertexStride, t[c]);
                *corners[c] = {p[0], p[1], p[2]};
            }
            tri.color[0] = tri.color[1] = tri.color[2] = 1.0f;
            tri.extra = 0.0f;
            scene->triangles.push_back(tri);
        }
        scene->triangleRuns.push_back({first, scene->geometryCount});
    } catch (...) {
        return failFromException(call);
    }
    if (geometry != nullptr) *geometry = scene->geometryCount;
    scene->geometryCount += 1;
    return TESSMAR_OK;
}

TessmarError tessmarSceneCommit(TessmarScene* scene, TessmarBuildStrategy strategy, int threads) {
    const char* call = "tessmarSceneCommit";
    if (TessmarError e = checkBuildScene(scene, call)) return e;
    const int code = static_cast<int>(strategy);
    if (code < 0 || code >= KD_BUILD_STRATEGY_COUNT)
        return fail(TESSMAR_INVALID_ARGUMENT, "tessmarSceneCommit: unknown build strategy " + std::to_string(code));
    if (threads < 0)
        return fail(TESSMAR_INVALID_ARGUMENT, "tessmarSceneCommit: thread count " + std::to_string(threads) +
                                                  " is negative");
    try {
        std::vector<CObjectRef> refs;
        refs.reserve(scene->spheres.size() + scene->triangles.size());
        for (CSphere& s : scene->spheres) refs.push_back({&s, OBJ_SPHERE});
        for (CTriangle& t : scene->triangles) refs.push_back({&t, OBJ_TRIANGLE});
        CKdTree* tree = nullptr;
        if (!refs.empty()) {
            const CObjectList list = {refs.data(), static_cast<uint32_t>(refs.size())};
            CKdBuildOptions options;
            options.threads = threads;
            options.maxReferences = kdProgramReferenceBudget();
            buildKdTree(&tree, &list, code, &options);
        }
        scene->refs.swap(refs);
        scene->tree = tree;
        scene->committed = true;
    } catch (...) {
        return failFromException(call);
    }
    return TESSMAR_OK;
}

TessmarError tessmarIntersect1(const TessmarScene* scene, const TessmarRay* ray, TessmarHit* hit) {
    const char* call = "tessmarIntersect1";
    if (TessmarError e = checkQueryScene(scene, call)) return e;
    if (ray == nullptr) return fail(TESSMAR_INVALID_ARGUMENT, "tessmarIntersect1: ray is null");
    if (hit == nullptr) return fail(TESSMAR_INVALID_ARGUMENT, "tessmarIntersect1: hit is null");
    const CQueryRay q = {{ray->origin[0], ray->origin[1], ray->origin[2]},
                         {ray->direction[0], ray->direction[1], ray->direction[2]},
                         ray->tnear,
                         ray->tfar};
    const char* fault = rayFault(q);
    if (*fault != '\0') return fail(TESSMAR_INVALID_ARGUMENT, std::string("tessmarIntersect1: ") + fault);
    CQueryContext query;
    *hit = traceOn(&query.ctx, scene, q);
    return TESSMAR_OK;
}

TessmarError tessmarIntersectN(const TessmarScene* scene, const TessmarRays* rays, size_t n,
                               const TessmarHits* hits) {
    const char* call = "tessmarIntersectN";
    if (TessmarError e = checkQueryScene(scene, call)) return e;
    if (hits == nullptr) return fail(TESSMAR_INVALID_ARGUMENT, "tessmarIntersectN: hits is null");
    if (hits->distance == nullptr && n > 0)
        return fail(TESSMAR_INVALID_ARGUMENT, "tessmarIntersectN: hits->distance is null");
    if (TessmarError e = checkRays(rays, n, call)) return e;
    CQueryContext query;
    for (size_t k = 0; k < n; ++k) {
        const TessmarHit hit = traceOn(&query.ctx, scene, rayFromArrays(rays, k));
        hits->distance[k] = hit.distance;
        if (hits->primitive != nullptr) hits->primitive[k] = hit.primitive;
        if (hits->geometry != nullptr) hits->geometry[k] = hit.geometry;
        if (hits->weights != nullptr) {
            hits->weights[2 * k] = hit.u;
            hits->weights[2 * k + 1] = hit.v;
        }
        if (hits->normals != nullptr) {
            for (int c = 0; c < 3; ++c) hits->normals[3 * k + c] = hit.normal[c];
        }
    }
    return TESSMAR_OK;
}

TessmarError tessmarOccludedN(const TessmarScene* scene, const TessmarRays* rays, size_t n,
                              unsigned char* occluded) {
    const char* call = "tessmarOccludedN";
    if (TessmarError e = checkQueryScene(scene, call)) return e;
    if (occluded == nullptr && n > 0) return fail(TESSMAR_INVALID_ARGUMENT, "tessmarOccludedN: occluded is null");
    if (TessmarError e = checkRays(rays, n, call)) return e;
    // The nearest hit answers "anything within [tnear, tfar]" as well as any hit would.
    CQueryContext query;
    for (size_t k = 0; k < n; ++k) {
        occluded[k] = traceOn(&query.ctx, scene, rayFromArrays(rays, k)).primitive != TESSMAR_INVALID_ID ? 1 : 0;
    }
    return TESSMAR_OK;
}

}  // extern "C"
