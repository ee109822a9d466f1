#include "kd/kd_sah_sorted.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace tessmar {

namespace {

// One entry of a node: the reference as it stands in the node's list, and the
// same reference pointing at the node's own copy of the object. The copies
// make the many overlap tests of a node read a few contiguous arrays rather
// than objects scattered over the scene; the tests read nothing but the
// geometry, so a copy answers as the original does.
struct CSahEntry {
    CObjectRef ref;
    CObjectRef local;  // == ref for an entry of another type
};

// What a node of the sorted search gets from its parent: its entries, the
// copies of its objects, and, per axis, its candidates in ascending order of
// their unclamped positions. Clamping to a box is monotone, so the order stays
// ascending in every box and a child's order is its parent's, filtered: only
// the node where the search starts sorts.
struct CSahNodeInput {
    std::vector<CSahEntry> entries;  // the node's list, front to back
    std::vector<CSphere> spheres;    // copies; entries[].local points here
    std::vector<CTriangle> triangles;
    // Candidate codes (entry << 1, | 1 for the high candidate), NaN positions
    // left out.
    std::vector<uint32_t> order[3];
    bool filled = false;  // false for the search's first node: filled and sorted there
};

// Per-node working arrays, reused from node to node (only between a node's
// search and the making of its children's inputs, never across a recursion).
struct CSahScratch {
    std::vector<float> raw;           // entry * 6 + axis * 2 + (1 for high)
    std::vector<int32_t> group;       // candidate code -> index in positions, -1 for none
    std::vector<float> positions;     // distinct clamped positions on the axis, ascending
    std::vector<uint32_t> lowCount;   // per position: objects counted on the low side
    std::vector<uint32_t> highCount;  // per position: objects counted on the high side
    std::vector<uint32_t> leftSource;   // parent entries handed to the left child, in order
    std::vector<uint32_t> rightSource;  // the same for the right child
    std::vector<int32_t> leftIndex;     // parent entry -> entry of the left child, -1 if absent
    std::vector<int32_t> rightIndex;    // the same for the right child
    std::vector<std::pair<float, uint32_t>> sortBuffer;
};


struct CSahBuild {
    const CKdNode* root;
    bool emptySpace;
    bool leavesOnly;  // free each split node's list once the children have theirs
    CSahScratch scratch;
    CKdBuildMonitor* monitor;  // null: no progress, no stop flag
    double rootVolume;
    double leafVolume;  // volume of the finished leaves, summed only while a callback listens
};

// The distance along one axis from a coordinate c to the interval lo..hi as
// sphereOverlapsBox takes it: c - lo where lo > c, else c - hi where c > hi,
// else +0 (also for a NaN c). Formed with masks, not branches: the search
// asks it many times per object, with answers that go either way at random.
inline float axisGap(float c, float lo, float hi) {
#if defined(__SSE2__)
    const __m128 vc = _mm_set_ss(c);
    const __m128 vlo = _mm_set_ss(lo);
    const __m128 vhi = _mm_set_ss(hi);
    const __m128 below = _mm_cmplt_ss(vc, vlo);
    const __m128 above = _mm_andnot_ps(below, _mm_cmplt_ss(vhi, vc));
    return _mm_cvtss_f32(_mm_or_ps(_mm_and_ps(below, _mm_sub_ss(vc, vlo)),
                                   _mm_and_ps(above, _mm_sub_ss(vc, vhi))));
#else
    const uint32_t below = 0u - static_cast<uint32_t>(lo > c);
    const uint32_t above = ~below & (0u - static_cast<uint32_t>(c > hi));
    const float toLow = c - lo;
    const float toHigh = c - hi;
    uint32_t lowBits;
    uint32_t highBits;
    std::memcpy(&lowBits, &toLow, sizeof lowBits);
    std::memcpy(&highBits, &toHigh, sizeof highBits);
    const uint32_t bits = (lowBits & below) | (highBits & above);
    float gap;
    std::memcpy(&gap, &bits, sizeof gap);
    return gap;
#endif
}

// sphereOverlapsBox's arithmetic, step for step, without its branches: an
// axis on which the centre lies inside the box (or is NaN) adds +0 * +0, and
// adding +0 to the sum of squares (never -0, never NaN) changes nothing, so it
// answers as sphereOverlapsBox does on every input. The random-scene tests
// hold the two together, since the direct search uses the shared one.
inline bool sphereTouchesBox(const CSphere* sphere, const float boxMin[3], const float boxMax[3]) {
    float d = 0.0f;
    for (int a = 0; a < 3; ++a) {
        const float e = axisGap(axisOf(sphere->center, a), boxMin[a], boxMax[a]);
        d += e * e;
    }
    return sphere->radius * sphere->radius >= d;
}

// The overlap test of the sorted search: sphereTouchesBox for a sphere, the
// shared triangleOverlapsBox for a triangle. Needs sahCountsInBoxes(ref).
inline bool entryTouchesBox(const CObjectRef& ref, const float boxMin[3], const float boxMax[3]) {
    if (ref.type == OBJ_SPHERE) {
        return sphereTouchesBox(static_cast<const CSphere*>(ref.object), boxMin, boxMax);
    }
    return triangleOverlapsBox(static_cast<const CTriangle*>(ref.object), boxMin, boxMax);
}

double boxVolume(const CKdNode* node) {
    double v = 1.0;
    for (int a = 0; a < 3; ++a) {
        v *= static_cast<double>(node->boundsMax[a]) - static_cast<double>(node->boundsMin[a]);
    }
    return v;
}

void countVisit(CSahBuild* b) {
    if (b->monitor != nullptr) b->monitor->tick();
}

void countLeaf(CSahBuild* b, const CKdNode* node) {
    if (b->monitor == nullptr || !b->monitor->reporting()) return;
    b->leafVolume += boxVolume(node);
    if (b->rootVolume > 0.0 && std::isfinite(b->rootVolume)) b->monitor->setShareDone(b->leafVolume / b->rootVolume);
}

// The first index in [0, m) at which `test` holds, or m if it holds nowhere;
// `test` must be false below that index and true from it on. Gallops from
// `start` (any index below m), so an answer near start costs few tests.
template <typename Test>
uint32_t firstTrue(uint32_t m, uint32_t start, const Test& test) {
    uint32_t lo;  // every index below lo is known false
    uint32_t hi;  // hi is known true, or hi == m
    if (test(start)) {
        hi = start;
        uint32_t step = 1;
        for (;;) {
            if (step > hi) {
                lo = 0;
                break;
            }
            const uint32_t probe = hi - step;
            if (!test(probe)) {
                lo = probe + 1;
                break;
            }
            hi = probe;
            step *= 2;
        }
    } else {
        uint32_t lastFalse = start;
        uint32_t step = 1;
        for (;;) {
            if (step >= m - lastFalse) {
                hi = m;
                break;
            }
            const uint32_t probe = lastFalse + step;
            if (test(probe)) {
                hi = probe;
                break;
            }
            lastFalse = probe;
            step *= 2;
        }
        lo = lastFalse + 1;
    }
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (test(mid)) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

// Appends an entry for `ref` whose object is `shape` (the original or a
// copy), copying the object into the input's arrays, whose capacity the
// caller has reserved (the entries keep pointers into them).
void appendEntry(CSahNodeInput* in, const CObjectRef& ref, const void* shape) {
    CSahEntry entry{ref, ref};
    if (ref.type == OBJ_SPHERE) {
        in->spheres.push_back(*static_cast<const CSphere*>(shape));
        entry.local.object = &in->spheres.back();
    } else if (ref.type == OBJ_TRIANGLE) {
        in->triangles.push_back(*static_cast<const CTriangle*>(shape));
        entry.local.object = &in->triangles.back();
    }
    in->entries.push_back(entry);
}

void reserveEntries(CSahNodeInput* in, size_t entries, size_t spheres, size_t triangles) {
    in->entries.clear();
    in->spheres.clear();
    in->triangles.clear();
    in->entries.reserve(entries);
    in->spheres.reserve(spheres);
    in->triangles.reserve(triangles);
}

void fillEntries(const CKdNode* node, CSahNodeInput* in) {
    size_t spheres = 0;
    size_t triangles = 0;
    for (const CObjectRef& ref : node->objects) {
        if (ref.type == OBJ_SPHERE) ++spheres;
        if (ref.type == OBJ_TRIANGLE) ++triangles;
    }
    reserveEntries(in, node->objects.size(), spheres, triangles);
    for (const CObjectRef& ref : node->objects) appendEntry(in, ref, ref.object);
    in->filled = true;
}

// Sorts the node's candidates on every axis by their unclamped positions.
void sortCandidates(CSahScratch* s, CSahNodeInput* in) {
    const uint32_t n = static_cast<uint32_t>(in->entries.size());
    for (int j = 0; j < 3; ++j) {
        s->sortBuffer.clear();
        for (uint32_t e = 0; e < n; ++e) {
            if (!sahCountsInBoxes(in->entries[e].ref)) continue;
            for (uint32_t h = 0; h < 2; ++h) {
                const float v = s->raw[e * 6 + j * 2 + h];
                if (!std::isnan(v)) s->sortBuffer.emplace_back(v, (e << 1) | h);
            }
        }
        std::sort(s->sortBuffer.begin(), s->sortBuffer.end(),
                  [](const std::pair<float, uint32_t>& a, const std::pair<float, uint32_t>& b) {
                      return a.first < b.first;
                  });
        in->order[j].clear();
        in->order[j].reserve(s->sortBuffer.size());
        for (const auto& p : s->sortBuffer) in->order[j].push_back(p.second);
    }
}

// Groups the axis-j candidates by clamped position (ascending: clamping keeps
// the order of the unclamped positions).
void groupPositions(CSahScratch* s, const CSahNodeInput* in, const CKdNode* node, int j) {
    s->positions.clear();
    s->group.assign(in->entries.size() * 2, -1);
    const float lo = node->boundsMin[j];
    const float hi = node->boundsMax[j];
    for (uint32_t code : in->order[j]) {
        const float v = clampCandidate(s->raw[(code >> 1) * 6 + j * 2 + (code & 1)], lo, hi);
        // Equal positions (+0 and -0 included) count alike: one group.
        if (s->positions.empty() || v != s->positions.back()) s->positions.push_back(v);
        s->group[code] = static_cast<int32_t>(s->positions.size()) - 1;
    }
}

enum {
    SAH_REACH_OWN,        // start at the sphere's own candidates
    SAH_REACH_UNKNOWN,    // a NaN somewhere: no estimate
    SAH_REACH_NONE,       // the sphere seems to reach neither side of any plane
    SAH_REACH_ESTIMATED,  // start at low and high
};

struct CSphereReach {
    int kind;
    // The other two axes add exactly 0 to Arvo's distance (the centre lies
    // within the node's section on both): the test then depends on axis j alone.
    bool inSection;
    float low;   // where the sphere should begin to count on a plane's low side
    float high;  // where it should stop counting on the high side
};

// Where on axis j a sphere should begin to count on a plane's low side and
// stop counting on its high side: the centre less and plus the half chord left
// once the other two axes' share of Arvo's distance to the node's box is taken
// (the same terms as sphereTouchesBox's). When that share is 0 those places
// are the sphere's own candidates, unless the empty-space strategy moved them
// out (by a gap that spans many positions in a crowded node). Only a starting
// point for the exact search, so its rounding does not matter.
CSphereReach estimateSphereReach(const CSphere* sphere, const CKdNode* node, int j, bool emptySpace) {
    CSphereReach reach{SAH_REACH_UNKNOWN, false, 0.0f, 0.0f};
    float d = 0.0f;
    for (int a = 0; a < 3; ++a) {
        if (a == j) continue;
        const float e = axisGap(axisOf(sphere->center, a), node->boundsMin[a], node->boundsMax[a]);
        d += e * e;
    }
    const float c = axisOf(sphere->center, j);
    float halfChord = sphere->radius;
    if (d == 0.0f) {
        reach.inSection = true;
        if (!emptySpace) {
            reach.kind = SAH_REACH_OWN;
            return reach;
        }
    } else {
        const float rest = sphere->radius * sphere->radius - d;
        if (std::isnan(rest)) return reach;
        if (rest < 0.0f) {
            reach.kind = SAH_REACH_NONE;
            return reach;
        }
        halfChord = std::sqrt(rest);
    }
    reach.low = c - halfChord;
    reach.high = c + halfChord;
    if (!std::isnan(reach.low) && !std::isnan(reach.high)) reach.kind = SAH_REACH_ESTIMATED;
    return reach;
}

// Fills lowCount and highCount for every distinct position on axis j: the
// number of objects the overlap test accepts on each side of a plane there.
void countSides(CSahScratch* s, const CSahNodeInput* in, const CKdNode* node, int j,
                bool emptySpace) {
    const uint32_t m = static_cast<uint32_t>(s->positions.size());
    // Histograms first: lowCount[i] = objects counted on the low side from
    // position i on, highCount[i] = objects counted on the high side up to
    // position i; objects never counted on a side are in neither.
    s->lowCount.assign(m, 0);
    s->highCount.assign(m, 0);
    float leftMax[3] = {node->boundsMax[0], node->boundsMax[1], node->boundsMax[2]};
    float rightMin[3] = {node->boundsMin[0], node->boundsMin[1], node->boundsMin[2]};
    const float* positions = s->positions.data();
    const uint32_t n = static_cast<uint32_t>(in->entries.size());
    for (uint32_t e = 0; e < n; ++e) {
        const CObjectRef& ref = in->entries[e].local;
        if (!sahCountsInBoxes(ref)) continue;
        const int32_t gLow = s->group[e * 2];
        const int32_t gHigh = s->group[e * 2 + 1];
        // Each search starts at the object's own candidate on that side, where
        // its answer usually is (without one, anywhere will do); for a sphere,
        // at the position nearest to where it should begin or stop touching.
        uint32_t startLow = static_cast<uint32_t>(gLow >= 0 ? gLow : (gHigh >= 0 ? gHigh : m / 2));
        uint32_t startHigh = static_cast<uint32_t>(gHigh >= 0 ? gHigh : (gLow >= 0 ? gLow : m / 2));
        CSphereReach reach{SAH_REACH_UNKNOWN, false, 0.0f, 0.0f};
        if (ref.type == OBJ_SPHERE) {
            reach = estimateSphereReach(static_cast<const CSphere*>(ref.object), node, j, emptySpace);
            if (reach.kind == SAH_REACH_ESTIMATED) {
                const uint32_t atLow = firstTrue(m, startLow, [&](uint32_t t) {
                    return positions[t] >= reach.low;
                });
                const uint32_t aboveHigh = firstTrue(m, startHigh, [&](uint32_t t) {
                    return positions[t] > reach.high;
                });
                startLow = atLow < m ? atLow : m - 1;
                startHigh = aboveHigh > 0 ? aboveHigh - 1 : 0;
            } else if (reach.kind == SAH_REACH_NONE) {  // counted on neither side: one test each
                startLow = m - 1;
                startHigh = 0;
            }
        }
        uint32_t first;
        uint32_t firstBack;  // the high side read backwards: index m - 1 - t
        if (reach.inSection) {
            // sphereTouchesBox with the other two axes' terms at exactly 0:
            // the sum of squares is the square of axis j's term alone.
            const CSphere* sphere = static_cast<const CSphere*>(ref.object);
            const float c = axisOf(sphere->center, j);
            const float rr = sphere->radius * sphere->radius;
            const float lo = node->boundsMin[j];
            const float hi = node->boundsMax[j];
            first = firstTrue(m, startLow, [&](uint32_t t) {
                const float e = axisGap(c, lo, positions[t]);
                return rr >= e * e;
            });
            firstBack = firstTrue(m, m - 1 - startHigh, [&](uint32_t u) {
                const float e = axisGap(c, positions[m - 1 - u], hi);
                return rr >= e * e;
            });
        } else {
            first = firstTrue(m, startLow, [&](uint32_t t) {
                leftMax[j] = positions[t];
                return entryTouchesBox(ref, node->boundsMin, leftMax);
            });
            firstBack = firstTrue(m, m - 1 - startHigh, [&](uint32_t u) {
                rightMin[j] = positions[m - 1 - u];
                return entryTouchesBox(ref, rightMin, node->boundsMax);
            });
        }
        if (first < m) ++s->lowCount[first];
        if (firstBack < m) ++s->highCount[m - 1 - firstBack];
    }
    uint32_t low = 0;
    for (uint32_t t = 0; t < m; ++t) {
        low += s->lowCount[t];
        s->lowCount[t] = low;
    }
    uint32_t high = 0;
    for (uint32_t t = m; t-- > 0;) {
        high += s->highCount[t];
        s->highCount[t] = high;
    }
}

// A child's entries and copies, from its parent's and the parent entries
// handed to it (`accepted`, in the parent's order). The child's list got them
// by front insertion, so it holds them in reverse order; childIndex maps each
// parent entry to its place in the child, -1 if absent.
void makeChildEntries(const CSahNodeInput* in, const std::vector<uint32_t>& accepted,
                      std::vector<int32_t>* childIndex, CSahNodeInput* out) {
    const size_t k = accepted.size();
    childIndex->assign(in->entries.size(), -1);
    size_t spheres = 0;
    size_t triangles = 0;
    for (uint32_t e : accepted) {
        if (in->entries[e].ref.type == OBJ_SPHERE) ++spheres;
        if (in->entries[e].ref.type == OBJ_TRIANGLE) ++triangles;
    }
    reserveEntries(out, k, spheres, triangles);
    for (size_t i = 0; i < k; ++i) {
        const uint32_t e = accepted[k - 1 - i];
        (*childIndex)[e] = static_cast<int32_t>(i);
        appendEntry(out, in->entries[e].ref, in->entries[e].local.object);
    }
    out->filled = true;
}

// The number of candidates (those that are not NaN) on axis j of the given
// entries.
size_t countCandidates(const CSahScratch* s, const std::vector<uint32_t>& entries, int j) {
    size_t count = 0;
    for (uint32_t e : entries) {
        count += std::isnan(s->raw[e * 6 + j * 2]) ? 0 : 1;
        count += std::isnan(s->raw[e * 6 + j * 2 + 1]) ? 0 : 1;
    }
    return count;
}

// Both children's inputs: their entries, copies, and candidate orders, the
// parent's order filtered in one pass. Every code is written to both children
// and kept only by the one that has its entry, so that no branch depends on a
// test that goes either way at random.
void makeChildInputs(CSahScratch* s, const CSahNodeInput* in, CSahNodeInput* leftIn,
                     CSahNodeInput* rightIn) {
    makeChildEntries(in, s->leftSource, &s->leftIndex, leftIn);
    makeChildEntries(in, s->rightSource, &s->rightIndex, rightIn);
    const int32_t* leftIndex = s->leftIndex.data();
    const int32_t* rightIndex = s->rightIndex.data();
    for (int j = 0; j < 3; ++j) {
        const size_t leftCount = countCandidates(s, s->leftSource, j);
        const size_t rightCount = countCandidates(s, s->rightSource, j);
        std::vector<uint32_t>& leftOrder = leftIn->order[j];
        std::vector<uint32_t>& rightOrder = rightIn->order[j];
        leftOrder.resize(leftCount + 1);
        rightOrder.resize(rightCount + 1);
        size_t keptLeft = 0;
        size_t keptRight = 0;
        for (uint32_t code : in->order[j]) {
            const int32_t l = leftIndex[code >> 1];
            const int32_t r = rightIndex[code >> 1];
            leftOrder[keptLeft] = (static_cast<uint32_t>(l) << 1) | (code & 1);
            rightOrder[keptRight] = (static_cast<uint32_t>(r) << 1) | (code & 1);
            keptLeft += l >= 0 ? 1 : 0;
            keptRight += r >= 0 ? 1 : 0;
        }
        leftOrder.resize(leftCount);
        rightOrder.resize(rightCount);
    }
}

// Hands each sphere and triangle entry, in list order, to the front of the
// list of every child whose box it overlaps, left tested first: what
// distributeObjects does, here on the node's copies, so that the children's
// inputs are made on the way.
void distributeEntries(CSahScratch* s, const CSahNodeInput* in, CKdNode* node,
                       CSahNodeInput* leftIn, CSahNodeInput* rightIn) {
    CKdNode* left = node->left;
    CKdNode* right = node->right;
    s->leftSource.clear();
    s->rightSource.clear();
    const uint32_t n = static_cast<uint32_t>(in->entries.size());
    for (uint32_t e = 0; e < n; ++e) {
        const CSahEntry& entry = in->entries[e];
        if (!sahCountsInBoxes(entry.ref)) continue;
        if (entryTouchesBox(entry.local, left->boundsMin, left->boundsMax)) {
            left->objects.push_front(entry.ref);
            s->leftSource.push_back(e);
        }
        if (entryTouchesBox(entry.local, right->boundsMin, right->boundsMax)) {
            right->objects.push_front(entry.ref);
            s->rightSource.push_back(e);
        }
    }
    makeChildInputs(s, in, leftIn, rightIn);
}

// The cost of the node's midpoint guess (in axis and split), counted on the
// node's copies.
float midpointCost(const CSahNodeInput* in, const CKdNode* node, bool emptySpace) {
    float leftMax[3] = {node->boundsMax[0], node->boundsMax[1], node->boundsMax[2]};
    float rightMin[3] = {node->boundsMin[0], node->boundsMin[1], node->boundsMin[2]};
    leftMax[node->axis] = node->split;
    rightMin[node->axis] = node->split;
    uint32_t nLeft = 0;
    uint32_t nRight = 0;
    for (const CSahEntry& entry : in->entries) {
        if (!sahCountsInBoxes(entry.ref)) continue;
        if (entryTouchesBox(entry.local, node->boundsMin, leftMax)) ++nLeft;
        if (entryTouchesBox(entry.local, rightMin, node->boundsMax)) ++nRight;
    }
    float leftCost;
    float rightCost;
    return sahSplitCost(node->boundsMin, node->boundsMax, node->axis, node->split, nLeft, nRight,
                        emptySpace, &leftCost, &rightCost);
}

void releaseInput(CSahNodeInput* in) {
    std::vector<CSahEntry>().swap(in->entries);
    std::vector<CSphere>().swap(in->spheres);
    std::vector<CTriangle>().swap(in->triangles);
    for (auto& order : in->order) std::vector<uint32_t>().swap(order);
}

void subdivideSortedNode(CSahBuild* b, CKdNode* node, int depth, CSahNodeInput* in) {
    countVisit(b);
    if (!sahStartNode(node, b->root, depth)) {
        countLeaf(b, node);
        releaseInput(in);
        return;
    }
    CSahScratch* s = &b->scratch;
    const bool first = !in->filled;
    if (first) fillEntries(node, in);
    float best = midpointCost(in, node, b->emptySpace);
    const uint32_t n = static_cast<uint32_t>(in->entries.size());
    s->raw.resize(static_cast<size_t>(n) * 6);
    for (uint32_t e = 0; e < n; ++e) {
        for (int j = 0; j < 3; ++j) {
            float* out = &s->raw[e * 6 + j * 2];
            if (!sahRawCandidates(&in->entries[e].local, j, b->emptySpace, out)) {
                out[0] = NAN;
                out[1] = NAN;
            }
        }
    }
    if (first) sortCandidates(s, in);

    for (int j = 0; j < 3; ++j) {
        groupPositions(s, in, node, j);
        if (s->positions.empty()) continue;
        countSides(s, in, node, j, b->emptySpace);
        // The direct search's loop, with the counts looked up.
        for (uint32_t e = 0; e < n; ++e) {
            const CObjectRef& ref = in->entries[e].ref;
            const bool bonus = b->emptySpace && ref.type == OBJ_SPHERE;
            for (uint32_t h = 0; h < 2; ++h) {
                const int32_t g = s->group[e * 2 + h];
                if (g < 0) continue;  // no candidate, or a NaN one: its cost is NaN
                const float position =
                    clampCandidate(s->raw[e * 6 + j * 2 + h], node->boundsMin[j], node->boundsMax[j]);
                float leftCost;
                float rightCost;
                const float cost = sahSplitCost(node->boundsMin, node->boundsMax, j, position,
                                                s->lowCount[g], s->highCount[g], bonus, &leftCost,
                                                &rightCost);
                if (cost < best) {
                    best = cost;
                    node->axis = j;
                    node->split = position;
                }
            }
        }
    }

    if (sahKeepsLeaf(node, best)) {
        countLeaf(b, node);
        releaseInput(in);
        return;
    }
    createKdChildren(node);
    CSahNodeInput leftIn;
    CSahNodeInput rightIn;
    distributeEntries(s, in, node, &leftIn, &rightIn);
    if (b->leavesOnly) releaseSplitNodeList(node);
    releaseInput(in);
    subdivideSortedNode(b, node->left, depth - 1, &leftIn);
    subdivideSortedNode(b, node->right, depth - 1, &rightIn);
}

}  // namespace

void subdivideSahSorted(CKdNode* node, const CKdNode* root, int depth, bool emptySpace, bool leavesOnly,
                        CKdBuildMonitor* monitor) {
    CSahBuild build;
    build.root = root;
    build.emptySpace = emptySpace;
    build.leavesOnly = leavesOnly;
    build.monitor = monitor;
    build.rootVolume = boxVolume(node);
    build.leafVolume = 0.0;
    CSahNodeInput input;
    subdivideSortedNode(&build, node, depth, &input);
}

}  // namespace tessmar
