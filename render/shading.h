// Shading: one fixed directional light plus ambient, mirror reflection with
// halving weight, and the process-wide colour accumulator it adds into. A
// triangle with a surface (a mesh file's, scene/mesh_surface.h, named by the
// hit and found among the surfaces of the scene list's tree) is shaded smooth
// instead: its corners' normals and colours interpolated, under a light at the
// eye plus a little ambient.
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

// A mesh surface's light factor: MESH_AMBIENT plus MESH_DIFFUSE times the
// cosine between its smooth normal and the way back along the ray (0 when it
// faces away), so between 0.15 and 0.95.
constexpr float MESH_AMBIENT = 0.15f;
constexpr float MESH_DIFFUSE = 0.8f;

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

// shadeRay adding into ctx->color and searching on ctx: the same sums, in the
// same order, so the same bits.
void shadeRayIn(CTraceContext* ctx, const CObjectList* scene, const CObjectList* firstHitList, int depth,
                const CRay* ray, float weight);

}  // namespace tessmar
