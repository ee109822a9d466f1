#include "render/packet_renderer.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "kd/leaf_geometry.h"
#include "render/renderer.h"
#include "render/shading.h"
#include "scene/vec_math.h"

namespace tessmar {

namespace {

// The side of a pixel block: 4 x 4 = PACKET_MAX_RAYS rays.
constexpr uint32_t BLOCK_SIDE = 4;
static_assert(BLOCK_SIDE * BLOCK_SIDE == PACKET_MAX_RAYS, "a block fills one packet");

// These overloads pick the global or the context variant at compile time, so renderBlock is
// written once and has no branch on the kind of state.
inline CColor& accumulatorOf(CGlobalTraceState) { return g_color; }
inline CColor& accumulatorOf(CContextTraceState state) { return state.ctx->color; }
inline void shadeOn(CGlobalTraceState, const CObjectList* scene, int depth, const CRay* ray) {
    shadeRay(scene, scene, depth, ray, 1.0f);
}
inline void shadeOn(CContextTraceState state, const CObjectList* scene, int depth, const CRay* ray) {
    shadeRayIn(state.ctx, scene, scene, depth, ray, 1.0f);
}
// Unlike shadeOn, this does no search for the primary ray: it shades from the hit record already
// in the state, so a successful searchList must come right before it.
inline void shadeFoundOn(CGlobalTraceState, const CObjectList* scene, int depth, const CRay* ray) {
    shadeFoundHit(scene, depth, ray, 1.0f);
}
inline void shadeFoundOn(CContextTraceState state, const CObjectList* scene, int depth, const CRay* ray) {
    shadeFoundHitIn(state.ctx, scene, depth, ray, 1.0f);
}

// The bytes a tile's primary misses are written with, row by row: formed once
// a tile from the scene's background (scene/background.h), so that a miss
// costs a copy; rgb null: black.
struct CMissRows {
    const uint8_t (*rgb)[3 * 4];  // rgb[y - top]: a block row's four pixels of the tile's row y
    uint32_t top;
};

// Writes `count` (at most 4) pixels of row y from px on as misses.
inline void writeMissRow(const CMissRows& rows, uint32_t y, uint8_t* px, uint32_t count) {
    if (rows.rgb == nullptr) {
        std::memset(px, 0, 3 * static_cast<std::size_t>(count));
        return;
    }
    if (count == 4) {
        std::memcpy(px, rows.rgb[y - rows.top], 12);
        return;
    }
    std::memcpy(px, rows.rgb[y - rows.top], 3 * static_cast<std::size_t>(count));
}

// Writes a shaded lane's pixel of row y: its colour's bytes, or the row's
// background for a primary miss where the scene shows one.
inline void writeShadedPixel(const CMissRows& rows, uint32_t y, uint8_t* px, bool missed, const CColor& color) {
    if (missed && rows.rgb != nullptr) {
        writeMissRow(rows, y, px, 1);
        return;
    }
    px[0] = colorToByte(color.r);
    px[1] = colorToByte(color.g);
    px[2] = colorToByte(color.b);
}

// A lane the walk handed back, shaded as shadeOn shades it; on a scene with a
// background shown, a miss writes row y's background into px and gives false.
template <typename TState>
bool shadeSingleLane(TState state, const CObjectList* scene, int depth, const CRay* ray, const CMissRows& rows,
                     uint32_t y, uint8_t* px) {
    if (rows.rgb == nullptr) {
        shadeOn(state, scene, depth, ray);
        return true;
    }
    if (state.searchList(scene, ray) == 0) {
        writeMissRow(rows, y, px, 1);
        return false;
    }
    shadeFoundOn(state, scene, depth, ray);
    return true;
}
inline bool occludedOn(CGlobalTraceState, CKdTree* tree, const CRay* ray) {
    return occludedKdTree(tree, ray, std::numeric_limits<float>::infinity());
}
inline bool occludedOn(CContextTraceState state, CKdTree* tree, const CRay* ray) {
    return occludedKdTreeIn(state.ctx, tree, ray, std::numeric_limits<float>::infinity());
}

// The scene's tree when the scene list is that one entry, else null.
CKdTree* soleTreeOf(const CObjectList* scene) {
    // The count is tested first, so refs[0] is not read from an empty list.
    if (scene->count != 1 || scene->refs[0].type != OBJ_KDTREE) return nullptr;
    return static_cast<CKdTree*>(scene->refs[0].object);
}

// Which way a ray's direction points on each axis, as the packet walk sorts
// lanes into sides: positive, or not (NaN included).
uint32_t signClassOf(const CRay& ray) {
    return (ray.direction.x > 0.0f ? 1u : 0u) | (ray.direction.y > 0.0f ? 2u : 0u) |
           (ray.direction.z > 0.0f ? 4u : 0u);
}

// The lanes the walk handed back because their direction signs differ
// (a block straddling a plane through the camera parallel to a coordinate
// plane) are traced again in sub-packets of one sign class each, which share
// a front-to-back order: each lane finds what its walk alone finds, so
// result->status and winner change only from PACKET_RAY_SINGLE to what the
// single walk gives. The sub-packets' ray counts go to countRays. A class
// holding every handed-back lane was handed back for another reason (a leaf
// holding a tree, a tree deeper than the packet stack) and is left alone.
template <typename TCount>
void splitMixedSigns(CKdTree* tree, const CRayPacket* packet, CPacketResult* result, TCount countRays) {
    const uint32_t n = packet->count;
    uint32_t handedBack = 0;  // a bit per lane
    for (uint32_t j = 0; j < n; ++j) {
        if (result->status[j] == PACKET_RAY_SINGLE) handedBack |= 1u << j;
    }
    uint32_t left = handedBack;
    while (left != 0) {
        const uint32_t first = static_cast<uint32_t>(__builtin_ctz(left));
        const uint32_t cls = signClassOf(packetLaneRay(packet, first));
        uint32_t lanes = 0;
        for (uint32_t j = first; j < n; ++j) {
            if ((left >> j & 1u) != 0 && signClassOf(packetLaneRay(packet, j)) == cls) lanes |= 1u << j;
        }
        left &= ~lanes;
        if (lanes == handedBack) return;
        CRayPacket sub;
        uint32_t lane[PACKET_MAX_RAYS];
        uint32_t m = 0;
        for (uint32_t bits = lanes; bits != 0; bits &= bits - 1) lane[m++] = static_cast<uint32_t>(__builtin_ctz(bits));
        for (uint32_t k = 0; k < PACKET_MAX_RAYS; ++k) {
            // Lanes past the class repeat its first ray.
            setPacketLane(&sub, k, packetLaneRay(packet, lane[k < m ? k : 0]));
        }
        sub.count = m;
        CPacketResult subResult;
        g_packetKernels->tracePacket(tree, &sub, &subResult);
        countRays(subResult.rayCount);
        for (uint32_t k = 0; k < m; ++k) {
            result->status[lane[k]] = subResult.status[k];
            result->winner[lane[k]] = subResult.winner[k];
        }
    }
}

// The IEEE square root lane by lane (each lane sqrtf's correctly rounded result).
inline CFloat4 sqrtLanes(CFloat4 v) {
#if defined(__SSE__)
    return __builtin_ia32_sqrtps(v);
#else
    for (int k = 0; k < 4; ++k) v[k] = std::sqrt(v[k]);
    return v;
#endif
}

// The light of hits without a mesh surface (shadeFoundHit at weight 1, from a
// colour of 0, the light formed in double) on four lanes' unit normals and
// base colours: each hit lane's bytes written to px, black for the others,
// and the last lane's colour (black for a miss) left in *color.
inline void lightRow(CFloat4 unitX, CFloat4 unitY, CFloat4 red, CFloat4 green, CFloat4 blue, CInt4 hits,
                     uint8_t* px, CColor* color, CColor* colors) {
    const CFloat4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
    CFloat4 lw;  // times the weight 1: unchanged
    for (int k = 0; k < 4; ++k) lw[k] = static_cast<float>(designedLightOf(unitX[k], unitY[k]));
    const CFloat4 r = zero + lw * red, g = zero + lw * green, b = zero + lw * blue;
    if (colors != nullptr) {
        // The four colours themselves, for a caller that sums samples.
        for (int k = 0; k < 4; ++k) colors[k] = hits[k] != 0 ? CColor{r[k], g[k], b[k]} : CColor{0.0f, 0.0f, 0.0f};
        *color = colors[3];
        return;
    }
    for (int k = 0; k < 4; ++k) {
        if (hits[k] != 0) {
            px[3 * k] = colorToByte(r[k]);
            px[3 * k + 1] = colorToByte(g[k]);
            px[3 * k + 2] = colorToByte(b[k]);
        } else {
            px[3 * k] = px[3 * k + 1] = px[3 * k + 2] = 0;
        }
    }
    *color = hits[3] != 0 ? CColor{r[3], g[3], b[3]} : CColor{0.0f, 0.0f, 0.0f};
}

// A row of sphere hits and misses (shadeRowOfHits; `last` its last hit lane):
// the winner's plain sphere test lane by lane (the packet kernels' sphereRow),
// which also gives each hit's record.
template <typename TState>
bool shadeSphereRow(TState state, const CRayPacket* packet, const CPacketResult* result, uint32_t j, CInt4 hits,
                    int last, uint8_t* px, CColor* colors) {
    const CSphere* spheres[4];
    CFloat4 red, green, blue, extra;
    for (int k = 0; k < 4; ++k) {
        static const CSphere NONE = {};
        const CSphere* from =
            hits[k] != 0 ? static_cast<const CSphere*>(result->winner[j + k]->object) : &NONE;
        spheres[k] = from;
        red[k] = from->color[0];
        green[k] = from->color[1];
        blue[k] = from->color[2];
        extra[k] = from->extra;
    }
    float t[4], normal[3][4];
    g_packetKernels->sphereRow(packet, j, spheres, t, normal);
    for (int k = 0; k < 4; ++k) {
        if (hits[k] != 0 && !(t[k] < INFINITY)) return false;
    }
    CFloat4 unitX, unitY, unitZ;
    std::memcpy(&unitX, normal[0], sizeof unitX);
    std::memcpy(&unitY, normal[1], sizeof unitY);
    std::memcpy(&unitZ, normal[2], sizeof unitZ);
    lightRow(unitX, unitY, red, green, blue, hits, px, &accumulatorOf(state), colors);
    CHitRecord& hit = state.hit();
    hit.color[0] = red[last];
    hit.color[1] = green[last];
    hit.color[2] = blue[last];
    hit.extra = extra[last];
    hit.distance = t[last];
    hit.normal = {unitX[last], unitY[last], unitZ[last]};
    hit.triangle = nullptr;
    hit.w1 = 0.0f;
    hit.w2 = 0.0f;
    return true;
}

// A row of triangle hits and misses (shadeRowOfHits; `last` its last hit
// lane): the shading needs only
// each triangle's unit geometric normal, (p1 - p0) x (p2 - p0) as the plain
// test forms it, and its colour; the plain test accepts every winner (the
// walk reports the entry whose test accepts), so it runs once, for the last
// hit's record.
template <typename TState>
void shadeTriangleRow(TState state, const CRayPacket* packet, const CPacketResult* result, uint32_t j,
                      CInt4 hits, int last, uint8_t* px, CColor* colors) {
    CFloat4 e1x, e1y, e1z, e2x, e2y, e2z, red, green, blue;
    for (int k = 0; k < 4; ++k) {
        static const CTriangle NONE = {};
        const CTriangle* from =
            hits[k] != 0 ? static_cast<const CTriangle*>(result->winner[j + k]->object) : &NONE;
        const CVec3 e1 = vecSub(from->p1, from->p0);
        const CVec3 e2 = vecSub(from->p2, from->p0);
        e1x[k] = e1.x;
        e1y[k] = e1.y;
        e1z[k] = e1.z;
        e2x[k] = e2.x;
        e2y[k] = e2.y;
        e2z[k] = e2.z;
        red[k] = from->color[0];
        green[k] = from->color[1];
        blue[k] = from->color[2];
    }
    const CFloat4 nx = e1y * e2z - e1z * e2y;  // vecCross
    const CFloat4 ny = e1z * e2x - e1x * e2z;
    const CFloat4 nz = e1x * e2y - e1y * e2x;
    const CFloat4 inv = (CFloat4{0.0f, 0.0f, 0.0f, 0.0f} + 1.0f) / sqrtLanes(nx * nx + ny * ny + nz * nz);
    lightRow(nx * inv, ny * inv, red, green, blue, hits, px, &accumulatorOf(state), colors);
    const CRay ray = packetLaneRay(packet, j + static_cast<uint32_t>(last));
    const CObjectList winner = {const_cast<CObjectRef*>(result->winner[j + static_cast<uint32_t>(last)]), 1};
    state.searchList(&winner, &ray);
}

// Shades one row's four pixels (packet lanes j .. j + 3, j a multiple of 4)
// at depth 0 when each lane is a miss or a hit on a sphere, or each a miss or
// a hit on a triangle without a mesh surface: the winner's plain test and the
// light of shadeFoundHit, the same operations in the same order lane by lane,
// in vector registers instead of a list search and a shading call per pixel.
// Leaves the state's colour and hit record as the pixel-by-pixel loop leaves
// them: the last pixel's colour, the last hit's record. False, with nothing
// written, for any other row (a lane left to the single walk, kinds mixed, a
// mesh surface, a sphere hit its test does not accept): the caller then
// shades it pixel by pixel.
template <typename TState>
bool shadeRowOfHits(TState state, const CRayPacket* packet, const CPacketResult* result, uint32_t j,
                    uint8_t* px, CColor* colors = nullptr) {
    CInt4 hits;
    int32_t kind = -1;
    int last = -1;
    for (int k = 0; k < 4; ++k) {
        const uint8_t status = result->status[j + k];
        hits[k] = 0;
        if (status == PACKET_RAY_MISS) continue;
        if (status != PACKET_RAY_HIT) return false;
        const CObjectRef* w = result->winner[j + k];
        if (kind >= 0 && w->type != kind) return false;
        kind = w->type;
        // A triangle naming a mesh surface is shaded smooth, pixel by pixel.
        if (kind == OBJ_TRIANGLE && static_cast<const CTriangle*>(w->object)->extra != 0.0f) return false;
        hits[k] = -1;
        last = k;
    }
    if (kind == OBJ_SPHERE) return shadeSphereRow(state, packet, result, j, hits, last, px, colors);
    if (kind != OBJ_TRIANGLE) return false;
    shadeTriangleRow(state, packet, result, j, hits, last, px, colors);
    return true;
}

// Whether every ray of a whole block's packet missed.
inline bool allMisses(const CPacketResult& result) {
    uint64_t words[PACKET_MAX_RAYS / 8];
    static_assert(PACKET_MAX_RAYS % 8 == 0, "a block's statuses fill whole words");
    static_assert(PACKET_RAY_MISS == 0, "misses read as zero words");
    std::memcpy(words, result.status, sizeof words);
    uint64_t any = 0;
    for (uint64_t w : words) any |= w;
    return any == 0;
}

// The most lanes shadeLanes shades at once: a tile's row of blocks.
constexpr uint32_t SHADE_MAX_LANES = (TILE_START_SIZE / BLOCK_SIDE) * PACKET_MAX_RAYS;

// Traced primary rays of one or more blocks, as lanes: each ray, what its
// packet walk reported, and the entry it reported for a hit.
struct CTracedLanes {
    CRay rays[SHADE_MAX_LANES];
    uint8_t status[SHADE_MAX_LANES];
    const CObjectRef* winner[SHADE_MAX_LANES];
    uint32_t count;
};

// Appends the first packet->count lanes of a traced packet to *lanes.
inline void appendTracedLanes(const CRayPacket* packet, const CPacketResult* result, CTracedLanes* lanes) {
    for (uint32_t j = 0; j < packet->count; ++j) {
        const uint32_t i = lanes->count++;
        lanes->rays[i] = packetLaneRay(packet, j);
        lanes->status[i] = result->status[j];
        lanes->winner[i] = result->winner[j];
    }
}

// Walks rays[lane[0 .. m - 1]] (lanes in ascending order, rays that must
// share their direction signs) as packets of up to PACKET_MAX_RAYS lanes, of
// one block's lanes each unless mixBlocks; each result goes to
// take(first, count, result) for lanes lane[first .. first + count - 1].
template <typename TWalk, typename TTake>
void walkInPackets(const CRay* rays, const uint32_t* lane, uint32_t m, bool mixBlocks, TWalk walk, TTake take) {
    for (uint32_t first = 0, c = 0; first < m; first += c) {
        // Whole runs of lanes of one block (lane / PACKET_MAX_RAYS, a block's
        // away from a frame edge that cuts blocks short) while they fit: a
        // block's rays are the most alike, so a run is split only when it
        // fills a packet alone.
        c = 0;
        while (first + c < m) {
            const uint32_t block = lane[first + c] / PACKET_MAX_RAYS;
            uint32_t run = 0;
            while (first + c + run < m && lane[first + c + run] / PACKET_MAX_RAYS == block) ++run;
            if (c != 0 && (!mixBlocks || c + run > PACKET_MAX_RAYS)) break;
            c += run;
        }
        if (c > PACKET_MAX_RAYS) c = PACKET_MAX_RAYS;
        CRayPacket packet;
        for (uint32_t k = 0; k < PACKET_MAX_RAYS; ++k) setPacketLane(&packet, k, rays[lane[first + (k < c ? k : 0)]]);
        packet.count = c;
        CPacketResult result;
        walk(&packet, &result);
        take(first, c, result);
    }
}

// Searches the rays of lanes lanes[0 .. m - 1] (rays[lane]) for their nearest
// hits, as shadeRay searches a mirror ray: found[lane] and hits[lane] the hit
// record the single walk leaves. The lanes of one direction-sign class walk
// in packets of their own, in lane order (sharing a front-to-back order, the
// packet walk's condition, and neighbouring pixels' rays sharing a vector);
// however few they are: even one ray walks faster as a packet than on the
// single-ray walk, which is left the lanes a packet hands back. Each packet
// hit's record is its winner's plain test, as for primary rays.
template <typename TState>
void searchReflected(TState state, CKdTree* tree, const CObjectList* scene, const CRay* rays, const uint32_t* lanes,
                     uint32_t m, CPacketStats* stats, bool* found, CHitRecord* hits) {
    uint32_t classLanes[8][SHADE_MAX_LANES];
    uint32_t classCount[8] = {};
    for (uint32_t i = 0; i < m; ++i) {
        const uint32_t c = signClassOf(rays[lanes[i]]);
        classLanes[c][classCount[c]++] = lanes[i];
    }
    stats->reflectedRays += m;
    for (uint32_t c = 0; c < 8; ++c) {
        const uint32_t* lane = classLanes[c];
        walkInPackets(
            rays, lane, classCount[c], true,
            [&](const CRayPacket* packet, CPacketResult* result) {
                stats->reflectedPackets += 1;
                g_packetKernels->tracePacket(tree, packet, result);
                state.countRays(tree, result->rayCount);
            },
            [&](uint32_t first, uint32_t count, const CPacketResult& result) {
                if (leafGeometryAsksAhead(tree->leafGeometry)) {
                    for (uint32_t k = 0; k < count; ++k) {
                        if (result.status[k] == PACKET_RAY_HIT) __builtin_prefetch(result.winner[k]->object);
                    }
                }
                for (uint32_t k = 0; k < count; ++k) {
                    const uint32_t j = lane[first + k];
                    if (result.status[k] == PACKET_RAY_MISS) {
                        found[j] = false;
                        continue;
                    }
                    if (result.status[k] == PACKET_RAY_SINGLE) {
                        stats->singleReflectedRays += 1;
                        found[j] = state.searchList(scene, &rays[j]) != 0;
                    } else {
                        const CObjectList winner = {const_cast<CObjectRef*>(result.winner[k]), 1};
                        found[j] = state.searchList(&winner, &rays[j]) != 0;
                    }
                    if (found[j]) hits[j] = state.hit();
                }
            });
    }
}

// The shadow answers (0 lit, 1 hidden) of the hits of the lanes marked in
// found[0 .. n - 1] that cast a shadow ray (shadowRayOfHit of rays[j]): those
// rays, which all go one way, walked in packets by the any-hit packet walk,
// a block's in a packet of their own (rays from farther apart share fewer
// leaves), the lanes it hands back one by one. A hit that casts none gets 0,
// which its shading never reads.
template <typename TState>
void shadowAnswers(TState state, CKdTree* tree, const CObjectList* scene, const CRay* rays, const bool* found,
                   const CHitRecord* hits, uint32_t n, CPacketStats* stats, int* shadow) {
    uint32_t lane[SHADE_MAX_LANES];  // the lane of each shadow ray
    CRay toLight[SHADE_MAX_LANES];
    uint32_t m = 0;
    for (uint32_t j = 0; j < n; ++j) {
        shadow[j] = 0;
        if (found[j] && shadowRayOfHit(scene, hits[j], &rays[j], &toLight[j])) lane[m++] = j;
    }
    stats->shadowRays += m;
    walkInPackets(
        toLight, lane, m, false,
        [&](const CRayPacket* packet, CPacketResult* result) {
            g_packetKernels->occludedPacket(tree, packet, std::numeric_limits<float>::infinity(), result);
            state.countRays(tree, result->rayCount);
        },
        [&](uint32_t first, uint32_t count, const CPacketResult& result) {
            for (uint32_t k = 0; k < count; ++k) {
                const uint32_t j = lane[first + k];
                bool hidden = result.status[k] == PACKET_RAY_HIT;
                if (result.status[k] == PACKET_RAY_SINGLE) {
                    stats->singleShadowRays += 1;
                    hidden = occludedOn(state, tree, &toLight[j]);
                }
                stats->hiddenShadowRays += hidden ? 1 : 0;
                shadow[j] = hidden ? 1 : 0;
            }
        });
}

inline bool shadeOnceOn(CGlobalTraceState, const CObjectList* scene, int depth, const CRay* ray, float weight,
                        int shadow, CRay* reflected) {
    return shadeFoundHitOnce(scene, depth, ray, weight, shadow, reflected);
}
inline bool shadeOnceOn(CContextTraceState state, const CObjectList* scene, int depth, const CRay* ray, float weight,
                        int shadow, CRay* reflected) {
    return shadeFoundHitOnceIn(state.ctx, scene, depth, ray, weight, shadow, reflected);
}

// The colours of traced primary rays (shadeRay's, from a colour of 0,
// weight 1), lane by lane into out[0 .. count - 1], a level of the mirror
// reflections at a time rather than a pixel at a time: each level's hits
// (the primary hits from their winners' plain tests, a lane handed back by
// the primary walk from the single search) get their shadow answers from
// any-hit packets (shadowAnswers) and their own light (shadeFoundHitOnce,
// which also gives the next mirror ray), and the next level's mirror rays
// are searched together (searchReflected). Each lane's colour gathers the
// same terms in the same order as shadeRay's recursion adds them, so the
// same bits. missed[j] tells a lane whose primary ray met nothing (its
// colour black), for a background.
template <typename TState>
void shadeLanes(TState state, CKdTree* tree, const CObjectList* scene, const CTracedLanes* traced, int depth,
                CPacketStats* stats, CColor* out, bool* missed) {
    const uint32_t n = traced->count;
    CHitRecord hits[SHADE_MAX_LANES];
    bool found[SHADE_MAX_LANES];
    CRay rays[SHADE_MAX_LANES];
    float weight[SHADE_MAX_LANES];
    for (uint32_t j = 0; j < n; ++j) {
        out[j] = {0.0f, 0.0f, 0.0f};
        weight[j] = 1.0f;
        rays[j] = traced->rays[j];
        found[j] = false;
        if (traced->status[j] == PACKET_RAY_SINGLE) {
            stats->singleRays += 1;
            found[j] = state.searchList(scene, &rays[j]) != 0;
        } else if (traced->status[j] == PACKET_RAY_HIT) {
            const CObjectList winner = {const_cast<CObjectRef*>(traced->winner[j]), 1};
            found[j] = state.searchList(&winner, &rays[j]) != 0;
        }
        missed[j] = !found[j];
        if (found[j]) hits[j] = state.hit();
    }
    CColor& color = accumulatorOf(state);
    for (int level = 0;; ++level) {
        int shadow[SHADE_MAX_LANES];
        if (g_lighting.shadows) {
            shadowAnswers(state, tree, scene, rays, found, hits, n, stats, shadow);
        }
        uint32_t next[SHADE_MAX_LANES];  // the lanes with a mirror ray to follow
        uint32_t m = 0;
        for (uint32_t j = 0; j < n; ++j) {
            if (!found[j]) continue;
            found[j] = false;
            state.hit() = hits[j];
            color = out[j];
            CRay reflected;
            const int answer = g_lighting.shadows ? shadow[j] : SHADOW_UNKNOWN;
            if (shadeOnceOn(state, scene, depth - level, &rays[j], weight[j], answer, &reflected)) {
                rays[j] = reflected;
                weight[j] *= 0.5f;
                next[m++] = j;
            }
            out[j] = color;
        }
        if (m == 0) return;
        searchReflected(state, tree, scene, rays, next, m, stats, found, hits);
    }
}

// shadeLanes for one traced block's packet.
template <typename TState>
void shadeBlockColors(TState state, CKdTree* tree, const CObjectList* scene, const CRayPacket* packet,
                      const CPacketResult* result, int depth, CPacketStats* stats, CColor out[PACKET_MAX_RAYS],
                      bool missed[PACKET_MAX_RAYS]) {
    CTracedLanes lanes;
    lanes.count = 0;
    appendTracedLanes(packet, result, &lanes);
    shadeLanes(state, tree, scene, &lanes, depth, stats, out, missed);
}

// Lane j's colour without shadows (shadeRay's, from a colour of 0, weight 1):
// a miss black (and *missed set), a hit from its winner's plain test and
// shadeFoundHit, a lane handed back by shadeRay's own two steps.
template <typename TState>
CColor shadeLaneColor(TState state, const CObjectList* scene, const CRayPacket* packet, const CPacketResult* result,
                      uint32_t j, int depth, CPacketStats* stats, bool* missed) {
    CColor& color = accumulatorOf(state);
    color = {0.0f, 0.0f, 0.0f};
    const CRay ray = packetLaneRay(packet, j);
    *missed = true;
    if (result->status[j] == PACKET_RAY_SINGLE) {
        stats->singleRays += 1;
        *missed = state.searchList(scene, &ray) == 0;
    } else if (result->status[j] == PACKET_RAY_HIT) {
        const CObjectList winner = {const_cast<CObjectRef*>(result->winner[j]), 1};
        *missed = state.searchList(&winner, &ray) == 0;
    }
    if (!*missed) shadeFoundOn(state, scene, depth, &ray);
    return color;
}

typedef uint32_t CUInt4 __attribute__((vector_size(16)));

// sampleJitter on four lanes' pixels: the same integer mix, the same float.
inline CFloat4 sampleJitters(CUInt4 pixel, uint32_t sample, uint32_t coordinate) {
    CUInt4 h = pixel * 0x9E3779B1u ^ (sample * 0x85EBCA77u + coordinate * 0xC2B2AE3Du);
    h = (h ^ 61u) ^ (h >> 16);
    h *= 9u;
    h ^= h >> 4;
    h *= 0x27D4EB2Du;
    h ^= h >> 15;
    return __builtin_convertvector((CInt4)(h >> 8), CFloat4) * (1.0f / 16777216.0f);
}

// sampleRayOfPixel for the pixels x .. x + 3 of row y, written to lanes
// lane .. lane + 3 of *packet: the same floats, four rays at a time.
inline void sampleRaysOfFour(const CSampleGrid& g, const CMatrix4* camera, uint32_t x, uint32_t y, uint32_t width,
                             uint32_t s, CRayPacket* packet, uint32_t lane) {
    const CFloat4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
    const uint32_t i = y * width + x;
    const CUInt4 pixel = {i, i + 1, i + 2, i + 3};
    const CFloat4 columns = zero + static_cast<float>(g.columns);
    const CFloat4 rows = zero + static_cast<float>(g.rows);
    const uint32_t cell = sampleCellOf(g, s);
    const CFloat4 fx = (static_cast<float>(cell % g.columns) + sampleJitters(pixel, s, 0)) / columns - 0.5f;
    const CFloat4 fy = (static_cast<float>(cell / g.columns) + sampleJitters(pixel, s, 1)) / rows - 0.5f;
    const float xf = static_cast<float>(x);
    const CFloat4 px = {xf, static_cast<float>(x + 1), static_cast<float>(x + 2), static_cast<float>(x + 3)};
    const CFloat4 vx = g.cornerX + (px + fx) * g.stepX;
    const CFloat4 vy = g.cornerY - (static_cast<float>(y) + fy) * g.stepY;
    const CFloat4 inv = (zero + 1.0f) / sqrtLanes(vx * vx + vy * vy + 1.0f);
    const CFloat4 cx = vx * inv, cy = vy * inv, cz = inv;
    const float(*C)[4] = camera->m;
    const CFloat4 wx = adjustDirectionComponents(cx * C[0][0] + cy * C[1][0] + cz * C[2][0]);
    const CFloat4 wy = adjustDirectionComponents(cx * C[0][1] + cy * C[1][1] + cz * C[2][1]);
    const CFloat4 wz = adjustDirectionComponents(cx * C[0][2] + cy * C[1][2] + cz * C[2][2]);
    const CFloat4 ox = zero + C[3][0], oy = zero + C[3][1], oz = zero + C[3][2];
    std::memcpy(packet->ox + lane, &ox, sizeof ox);
    std::memcpy(packet->oy + lane, &oy, sizeof oy);
    std::memcpy(packet->oz + lane, &oz, sizeof oz);
    std::memcpy(packet->dx + lane, &wx, sizeof wx);
    std::memcpy(packet->dy + lane, &wy, sizeof wy);
    std::memcpy(packet->dz + lane, &wz, sizeof wz);
}

// The world rays of sample s of the block's pixels (lanes past the block
// repeat its first pixel's).
inline void blockSampleRays(const CSampleGrid& grid, const CFrameBuffer* frame, const CMatrix4* camera,
                            uint32_t x0, uint32_t y0, uint32_t columns, uint32_t n, uint32_t s, CRayPacket* packet) {
    packet->count = n;
    if (n == PACKET_MAX_RAYS) {
        for (uint32_t row = 0; row < BLOCK_SIDE; ++row) {
            sampleRaysOfFour(grid, camera, x0, y0 + row, frame->width, s, packet, row * BLOCK_SIDE);
        }
        return;
    }
    for (uint32_t j = 0; j < PACKET_MAX_RAYS; ++j) {
        const uint32_t k = j < n ? j : 0;
        const uint32_t x = x0 + k % columns;
        const uint32_t y = y0 + k / columns;
        CRay r;
        sampleRayOfPixel(grid, camera, x, y, y * frame->width + x, s, &r);
        setPacketLane(packet, j, r);
    }
}

// A block rendered with sub-pixel samples (g_sampling): one packet per
// sample, each lane's colour clamped and summed in sample order as the
// single-ray renderer sums a pixel's.
template <typename TState>
void renderBlockSampled(TState state, CKdTree* tree, const CObjectList* scene, CFrameBuffer* frame,
                        const CMatrix4* camera, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, int depth,
                        CPacketStats* stats) {
    const CSampling sampling = g_sampling;
    const CSampleGrid grid = sampleGridOf(frame, sampling.strata);
    const uint32_t columns = x1 - x0;
    const uint32_t n = columns * (y1 - y0);
    float sums[PACKET_MAX_RAYS][3] = {};
    float* kept[PACKET_MAX_RAYS];
    for (uint32_t j = 0; j < n; ++j) {
        const std::size_t i = static_cast<std::size_t>(y0 + j / columns) * frame->width + x0 + j % columns;
        kept[j] = sampling.sums != nullptr ? &sampling.sums[3 * i] : sums[j];
    }
    // A primary miss shows the scene's background of its pixel's row, if any.
    const CBackground* background = tree->background.shown ? &tree->background : nullptr;
    float missColor[PACKET_MAX_RAYS][3] = {};
    for (uint32_t j = 0; j < n && background != nullptr; ++j) {
        backgroundAt(background, y0 + j / columns, frame->height, missColor[j]);
    }
    CRayPacket packet;
    CPacketResult result;
    CColor colors[PACKET_MAX_RAYS];
    bool missed[PACKET_MAX_RAYS];
    for (uint32_t s = sampling.first; s < sampling.first + sampling.count; ++s) {
        blockSampleRays(grid, frame, camera, x0, y0, columns, n, s, &packet);
        g_packetKernels->tracePacket(tree, &packet, &result);
        state.countRays(tree, result.rayCount);
        stats->rays += n;
        if (n == PACKET_MAX_RAYS && allMisses(result)) {
            // Black sums stay as they are; a background adds its colour.
            for (uint32_t j = 0; j < n && background != nullptr; ++j) {
                for (int c = 0; c < 3; ++c) kept[j][c] += sampleChannel(missColor[j][c]);
            }
            continue;
        }
        splitMixedSigns(tree, &packet, &result, [&](uint32_t count) { state.countRays(tree, count); });
        // Rows of hits the vector row shading takes (as the one-sample frame
        // does), else the block lane by lane.
        if (n == PACKET_MAX_RAYS && depth <= 0 && !g_lighting.shadows && g_lighting.aoRays == 0) {
            for (uint32_t j = 0; j < PACKET_MAX_RAYS; j += BLOCK_SIDE) {
                uint32_t statuses;
                std::memcpy(&statuses, &result.status[j], sizeof statuses);
                if (statuses == 0) {
                    for (uint32_t k = j; k < j + BLOCK_SIDE; ++k) {
                        colors[k] = {0.0f, 0.0f, 0.0f};
                        missed[k] = true;
                    }
                } else if (shadeRowOfHits(state, &packet, &result, j, nullptr, &colors[j])) {
                    for (uint32_t k = j; k < j + BLOCK_SIDE; ++k) missed[k] = result.status[k] == PACKET_RAY_MISS;
                } else {
                    for (uint32_t k = j; k < j + BLOCK_SIDE; ++k) {
                        colors[k] = shadeLaneColor(state, scene, &packet, &result, k, depth, stats, &missed[k]);
                    }
                }
            }
        } else {
            shadeBlockColors(state, tree, scene, &packet, &result, depth, stats, colors, missed);
        }
        for (uint32_t j = 0; j < n; ++j) {
            if (missed[j] && background != nullptr) colors[j] = {missColor[j][0], missColor[j][1], missColor[j][2]};
            kept[j][0] += sampleChannel(colors[j].r);
            kept[j][1] += sampleChannel(colors[j].g);
            kept[j][2] += sampleChannel(colors[j].b);
        }
    }
    const float taken = static_cast<float>(sampling.first + sampling.count);
    for (uint32_t j = 0; j < n; ++j) {
        uint8_t* px = &frame->pixels[3 * (static_cast<std::size_t>(y0 + j / columns) * frame->width + x0 + j % columns)];
        px[0] = colorToByte(kept[j][0] / taken);
        px[1] = colorToByte(kept[j][1] / taken);
        px[2] = colorToByte(kept[j][2] / taken);
    }
}

// Traces the primary rays of the pixels [x0, x1) x [y0, y1) of one block (at
// most 4 x 4, inside the frame) as one packet, lane j the block's pixel j in
// row-major order, into *packet and *result; counts them and returns their
// number.
template <typename TState>
uint32_t traceBlock(TState state, CKdTree* tree, const CFrameBuffer* frame, const CMatrix4* camera, uint32_t x0,
                    uint32_t y0, uint32_t x1, uint32_t y1, CPacketStats* stats, CRayPacket* packet,
                    CPacketResult* result) {
    const uint32_t columns = x1 - x0;
    const uint32_t n = columns * (y1 - y0);
    if (n == PACKET_MAX_RAYS) {
        // A whole block, the frame's usual case: a row of four rays at a time.
        for (uint32_t row = 0; row < BLOCK_SIDE; ++row) {
            worldRaysOfFour(frame, camera, (y0 + row) * frame->width + x0, packet, row * BLOCK_SIDE);
        }
    } else {
        for (uint32_t j = 0; j < PACKET_MAX_RAYS; ++j) {
            const uint32_t k = j < n ? j : 0;  // lanes past the block repeat its first ray
            CRay r;
            worldRayOfPixel(frame, camera, (y0 + k / columns) * frame->width + x0 + k % columns, &r);
            setPacketLane(packet, j, r);
        }
    }
    packet->count = n;
    g_packetKernels->tracePacket(tree, packet, result);
    state.countRays(tree, result->rayCount);
    stats->rays += n;
    return n;
}

// What a traced block needs before its hits are shaded: its lanes of mixed
// direction signs traced again (splitMixedSigns), and the winners' objects
// asked for (each winner's plain test would otherwise wait on its object's
// miss, pixel after pixel; here the lanes' misses, on the entries, which the
// walk asked for, and then on the objects, overlap).
template <typename TState>
void finishBlockTrace(TState state, CKdTree* tree, const CRayPacket* packet, CPacketResult* result) {
    splitMixedSigns(tree, packet, result, [&](uint32_t count) { state.countRays(tree, count); });
    if (leafGeometryAsksAhead(tree->leafGeometry)) {
        for (uint32_t j = 0; j < packet->count; ++j) {
            if (result->status[j] == PACKET_RAY_HIT) __builtin_prefetch(result->winner[j]->object);
        }
    }
}

// Renders the row of blocks [x0, x1) x [y0, y1) (y1 - y0 at most 4, x1 - x0
// at most a tile's width) with reflections:
// each block's primary rays traced as one packet, then all the row's hits
// shaded together (shadeLanes), so that the mirror rays of neighbouring
// blocks fill the packets they walk in.
template <typename TState>
void renderBlockRowShaded(TState state, CKdTree* tree, const CObjectList* scene, CFrameBuffer* frame,
                          const CMatrix4* camera, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, int depth,
                          CPacketStats* stats, const CMissRows& rows) {
    CTracedLanes lanes;
    lanes.count = 0;
    for (uint32_t x = x0; x < x1; x += BLOCK_SIDE) {
        CRayPacket packet;
        CPacketResult result;
        const uint32_t n =
            traceBlock(state, tree, frame, camera, x, y0, x + BLOCK_SIDE < x1 ? x + BLOCK_SIDE : x1, y1, stats, &packet, &result);
        if (n != PACKET_MAX_RAYS || !allMisses(result)) finishBlockTrace(state, tree, &packet, &result);
        appendTracedLanes(&packet, &result, &lanes);
    }
    CColor colors[SHADE_MAX_LANES];
    bool missed[SHADE_MAX_LANES];
    shadeLanes(state, tree, scene, &lanes, depth, stats, colors, missed);
    uint32_t j = 0;
    for (uint32_t x = x0; x < x1; x += BLOCK_SIDE) {
        const uint32_t bx1 = x + BLOCK_SIDE < x1 ? x + BLOCK_SIDE : x1;
        for (uint32_t y = y0; y < y1; ++y) {
            uint8_t* px = &frame->pixels[3 * (static_cast<std::size_t>(y) * frame->width + x)];
            for (uint32_t i = x; i < bx1; ++i, ++j, px += 3) writeShadedPixel(rows, y, px, missed[j], colors[j]);
        }
    }
}

// Renders the pixels [x0, x1) x [y0, y1) of one block (at most 4 x 4, inside
// the frame) as one packet, lane j the block's pixel j in row-major order.
template <typename TState>
void renderBlock(TState state, CKdTree* tree, const CObjectList* scene, CFrameBuffer* frame,
                 const CMatrix4* camera, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, int depth,
                 CPacketStats* stats, const CMissRows& rows) {
    if (g_sampling.strata > 1) {
        renderBlockSampled(state, tree, scene, frame, camera, x0, y0, x1, y1, depth, stats);
        return;
    }
    CRayPacket packet;
    CPacketResult result;
    const uint32_t columns = x1 - x0;
    const uint32_t n = traceBlock(state, tree, frame, camera, x0, y0, x1, y1, stats, &packet, &result);
    if (n == PACKET_MAX_RAYS && allMisses(result)) {
        // Every ray a miss (most blocks, where the scene fills part of the
        // frame): black rows (or the background), as the row loop below leaves them.
        accumulatorOf(state) = {0.0f, 0.0f, 0.0f};
        for (uint32_t y = y0; y < y1; ++y) {
            writeMissRow(rows, y, &frame->pixels[3 * (static_cast<std::size_t>(y) * frame->width + x0)], BLOCK_SIDE);
        }
        return;
    }
    finishBlockTrace(state, tree, &packet, &result);
    if (g_lighting.shadows || g_lighting.aoRays != 0 || depth > 0) {  // no vector rows: each hit asks the tree
        CColor colors[PACKET_MAX_RAYS];
        bool missed[PACKET_MAX_RAYS];
        shadeBlockColors(state, tree, scene, &packet, &result, depth, stats, colors, missed);
        for (uint32_t j = 0; j < n; ++j) {
            const uint32_t y = y0 + j / columns;
            uint8_t* px = &frame->pixels[3 * (static_cast<std::size_t>(y) * frame->width + x0 + j % columns)];
            writeShadedPixel(rows, y, px, missed[j], colors[j]);
        }
        return;
    }
    CColor& color = accumulatorOf(state);
    for (uint32_t y = y0, j = 0; y < y1; ++y) {
        uint8_t* px = &frame->pixels[3 * (static_cast<std::size_t>(y) * frame->width + x0)];
        if (columns == BLOCK_SIDE) {
            uint32_t statuses;
            std::memcpy(&statuses, &result.status[j], sizeof statuses);
            static_assert(PACKET_RAY_MISS == 0, "four misses read as one zero word");
            if (statuses == 0) {
                // A row of misses (most rows, where the scene fills part of
                // the frame): black, as the loop below leaves each of them.
                color = {0.0f, 0.0f, 0.0f};
                writeMissRow(rows, y, px, BLOCK_SIDE);
                j += BLOCK_SIDE;
                continue;
            }
            if (depth <= 0 && shadeRowOfHits(state, &packet, &result, j, px)) {
                if (rows.rgb != nullptr) {
                    for (uint32_t k = 0; k < BLOCK_SIDE; ++k) {
                        if (result.status[j + k] == PACKET_RAY_MISS) writeMissRow(rows, y, px + 3 * k, 1);
                    }
                }
                j += BLOCK_SIDE;
                continue;
            }
        }
        for (uint32_t x = x0; x < x1; ++x, ++j, px += 3) {
            color = {0.0f, 0.0f, 0.0f};
            if (result.status[j] == PACKET_RAY_MISS) {
                writeMissRow(rows, y, px, 1);  // colorToByte(0) when black
                continue;
            }
            const CRay ray = packetLaneRay(&packet, j);
            if (result.status[j] == PACKET_RAY_SINGLE) {
                stats->singleRays += 1;
                if (!shadeSingleLane(state, scene, depth, &ray, rows, y, px)) continue;
            } else if (result.status[j] == PACKET_RAY_HIT) {
                // The winner's plain test alone writes the hit record as the
                // search of its whole leaf did (the list is only read).
                const CObjectList winner = {const_cast<CObjectRef*>(result.winner[j]), 1};
                if (state.searchList(&winner, &ray) != 0) shadeFoundOn(state, scene, depth, &ray);
            }
            px[0] = colorToByte(color.r);
            px[1] = colorToByte(color.g);
            px[2] = colorToByte(color.b);
        }
    }
}

// Renders rows [rowBegin, rowEnd) (multiples of BLOCK_SIDE, counted from the
// tile's top) of tile t of the TILE_START_SIZE grid, block by block.
template <typename TState>
void renderGridTile(TState state, CKdTree* tree, const CObjectList* scene, CFrameBuffer* frame,
                    const CMatrix4* camera, uint32_t t, int depth, CPacketStats* stats, uint32_t rowBegin = 0,
                    uint32_t rowEnd = TILE_START_SIZE) {
    const uint32_t tilesX = (frame->width + TILE_START_SIZE - 1) / TILE_START_SIZE;
    const uint32_t x0 = (t % tilesX) * TILE_START_SIZE;
    const uint32_t top = (t / tilesX) * TILE_START_SIZE;
    const uint32_t y0 = top + rowBegin;
    const uint32_t x1 = x0 + TILE_START_SIZE < frame->width ? x0 + TILE_START_SIZE : frame->width;
    const uint32_t y1 = top + rowEnd < frame->height ? top + rowEnd : frame->height;
    static_assert(BLOCK_SIDE == 4, "a block row is four pixels");
    uint8_t missBytes[TILE_START_SIZE][3 * 4];
    CMissRows rows = {nullptr, top};
    if (tree->background.shown) {
        for (uint32_t y = y0; y < y1; ++y) {
            uint8_t* row = missBytes[y - top];
            writeBackgroundPixel(&tree->background, y, frame->height, row);
            for (int k = 1; k < 4; ++k) std::memcpy(row + 3 * k, row, 3);
        }
        rows.rgb = missBytes;
    }
    // The first row of blocks' directions, asked for together: a band of a
    // tile (renderTileBandPacketsIn) starts where no look-ahead reached.
    for (uint32_t py = y0; py < y0 + BLOCK_SIDE && py < y1; ++py) {
        const char* row = reinterpret_cast<const char*>(&frame->rays[py * frame->width + x0]);
        const char* end = reinterpret_cast<const char*>(&frame->rays[py * frame->width + x1]);
        for (const char* p = row; p < end; p += 64) __builtin_prefetch(p);
    }
    // With reflections a row of blocks is shaded at once, so that the
    // mirror rays of neighbouring blocks fill their packets (one sample a
    // pixel; sampled blocks shade each sample's packet by itself).
    const bool shadedRows = g_sampling.strata <= 1 && depth > 0;
    for (uint32_t y = y0; y < y1; y += BLOCK_SIDE) {
        // The next row of blocks' camera-space directions: the table is far
        // larger than the caches, and the hardware's stream detection loses
        // it at every jump to the next row of the tile.
        for (uint32_t py = y + BLOCK_SIDE; py < y + 2 * BLOCK_SIDE && py < y1; ++py) {
            const char* row = reinterpret_cast<const char*>(&frame->rays[py * frame->width + x0]);
            const char* end = reinterpret_cast<const char*>(&frame->rays[py * frame->width + x1]);
            for (const char* p = row; p < end; p += 64) __builtin_prefetch(p);
        }
        const uint32_t rowEnd = y + BLOCK_SIDE < y1 ? y + BLOCK_SIDE : y1;
        if (shadedRows) {
            renderBlockRowShaded(state, tree, scene, frame, camera, x0, y, x1, rowEnd, depth, stats, rows);
            continue;
        }
        for (uint32_t x = x0; x < x1; x += BLOCK_SIDE) {
            renderBlock(state, tree, scene, frame, camera, x, y, x + BLOCK_SIDE < x1 ? x + BLOCK_SIDE : x1, rowEnd,
                        depth, stats, rows);
        }
    }
}

}  // namespace

// Both lookups below read this table, so a name and its tracer stay in step in either direction.
const CTracerName TRACER_NAMES[2] = {{"ray", ETracer::Ray}, {"packet", ETracer::Packet}};

const char* tracerName(ETracer tracer) {
    for (const CTracerName& t : TRACER_NAMES) {
        if (t.tracer == tracer) return t.name;
    }
    return "unknown";
}

bool tracerFromName(const char* name, ETracer* tracer) {
    for (const CTracerName& t : TRACER_NAMES) {
        // The match is exact and case-sensitive: "Packet" is not found.
        if (std::strcmp(t.name, name) == 0) {
            *tracer = t.tracer;
            return true;
        }
    }
    return false;
}

bool shadeRowOfHitsIn(CTraceContext* ctx, const CRayPacket* packet, const CPacketResult* result, uint32_t j,
                      uint8_t* pixels) {
    return shadeRowOfHits(CContextTraceState{ctx}, packet, result, j, pixels);
}

// Must round as renderGridTile does, since that function turns tile numbers back into columns and
// rows. An empty frame has 0 tiles.
uint32_t frameTileCount(const CFrameBuffer* frame) {
    const uint32_t tilesX = (frame->width + TILE_START_SIZE - 1) / TILE_START_SIZE;
    const uint32_t tilesY = (frame->height + TILE_START_SIZE - 1) / TILE_START_SIZE;
    return tilesX * tilesY;
}

void renderImagePackets(const CObjectList* scene, CFrameBuffer* frame, const CMatrix4* camera, int depth,
                        CPacketStats* stats) {
    CKdTree* tree = soleTreeOf(scene);
    if (tree == nullptr) {
        renderImageAtDepth(scene, frame, camera, depth);
        return;
    }
    CPacketStats unused = {};
    const uint32_t tiles = frameTileCount(frame);
    for (uint32_t t = 0; t < tiles; ++t) {
        renderGridTile(CGlobalTraceState{}, tree, scene, frame, camera, t, depth, stats != nullptr ? stats : &unused);
    }
}

void renderImagePacketsIn(CTraceContext* ctx, const CObjectList* scene, CFrameBuffer* frame,
                          const CMatrix4* camera, int depth) {
    renderTileRunPacketsIn(ctx, scene, frame, camera, depth, 0, frameTileCount(frame));
}

void renderTileBandPacketsIn(CTraceContext* ctx, const CObjectList* scene, CFrameBuffer* frame,
                             const CMatrix4* camera, int depth, uint32_t t, uint32_t band) {
    if (t >= frameTileCount(frame) || band >= TILE_BANDS) return;
    CKdTree* tree = soleTreeOf(scene);
    if (tree == nullptr) {
        if (band == 0) renderTileRunPacketsIn(ctx, scene, frame, camera, depth, t, 1);
        return;
    }
    constexpr uint32_t rows = TILE_START_SIZE / TILE_BANDS;
    renderGridTile(CContextTraceState{ctx}, tree, scene, frame, camera, t, depth, &ctx->packets, band * rows,
                   (band + 1) * rows);
}

void renderTileRunPacketsIn(CTraceContext* ctx, const CObjectList* scene, CFrameBuffer* frame,
                            const CMatrix4* camera, int depth, uint32_t first, uint32_t count) {
    const uint32_t tiles = frameTileCount(frame);
    const uint32_t begin = first < tiles ? first : tiles;
    // Compares count with the tiles that remain rather than adding first + count, which could
    // wrap. With 10 tiles, first 8 and count 5, only 2 remain and end is 10; a first past the last
    // tile gives an empty run.
    const uint32_t end = count < tiles - begin ? begin + count : tiles;
    CKdTree* tree = soleTreeOf(scene);
    const uint32_t tilesX = (frame->width + TILE_START_SIZE - 1) / TILE_START_SIZE;
    for (uint32_t t = begin; t < end; ++t) {
        if (tree == nullptr) {
            const uint32_t x = (t % tilesX) * TILE_START_SIZE;
            const uint32_t y = (t / tilesX) * TILE_START_SIZE;
            renderTileIn(ctx, scene, scene, frame, camera, x, y, x + TILE_START_SIZE, y + TILE_START_SIZE,
                         TILE_START_SIZE, depth);
        } else {
            // The figures add up in the context over successive runs, and nothing here resets
            // them.
            renderGridTile(CContextTraceState{ctx}, tree, scene, frame, camera, t, depth, &ctx->packets);
        }
    }
}

}  // namespace tessmar
