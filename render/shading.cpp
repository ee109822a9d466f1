#include "render/shading.h"

#include "trace/intersect.h"

namespace tessmar {

CColor g_color = {0.0f, 0.0f, 0.0f};

namespace {

inline CColor& accumulatorOf(CGlobalTraceState) { return g_color; }
inline CColor& accumulatorOf(CContextTraceState state) { return state.ctx->color; }

template <typename TState>
void shadeOnState(TState state, const CObjectList* scene, const CObjectList* firstHitList, int depth,
                  const CRay* ray, float weight);

// shadeFoundHit on either state.
template <typename TState>
void shadeHitOnState(TState state, const CObjectList* scene, int depth, const CRay* ray, float weight) {
    const CHitRecord& hit = state.hit();
    CColor& color = accumulatorOf(state);
    const CVec3 n = hit.normal;
    // Ambient 0.7 plus the normal's dot product with (0.707, -0.707, 0), the
    // direction towards the light; formed in double, stored as a float.
    const float light = static_cast<float>(0.7 + 0.707 * n.x - 0.707 * n.y);
    const float lw = light * weight;
    color.r += lw * hit.color[0];
    color.g += lw * hit.color[1];
    color.b += lw * hit.color[2];
    if (depth <= 0) return;  // a negative depth follows no reflection either
    const float t = hit.distance;
    const CVec3& o = ray->origin;
    const CVec3& d = ray->direction;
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
