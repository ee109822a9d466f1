// Shading: one fixed directional light plus ambient, mirror reflection with
// halving weight, and the process-wide colour accumulator it adds into. A
// triangle with a surface (a mesh file's, scene/mesh_surface.h, named by the
// hit and found among the surfaces of the scene list's tree) is shaded smooth
// instead: its corners' normals and colours interpolated, under a light at the
// eye plus a little ambient.
//
// With shadows on (g_lighting), a hit the light would brighten first asks an
// any-hit search whether something lies between it and the light: the
// directional light for the sphere and triangle scenes, a key light fixed to
// the camera for mesh surfaces (whose eye light then fills in, weaker).
//
// g_color is owned here; the tiled renderer clears it before each pixel and
// reads it after. Rays are shaded strictly one at a time. shadeRayIn shades
// on a thread's own CTraceContext (trace/trace_context.h, which also defines
// CColor) instead.
#pragma once

#include "scene/records.h"
#include "trace/trace_context.h"

namespace tessmar {

extern CColor g_color;

// The light of a hit without a mesh surface, in double: LIGHT_AMBIENT plus
// the normal's dot product with (LIGHT_TOWARDS, -LIGHT_TOWARDS, 0), the
// direction towards the light, formed as (LIGHT_AMBIENT + LIGHT_TOWARDS n.x)
// - LIGHT_TOWARDS n.y and stored as a float.
constexpr double LIGHT_AMBIENT = 0.7;
constexpr double LIGHT_TOWARDS = 0.707;

// That light from the unit normal's x and y, in double: the shading of one
// hit and the packet renderer's rows of hits both form it here.
inline double designedLightOf(double nx, double ny) {
    return (LIGHT_AMBIENT + LIGHT_TOWARDS * nx) - LIGHT_TOWARDS * ny;
}

// A mesh surface's light factor: MESH_AMBIENT plus MESH_DIFFUSE times the
// cosine between its smooth normal and the way back along the ray (0 when it
// faces away), so between 0.15 and 0.95.
constexpr float MESH_AMBIENT = 0.15f;
constexpr float MESH_DIFFUSE = 0.8f;

// The designed light's direction, towards it: (LIGHT_TOWARDS, -LIGHT_TOWARDS,
// 0) scaled to unit length in float (times 1 / sqrtf(2 LIGHT_TOWARDS^2)).
extern const CVec3 LIGHT_DIRECTION;

// A mesh surface's light with shadows on: MESH_AMBIENT, plus MESH_FILL times
// the eye light's cosine, plus MESH_KEY times the cosine with the key light
// when that light reaches the hit (so between 0.15 and 1.0).
constexpr float MESH_FILL = 0.3f;
constexpr float MESH_KEY = 0.55f;

// What the shading adds beyond the designed light: read by every thread
// during a frame, changed only between frames.
struct CLighting {
    bool shadows;        // shadow rays from every shaded hit the light would brighten
    CVec3 keyTowards;    // the mesh key light's unit direction, towards it (aimKeyLight)
    uint32_t aoRays;     // ambient-occlusion rays a shaded hit (0: none)
};
constexpr uint32_t AO_MAX_RAYS = 256;

// Ambient occlusion (g_lighting.aoRays = N > 0): from every shaded hit P =
// O + tD, N rays in cosine-weighted directions about the surface's normal on
// the side the ray came from (Malley's method: a uniform point of the unit
// disc lifted to the hemisphere), each an any-hit search up to a tenth of the
// diagonal of the scene tree's box; the share that meet nothing, `open`,
// scales the ambient part of the light: the designed light's 0.7 ambient
// (L = 0.7 open + (L - 0.7)), a mesh surface's ambient and eye light (with
// shadows; without them its whole light). The directions come from a hash of
// the ray's origin, direction and hit distance (so fixed by the pixel, the
// sample and the path, whatever thread or rank traces it).
extern CLighting g_lighting;

// Points g_lighting.keyTowards from above and to the left of the viewer of
// `camera` (its rows 0, 1, 2 the right, up and forward axes), a little
// towards the viewer: the unit vector of -0.5 right + 0.7 up - 0.5 forward.
void aimKeyLight(const CMatrix4* camera);

// Whether the hit `hit` of `ray` in `scene` casts a shadow ray under g_lighting, and
// that ray in *shadow: from P = O + tD, with no offset, towards the light, for
// a hit the light would brighten (the designed light's L above LIGHT_AMBIENT
// as a float; a mesh surface's smooth normal towards the key light); false for
// other hits and with shadows off.
bool shadowRayOfHit(const CObjectList* scene, const CHitRecord& hit, const CRay* ray, CRay* shadow);

// Adds the lit colour of the ray's first hit in firstHitList, times weight, to
// g_color (L = 0.7 + 0.707 n.x - 0.707 n.y, not clamped; a mesh surface
// lit as MESH_AMBIENT and MESH_DIFFUSE say, in its interpolated colour); then,
// while depth is above 0, follows the mirror reflection in `scene` with half
// the weight (about the smooth normal on a mesh surface). A miss adds nothing.
void shadeRay(const CObjectList* scene, const CObjectList* firstHitList, int depth, const CRay* ray,
              float weight);

// The part of shadeRay after its search found a hit: adds the lit colour of
// the hit in g_hit, which a search for `ray` has just written, and follows
// the reflections. The packet renderer finds its primary hits its own way.
void shadeFoundHit(const CObjectList* scene, int depth, const CRay* ray, float weight);

// shadeFoundHit with ctx->hit and ctx->color.
void shadeFoundHitIn(CTraceContext* ctx, const CObjectList* scene, int depth, const CRay* ray, float weight);

// A hit's shadow answer not known yet: the shading traces the shadow ray itself.
constexpr int SHADOW_UNKNOWN = -1;

// shadeFoundHit's own light of the hit, without the reflection it follows:
// adds the lit colour times weight to g_color, with `shadow` the hit's shadow
// answer when its shadow ray (shadowRayOfHit) is traced already (0 lit, 1
// hidden; ignored for a hit that casts none) or SHADOW_UNKNOWN; while depth
// is above 0, writes the mirror ray shadeFoundHit would follow next (with
// half the weight) to *reflected and returns true.
// Following it with shadeRay at depth - 1 adds what shadeFoundHit adds.
bool shadeFoundHitOnce(const CObjectList* scene, int depth, const CRay* ray, float weight, int shadow,
                       CRay* reflected);

// shadeFoundHitOnce with ctx->hit and ctx->color.
bool shadeFoundHitOnceIn(CTraceContext* ctx, const CObjectList* scene, int depth, const CRay* ray, float weight,
                         int shadow, CRay* reflected);

// shadeRay adding into ctx->color and searching on ctx: the same sums, in the
// same order, so the same bits.
void shadeRayIn(CTraceContext* ctx, const CObjectList* scene, const CObjectList* firstHitList, int depth,
                const CRay* ray, float weight);

}  // namespace tessmar
