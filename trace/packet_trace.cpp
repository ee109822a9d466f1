// The packet walk, compiled once per instruction set by Highway's
// foreach_target (as trace/leaf_kernels.cpp): everything in the HWY_NAMESPACE
// block exists once per target, and the HWY_ONCE part picks one at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "trace/packet_trace.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include <cstring>

#include "hwy/highway.h"
#include "trace/intersect.h"
#include "trace/kd_traverse.h"
#include "trace/lane_tests-inl.h"
#include "kd/leaf_geometry.h"
#include "kd/kernel_targets.h"
#include "trace/leaf_kernels.h"
#include "trace/packet_trace.h"
#include "scene/vec_math.h"

HWY_BEFORE_NAMESPACE();
namespace tessmar {
namespace HWY_NAMESPACE {

// One triangle against every lane: its column values (CTriangleColumns'
// order, leafTriangleValues) at v[0], v[stride], v[2 * stride], ..., taken
// into the lanes' frame (CRayLanes), the frame AXIS all share (withFrame)
// or, for -1, lane by lane.
template <int32_t AXIS>
HWY_INLINE VF triangleAgainstLanesIn(const CRayLanes& r, const float* v, uint32_t stride) {
    const DF d;
    CTriangleLanes lanes;
    if (AXIS >= 0) {
        for (int32_t j = 0; j < 3; ++j) {
            const uint32_t k = static_cast<uint32_t>(rayFrameAxis(AXIS, j));
            for (uint32_t m = 0; m < 3; ++m) lanes.p[3 * m + j] = hn::Set(d, v[(3 * m + k) * stride]);
            lanes.n[j] = hn::Set(d, v[(9 + k) * stride]);
        }
    } else {
        for (uint32_t m = 0; m < 4; ++m) {
            frameLanes(r.zx, r.zy, hn::Set(d, v[3 * m * stride]), hn::Set(d, v[(3 * m + 1) * stride]),
                       hn::Set(d, v[(3 * m + 2) * stride]), m < 3 ? lanes.p + 3 * m : lanes.n);
        }
    }
    lanes.limit = hn::Set(d, v[LEAF_TRIANGLE_LIMIT_COLUMN * stride]);
    return triangleLanes(r, lanes);
}

// triangleAgainstLanesIn of values side by side, in the lanes' frame.
HWY_INLINE VF triangleAgainstLanes(const CRayLanes& r, const float* v) {
    return withFrame(r.axis, [&](auto frame) TESSMAR_INLINE_LAMBDA {
        return triangleAgainstLanesIn<decltype(frame)::value>(r, v, 1);
    });
}

// A triangle of the scene against every lane: its column values formed here,
// as the leaves' copy forms them.
HWY_INLINE VF triangleObjectAgainstLanes(const CRayLanes& r, const CTriangle* tri) {
    float v[LEAF_TRIANGLE_FLOATS];
    leafTriangleValues(tri, v);
    return triangleAgainstLanes(r, v);
}

// Entry i of the leaf copy's triangle columns against every lane.
HWY_INLINE VF triangleColumnsAgainstLanes(const CRayLanes& r, const CTriangleColumns* c, uint32_t i) {
    float v[LEAF_TRIANGLE_FLOATS];
    for (int k = 0; k < 9; ++k) v[k] = c->p[k][i];
    for (int k = 0; k < 3; ++k) v[9 + k] = c->n[k][i];
    v[LEAF_TRIANGLE_LIMIT_COLUMN] = c->limit[i];
    return triangleAgainstLanes(r, v);
}

// Keeps, per lane, the nearer of `t` and the best so far with entry i's
// index; strict, so the earlier of equal distances stays, as in the plain
// list search.
HWY_INLINE void keepNearer(VF t, VI i, VF* best, VI* bestIndex) {
    const DI di;
    const MF better = hn::Lt(t, *best);
    *best = hn::IfThenElse(better, t, *best);
    *bestIndex = hn::IfThenElse(hn::RebindMask(di, better), i, *bestIndex);
}

HWY_INLINE void keepNearer(VF t, uint32_t i, VF* best, VI* bestIndex) {
    keepNearer(t, hn::Set(DI(), static_cast<int32_t>(i)), best, bestIndex);
}

// Whether a leaf of `count` entries costs fewer vector tests searched one
// ray at a time, an entry per lane (a vector per lane-count entries, and one
// for the reductions), than one entry at a time against every lane.
HWY_INLINE bool fewRaysFor(size_t rays, uint32_t count) {
    if (g_packetLeafOrder != EPacketLeafOrder::Cheaper) return g_packetLeafOrder == EPacketLeafOrder::RayAtATime;
    const size_t N = hn::Lanes(DF());
    return rays * ((count + N - 1) / N + 1) < count;
}

// The leaf search of the `active` lanes one ray at a time over the leaf's
// record, an entry per lane, through the leaf search's own nearest-entry
// loop: per lane the nearest accepted distance and the lowest list position
// reaching it, as the packet's entry-at-a-time loop keeps them; +infinity in
// the other lanes.
// The packet's rays lane by lane as the triangle test takes them: in lane
// j, value[k][j] is sx, sy, shearedX, shearedY, originZ, directionZ
// (k = 0 .. 5) of CRayLanes, and axis[j] the lane's frame.
struct CLaneFrames {
    HWY_ALIGN float value[6][hn::MaxLanes(DF())];
    int32_t axis[hn::MaxLanes(DF())];
};

HWY_INLINE void storeLaneFrames(const CRayLanes& r, CLaneFrames* out) {
    const DF d;
    const DI di;
    const VF values[6] = {r.sx, r.sy, r.shearedX, r.shearedY, r.originZ, r.directionZ};
    for (int k = 0; k < 6; ++k) hn::Store(values[k], d, out->value[k]);
    const VI axis = hn::IfThenElse(hn::RebindMask(di, r.zx), hn::Zero(di),
                                   hn::IfThenElse(hn::RebindMask(di, r.zy), hn::Set(di, 1), hn::Set(di, 2)));
    HWY_ALIGN int32_t lanes[hn::MaxLanes(DI())];
    hn::Store(axis, di, lanes);
    for (size_t j = 0; j < hn::Lanes(d); ++j) out->axis[j] = lanes[j];
}

HWY_INLINE void nearestPerRay(const CRayPacket* packet, const CLaneFrames* frames, uint32_t base, MF active,
                              const CLeafRecordHeader* header, VF* best, VI* bestIndex) {
    const DF d;
    const DI di;
    HWY_ALIGN float distance[hn::MaxLanes(DF())];
    HWY_ALIGN int32_t index[hn::MaxLanes(DI())];
    hn::Store(hn::Inf(d), d, distance);
    hn::Store(hn::Zero(di), di, index);
    // The active lanes as bits (at most 16 lanes): a loop over the set ones
    // runs once per lane searched, not once per lane with a test that goes
    // either way.
    uint8_t maskBytes[8] = {};
    hn::StoreMaskBits(d, active, maskBytes);
    for (uint32_t walking = maskBytes[0] | static_cast<uint32_t>(maskBytes[1]) << 8; walking != 0;
         walking &= walking - 1) {
        const uint32_t j = static_cast<uint32_t>(__builtin_ctz(walking));
        const uint32_t k = base + j;
        // The lane's ray in every lane, its frame as the packet formed it
        // (rayShearOf's, the same floats).
        CRayLanes r;
        r.ox = hn::Set(d, packet->ox[k]), r.oy = hn::Set(d, packet->oy[k]), r.oz = hn::Set(d, packet->oz[k]);
        r.dx = hn::Set(d, packet->dx[k]), r.dy = hn::Set(d, packet->dy[k]), r.dz = hn::Set(d, packet->dz[k]);
        r.sx = hn::Set(d, frames->value[0][j]);
        r.sy = hn::Set(d, frames->value[1][j]);
        r.shearedX = hn::Set(d, frames->value[2][j]);
        r.shearedY = hn::Set(d, frames->value[3][j]);
        r.originZ = hn::Set(d, frames->value[4][j]);
        r.directionZ = hn::Set(d, frames->value[5][j]);
        r.axis = frames->axis[j];
        float t = 0.0f;
        const uint32_t e = nearestInRecord(r, header, &t);
        if (e != LEAF_NO_HIT) {
            distance[j] = t;
            index[j] = static_cast<int32_t>(e);
        }
    }
    *best = hn::Load(d, distance);
    *bestIndex = hn::Load(di, index);
}

// A deferred subtree of the packet walk: its lanes' intervals and which lanes
// still have to walk it.
struct CPacketStackEntry {
    const CKdPackedNode* node;
    HWY_ALIGN float tNear[hn::MaxLanes(DF())];
    HWY_ALIGN float tFar[hn::MaxLanes(DF())];
    HWY_ALIGN int32_t mask[hn::MaxLanes(DI())];  // -1 for a lane that takes it, else 0
};

// The search of the leaf `node` for the `active` lanes of rays base ..
// (origins o, directions dir): per lane the nearest accepted distance and the
// lowest list position reaching it, as the leaf search of that ray alone
// finds them (+infinity where none is accepted), except that a search of a
// record's blocks stops once every active lane holds a distance below
// `reach` (an accepted hit, so not always the nearest: all the any-hit walk
// asks). False when the leaf holds a
// kd-tree entry, which only the single-ray path walks. The any-hit walk's;
// traceLanes writes the same search out in its own loop, where the compiler
// keeps the walk's lanes in registers across it.
HWY_INLINE bool searchLeafLanes(const CKdTree* tree, const CKdPackedNode* node, const CObjectList* list,
                                const CRayPacket* packet, uint32_t base, const CRayLanes& r,
                                const CLaneFrames* frames, MF active, VF reach, VF& best, VI& bestIndex) {
    const DF d;
    const DI di;
    const uint32_t bits = node->bits;
    best = hn::Inf(d);
    bestIndex = hn::Zero(di);
    const CLeafGeometry* g = tree->leafGeometry;
    const uint32_t record = g != nullptr ? kdLeafRecord(node) : LEAF_NO_RECORD;
    const CLeafRange* range = g != nullptr && record == LEAF_NO_RECORD ? &g->ranges[kdIndex(bits)] : nullptr;
    const bool inOrder = range != nullptr && range->slotBegin == LEAF_SLOTS_IN_ORDER;
    if (record != LEAF_NO_RECORD) {
        const CLeafRecordHeader* header = leafRecordAt(g->records, record);
        const uint32_t spheres = header->sphereCount;
        const uint32_t triangles = header->triangleCount;
        if (fewRaysFor(hn::CountTrue(d, active), spheres + triangles)) {
            nearestPerRay(packet, frames, base, active, header, &best, &bestIndex);
        } else {
            // Block by block, each block's column length found once
            // (a full block's fixed, sparing its address arithmetic).
            for (uint32_t first = 0; first < spheres; first += LEAF_RECORD_BLOCK) {
                const float* e = leafRecordEntry(header, LEAF_SPHERE_FLOATS, first);
                const auto run = [&](uint32_t length) {
                    for (uint32_t j = 0; j < length; ++j) {
                        keepNearer(sphereLanes(r, hn::Set(d, e[j]), hn::Set(d, e[length + j]),
                                               hn::Set(d, e[2 * length + j]), hn::Set(d, e[3 * length + j])),
                                   first + j, &best, &bestIndex);
                    }
                };
                const uint32_t stride = leafRecordStride(spheres, first);
                if (stride == LEAF_RECORD_BLOCK) {
                    run(LEAF_RECORD_BLOCK);
                } else {
                    run(stride);
                }
                if (hn::AllFalse(d, hn::AndNot(hn::Lt(best, reach), active))) return true;
            }
            bool allFound = false;
            withFrame(r.axis, [&](auto frame) TESSMAR_INLINE_LAMBDA {
                for (uint32_t first = 0; first < triangles && !allFound; first += LEAF_RECORD_BLOCK) {
                    const float* e = leafRecordEntry(header, LEAF_TRIANGLE_FLOATS, first);
                    const auto run = [&](uint32_t length) TESSMAR_INLINE_LAMBDA {
                        VI index = hn::Set(di, static_cast<int32_t>(first));
                        for (uint32_t j = 0; j < length; ++j) {
                            keepNearer(triangleAgainstLanesIn<decltype(frame)::value>(r, e + j, length), index,
                                       &best, &bestIndex);
                            index = hn::Add(index, hn::Set(di, 1));
                        }
                    };
                    const uint32_t stride = leafRecordStride(triangles, first);
                    if (stride == LEAF_RECORD_BLOCK) {
                        run(LEAF_RECORD_BLOCK);
                    } else {
                        run(stride);
                    }
                    allFound = hn::AllFalse(d, hn::AndNot(hn::Lt(best, reach), active));
                }
            });
        }
    } else if (inOrder) {
        // The copy holds the list in order, all spheres or all
        // triangles, with r * r and the edge cross products ready.
        for (uint32_t i = 0; i < range->sphereCount; ++i) {
            const uint32_t e = range->sphereBegin + i;
            keepNearer(sphereLanes(r, hn::Set(d, g->spheres.x[e]), hn::Set(d, g->spheres.y[e]),
                                   hn::Set(d, g->spheres.z[e]), hn::Set(d, g->spheres.radiusSquared[e])),
                       i, &best, &bestIndex);
        }
        for (uint32_t i = 0; i < range->triangleCount; ++i) {
            keepNearer(triangleColumnsAgainstLanes(r, &g->triangles, range->triangleBegin + i), i, &best,
                       &bestIndex);
        }
    } else {
        for (uint32_t i = 0; i < list->count; ++i) {
            const CObjectRef& ref = list->refs[i];
            VF t;
            if (ref.type == OBJ_SPHERE) {
                const CSphere* s = static_cast<const CSphere*>(ref.object);
                t = sphereLanes(r, hn::Set(d, s->center.x), hn::Set(d, s->center.y),
                                hn::Set(d, s->center.z), hn::Set(d, s->radius * s->radius));
            } else if (ref.type == OBJ_TRIANGLE) {
                t = triangleObjectAgainstLanes(r, static_cast<const CTriangle*>(ref.object));
            } else if (ref.type == OBJ_KDTREE) {
                return false;  // a nested walk: left to the single-ray path
            } else {
                continue;  // unknown code: never dereferenced
            }
            keepNearer(t, i, &best, &bestIndex);
        }
    }
    return true;
}

// Walks rays base .. base + n - 1 (n at most the lane count). Returns false,
// with nothing written, when these rays need the single-ray walk.
HWY_INLINE bool traceLanes(const CKdTree* tree, const CRayPacket* packet, uint32_t base, uint32_t n,
                           CPacketResult* out) {
    const DF d;
    const DI di;
    const VF zero = hn::Zero(d);
    const MF valid = hn::FirstN(d, n);
    const VF o[3] = {hn::LoadU(d, packet->ox + base), hn::LoadU(d, packet->oy + base),
                     hn::LoadU(d, packet->oz + base)};
    const VF dir[3] = {hn::LoadU(d, packet->dx + base), hn::LoadU(d, packet->dy + base),
                       hn::LoadU(d, packet->dz + base)};

    // The single walk's near child is the low one where d > 0, the high one
    // otherwise (NaN included): one side for every lane, or no shared order.
    bool positive[3];
    for (int k = 0; k < 3; ++k) {
        const MF pos = hn::Gt(dir[k], zero);
        const bool anyPositive = !hn::AllFalse(d, hn::And(valid, pos));
        const bool anyOther = !hn::AllFalse(d, hn::AndNot(pos, valid));
        if (anyPositive && anyOther) return false;
        positive[k] = anyPositive;
    }

    // The box clip of intersectKdTree, lane by lane (Kay and Kajiya's slabs).
    VF inv[3];
    VF enter[3];
    VF leave[3];
    for (int k = 0; k < 3; ++k) {
        inv[k] = hn::Div(hn::Set(d, 1.0f), dir[k]);
        const VF toMin = hn::Mul(hn::Sub(hn::Set(d, tree->boundsMin[k]), o[k]), inv[k]);
        const VF toMax = hn::Mul(hn::Sub(hn::Set(d, tree->boundsMax[k]), o[k]), inv[k]);
        const MF negative = hn::Lt(dir[k], zero);
        enter[k] = hn::IfThenElse(negative, toMax, toMin);
        leave[k] = hn::IfThenElse(negative, toMin, toMax);
    }
    MF miss = hn::Or(hn::Gt(enter[0], leave[1]), hn::Gt(enter[1], leave[0]));
    VF tNear = hn::IfThenElse(hn::Gt(enter[1], enter[0]), enter[1], enter[0]);
    VF tFar = hn::IfThenElse(hn::Lt(leave[1], leave[0]), leave[1], leave[0]);
    miss = hn::Or(miss, hn::Or(hn::Gt(tNear, leave[2]), hn::Gt(enter[2], tFar)));
    tNear = hn::IfThenElse(hn::Gt(enter[2], tNear), enter[2], tNear);
    tFar = hn::IfThenElse(hn::Lt(leave[2], tFar), leave[2], tFar);
    miss = hn::Or(miss, hn::Lt(tFar, tNear));  // one point is a crossing (a flat scene's box)
    const VF minHit = hn::Set(d, MIN_HIT_DISTANCE);
    tNear = hn::IfThenElse(hn::Lt(tNear, minHit), minHit, tNear);
    const VF boxExit = tFar;  // the walk starts at the root

    const MF walking = hn::AndNot(miss, valid);
    if (hn::AllFalse(d, walking)) {
        // No ray meets the box (most vectors of a frame the scene fills in
        // part): each is a miss the clip alone counts.
        for (uint32_t j = 0; j < n; ++j) {
            out->status[base + j] = PACKET_RAY_MISS;
            out->winner[base + j] = nullptr;
        }
        out->rayCount += n;
        return true;
    }
    const CRayLanes r = rayLanesOf(o[0], o[1], o[2], dir[0], dir[1], dir[2], walking);
    CLaneFrames frames;  // for the leaves searched one ray at a time
    storeLaneFrames(r, &frames);
    MF pending = walking;  // lanes not yet final
    MF active = walking;   // lanes walking the current subtree
    HWY_ALIGN int32_t winnerIndex[hn::MaxLanes(DI())];
    const CObjectList* winnerList[hn::MaxLanes(DF())] = {};
    CPacketStackEntry stack[KD_STACK_CAPACITY];
    int top = -1;
    const CKdPackedNode* const nodes = tree->nodes;
    const CKdPackedNode* node = nodes;
    const VF noHit = hn::Set(d, NO_HIT_DISTANCE);
    const MF noLanes = hn::Lt(zero, zero);
    const bool asksAhead = leafGeometryAsksAhead(tree->leafGeometry);

    while (!hn::AllFalse(d, active)) {
        uint32_t bits = node->bits;
        bool leftEmpty = false;  // every lane's children here are empty leaves
        while (!kdIsLeaf(bits)) {
            const int k = kdAxis(bits);
            const VF tSplit = hn::Mul(hn::Sub(hn::Set(d, node->split), o[k]), inv[k]);
            const CKdPackedNode* low = &nodes[kdIndex(bits)];
            const CKdPackedNode* nearChild = positive[k] ? low : low + 1;
            const CKdPackedNode* farChild = positive[k] ? low + 1 : low;
            // Per lane, as the single walk: far only when tNear >= tSplit,
            // else near only when tSplit >= tFar, else both.
            const MF farOnly = hn::Ge(tNear, tSplit);
            const MF nearOnly = hn::AndNot(farOnly, hn::Ge(tSplit, tFar));
            const MF wantNear = hn::AndNot(farOnly, active);
            const MF wantFar = hn::AndNot(nearOnly, active);
            const MF both = hn::And(wantNear, wantFar);
            // A child that is an empty leaf holds nothing a lane could meet
            // there, so no lane is sent into it: the lanes' later leaves,
            // their order and their intervals stay as if it were visited.
            // (Both children sit in one pair, in the line just read.)
            const MF goNear = kdIsEmptyLeafNode(nearChild->bits) ? noLanes : wantNear;
            const MF goFar = kdIsEmptyLeafNode(farChild->bits) ? noLanes : wantFar;
            if (hn::AllFalse(d, goNear)) {
                if (hn::AllFalse(d, goFar)) {
                    leftEmpty = true;
                    break;
                }
                node = farChild;
                active = goFar;
                tNear = hn::IfThenElse(both, tSplit, tNear);
            } else if (hn::AllFalse(d, goFar)) {
                node = nearChild;
                active = goNear;
                tFar = hn::IfThenElse(both, tSplit, tFar);
            } else {
                if (top + 1 >= KD_STACK_CAPACITY) return false;  // deeper than any tree built here
                CPacketStackEntry& e = stack[++top];
                e.node = farChild;
                // A far child that is a leaf with a record is searched after
                // the near side unless every lane of it ends there: its header
                // and first block are asked for now, so their misses overlap
                // the near side's walk.
                const uint32_t farBits = farChild->bits;
                if (asksAhead && kdIsLeaf(farBits) && !kdIsEmptyLeaf(farBits)) {
                    const uint32_t farRecord = kdLeafRecord(farChild);
                    if (farRecord != LEAF_NO_RECORD) {
                        const CLeafRecordHeader* header = leafRecordAt(tree->leafGeometry->records, farRecord);
                        __builtin_prefetch(header);
                        prefetchLeafRecord(header);
                    }
                }
                hn::Store(hn::IfThenElse(both, tSplit, tNear), d, e.tNear);
                hn::Store(tFar, d, e.tFar);
                hn::Store(hn::VecFromMask(di, hn::RebindMask(di, goFar)), di, e.mask);
                node = nearChild;
                active = goNear;
                tFar = hn::IfThenElse(both, tSplit, tFar);
            }
            bits = node->bits;
        }
        if (!leftEmpty && !kdIsEmptyLeaf(bits)) {
            const CObjectList* list = &tree->leaves[kdIndex(bits)];
            VF best = hn::Inf(d);
            VI bestIndex = hn::Zero(di);
            const CLeafGeometry* g = tree->leafGeometry;
            const uint32_t record = g != nullptr ? kdLeafRecord(node) : LEAF_NO_RECORD;
            const CLeafRange* range = g != nullptr && record == LEAF_NO_RECORD ? &g->ranges[kdIndex(bits)] : nullptr;
            const bool inOrder = range != nullptr && range->slotBegin == LEAF_SLOTS_IN_ORDER;
            if (record != LEAF_NO_RECORD) {
                const CLeafRecordHeader* header = leafRecordAt(g->records, record);
                const uint32_t spheres = header->sphereCount;
                const uint32_t triangles = header->triangleCount;
                if (fewRaysFor(hn::CountTrue(d, active), spheres + triangles)) {
                    nearestPerRay(packet, &frames, base, active, header, &best, &bestIndex);
                } else {
                    // Block by block, each block's column length found once
                    // (a full block's fixed, sparing its address arithmetic).
                    for (uint32_t first = 0; first < spheres; first += LEAF_RECORD_BLOCK) {
                        const float* e = leafRecordEntry(header, LEAF_SPHERE_FLOATS, first);
                        const auto run = [&](uint32_t length) {
                            for (uint32_t j = 0; j < length; ++j) {
                                keepNearer(sphereLanes(r, hn::Set(d, e[j]), hn::Set(d, e[length + j]),
                                                       hn::Set(d, e[2 * length + j]), hn::Set(d, e[3 * length + j])),
                                           first + j, &best, &bestIndex);
                            }
                        };
                        const uint32_t stride = leafRecordStride(spheres, first);
                        if (stride == LEAF_RECORD_BLOCK) {
                            run(LEAF_RECORD_BLOCK);
                        } else {
                            run(stride);
                        }
                    }
                    withFrame(r.axis, [&](auto frame) TESSMAR_INLINE_LAMBDA {
                        for (uint32_t first = 0; first < triangles; first += LEAF_RECORD_BLOCK) {
                            const float* e = leafRecordEntry(header, LEAF_TRIANGLE_FLOATS, first);
                            const auto run = [&](uint32_t length) TESSMAR_INLINE_LAMBDA {
                                // The entry's index in every lane, stepped
                                // rather than set anew for each entry.
                                VI index = hn::Set(di, static_cast<int32_t>(first));
                                for (uint32_t j = 0; j < length; ++j) {
                                    keepNearer(triangleAgainstLanesIn<decltype(frame)::value>(r, e + j, length),
                                               index, &best, &bestIndex);
                                    index = hn::Add(index, hn::Set(di, 1));
                                }
                            };
                            const uint32_t stride = leafRecordStride(triangles, first);
                            if (stride == LEAF_RECORD_BLOCK) {
                                run(LEAF_RECORD_BLOCK);
                            } else {
                                run(stride);
                            }
                        }
                    });
                }
            } else if (inOrder) {
                // The copy holds the list in order, all spheres or all
                // triangles, with r * r and the edge cross products ready.
                for (uint32_t i = 0; i < range->sphereCount; ++i) {
                    const uint32_t e = range->sphereBegin + i;
                    keepNearer(sphereLanes(r, hn::Set(d, g->spheres.x[e]), hn::Set(d, g->spheres.y[e]),
                                           hn::Set(d, g->spheres.z[e]), hn::Set(d, g->spheres.radiusSquared[e])),
                               i, &best, &bestIndex);
                }
                for (uint32_t i = 0; i < range->triangleCount; ++i) {
                    keepNearer(triangleColumnsAgainstLanes(r, &g->triangles, range->triangleBegin + i), i, &best,
                               &bestIndex);
                }
            } else {
                for (uint32_t i = 0; i < list->count; ++i) {
                    const CObjectRef& ref = list->refs[i];
                    VF t;
                    if (ref.type == OBJ_SPHERE) {
                        const CSphere* s = static_cast<const CSphere*>(ref.object);
                        t = sphereLanes(r, hn::Set(d, s->center.x), hn::Set(d, s->center.y),
                                        hn::Set(d, s->center.z), hn::Set(d, s->radius * s->radius));
                    } else if (ref.type == OBJ_TRIANGLE) {
                        t = triangleObjectAgainstLanes(r, static_cast<const CTriangle*>(ref.object));
                    } else if (ref.type == OBJ_KDTREE) {
                        return false;  // a nested walk: left to the single-ray path
                    } else {
                        continue;  // unknown code: never dereferenced
                    }
                    keepNearer(t, i, &best, &bestIndex);
                }
            }
            // Final, as in the single walk: no farther than the cell's exit, or
            // the cell ends at the box's exit.
            const MF final = hn::And(hn::And(active, hn::Lt(best, noHit)),
                                     hn::Or(hn::Ge(tFar, best), hn::Eq(tFar, boxExit)));
            if (!hn::AllFalse(d, final)) {
                HWY_ALIGN int32_t index[hn::MaxLanes(DI())];
                HWY_ALIGN int32_t finalLanes[hn::MaxLanes(DI())];
                hn::Store(bestIndex, di, index);
                hn::Store(hn::VecFromMask(di, hn::RebindMask(di, final)), di, finalLanes);
                for (uint32_t j = 0; j < n; ++j) {
                    if (finalLanes[j] != 0) {
                        winnerList[j] = list;
                        winnerIndex[j] = index[j];
                    }
                }
                pending = hn::AndNot(final, pending);
                if (hn::AllFalse(d, pending)) break;
            }
        }
        // The next deferred subtree some pending lane still walks.
        active = noLanes;
        while (top >= 0) {
            const CPacketStackEntry& e = stack[top--];
            const MF lanes = hn::And(hn::RebindMask(d, hn::MaskFromVec(hn::Load(di, e.mask))), pending);
            if (hn::AllFalse(d, lanes)) continue;
            node = e.node;
            tNear = hn::Load(d, e.tNear);
            tFar = hn::Load(d, e.tFar);
            active = lanes;
            break;
        }
    }

    HWY_ALIGN int32_t walked[hn::MaxLanes(DI())];
    hn::Store(hn::VecFromMask(di, hn::RebindMask(di, walking)), di, walked);
    uint32_t rays = 0;
    for (uint32_t j = 0; j < n; ++j) {
        rays += walked[j] != 0 ? 2 : 1;
        if (winnerList[j] != nullptr) {
            out->status[base + j] = PACKET_RAY_HIT;
            out->winner[base + j] = &winnerList[j]->refs[winnerIndex[j]];
            // The renderer reads this entry next, for the winner's plain
            // test; asked for here, the lanes' misses on it overlap.
            if (asksAhead) __builtin_prefetch(out->winner[base + j]);
        } else {
            out->status[base + j] = PACKET_RAY_MISS;
            out->winner[base + j] = nullptr;
        }
    }
    out->rayCount += rays;
    return true;
}

// The any-hit walk (occludedKdTree) of rays base .. base + n - 1: each lane
// takes the single any-hit walk's decisions (children and slabs by the sign
// of its reciprocal direction) and retires at the first leaf holding a hit
// below tMax. Returns false, with nothing written, when these rays need the
// single-ray walk.
HWY_INLINE bool occludeLanes(const CKdTree* tree, const CRayPacket* packet, uint32_t base, uint32_t n, float tMax,
                             CPacketResult* out) {
    const DF d;
    const DI di;
    const VF zero = hn::Zero(d);
    const MF valid = hn::FirstN(d, n);
    const VF o[3] = {hn::LoadU(d, packet->ox + base), hn::LoadU(d, packet->oy + base),
                     hn::LoadU(d, packet->oz + base)};
    const VF dir[3] = {hn::LoadU(d, packet->dx + base), hn::LoadU(d, packet->dy + base),
                       hn::LoadU(d, packet->dz + base)};
    VF inv[3];
    bool positive[3];
    VF enter[3];
    VF leave[3];
    for (int k = 0; k < 3; ++k) {
        inv[k] = hn::Div(hn::Set(d, 1.0f), dir[k]);
        const MF pos = hn::Gt(inv[k], zero);
        const bool anyPositive = !hn::AllFalse(d, hn::And(valid, pos));
        const bool anyOther = !hn::AllFalse(d, hn::AndNot(pos, valid));
        if (anyPositive && anyOther) return false;
        positive[k] = anyPositive;
        const VF toMin = hn::Mul(hn::Sub(hn::Set(d, tree->boundsMin[k]), o[k]), inv[k]);
        const VF toMax = hn::Mul(hn::Sub(hn::Set(d, tree->boundsMax[k]), o[k]), inv[k]);
        const MF negative = hn::Lt(inv[k], zero);
        enter[k] = hn::IfThenElse(negative, toMax, toMin);
        leave[k] = hn::IfThenElse(negative, toMin, toMax);
    }
    MF miss = hn::Or(hn::Gt(enter[0], leave[1]), hn::Gt(enter[1], leave[0]));
    VF tNear = hn::IfThenElse(hn::Gt(enter[1], enter[0]), enter[1], enter[0]);
    VF tFar = hn::IfThenElse(hn::Lt(leave[1], leave[0]), leave[1], leave[0]);
    miss = hn::Or(miss, hn::Or(hn::Gt(tNear, leave[2]), hn::Gt(enter[2], tFar)));
    tNear = hn::IfThenElse(hn::Gt(enter[2], tNear), enter[2], tNear);
    tFar = hn::IfThenElse(hn::Lt(leave[2], tFar), leave[2], tFar);
    miss = hn::Or(miss, hn::Lt(tFar, tNear));
    const MF walked = hn::AndNot(miss, valid);  // counted twice, as the single walk counts them
    const VF minHit = hn::Set(d, MIN_HIT_DISTANCE);
    tNear = hn::IfThenElse(hn::Lt(tNear, minHit), minHit, tNear);
    const VF reach = hn::Set(d, tMax);
    tFar = hn::IfThenElse(hn::Lt(reach, tFar), reach, tFar);
    MF pending = hn::AndNot(hn::Lt(tFar, tNear), walked);
    MF active = pending;
    // The lanes' shears for the triangle tests, as the nearest walk forms them.
    const CRayLanes r = rayLanesOf(o[0], o[1], o[2], dir[0], dir[1], dir[2], pending);
    CLaneFrames frames;  // for the leaves searched one ray at a time
    storeLaneFrames(r, &frames);
    MF hidden = hn::Lt(zero, zero);
    const MF noLanes = hidden;
    CPacketStackEntry stack[KD_STACK_CAPACITY];
    int top = -1;
    const CKdPackedNode* const nodes = tree->nodes;
    const CKdPackedNode* node = nodes;
    while (!hn::AllFalse(d, active)) {
        uint32_t bits = node->bits;
        bool leftEmpty = false;
        while (!kdIsLeaf(bits)) {
            const int k = kdAxis(bits);
            const VF tSplit = hn::Mul(hn::Sub(hn::Set(d, node->split), o[k]), inv[k]);
            const CKdPackedNode* low = &nodes[kdIndex(bits)];
            const CKdPackedNode* nearChild = positive[k] ? low : low + 1;
            const CKdPackedNode* farChild = positive[k] ? low + 1 : low;
            const MF farOnly = hn::Ge(tNear, tSplit);
            const MF nearOnly = hn::AndNot(farOnly, hn::Ge(tSplit, tFar));
            const MF wantNear = hn::AndNot(farOnly, active);
            const MF wantFar = hn::AndNot(nearOnly, active);
            const MF both = hn::And(wantNear, wantFar);
            const MF goNear = kdIsEmptyLeafNode(nearChild->bits) ? noLanes : wantNear;
            const MF goFar = kdIsEmptyLeafNode(farChild->bits) ? noLanes : wantFar;
            if (hn::AllFalse(d, goNear)) {
                if (hn::AllFalse(d, goFar)) {
                    leftEmpty = true;
                    break;
                }
                node = farChild;
                active = goFar;
                tNear = hn::IfThenElse(both, tSplit, tNear);
            } else if (hn::AllFalse(d, goFar)) {
                node = nearChild;
                active = goNear;
                tFar = hn::IfThenElse(both, tSplit, tFar);
            } else {
                if (top + 1 >= KD_STACK_CAPACITY) return false;
                CPacketStackEntry& e = stack[++top];
                e.node = farChild;
                hn::Store(hn::IfThenElse(both, tSplit, tNear), d, e.tNear);
                hn::Store(tFar, d, e.tFar);
                hn::Store(hn::VecFromMask(di, hn::RebindMask(di, goFar)), di, e.mask);
                node = nearChild;
                active = goNear;
                tFar = hn::IfThenElse(both, tSplit, tFar);
            }
            bits = node->bits;
        }
        if (!leftEmpty && !kdIsEmptyLeaf(bits)) {
            VF best;
            VI bestIndex;
            const CObjectList* list = &tree->leaves[kdIndex(bits)];
            if (!searchLeafLanes(tree, node, list, packet, base, r, &frames, active, reach, best, bestIndex)) {
                return false;
            }
            // Any accepted hit hides the light, in this cell or beyond it.
            const MF found = hn::And(active, hn::Lt(best, reach));
            hidden = hn::Or(hidden, found);
            pending = hn::AndNot(found, pending);
            if (hn::AllFalse(d, pending)) break;
        }
        active = noLanes;
        while (top >= 0) {
            const CPacketStackEntry& e = stack[top--];
            const MF lanes = hn::And(hn::RebindMask(d, hn::MaskFromVec(hn::Load(di, e.mask))), pending);
            if (hn::AllFalse(d, lanes)) continue;
            node = e.node;
            tNear = hn::Load(d, e.tNear);
            tFar = hn::Load(d, e.tFar);
            active = lanes;
            break;
        }
    }
    HWY_ALIGN int32_t walkedLanes[hn::MaxLanes(DI())];
    HWY_ALIGN int32_t hiddenLanes[hn::MaxLanes(DI())];
    hn::Store(hn::VecFromMask(di, hn::RebindMask(di, walked)), di, walkedLanes);
    hn::Store(hn::VecFromMask(di, hn::RebindMask(di, hidden)), di, hiddenLanes);
    uint32_t rays = 0;
    for (uint32_t j = 0; j < n; ++j) {
        rays += walkedLanes[j] != 0 ? 2 : 1;
        out->status[base + j] = hiddenLanes[j] != 0 ? PACKET_RAY_HIT : PACKET_RAY_MISS;
        out->winner[base + j] = nullptr;
    }
    out->rayCount += rays;
    return true;
}

void OccludedPacket(const CKdTree* tree, const CRayPacket* packet, float tMax, CPacketResult* out) {
    const uint32_t N = static_cast<uint32_t>(hn::Lanes(DF()));
    out->rayCount = 0;
    for (uint32_t base = 0; base < packet->count; base += N) {
        const uint32_t n = packet->count - base < N ? packet->count - base : N;
        if (!occludeLanes(tree, packet, base, n, tMax, out)) {
            for (uint32_t j = 0; j < n; ++j) {
                out->status[base + j] = PACKET_RAY_SINGLE;
                out->winner[base + j] = nullptr;
            }
        }
    }
}

void TracePacket(const CKdTree* tree, const CRayPacket* packet, CPacketResult* out) {
    const uint32_t N = static_cast<uint32_t>(hn::Lanes(DF()));
    out->rayCount = 0;
    for (uint32_t base = 0; base < packet->count; base += N) {
        const uint32_t n = packet->count - base < N ? packet->count - base : N;
        if (!traceLanes(tree, packet, base, n, out)) {
            for (uint32_t j = 0; j < n; ++j) {
                out->status[base + j] = PACKET_RAY_SINGLE;
                out->winner[base + j] = nullptr;
            }
        }
    }
}

// CPacketKernels::sphereRow: the lane sphere test, a vector (or four lanes of
// one) at a time; lanes past the row repeat its first ray and sphere.
void SphereRow(const CRayPacket* packet, uint32_t j, const CSphere* const spheres[4], float t[4],
               float normal[3][4]) {
    const DF d;
    const uint32_t N = static_cast<uint32_t>(hn::Lanes(d));
    HWY_ALIGN float in[10][PACKET_MAX_RAYS];  // the rays' origins and directions, the spheres' centres and r^2
    HWY_ALIGN float out[4][PACKET_MAX_RAYS];
    static_assert(PACKET_MAX_RAYS >= 4, "a row fits the lanes' room");
    for (uint32_t first = 0; first < 4; first += N) {
        for (uint32_t k = 0; k < N; ++k) {
            const uint32_t lane = first + k < 4 ? first + k : 0;
            const CSphere* s = spheres[lane];
            const uint32_t i = j + lane;
            const float values[10] = {packet->ox[i], packet->oy[i], packet->oz[i], packet->dx[i],   packet->dy[i],
                                      packet->dz[i], s->center.x,   s->center.y,   s->center.z, s->radius * s->radius};
            for (int v = 0; v < 10; ++v) in[v][k] = values[v];
        }
        CRayLanes r;
        r.ox = hn::Load(d, in[0]);
        r.oy = hn::Load(d, in[1]);
        r.oz = hn::Load(d, in[2]);
        r.dx = hn::Load(d, in[3]);
        r.dy = hn::Load(d, in[4]);
        r.dz = hn::Load(d, in[5]);
        const VF cx = hn::Load(d, in[6]), cy = hn::Load(d, in[7]), cz = hn::Load(d, in[8]);
        MF inside;
        const VF distance = sphereLanes(r, cx, cy, cz, hn::Load(d, in[9]), &inside);
        VF nx, ny, nz;
        sphereNormalLanes(r, cx, cy, cz, distance, inside, &nx, &ny, &nz);
        hn::Store(distance, d, out[0]);
        hn::Store(nx, d, out[1]);
        hn::Store(ny, d, out[2]);
        hn::Store(nz, d, out[3]);
        for (uint32_t k = 0; k < N && first + k < 4; ++k) {
            t[first + k] = out[0][k];
            for (int c = 0; c < 3; ++c) normal[c][first + k] = out[1 + c][k];
        }
    }
}

// This instruction set's walk, for the run-time choice below.
extern const CPacketKernels PACKET_KERNELS;
const CPacketKernels PACKET_KERNELS = {HWY_TARGET, static_cast<uint32_t>(hn::MaxLanes(DF())), &TracePacket,
                                       &OccludedPacket, &SphereRow};

}  // namespace HWY_NAMESPACE
}  // namespace tessmar
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tessmar {

namespace {

// Every target compiled in, best first; the last runs anywhere.
#define TESSMAR_KERNEL_RECORD PACKET_KERNELS
const CPacketKernels* const COMPILED_PACKET_KERNELS[] = {
#include "kd/simd_target_list.h"
};
#undef TESSMAR_KERNEL_RECORD

}  // namespace

const CPacketKernels* g_packetKernels = bestRunningKernels(COMPILED_PACKET_KERNELS);

EPacketLeafOrder g_packetLeafOrder = EPacketLeafOrder::Cheaper;

void usePacketKernels(int64_t target) { chooseKernels(COMPILED_PACKET_KERNELS, target, &g_packetKernels); }

std::vector<int64_t> packetKernelTargets() { return runningKernelTargets(COMPILED_PACKET_KERNELS); }

}  // namespace tessmar
#endif  // HWY_ONCE
