// Tessellated test scenes for the triangle path: a sphere, a torus, a (2, 3)
// torus knot, a height-field terrain, and a scene of all four, each about 20
// units across around the origin, where the program's camera (26 to 94 units
// out, looking at the origin) frames it. Header-only, so the make_mesh tool
// and the tests share it without a library of their own.
//
// Triangles face outwards (closed shapes) or towards -y (the terrain): the
// shading's light comes from +x, -y, so -y is "up" in the pictures. Nothing
// here is used by the tracer itself; the caller owns the vectors it fills.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "scene/records.h"

namespace tessmar {

struct CMeshPoint {
    double x, y, z;
};

constexpr double MESH_PI = 3.14159265358979323846;

// Fills `out` with the two triangles of every cell of a u x v grid of
// surface(s, t), s and t in [0, 1] (the last column or row meets the first
// when wrapU / wrapV). Each triangle is wound so that its normal points away
// from inside(s, t) at its first corner; triangles with two equal vertices
// (the poles of a sphere) are left out.
inline void appendMeshGrid(std::vector<CTriangle>* out, uint32_t u, uint32_t v, bool wrapU, bool wrapV,
                           const std::function<CMeshPoint(double, double)>& surface,
                           const std::function<CMeshPoint(double, double)>& inside) {
    auto vertex = [&](uint32_t i, uint32_t j) -> CVec3 {
        const double s = wrapU ? static_cast<double>(i % u) / u : static_cast<double>(i) / u;
        const double t = wrapV ? static_cast<double>(j % v) / v : static_cast<double>(j) / v;
        const CMeshPoint p = surface(s, t);
        return {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)};
    };
    auto same = [](const CVec3& a, const CVec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; };
    auto emit = [&](CVec3 a, CVec3 b, CVec3 c, uint32_t i, uint32_t j) {
        if (same(a, b) || same(b, c) || same(a, c)) return;
        const CMeshPoint in = inside(static_cast<double>(i) / u, static_cast<double>(j) / v);
        const double e1[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
        const double e2[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        const double out3[3] = {(a.x + b.x + c.x) / 3 - in.x, (a.y + b.y + c.y) / 3 - in.y,
                                (a.z + b.z + c.z) / 3 - in.z};
        if (n[0] * out3[0] + n[1] * out3[1] + n[2] * out3[2] < 0) std::swap(b, c);
        out->push_back({a, b, c, {1.0f, 1.0f, 1.0f}, 0.0f});
    };
    for (uint32_t j = 0; j < v; ++j) {
        for (uint32_t i = 0; i < u; ++i) {
            const CVec3 p00 = vertex(i, j), p10 = vertex(i + 1, j);
            const CVec3 p11 = vertex(i + 1, j + 1), p01 = vertex(i, j + 1);
            emit(p00, p10, p11, i, j);
            emit(p00, p11, p01, i, j);
        }
    }
}

// Grid sides for about `triangles` triangles with u about `ratio` times v.
inline void meshGridSides(uint32_t triangles, double ratio, uint32_t* u, uint32_t* v) {
    const double vs = std::sqrt(static_cast<double>(triangles) / (2.0 * ratio));
    *v = vs < 3 ? 3 : static_cast<uint32_t>(std::lround(vs));
    const double us = static_cast<double>(triangles) / (2.0 * *v);
    *u = us < 3 ? 3 : static_cast<uint32_t>(std::lround(us));
}

inline void appendSphereMesh(std::vector<CTriangle>* out, uint32_t triangles, CMeshPoint c, double r) {
    uint32_t u, v;
    meshGridSides(triangles, 2.0, &u, &v);
    appendMeshGrid(
        out, u, v, true, false,
        [=](double s, double t) {
            const double lon = 2 * MESH_PI * s, lat = MESH_PI * (t - 0.5);
            return CMeshPoint{c.x + r * std::cos(lat) * std::cos(lon), c.y + r * std::sin(lat),
                              c.z + r * std::cos(lat) * std::sin(lon)};
        },
        [=](double, double) { return c; });
}

// A ring of radius `ring` in the plane y = c.y, tube radius `tube`.
inline void appendTorusMesh(std::vector<CTriangle>* out, uint32_t triangles, CMeshPoint c, double ring,
                            double tube) {
    uint32_t u, v;
    meshGridSides(triangles, ring / tube, &u, &v);
    auto centre = [=](double s) {
        const double a = 2 * MESH_PI * s;
        return CMeshPoint{c.x + ring * std::cos(a), c.y, c.z + ring * std::sin(a)};
    };
    appendMeshGrid(
        out, u, v, true, true,
        [=](double s, double t) {
            const double a = 2 * MESH_PI * s, b = 2 * MESH_PI * t;
            const double rr = ring + tube * std::cos(b);
            return CMeshPoint{c.x + rr * std::cos(a), c.y + tube * std::sin(b), c.z + rr * std::sin(a)};
        },
        [=](double s, double) { return centre(s); });
}

// A tube around the (2, 3) torus knot with ring radius `ring` and knot
// radius `wind`, centred at c.
inline void appendTorusKnotMesh(std::vector<CTriangle>* out, uint32_t triangles, CMeshPoint c, double ring,
                                double wind, double tube) {
    auto curve = [=](double s) {
        const double a = 2 * MESH_PI * s;
        const double rr = ring + wind * std::cos(3 * a);
        return CMeshPoint{c.x + rr * std::cos(2 * a), c.y + wind * std::sin(3 * a), c.z + rr * std::sin(2 * a)};
    };
    // Frame: the tangent is never vertical (its horizontal part is at least
    // 2 * (ring - wind)), so tangent x (0, 1, 0) never vanishes.
    auto surface = [=](double s, double t) {
        const double h = 1e-6;
        const CMeshPoint p = curve(s), q = curve(s + h), m = curve(s - h);
        double T[3] = {q.x - m.x, q.y - m.y, q.z - m.z};
        double N[3] = {-T[2], 0, T[0]};  // T x (0, 1, 0)
        const double nl = std::sqrt(N[0] * N[0] + N[2] * N[2]);
        N[0] /= nl;
        N[2] /= nl;
        double B[3] = {N[1] * T[2] - N[2] * T[1], N[2] * T[0] - N[0] * T[2], N[0] * T[1] - N[1] * T[0]};
        const double bl = std::sqrt(B[0] * B[0] + B[1] * B[1] + B[2] * B[2]);
        const double b = 2 * MESH_PI * t;
        const double cn = tube * std::cos(b), sn = tube * std::sin(b) / bl;
        return CMeshPoint{p.x + cn * N[0] + sn * B[0], p.y + cn * N[1] + sn * B[1], p.z + cn * N[2] + sn * B[2]};
    };
    uint32_t u, v;
    meshGridSides(triangles, 2 * MESH_PI * 3 * ring / (2 * MESH_PI * tube), &u, &v);
    appendMeshGrid(out, u, v, true, true, surface, [=](double s, double) { return curve(s); });
}

// Hills over x, z in [-half, half]: y = base - height(x, z), facing -y.
inline double meshTerrainHeight(double x, double z) {
    return 1.2 * (1 + std::sin(0.55 * x + 0.3) * std::cos(0.45 * z - 0.2)) +
           3.0 * std::exp(-((x - 4) * (x - 4) + (z + 3) * (z + 3)) / 10) +
           2.0 * std::exp(-((x + 5) * (x + 5) + (z - 5) * (z - 5)) / 6) + 0.25 * std::sin(2.1 * x) * std::sin(1.7 * z);
}

inline void appendTerrainMesh(std::vector<CTriangle>* out, uint32_t triangles, double half, double base) {
    uint32_t u, v;
    meshGridSides(triangles, 1.0, &u, &v);
    appendMeshGrid(
        out, u, v, false, false,
        [=](double s, double t) {
            const double x = -half + 2 * half * s, z = -half + 2 * half * t;
            return CMeshPoint{x, base - meshTerrainHeight(x, z), z};
        },
        [=](double s, double t) {
            const double x = -half + 2 * half * s, z = -half + 2 * half * t;
            return CMeshPoint{x, base - meshTerrainHeight(x, z) + 10, z};
        });
}

// The shapes by name: "sphere", "torus", "knot", "terrain", or "scene" (a
// terrain with the knot above it, a sphere and a torus). Appends about
// `triangles` triangles; false for an unknown name.
inline bool appendMeshShape(std::vector<CTriangle>* out, const char* shape, uint32_t triangles) {
    if (std::strcmp(shape, "sphere") == 0) {
        appendSphereMesh(out, triangles, {0, 0, 0}, 9);
    } else if (std::strcmp(shape, "torus") == 0) {
        appendTorusMesh(out, triangles, {0, 0, 0}, 7, 2.5);
    } else if (std::strcmp(shape, "knot") == 0) {
        appendTorusKnotMesh(out, triangles, {0, 0, 0}, 5.5, 2.2, 1.3);
    } else if (std::strcmp(shape, "terrain") == 0) {
        appendTerrainMesh(out, triangles, 10, 2.5);
    } else if (std::strcmp(shape, "scene") == 0) {
        appendTerrainMesh(out, triangles / 10 * 4, 10, 6);
        appendTorusKnotMesh(out, triangles / 10 * 4, {0, -2.5, 0}, 4.5, 1.8, 1.0);
        appendSphereMesh(out, triangles / 10, {-6, -0.5, 5.5}, 2.2);
        appendTorusMesh(out, triangles / 10, {5.5, 0.5, -6}, 2.2, 0.7);
    } else {
        return false;
    }
    return true;
}

// Writes the triangles in the triangle file format to an open stream: nine
// numbers a line, printed with enough digits that they load back as the same
// floats. False when the stream reports an error.
inline bool writeTriangleStream(std::FILE* f, const std::vector<CTriangle>& triangles) {
    for (const CTriangle& t : triangles) {
        std::fprintf(f, "%.9g %.9g %.9g  %.9g %.9g %.9g  %.9g %.9g %.9g\n", t.p0.x, t.p0.y, t.p0.z, t.p1.x,
                     t.p1.y, t.p1.z, t.p2.x, t.p2.y, t.p2.z);
    }
    return !std::ferror(f);
}

// writeTriangleStream into a new file at `path`; false when it cannot be written.
inline bool writeTriangleFile(const char* path, const std::vector<CTriangle>& triangles) {
    std::FILE* f = std::fopen(path, "w");
    if (f == nullptr) return false;
    const bool written = writeTriangleStream(f, triangles);
    return std::fclose(f) == 0 && written;
}

// Writes the triangles as a Wavefront OBJ mesh: each distinct vertex once
// ("v x y z", printed so it loads back as the same floats), then one
// "f a b c" per triangle in order, corners in the triangle's order. False
// when the file cannot be written.
inline bool writeObjStream(std::FILE* f, const std::vector<CTriangle>& triangles) {
    struct CKeyHash {
        std::size_t operator()(const std::array<uint32_t, 3>& k) const {
            return (static_cast<std::size_t>(k[0]) * 0x9E3779B1u) ^ (static_cast<std::size_t>(k[1]) * 0x85EBCA77u) ^
                   (static_cast<std::size_t>(k[2]) * 0xC2B2AE3Du);
        }
    };
    std::unordered_map<std::array<uint32_t, 3>, uint32_t, CKeyHash> index;
    index.reserve(triangles.size());
    std::vector<uint32_t> corners;
    corners.reserve(3 * triangles.size());
    std::fprintf(f, "# %zu triangles, written by make_mesh\n", triangles.size());
    for (const CTriangle& t : triangles) {
        for (const CVec3* p : {&t.p0, &t.p1, &t.p2}) {
            std::array<uint32_t, 3> key;
            std::memcpy(key.data(), p, sizeof key);  // the exact bits: -0 and +0 stay apart
            const auto found = index.emplace(key, static_cast<uint32_t>(index.size() + 1));
            if (found.second) std::fprintf(f, "v %.9g %.9g %.9g\n", p->x, p->y, p->z);
            corners.push_back(found.first->second);
        }
    }
    for (std::size_t i = 0; i + 2 < corners.size(); i += 3) {
        std::fprintf(f, "f %u %u %u\n", corners[i], corners[i + 1], corners[i + 2]);
    }
    return !std::ferror(f);
}

// Writes the triangles as a binary little-endian PLY mesh: each distinct
// vertex once (float x, y, z, the exact bits), then one face of three int
// indices per triangle in order. False when the stream reports an error.
inline bool writePlyStream(std::FILE* f, const std::vector<CTriangle>& triangles) {
    struct CKeyHash {
        std::size_t operator()(const std::array<uint32_t, 3>& k) const {
            return (static_cast<std::size_t>(k[0]) * 0x9E3779B1u) ^ (static_cast<std::size_t>(k[1]) * 0x85EBCA77u) ^
                   (static_cast<std::size_t>(k[2]) * 0xC2B2AE3Du);
        }
    };
    std::unordered_map<std::array<uint32_t, 3>, uint32_t, CKeyHash> index;
    index.reserve(triangles.size());
    std::vector<std::array<uint32_t, 3>> vertices;
    std::vector<uint32_t> corners;
    corners.reserve(3 * triangles.size());
    for (const CTriangle& t : triangles) {
        for (const CVec3* p : {&t.p0, &t.p1, &t.p2}) {
            std::array<uint32_t, 3> key;
            std::memcpy(key.data(), p, sizeof key);
            const auto found = index.emplace(key, static_cast<uint32_t>(vertices.size()));
            if (found.second) vertices.push_back(key);
            corners.push_back(found.first->second);
        }
    }
    std::fprintf(f,
                 "ply\nformat binary_little_endian 1.0\ncomment %zu triangles, written by make_mesh\n"
                 "element vertex %zu\nproperty float x\nproperty float y\nproperty float z\n"
                 "element face %zu\nproperty list uchar int vertex_indices\nend_header\n",
                 triangles.size(), vertices.size(), triangles.size());
    // The file's byte order is little-endian, as this machine's.
    std::fwrite(vertices.data(), sizeof vertices[0], vertices.size(), f);
    std::vector<char> faces(13 * triangles.size());
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        faces[13 * i] = 3;
        std::memcpy(&faces[13 * i + 1], &corners[3 * i], 12);
    }
    std::fwrite(faces.data(), 1, faces.size(), f);
    return !std::ferror(f);
}

// writeObjStream into a new file at `path`; false when it cannot be written.
inline bool writeObjFile(const char* path, const std::vector<CTriangle>& triangles) {
    std::FILE* f = std::fopen(path, "w");
    if (f == nullptr) return false;
    const bool written = writeObjStream(f, triangles);
    return std::fclose(f) == 0 && written;
}

}  // namespace tessmar
