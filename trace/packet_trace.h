// Primary rays in packets: up to PACKET_MAX_RAYS rays walk the packed kd-tree
// together, one node fetch per step for the whole packet, with the
// instruction set chosen at run time as the vector leaf search's is.
//
// The packet walk is the single-ray walk (intersectKdTree) done for every
// lane at once, so for every ray it finds what that walk finds:
//   - each lane clips its ray against the box with the same arithmetic and
//     starts no nearer than MIN_HIT_DISTANCE;
//   - at an inner node each lane computes its own split distance and takes
//     the far child only, the near child only, or both, by the single walk's
//     comparisons; the packet visits a child when some lane takes it, with
//     only those lanes active, near child first (all lanes share the
//     direction signs, so "near" is the same side for all), and passes over
//     a child that is an empty leaf (where the single walk finds nothing);
//   - a leaf runs the plain sphere and triangle tests (same float operations,
//     same order; trace/lane_tests-inl.h) of each entry, in list order,
//     against every lane, or, where few lanes are active, the leaf search's
//     nearest-entry loop for each active lane alone; of equal distances the
//     earlier entry wins, as in the plain list search;
//   - a lane whose nearest hit lies no farther than its cell's exit, or whose
//     cell ends at its box exit, is final and retires, as the single walk
//     returns there.
// A lane therefore meets the leaves its single walk meets, in the same order,
// and stops at the same one. The packet reports, per ray, the leaf entry that
// leaf's search reports; searching that entry alone with the plain search
// fills the hit record bit for bit as the single walk leaves it.
//
// Rays whose direction signs differ within one vector of lanes on some axis
// (the block straddles a plane through the camera parallel to a coordinate
// plane) have no common front-to-back order: those lanes are handed back to
// the caller (PACKET_RAY_SINGLE), which can trace them again in packets of one
// sign class each (the packet renderer does) or on the single-ray walk. So are all lanes of
// a vector that meets a leaf holding a kd-tree entry, or a tree deeper than
// the packet stack.
//
// Nothing here keeps state but the choice of instruction set and of leaf order.
#pragma once

#include <cstdint>
#include <vector>

#include "kd/kd_packed.h"
#include "scene/records.h"

namespace tessmar {

// The rays of one 4 x 4 pixel block.
constexpr uint32_t PACKET_MAX_RAYS = 16;

// Rays as a structure of arrays. Entries count .. PACKET_MAX_RAYS - 1 are not
// read for results, but must hold numbers (they are loaded with the rest).
struct alignas(64) CRayPacket {
    float ox[PACKET_MAX_RAYS], oy[PACKET_MAX_RAYS], oz[PACKET_MAX_RAYS];
    float dx[PACKET_MAX_RAYS], dy[PACKET_MAX_RAYS], dz[PACKET_MAX_RAYS];
    uint32_t count;  // rays 0 .. count - 1 are traced
};

// Lane j of *packet as a ray.
inline CRay packetLaneRay(const CRayPacket* packet, uint32_t j) {
    return {{packet->ox[j], packet->oy[j], packet->oz[j]}, {packet->dx[j], packet->dy[j], packet->dz[j]}};
}

// Writes `ray` into lane j of *packet.
inline void setPacketLane(CRayPacket* packet, uint32_t j, const CRay& ray) {
    packet->ox[j] = ray.origin.x;
    packet->oy[j] = ray.origin.y;
    packet->oz[j] = ray.origin.z;
    packet->dx[j] = ray.direction.x;
    packet->dy[j] = ray.direction.y;
    packet->dz[j] = ray.direction.z;
}

// What became of one ray of a packet.
constexpr uint8_t PACKET_RAY_MISS = 0;    // the single walk accepts no hit
constexpr uint8_t PACKET_RAY_HIT = 1;     // it accepts the hit of `winner`
constexpr uint8_t PACKET_RAY_SINGLE = 2;  // not traced: use the single-ray walk

struct CPacketResult {
    const CObjectRef* winner[PACKET_MAX_RAYS];  // for PACKET_RAY_HIT: the reported leaf entry
    uint8_t status[PACKET_MAX_RAYS];
    // What intersectKdTree would have added to the tree's rayCount for the
    // rays not marked PACKET_RAY_SINGLE: 1 each, 1 more when the clipped
    // interval is not empty.
    uint32_t rayCount;
};

// How many rays were offered to packets and how many came back for the
// single-ray walk.
struct CPacketStats {
    uint64_t rays;
    uint64_t singleRays;
    uint64_t shadowRays;        // shadow rays offered to the any-hit packet walk
    uint64_t singleShadowRays;  // of those, handed back to the single-ray walk
    uint64_t hiddenShadowRays;  // of those, the ones that found the light hidden
    uint64_t reflectedRays;        // mirror rays searched a block's level at a time
    uint64_t reflectedPackets;     // the packets they walked in, one for each sign class of a level
    uint64_t singleReflectedRays;  // of those, searched on the single-ray walk
};

// One instruction set's packet walk.
struct CPacketKernels {
    int64_t target;  // Highway's code for the instruction set
    uint32_t lanes;  // rays walked together: 16 (AVX-512), 8 (AVX2), 4 (SSE), 1

    // Walks the packet's rays through `tree` (its counters are not touched)
    // and fills *out for rays 0 .. packet->count - 1.
    void (*tracePacket)(const CKdTree* tree, const CRayPacket* packet, CPacketResult* out);

    // The any-hit walk (occludedKdTree) of rays 0 .. packet->count - 1, each
    // lane retired at its first leaf holding a hit below tMax: status
    // PACKET_RAY_HIT where occludedKdTree says true, PACKET_RAY_MISS where
    // false (winner null), PACKET_RAY_SINGLE for rays handed back (reciprocal
    // direction signs differing within a vector of lanes, a leaf holding a
    // kd-tree entry); rayCount as occludedKdTree adds for the others.
    void (*occludedPacket)(const CKdTree* tree, const CRayPacket* packet, float tMax, CPacketResult* out);

    // The plain sphere test (intersectSphere on a fresh hit record) of rays
    // j .. j + 3 of the packet, ray j + k against spheres[k]: t[k] the
    // distance it accepts, +infinity where it accepts none, and for an
    // accepted one the unit normal it records, coordinate c in normal[c][k].
    void (*sphereRow)(const CRayPacket* packet, uint32_t j, const CSphere* const spheres[4], float t[4],
                      float normal[3][4]);
};

// How the packet walk searches a leaf that has a record (kd/leaf_geometry.h)
// for its active rays: each entry against every lane, or each active ray
// against an entry per lane. Both find the same entries; Cheaper picks, per
// leaf, the one that runs fewer vector tests (the default), the others force
// one way (for tests).
enum class EPacketLeafOrder { Cheaper, EntryAtATime, RayAtATime };
extern EPacketLeafOrder g_packetLeafOrder;

// The walk in use: the best instruction set this processor runs, unless
// usePacketKernels changed it.
extern const CPacketKernels* g_packetKernels;

// Points g_packetKernels at `target`'s walk when this processor runs it
// (otherwise leaves it); 0 returns to the best. Targets as leafKernelTargets.
void usePacketKernels(int64_t target);

// The target codes compiled in that this processor runs, best first.
std::vector<int64_t> packetKernelTargets();

}  // namespace tessmar
