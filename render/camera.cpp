#include "render/camera.h"

#include <cmath>
#include <vector>

#include "app/clock.h"
#include "app/scene_globals.h"
#include "render/packet_renderer.h"
#include "render/renderer.h"

namespace tessmar {

CVec3 viewExtentsFor(uint32_t width, uint32_t height) {
    // The products are formed in 64 bits, so large sizes cannot wrap and pass for 4:3. The zero
    // test also guards the division below.
    if (height == 0 || static_cast<uint64_t>(width) * 3 == static_cast<uint64_t>(height) * 4) {
        return CAMERA_VIEW_EXTENTS;
    }
    // For 1920 x 1080 the aspect is 1.7778, which becomes the horizontal extent since the vertical
    // one is 1.
    const double aspect = static_cast<double>(width) / static_cast<double>(height);
    return {CAMERA_VIEW_EXTENTS.x, static_cast<float>(aspect * CAMERA_VIEW_EXTENTS.z), CAMERA_VIEW_EXTENTS.z};
}

void buildPrimaryRays(CFrameBuffer* frame, const CVec3* extents) {
    const uint32_t w = frame->width;
    const uint32_t h = frame->height;
    frame->rays = new CRay[static_cast<std::size_t>(w) * h];
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            // With w = 640, x = 0 gives u = -0.5, x = 320 gives 0 and x = 639 gives 0.4984. Below,
            // v starts at +0.5 because row 0 is the top of the image.
            const float u = static_cast<float>(x) / static_cast<float>(w) - 0.5f;
            const float v = 0.5f - static_cast<float>(y) / static_cast<float>(h);
            const CVec3 d = {u * extents->y, v * extents->z, extents->x};
            // The forward extent must not be 0: the pixel with u = v = 0 would then have a
            // zero-length direction to divide by.
            const float inv = 1.0f / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            frame->rays[static_cast<std::size_t>(y) * w + x] = {{0.0f, 0.0f, 0.0f},
                                                                {d.x * inv, d.y * inv, d.z * inv}};
        }
    }
}

CMatrix4 multiplyMatrix(const CMatrix4& x, const CMatrix4& y) {
    CMatrix4 r;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += x.m[i][k] * y.m[k][j];
            r.m[i][j] = sum;
        }
    }
    return r;
}

CMatrix4 cameraMatrixAt(int64_t ms) {
    const float pi = 3.1415927f;
    // The camera's time runs at 0.2 per second; the product is formed in double.
    const float t = static_cast<float>(static_cast<float>(ms) * 0.2 / 1000);
    const float a = static_cast<float>(t * 0.3);
    // Both angles share the swing pi * sin(a) but drift at different rates, 1.5 and 1.25 per unit
    // of t, so the two rotations move apart over time.
    const float theta1 = static_cast<float>(pi * std::sin(a) + 1.5 * t);
    const float theta2 = static_cast<float>(pi * std::sin(a) + 1.25 * t);
    const float s1 = std::sin(theta1);
    const float c1 = std::cos(theta1);
    const float s2 = std::sin(theta2);
    const float c2 = std::cos(theta2);
    const float p = static_cast<float>(std::pow(static_cast<double>(std::sin(t)), 3.0));
    // p is a cubed sine and stays in -1 .. 1, so sin(p) stays within 0.8415 and dist between about
    // -93.7 and -26.3. At ms = 0 it is -60.
    const float dist = 40.0f * std::sin(p) - 60.0f;
    const CMatrix4 A = {{{c1, 0, -s1, 0}, {0, 1, 0, 0}, {s1, 0, c1, 0}, {0, 0, 0, 1}}};
    const CMatrix4 B = {{{1, 0, 0, 0}, {0, c2, s2, 0}, {0, -s2, c2, 0}, {0, 0, 0, 1}}};
    const CMatrix4 T = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, dist, 1}}};
    // T applies first: the camera is moved back along its own z axis and then swung about the
    // origin by A and B. With T last it would turn in place and lose sight of the origin.
    return multiplyMatrix(T, multiplyMatrix(A, B));
}

bool turntableOf(const CObjectList* objects, CTurntable* out, float viewHalf) {
    // Every finite corner, in double.
    std::vector<double> points;
    for (uint32_t i = 0; i < objects->count; ++i) {
        if (objects->refs[i].type != OBJ_TRIANGLE) continue;
        const CTriangle* t = static_cast<const CTriangle*>(objects->refs[i].object);
        for (const CVec3* p : {&t->p0, &t->p1, &t->p2}) {
            if (!std::isfinite(p->x) || !std::isfinite(p->y) || !std::isfinite(p->z)) continue;
            points.insert(points.end(), {p->x, p->y, p->z});
        }
    }
    if (points.empty()) return false;
    const std::size_t n = points.size() / 3;
    const auto distance2 = [&points](std::size_t k, const double c[3]) {
        const double dx = points[3 * k] - c[0], dy = points[3 * k + 1] - c[1], dz = points[3 * k + 2] - c[2];
        return dx * dx + dy * dy + dz * dz;
    };
    const auto farthestFrom = [&](const double c[3]) {
        std::size_t best = 0;
        double most = -1.0;
        for (std::size_t k = 0; k < n; ++k) {
            const double d = distance2(k, c);
            if (d > most) most = d, best = k;
        }
        return best;
    };
    const std::size_t a = farthestFrom(&points[0]);
    const std::size_t b = farthestFrom(&points[3 * a]);
    double c[3];
    for (int k = 0; k < 3; ++k) c[k] = 0.5 * (points[3 * a + k] + points[3 * b + k]);
    double r = 0.5 * std::sqrt(distance2(a, &points[3 * b]));
    for (std::size_t k = 0; k < n; ++k) {
        const double d2 = distance2(k, c);
        if (d2 <= r * r) continue;
        const double d = std::sqrt(d2);
        const double grown = 0.5 * (r + d);
        const double shift = (grown - r) / d;
        for (int q = 0; q < 3; ++q) c[q] += shift * (points[3 * k + q] - c[q]);
        r = grown;
    }
    out->center = {static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2])};
    out->radius = r > 0.0 ? static_cast<float>(r) : 1.0f;

    // How much of the view's smaller side the corners span from distance D,
    // seen from azimuth k of 16 at the mean elevation: their outline's box on
    // the screen over the side; an outline far off the axis (the sphere's
    // centre stays on it) counts by its farthest reach, so that it is never
    // cut at the frame's edge.
    const double pi = 3.14159265358979323846;
    const double elevation = 20.0 * pi / 180.0;
    const double half = viewHalf > 0.0f ? viewHalf : 0.5;
    const std::size_t stride = n > 65536 ? n / 65536 : 1;
    constexpr int SIDES = 16;
    const auto fillFrom = [&](double D, int k) {
        const double azimuth = 2.0 * pi * k / SIDES;
        const double f[3] = {-std::cos(elevation) * std::sin(azimuth), -std::sin(elevation),
                             -std::cos(elevation) * std::cos(azimuth)};
        const double rt[3] = {std::cos(azimuth), 0.0, -std::sin(azimuth)};
        const double up[3] = {rt[1] * f[2] - rt[2] * f[1], rt[2] * f[0] - rt[0] * f[2], rt[0] * f[1] - rt[1] * f[0]};
        double lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
        for (std::size_t q = 0; q < n; q += stride) {
            const double d[3] = {points[3 * q] - c[0], points[3 * q + 1] - c[1], points[3 * q + 2] - c[2]};
            const double depth = D + d[0] * f[0] + d[1] * f[1] + d[2] * f[2];
            if (!(depth > 0.0)) return static_cast<double>(INFINITY);
            const double screen[2] = {(d[0] * rt[0] + d[1] * rt[1] + d[2] * rt[2]) / depth,
                                      (d[0] * up[0] + d[1] * up[1] + d[2] * up[2]) / depth};
            for (int k = 0; k < 2; ++k) {
                lo[k] = std::fmin(lo[k], screen[k]);
                hi[k] = std::fmax(hi[k], screen[k]);
            }
        }
        // The outline's box, and no part of it past the side on either half.
        const double box = std::fmax(hi[0] - lo[0], hi[1] - lo[1]) / (2.0 * half);
        const double reach = std::fmax(std::fmax(-lo[0], hi[0]), std::fmax(-lo[1], hi[1])) / half;
        return std::fmax(box, 0.6 * reach);
    };
    const auto meanFill = [&](double D) {
        double sum = 0.0;
        for (int k = 0; k < SIDES; ++k) sum += fillFrom(D, k);
        return sum / SIDES;
    };
    const auto mostFill = [&](double D) {
        double most = 0.0;
        for (int k = 0; k < SIDES; ++k) most = std::fmax(most, fillFrom(D, k));
        return most;
    };
    // The fill falls as the camera draws back: bisection between a distance
    // that fills far too much and one that fills far too little.
    const auto distanceFor = [&](auto fill, double target) {
        double lo = out->radius, hi = out->radius * (2.0 + 8.0 / (target * half));
        for (int step = 0; step < 40; ++step) {
            const double mid = 0.5 * (lo + hi);
            (fill(mid) > target ? lo : hi) = mid;
        }
        return hi;
    };
    out->nearest = static_cast<float>(distanceFor(meanFill, TURNTABLE_NEAREST_FILL));
    out->farthest = static_cast<float>(std::fmax(distanceFor(mostFill, TURNTABLE_FARTHEST_FILL), out->nearest));
    return true;
}

bool turntableOfBox(const CObjectList* objects, CTurntable* out) {
    double lo[3] = {INFINITY, INFINITY, INFINITY};
    double hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    bool any = false;
    for (uint32_t i = 0; i < objects->count; ++i) {
        if (objects->refs[i].type != OBJ_TRIANGLE) continue;
        const CTriangle* t = static_cast<const CTriangle*>(objects->refs[i].object);
        for (const CVec3* p : {&t->p0, &t->p1, &t->p2}) {
            if (!std::isfinite(p->x) || !std::isfinite(p->y) || !std::isfinite(p->z)) continue;
            any = true;
            const double v[3] = {p->x, p->y, p->z};
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::fmin(lo[a], v[a]);
                hi[a] = std::fmax(hi[a], v[a]);
            }
        }
    }
    if (!any) return false;
    const double dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
    const double radius = 0.5 * std::sqrt(dx * dx + dy * dy + dz * dz);
    *out = CTurntable{};
    out->center = {static_cast<float>(0.5 * (lo[0] + hi[0])), static_cast<float>(0.5 * (lo[1] + hi[1])),
                   static_cast<float>(0.5 * (lo[2] + hi[2]))};
    out->radius = radius > 0.0 ? static_cast<float>(radius) : 1.0f;
    out->boxRadii = true;
    return true;
}

float turntableViewHalf(uint32_t width, uint32_t height) {
    const CVec3 e = viewExtentsFor(width, height);
    return 0.5f * std::fmin(e.y, e.z) / e.x;
}

CMatrix4 turntableMatrixAt(const CTurntable* table, int64_t ms) {
    const double pi = 3.14159265358979323846;
    const double s = static_cast<double>(ms) / 1000.0;
    // Three periods that share no small multiple: the views do not repeat soon.
    const double azimuth = 2.0 * pi * static_cast<double>(ms % TURNTABLE_TURN_MS) / TURNTABLE_TURN_MS;
    const double elevation = (20.0 + 10.0 * std::sin(2.0 * pi * s / 17.0)) * pi / 180.0;
    const double swing = 0.5 - 0.5 * std::cos(2.0 * pi * s / 13.0);  // 0 nearest .. 1 farthest, from the farthest
    // A sphere of radius r seen from distance D on the axis has an outline of
    // radius r / sqrt(D^2 - r^2) at unit distance: for a share F of the 4:3
    // view's half height, D = r sqrt(1 + 1 / (F / 2)^2).
    const auto sphereDistance = [&](double fill) { return table->radius * std::sqrt(1.0 + 4.0 / (fill * fill)); };
    const double nearest = table->nearest > 0.0f ? table->nearest : sphereDistance(TURNTABLE_NEAREST_FILL);
    const double farthest = table->farthest > 0.0f ? table->farthest : sphereDistance(TURNTABLE_FARTHEST_FILL);
    const double distance =
        table->boxRadii
            ? table->radius * (TURNTABLE_BOX_FARTHEST - (TURNTABLE_BOX_FARTHEST - TURNTABLE_BOX_NEAREST) * swing)
            : farthest - (farthest - nearest) * swing;
    // The way from the camera to the centre, and the camera's axes: right =
    // forward x (0, 1, 0), level; up = right x forward. Mesh files are
    // right-handed, so these axes are too (the cloud's orbit is the other
    // way round): +x of the file shows to the right of +z's way to the eye,
    // as the file's author saw it, not mirrored.
    const double f[3] = {-std::cos(elevation) * std::sin(azimuth), -std::sin(elevation),
                         -std::cos(elevation) * std::cos(azimuth)};
    const double r[3] = {std::cos(azimuth), 0.0, -std::sin(azimuth)};
    const double u[3] = {r[1] * f[2] - r[2] * f[1], r[2] * f[0] - r[0] * f[2], r[0] * f[1] - r[1] * f[0]};
    const CVec3& c = table->center;
    const float p[3] = {static_cast<float>(c.x - distance * f[0]), static_cast<float>(c.y - distance * f[1]),
                        static_cast<float>(c.z - distance * f[2])};
    CMatrix4 m = {};
    for (int k = 0; k < 3; ++k) {
        m.m[0][k] = static_cast<float>(r[k]);
        m.m[1][k] = static_cast<float>(u[k]);
        m.m[2][k] = static_cast<float>(f[k]);
        m.m[3][k] = p[k];
    }
    m.m[3][3] = 1.0f;
    return m;
}

// The clock is read once, so the whole frame is drawn from a single camera position.
void renderFrame() {
    const CMatrix4 camera = cameraMatrixAt(elapsedMs());
    // Primary rays in packets: the bytes and the ray count of renderImage.
    renderImagePackets(&g_scene, &g_frame, &camera, 0, nullptr);
}

}  // namespace tessmar
