/* The tracer's C interface: a device, scenes made from spheres and triangle
 * meshes, a kd-tree built on commit, and nearest-hit and occlusion queries
 * for one ray or many.
 *
 * Every function returns a TessmarError; on anything but TESSMAR_OK it has
 * changed nothing the caller passed, and tessmarErrorMessage() on the same
 * thread names what was wrong. Bad arguments (null pointers, counts or
 * indices out of range, NaN or infinite coordinates, zero-length directions)
 * are reported, never crashed on.
 *
 * Threads: a device and its scenes may be used from any thread. Building a
 * scene (adding geometry, committing, releasing) must not overlap any other
 * call on that scene. A committed scene is read-only: any number of threads
 * may trace it at once, each call on a trace state of its own.
 *
 * Distances are ray parameters: the hit point is origin + distance *
 * direction, for a direction of any non-zero length. A hit counts when
 * tnear <= distance <= tfar; hits closer than 0.001 (in units of the
 * direction's length for a scene of triangles only, of world units when the
 * scene holds spheres) to where the search starts, the origin or the point at
 * tnear, are passed over: that guard keeps a ray leaving a surface from
 * finding the surface again.
 */
#ifndef TESSMAR_TESSMAR_H
#define TESSMAR_TESSMAR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The library's exported functions (the rest of it is hidden). */
#if defined(__GNUC__)
#define TESSMAR_API __attribute__((visibility("default")))
#else
#define TESSMAR_API
#endif

typedef enum TessmarError {
    TESSMAR_OK = 0,
    TESSMAR_INVALID_ARGUMENT = 1,   /* a null pointer, a bad count, stride, index or coordinate */
    TESSMAR_INVALID_OPERATION = 2,  /* not allowed in the scene's state (tracing before commit, adding after) */
    TESSMAR_OUT_OF_MEMORY = 3,
    TESSMAR_SCENE_TOO_LARGE = 4,    /* more objects or tree nodes than the kd-tree's layout holds */
    TESSMAR_UNKNOWN_ERROR = 5
} TessmarError;

/* The kd-tree builds, as the programs' --strategy names them. */
typedef enum TessmarBuildStrategy {
    TESSMAR_BUILD_MIDPOINT = 0,
    TESSMAR_BUILD_SAH = 1,
    TESSMAR_BUILD_SAH_EMPTY = 2,
    TESSMAR_BUILD_SAH_FULL = 3
} TessmarBuildStrategy;

/* The id of no primitive and no geometry: what a miss reports. */
#define TESSMAR_INVALID_ID 0xFFFFFFFFu

typedef struct TessmarDevice TessmarDevice;
typedef struct TessmarScene TessmarScene;

typedef struct TessmarRay {
    float origin[3];
    float direction[3];  /* any non-zero length */
    float tnear;         /* >= 0 */
    float tfar;          /* may be INFINITY; tfar < tnear finds nothing */
} TessmarRay;

typedef struct TessmarHit {
    float distance;      /* INFINITY for a miss */
    uint32_t primitive;  /* index of the triangle or sphere in its geometry */
    uint32_t geometry;   /* id the add call gave */
    float u, v;          /* barycentric weights of a triangle's second and third vertex; 0 for a sphere */
    float normal[3];     /* unit; a triangle's (p1 - p0) x (p2 - p0), a sphere's facing the ray's side */
} TessmarHit;

/* n rays as packed arrays: origins and directions 3 floats a ray; tnear and
 * tfar one float a ray, or null for 0 and INFINITY. */
typedef struct TessmarRays {
    const float* origins;
    const float* directions;
    const float* tnear;
    const float* tfar;
} TessmarRays;

/* What n rays hit, as packed arrays the caller owns: distance (required)
 * 1 float a ray, primitive and geometry 1 id a ray, weights 2 floats a ray
 * (u, v), normals 3 floats a ray; any but distance may be null. A miss has
 * distance INFINITY, both ids TESSMAR_INVALID_ID, weights and normal 0. */
typedef struct TessmarHits {
    float* distance;
    uint32_t* primitive;
    uint32_t* geometry;
    float* weights;
    float* normals;
} TessmarHits;

/* The message of the calling thread's last failed call ("" before any).
 * Valid until that thread's next call. */
TESSMAR_API const char* tessmarErrorMessage(void);

/* The code's name ("TESSMAR_INVALID_ARGUMENT"); "unknown" for other values. */
TESSMAR_API const char* tessmarErrorName(TessmarError code);

/* A new device in *device. */
TESSMAR_API TessmarError tessmarNewDevice(TessmarDevice** device);

/* Frees the device; refused while scenes made on it are not released. */
TESSMAR_API TessmarError tessmarReleaseDevice(TessmarDevice* device);

/* A new empty scene on the device in *scene. */
TESSMAR_API TessmarError tessmarNewScene(TessmarDevice* device, TessmarScene** scene);

/* Frees the scene, its copy of the geometry and its tree. */
TESSMAR_API TessmarError tessmarReleaseScene(TessmarScene* scene);

/* Copies count spheres into the scene: record k starts at byte k * stride of
 * spheres and holds the centre x, y, z and the radius as 4 floats (stride at
 * least 16, a multiple of 4). Radii must be positive and finite. Sets
 * *geometry (when not null) to the new geometry's id. */
TESSMAR_API TessmarError tessmarSceneAddSpheres(TessmarScene* scene, const float* spheres, size_t stride, size_t count,
                                    uint32_t* geometry);

/* Copies a triangle mesh into the scene: vertex k's x, y, z at byte
 * k * vertexStride of vertices (at least 12, a multiple of 4), triangle k's
 * three 32-bit vertex indices at byte k * indexStride of indices (at least
 * 12, a multiple of 4), each below vertexCount. Vertices must be finite.
 * Triangles of zero area are kept and never hit. Sets *geometry (when not
 * null) to the new geometry's id. */
TESSMAR_API TessmarError tessmarSceneAddMesh(TessmarScene* scene, const float* vertices, size_t vertexStride,
                                 size_t vertexCount, const uint32_t* indices, size_t indexStride,
                                 size_t triangleCount, uint32_t* geometry);

/* Builds the scene's kd-tree with the strategy on `threads` threads (the
 * sah-full build runs in parallel: 0 for all the machine's cores, 1 for the
 * calling thread) and makes the scene read-only. */
TESSMAR_API TessmarError tessmarSceneCommit(TessmarScene* scene, TessmarBuildStrategy strategy, int threads);

/* The nearest hit of one ray in *hit. */
TESSMAR_API TessmarError tessmarIntersect1(const TessmarScene* scene, const TessmarRay* ray, TessmarHit* hit);

/* The nearest hits of n rays, traced on the calling thread. Every ray is
 * checked before any is traced. */
TESSMAR_API TessmarError tessmarIntersectN(const TessmarScene* scene, const TessmarRays* rays, size_t n,
                               const TessmarHits* hits);

/* occluded[k] = 1 when ray k meets anything within [tnear, tfar], else 0. */
TESSMAR_API TessmarError tessmarOccludedN(const TessmarScene* scene, const TessmarRays* rays, size_t n,
                              unsigned char* occluded);

#ifdef __cplusplus
}
#endif

#endif /* TESSMAR_TESSMAR_H */
