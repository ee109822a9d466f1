#include "render/shading.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "kd/kd_packed.h"
#include "scene/mesh_surface.h"
#include "trace/intersect.h"

namespace tessmar {

CColor g_color = {0.0f, 0.0f, 0.0f};

namespace {

constexpr float LIGHT_SCALE_ARGUMENT = static_cast<float>(LIGHT_TOWARDS);

CVec3 designedLightDirection() {
    const float a = LIGHT_SCALE_ARGUMENT;
    const float scale = 1.0f / std::sqrt(a * a + a * a);
    return {a * scale, -a * scale, 0.0f};
}

}  // namespace

const CVec3 LIGHT_DIRECTION = designedLightDirection();

CLighting g_lighting = {false, {0.0f, 1.0f, 0.0f}, 0};

void aimKeyLight(const CMatrix4* camera) {
    const float(*C)[4] = camera->m;
    float v[3];
    for (int c = 0; c < 3; ++c) v[c] = -0.5f * C[0][c] + 0.7f * C[1][c] - 0.5f * C[2][c];
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length > 0.0f) g_lighting.keyTowards = {v[0] / length, v[1] / length, v[2] / length};
}

namespace {

inline bool occludedOn(CGlobalTraceState, const CObjectList* scene, const CRay* ray) {
    return occludedObjectList(scene, ray, std::numeric_limits<float>::infinity());
}
inline bool occludedOn(CContextTraceState state, const CObjectList* scene, const CRay* ray) {
    return occludedObjectListIn(state.ctx, scene, ray, std::numeric_limits<float>::infinity());
}
inline bool occludedWithin(CGlobalTraceState, const CObjectList* scene, const CRay* ray, float reach) {
    return occludedObjectList(scene, ray, reach);
}
inline bool occludedWithin(CContextTraceState state, const CObjectList* scene, const CRay* ray, float reach) {
    return occludedObjectListIn(state.ctx, scene, ray, reach);
}

inline CColor& accumulatorOf(CGlobalTraceState) { return g_color; }
inline CColor& accumulatorOf(CContextTraceState state) { return state.ctx->color; }

template <typename TState>
void shadeOnState(TState state, const CObjectList* scene, const CObjectList* firstHitList, int depth,
                  const CRay* ray, float weight);

// A hit on a mesh file's triangle, for a ray of unit direction d: writes the
// base colour at the hit (the corners' colours, else the triangle's), the
// normal a mirror reflects about, and returns the light factor. The smooth
// normal is taken on the side of the surface the ray came from, as the
// geometric normal tells it; near a silhouette, where a mirror about the smooth
// normal would turn into the surface, the geometric normal reflects instead.
float meshHitLight(const CHitRecord& hit, const CMeshSurface* surface, const CVec3& d, float base[3],
                   CVec3* mirror, CVec3* smooth = nullptr) {
    const uint32_t i = static_cast<uint32_t>(hit.triangle - surface->triangles);
    CVec3 g = hit.normal;
    const bool back = g.x * d.x + g.y * d.y + g.z * d.z > 0.0f;
    if (back) g = {-g.x, -g.y, -g.z};
    CVec3 n = meshNormalAt(surface, i, hit.w1, hit.w2);
    if (n.x == 0.0f && n.y == 0.0f && n.z == 0.0f) {
        n = g;
    } else if (back) {
        n = {-n.x, -n.y, -n.z};
    }
    meshBaseColorAt(surface, i, hit.w1, hit.w2, hit.color, base);
    const float dn = n.x * d.x + n.y * d.y + n.z * d.z;
    const float k = 2.0f * dn;
    const CVec3 r = {d.x - k * n.x, d.y - k * n.y, d.z - k * n.z};
    *mirror = r.x * g.x + r.y * g.y + r.z * g.z > 0.0f ? n : g;
    if (smooth != nullptr) *smooth = n;
    // Lambert under a light at the ray's origin (towards it: -d), above the
    // ambient share and below 1: no side black, no lit side burnt out.
    const float facing = dn < 0.0f ? (dn > -1.0f ? -dn : 1.0f) : 0.0f;
    // With a smooth normal asked for (shadows), the eye light's cosine alone.
    if (smooth != nullptr) return facing;
    return MESH_AMBIENT + MESH_DIFFUSE * facing;
}

// The light factor of a hit without a mesh surface, as a float.
inline float designedLight(const CVec3& n) {
    return static_cast<float>(designedLightOf(n.x, n.y));
}

// The shadow ray from the hit at distance t along `ray` towards `towards`.
inline CRay shadowRayFrom(const CRay* ray, float t, const CVec3& towards) {
    const CVec3& o = ray->origin;
    const CVec3& d = ray->direction;
    return {{o.x + t * d.x, o.y + t * d.y, o.z + t * d.z}, towards};
}

// The surface the hit names (its `extra`, scene/mesh_surface.h) among those
// of the scene's tree; null at once for a sphere or a triangle file's
// triangle, whose `extra` is 0.
inline const CMeshSurface* surfaceOfHit(const CObjectList* scene, const CHitRecord& hit) {
    if (hit.extra == 0.0f) return nullptr;
    if (scene->count != 1 || scene->refs[0].type != OBJ_KDTREE) return nullptr;
    const CKdTree* tree = static_cast<const CKdTree*>(scene->refs[0].object);
    return meshSurfaceOfHit(&tree->surfaces, hit.extra, hit.triangle);
}

inline uint32_t bitsOf(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// A 32-bit integer mix (the finaliser of MurmurHash3).
inline uint32_t mixBits(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

// A number in [0, 1) from a seed and a counter.
inline float unitOf(uint32_t seed, uint32_t k) {
    return static_cast<float>(mixBits(seed ^ mixBits(k + 0x9E3779B9u)) >> 8) * (1.0f / 16777216.0f);
}

// The share of g_lighting.aoRays ambient-occlusion rays from the hit at
// distance t along `ray` (geometric normal g) that meet nothing within a
// tenth of the scene tree's box diagonal (1 when the scene is no one tree).
template <typename TState>
float openShare(TState state, const CObjectList* scene, const CRay* ray, float t, CVec3 g) {
    if (scene->count != 1 || scene->refs[0].type != OBJ_KDTREE) return 1.0f;
    const CKdTree* tree = static_cast<const CKdTree*>(scene->refs[0].object);
    float diagonal = 0.0f;
    for (int k = 0; k < 3; ++k) {
        const float e = tree->boundsMax[k] - tree->boundsMin[k];
        diagonal += e * e;
    }
    const float radius = 0.1f * std::sqrt(diagonal);
    const CVec3& d = ray->direction;
    if (g.x * d.x + g.y * d.y + g.z * d.z > 0.0f) g = {-g.x, -g.y, -g.z};
    // An orthonormal basis about g (Duff, Burgess, Christensen et al. 2017).
    const float sign = std::copysign(1.0f, g.z);
    const float a = -1.0f / (sign + g.z);
    const float b = g.x * g.y * a;
    const CVec3 u = {1.0f + sign * g.x * g.x * a, sign * b, -sign * g.x};
    const CVec3 v = {b, sign + g.y * g.y * a, -g.y};
    const CVec3& o = ray->origin;
    const CVec3 p = {o.x + t * d.x, o.y + t * d.y, o.z + t * d.z};
    const uint32_t seed = mixBits(bitsOf(o.x) ^ mixBits(bitsOf(o.y) ^ mixBits(bitsOf(o.z) ^ mixBits(
        bitsOf(d.x) ^ mixBits(bitsOf(d.y) ^ mixBits(bitsOf(d.z) ^ mixBits(bitsOf(t))))))));
    const uint32_t rays = g_lighting.aoRays;
    uint32_t open = 0;
    for (uint32_t k = 0; k < rays; ++k) {
        const float r = std::sqrt(unitOf(seed, 2 * k));
        const float phi = 6.28318531f * unitOf(seed, 2 * k + 1);
        const float lx = r * std::cos(phi);
        const float ly = r * std::sin(phi);
        const float lz = std::sqrt(std::max(0.0f, 1.0f - lx * lx - ly * ly));
        const CRay probe = {p, {u.x * lx + v.x * ly + g.x * lz, u.y * lx + v.y * ly + g.y * lz,
                                u.z * lx + v.z * ly + g.z * lz}};
        if (!occludedWithin(state, scene, &probe, radius)) open += 1;
    }
    return rays == 0 ? 1.0f : static_cast<float>(open) / static_cast<float>(rays);
}

// shadeFoundHitOnce on either state.
template <typename TState>
bool shadeHitLight(TState state, const CObjectList* scene, int depth, const CRay* ray, float weight, int shadow,
                   CRay* reflected) {
    // A copy: a shadow ray's search writes the state's hit record.
    const CHitRecord hit = state.hit();
    CColor& color = accumulatorOf(state);
    const CVec3& d = ray->direction;
    CVec3 n = hit.normal;
    const CMeshSurface* surface = surfaceOfHit(scene, hit);
    const bool shadows = g_lighting.shadows;
    if (surface == nullptr) {
        float light = designedLight(n);
        // A shadow could only raise the light of a hit facing away: only a
        // hit above the ambient asks (and, hidden, keeps the ambient alone).
        if (shadows && light > static_cast<float>(LIGHT_AMBIENT)) {
            const CRay toLight = shadowRayFrom(ray, hit.distance, LIGHT_DIRECTION);
            if (shadow == SHADOW_UNKNOWN ? occludedOn(state, scene, &toLight) : shadow != 0) {
                light = static_cast<float>(LIGHT_AMBIENT);
            }
        }
        if (g_lighting.aoRays != 0) {
            const float ambient = static_cast<float>(LIGHT_AMBIENT);
            light = ambient * openShare(state, scene, ray, hit.distance, hit.normal) + (light - ambient);
        }
        const float lw = light * weight;
        color.r += lw * hit.color[0];
        color.g += lw * hit.color[1];
        color.b += lw * hit.color[2];
    } else if (!shadows) {
        float base[3];
        float light = meshHitLight(hit, surface, d, base, &n);
        if (g_lighting.aoRays != 0) light *= openShare(state, scene, ray, hit.distance, hit.normal);
        const float lw = light * weight;
        color.r += lw * base[0];
        color.g += lw * base[1];
        color.b += lw * base[2];
    } else {
        float base[3];
        CVec3 smooth;
        const float facing = meshHitLight(hit, surface, d, base, &n, &smooth);
        const CVec3& k = g_lighting.keyTowards;
        const float key = smooth.x * k.x + smooth.y * k.y + smooth.z * k.z;
        float light = MESH_AMBIENT + MESH_FILL * facing;
        if (g_lighting.aoRays != 0) light *= openShare(state, scene, ray, hit.distance, hit.normal);
        if (key > 0.0f) {
            const CRay toLight = shadowRayFrom(ray, hit.distance, k);
            if (!(shadow == SHADOW_UNKNOWN ? occludedOn(state, scene, &toLight) : shadow != 0)) {
                light += MESH_KEY * (key < 1.0f ? key : 1.0f);
            }
        }
        const float lw = light * weight;
        color.r += lw * base[0];
        color.g += lw * base[1];
        color.b += lw * base[2];
    }
    if (depth <= 0) return false;  // a negative depth follows no reflection either
    const float t = hit.distance;
    const CVec3& o = ray->origin;
    // The reflected ray starts on the surface itself: the minimum hit distance
    // keeps it from finding that surface again at t ~ 0.
    const float k = 2.0f * (n.x * d.x + n.y * d.y + n.z * d.z);
    *reflected = {{o.x + t * d.x, o.y + t * d.y, o.z + t * d.z}, {d.x - k * n.x, d.y - k * n.y, d.z - k * n.z}};
    return true;
}

// shadeFoundHit on either state. `shadow` is the hit's shadow answer when
// known (0 lit, 1 hidden), else SHADOW_UNKNOWN.
template <typename TState>
void shadeHitOnState(TState state, const CObjectList* scene, int depth, const CRay* ray, float weight,
                     int shadow = SHADOW_UNKNOWN) {
    CRay reflected;
    if (shadeHitLight(state, scene, depth, ray, weight, shadow, &reflected)) {
        shadeOnState(state, scene, scene, depth - 1, &reflected, weight * 0.5f);
    }
}

// shadeRay on either state (see trace/trace_context.h).
template <typename TState>
void shadeOnState(TState state, const CObjectList* scene, const CObjectList* firstHitList, int depth,
                  const CRay* ray, float weight) {
    if (state.searchList(firstHitList, ray) == 0) return;
    shadeHitOnState(state, scene, depth, ray, weight);
}

}  // namespace

void shadeRay(const CObjectList* scene, const CObjectList* firstHitList, int depth, const CRay* ray,
              float weight) {
    shadeOnState(CGlobalTraceState{}, scene, firstHitList, depth, ray, weight);
}

void shadeFoundHit(const CObjectList* scene, int depth, const CRay* ray, float weight) {
    shadeHitOnState(CGlobalTraceState{}, scene, depth, ray, weight);
}

void shadeFoundHitIn(CTraceContext* ctx, const CObjectList* scene, int depth, const CRay* ray, float weight) {
    shadeHitOnState(CContextTraceState{ctx}, scene, depth, ray, weight);
}

bool shadeFoundHitOnce(const CObjectList* scene, int depth, const CRay* ray, float weight, int shadow,
                       CRay* reflected) {
    return shadeHitLight(CGlobalTraceState{}, scene, depth, ray, weight, shadow, reflected);
}

bool shadeFoundHitOnceIn(CTraceContext* ctx, const CObjectList* scene, int depth, const CRay* ray, float weight,
                         int shadow, CRay* reflected) {
    return shadeHitLight(CContextTraceState{ctx}, scene, depth, ray, weight, shadow, reflected);
}

bool shadowRayOfHit(const CObjectList* scene, const CHitRecord& hit, const CRay* ray, CRay* shadow) {
    if (!g_lighting.shadows) return false;
    const CMeshSurface* surface = surfaceOfHit(scene, hit);
    if (surface == nullptr) {
        if (!(designedLight(hit.normal) > static_cast<float>(LIGHT_AMBIENT))) return false;
        *shadow = shadowRayFrom(ray, hit.distance, LIGHT_DIRECTION);
        return true;
    }
    float base[3];
    CVec3 mirror;
    CVec3 smooth;
    meshHitLight(hit, surface, ray->direction, base, &mirror, &smooth);
    const CVec3& k = g_lighting.keyTowards;
    if (!(smooth.x * k.x + smooth.y * k.y + smooth.z * k.z > 0.0f)) return false;
    *shadow = shadowRayFrom(ray, hit.distance, k);
    return true;
}

void shadeRayIn(CTraceContext* ctx, const CObjectList* scene, const CObjectList* firstHitList, int depth,
                const CRay* ray, float weight) {
    shadeOnState(CContextTraceState{ctx}, scene, firstHitList, depth, ray, weight);
}

}  // namespace tessmar
