#include "render/shading.h"

#include "trace/intersect.h"

namespace tessmar {

CColor g_color = {0.0f, 0.0f, 0.0f};

void shadeRay(const CObjectList* scene, const CObjectList* firstHitList, int depth, const CRay* ray,
              float weight) {
    if (intersectObjectList(firstHitList, ray) == 0) return;
    const CVec3 n = g_hit.normal;
    // Ambient 0.7 plus the normal's dot product with (0.707, -0.707, 0), the
    // direction towards the light; formed in double, stored as a float.
    const float light = static_cast<float>(0.7 + 0.707 * n.x - 0.707 * n.y);
    const float lw = light * weight;
    g_color.r += lw * g_hit.color[0];
    g_color.g += lw * g_hit.color[1];
    g_color.b += lw * g_hit.color[2];
    if (depth <= 0) return;  // a negative depth follows no reflection either
    const float t = g_hit.distance;
    const CVec3& o = ray->origin;
    const CVec3& d = ray->direction;
    // The reflected ray starts on the surface itself: the minimum hit distance
    // keeps it from finding that surface again at t ~ 0.
    const float k = 2.0f * (n.x * d.x + n.y * d.y + n.z * d.z);
    const CRay reflected = {{o.x + t * d.x, o.y + t * d.y, o.z + t * d.z},
                            {d.x - k * n.x, d.y - k * n.y, d.z - k * n.z}};
    shadeRay(scene, scene, depth - 1, &reflected, weight * 0.5f);
}

}  // namespace tessmar
