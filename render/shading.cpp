#include "render/shading.h"

#include "kd/kd_packed.h"
#include "scene/mesh_surface.h"
#include "trace/intersect.h"

namespace tessmar {

CColor g_color = {0.0f, 0.0f, 0.0f};

namespace {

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
                   CVec3* mirror) {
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
    if (!meshColorAt(surface, i, hit.w1, hit.w2, base)) {
        base[0] = hit.color[0];
        base[1] = hit.color[1];
        base[2] = hit.color[2];
    }
    const float dn = n.x * d.x + n.y * d.y + n.z * d.z;
    const float k = 2.0f * dn;
    const CVec3 r = {d.x - k * n.x, d.y - k * n.y, d.z - k * n.z};
    *mirror = r.x * g.x + r.y * g.y + r.z * g.z > 0.0f ? n : g;
    // Lambert under a light at the ray's origin (towards it: -d), above the
    // ambient share and below 1: no side black, no lit side burnt out.
    const float facing = dn < 0.0f ? (dn > -1.0f ? -dn : 1.0f) : 0.0f;
    return MESH_AMBIENT + MESH_DIFFUSE * facing;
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

// shadeFoundHit on either state.
template <typename TState>
void shadeHitOnState(TState state, const CObjectList* scene, int depth, const CRay* ray, float weight) {
    const CHitRecord& hit = state.hit();
    CColor& color = accumulatorOf(state);
    const CVec3& d = ray->direction;
    CVec3 n = hit.normal;
    const CMeshSurface* surface = surfaceOfHit(scene, hit);
    if (surface == nullptr) {
        const float light = static_cast<float>(LIGHT_AMBIENT + LIGHT_TOWARDS * n.x - LIGHT_TOWARDS * n.y);
        const float lw = light * weight;
        color.r += lw * hit.color[0];
        color.g += lw * hit.color[1];
        color.b += lw * hit.color[2];
    } else {
        float base[3];
        const float lw = meshHitLight(hit, surface, d, base, &n) * weight;
        color.r += lw * base[0];
        color.g += lw * base[1];
        color.b += lw * base[2];
    }
    if (depth <= 0) return;  // a negative depth follows no reflection either
    const float t = hit.distance;
    const CVec3& o = ray->origin;
    // The reflected ray starts on the surface itself: the minimum hit distance
    // keeps it from finding that surface again at t ~ 0.
    const float k = 2.0f * (n.x * d.x + n.y * d.y + n.z * d.z);
    const CRay reflected = {{o.x + t * d.x, o.y + t * d.y, o.z + t * d.z},
                            {d.x - k * n.x, d.y - k * n.y, d.z - k * n.z}};
    shadeOnState(state, scene, scene, depth - 1, &reflected, weight * 0.5f);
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

void shadeRayIn(CTraceContext* ctx, const CObjectList* scene, const CObjectList* firstHitList, int depth,
                const CRay* ray, float weight) {
    shadeOnState(CContextTraceState{ctx}, scene, firstHitList, depth, ray, weight);
}

}  // namespace tessmar
