#include "kd/kd_midpoint_arrays.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include <cstring>
#include <string>
#include <new>
#include <vector>

#include "kd/kd_build.h"
#include "kd/kd_cell_arena.h"
#include "kd/kd_midpoint.h"

namespace tessmar {

namespace {

// Entries a run may be read or written past its end: the sphere test reads
// whole groups of four, and the hand-out writes one entry past what it keeps.
constexpr std::size_t KD_RUN_SLACK = 8;

// A sphere's centre and radius, copied for the tests of the nodes it is in.
struct CSphereEntry {
    float x;
    float y;
    float z;
    float r;
};

// A column of entries in a large block that grows by remapping.
template <typename T>
struct CColumn {
    T* data = nullptr;
    std::size_t capacity = 0;

    CColumn() = default;
    CColumn(const CColumn&) = delete;
    CColumn& operator=(const CColumn&) = delete;
    ~CColumn() { freeLargeBlock(data); }

    // Makes room for entries [0, size) at least, keeping the contents.
    void reserve(std::size_t size) {
        if (size <= capacity) return;
        std::size_t grown = capacity < 1024 ? 1024 : capacity;
        while (grown < size) grown *= 2;
        data = static_cast<T*>(data == nullptr ? allocateLargeBlock(grown * sizeof(T))
                                               : resizeLargeBlock(data, grown * sizeof(T)));
        capacity = grown;
    }
};

// A growing array in a column, for the node words and the leaves' runs, whose
// numbers are known only at the end. Entries added by resize are not set.
template <typename T>
struct CBlockArray {
    CColumn<T> column;
    std::size_t count = 0;

    std::size_t size() const { return count; }
    T* data() { return column.data; }
    T& operator[](std::size_t i) { return column.data[i]; }
    void resize(std::size_t n) {
        column.reserve(n);
        count = n;
    }
    void push_back(const T& value) {
        column.reserve(count + 1);
        column.data[count++] = value;
    }
};

// Entries [begin, end) of the columns.
struct CRun {
    std::size_t begin;
    std::size_t end;
    std::size_t size() const { return end - begin; }
};

struct CMidpointBuild {
    const CObjectList* objects;
    float rootMin[3];
    float rootMax[3];
    // The spheres of the pending runs and their indexes in the input.
    CColumn<CSphereEntry> spheres;
    CColumn<uint32_t> sphereIndex;
    // The left child's spheres as the node being split hands them out, before
    // they move above the right child's.
    CColumn<CSphereEntry> leftSpheres;
    CColumn<uint32_t> leftIndex;
    CColumn<uint32_t> triangleIndex;     // the triangles of the pending runs
    std::vector<uint8_t> triangleSides;  // per triangle: bit 0 left, bit 1 right
    CBlockArray<CKdPackedNode> nodes;
    CBlockArray<CRun> leafRuns;  // each leaf's place in refs
    CColumn<CObjectRef> refs;    // every leaf's references, in leaf order
    std::size_t refsUsed = 0;
    CKdBuildMonitor* monitor = nullptr;  // ticked once per node
    uint64_t maxReferences = 0;          // the options' budget; 0: none
};

void reserveSpheres(CMidpointBuild* b, std::size_t size) {
    b->spheres.reserve(size);
    b->sphereIndex.reserve(size);
}

// subdivideMidpoint's decision for a node with `count` entries and this box:
// false for a leaf, else true with the plane.
bool chooseMidpointPlane(const CMidpointBuild* b, std::size_t count, const float lo[3], const float hi[3],
                         int depth, int* axis, float* split) {
    if (stopsSubdivisionOfBox(count, lo, hi, b->rootMin, b->rootMax, depth)) return false;
    *axis = chooseSplitAxisOfBox(lo, hi);
    *split = midpointOf(lo[*axis], hi[*axis]);
    return splitCutsBox(lo[*axis], *split, hi[*axis]);
}

uint32_t takeLeaf(CMidpointBuild* b, uint32_t nodeIndex, std::size_t count) {
    const uint32_t leaf = static_cast<uint32_t>(b->leafRuns.size());
    b->nodes[nodeIndex].bits = packKdLeaf(leaf, count == 0);
    // The references are the tree's bulk: a build past its budget (heavy
    // overlap copies each object into very many leaves) stops before taking
    // the memory.
    if (b->maxReferences != 0 && b->refsUsed + count > b->maxReferences) {
        throw CKdSizeLimit("a midpoint tree over these objects holds more than " +
                           std::to_string(b->maxReferences) + " references (" +
                           std::to_string(b->maxReferences * sizeof(CObjectRef) >> 20) +
                           " MiB); use --strategy sah-full");
    }
    b->refs.reserve(b->refsUsed + count);
    b->leafRuns.push_back({b->refsUsed, b->refsUsed + count});
    b->refsUsed += count;
    return leaf;
}

// A leaf below the root: its spheres and triangles merged by input index,
// descending or ascending as the node's list runs.
void writeLeaf(CMidpointBuild* b, uint32_t nodeIndex, CRun spheres, CRun triangles, bool descending) {
    const std::size_t count = spheres.size() + triangles.size();
    const uint32_t leaf = takeLeaf(b, nodeIndex, count);
    CObjectRef* out = b->refs.data + b->leafRuns[leaf].begin;
    const CObjectRef* input = b->objects->refs;
    const uint32_t* s = b->sphereIndex.data;
    const uint32_t* t = b->triangleIndex.data;
    std::size_t i = spheres.begin;
    std::size_t j = triangles.begin;
    if (descending) {
        std::size_t si = spheres.end;
        std::size_t tj = triangles.end;
        while (si > spheres.begin || tj > triangles.begin) {
            const bool sphere = tj == triangles.begin || (si > spheres.begin && s[si - 1] > t[tj - 1]);
            *out++ = input[sphere ? s[--si] : t[--tj]];
        }
    } else {
        while (i < spheres.end || j < triangles.end) {
            const bool sphere = j == triangles.end || (i < spheres.end && s[i] < t[j]);
            *out++ = input[sphere ? s[i++] : t[j++]];
        }
    }
}

#if defined(__SSE2__)

// The distance term of one axis as sphereOverlapsBox forms it: c - lo where
// lo > c, else c - hi where c > hi, else +0 (also for a NaN c), four at a time.
inline __m128 axisGap4(__m128 c, __m128 lo, __m128 hi) {
    const __m128 below = _mm_cmplt_ps(c, lo);
    const __m128 above = _mm_andnot_ps(below, _mm_cmplt_ps(hi, c));
    return _mm_or_ps(_mm_and_ps(below, _mm_sub_ps(c, lo)), _mm_and_ps(above, _mm_sub_ps(c, hi)));
}

// Hands the spheres of `run` to the children of a plane on AXIS, in order:
// the right child's to the columns from rightAt on, the left child's to
// leftSpheres; returns how many each got. Four spheres are tested at once.
// Arvo's sum is formed x, y, z as in sphereOverlapsBox; an axis on which a
// centre lies inside adds +0, which changes no sum (the sums are never -0 or
// NaN), so the answers are sphereOverlapsBox's on every input. Every sphere is
// written to both places and only the kept ones move the cursors: no branch
// on a test that goes either way at random.
template <int AXIS>
void handOutSpheres(CMidpointBuild* b, CRun run, const float lo[3], const float hi[3], float split,
                    std::size_t rightAt, std::size_t* nLeft, std::size_t* nRight) {
    __m128 boxLo[3];
    __m128 boxHi[3];
    for (int a = 0; a < 3; ++a) {
        boxLo[a] = _mm_set1_ps(lo[a]);
        boxHi[a] = _mm_set1_ps(hi[a]);
    }
    const __m128 plane = _mm_set1_ps(split);
    const std::size_t n = run.size();
    const CSphereEntry* in = b->spheres.data + run.begin;
    const uint32_t* inIndex = b->sphereIndex.data + run.begin;
    CSphereEntry* right = b->spheres.data + rightAt;
    uint32_t* rightIndex = b->sphereIndex.data + rightAt;
    CSphereEntry* left = b->leftSpheres.data;
    uint32_t* leftIndex = b->leftIndex.data;
    std::size_t l = 0;
    std::size_t r = 0;
    for (std::size_t k = 0; k < n; k += 4) {
        __m128 e[4];
        for (int j = 0; j < 4; ++j) e[j] = _mm_loadu_ps(&in[k + j].x);
        __m128 c[3] = {e[0], e[1], e[2]};
        __m128 radius = e[3];
        _MM_TRANSPOSE4_PS(c[0], c[1], c[2], radius);
        __m128 termLeft[3];
        __m128 termRight[3];
        for (int a = 0; a < 3; ++a) {
            if (a == AXIS) {
                const __m128 eLeft = axisGap4(c[a], boxLo[a], plane);
                const __m128 eRight = axisGap4(c[a], plane, boxHi[a]);
                termLeft[a] = _mm_mul_ps(eLeft, eLeft);
                termRight[a] = _mm_mul_ps(eRight, eRight);
            } else {
                const __m128 gap = axisGap4(c[a], boxLo[a], boxHi[a]);
                termLeft[a] = termRight[a] = _mm_mul_ps(gap, gap);
            }
        }
        const __m128 rr = _mm_mul_ps(radius, radius);
        const __m128 dLeft = _mm_add_ps(_mm_add_ps(termLeft[0], termLeft[1]), termLeft[2]);
        const __m128 dRight = _mm_add_ps(_mm_add_ps(termRight[0], termRight[1]), termRight[2]);
        const unsigned valid = n - k >= 4 ? 0xFu : (1u << (n - k)) - 1u;
        const unsigned toLeft = static_cast<unsigned>(_mm_movemask_ps(_mm_cmpge_ps(rr, dLeft))) & valid;
        const unsigned toRight = static_cast<unsigned>(_mm_movemask_ps(_mm_cmpge_ps(rr, dRight))) & valid;
        for (int j = 0; j < 4; ++j) {
            const uint32_t index = inIndex[k + j];
            _mm_storeu_ps(&left[l].x, e[j]);
            leftIndex[l] = index;
            l += (toLeft >> j) & 1u;
            _mm_storeu_ps(&right[r].x, e[j]);
            rightIndex[r] = index;
            r += (toRight >> j) & 1u;
        }
    }
    *nLeft = l;
    *nRight = r;
}

#else

template <int AXIS>
void handOutSpheres(CMidpointBuild* b, CRun run, const float lo[3], const float hi[3], float split,
                    std::size_t rightAt, std::size_t* nLeft, std::size_t* nRight) {
    float leftMax[3] = {hi[0], hi[1], hi[2]};
    float rightMin[3] = {lo[0], lo[1], lo[2]};
    leftMax[AXIS] = split;
    rightMin[AXIS] = split;
    std::size_t l = 0;
    std::size_t r = 0;
    for (std::size_t e = run.begin; e < run.end; ++e) {
        const CSphereEntry entry = b->spheres.data[e];
        const uint32_t index = b->sphereIndex.data[e];
        CSphere s{};
        s.center = {entry.x, entry.y, entry.z};
        s.radius = entry.r;
        if (sphereOverlapsBox(&s, lo, leftMax)) {
            b->leftSpheres.data[l] = entry;
            b->leftIndex.data[l++] = index;
        }
        if (sphereOverlapsBox(&s, rightMin, hi)) {
            b->spheres.data[rightAt + r] = entry;
            b->sphereIndex.data[rightAt + r++] = index;
        }
    }
    *nLeft = l;
    *nRight = r;
}

#endif

void buildNode(CMidpointBuild* b, uint32_t nodeIndex, const float lo[3], const float hi[3], int depth,
               CRun spheres, CRun triangles, bool descending);

// Splits a node whose plane is chosen: its entries go to the children's runs,
// the right child's first and the left child's above it, both above every
// pending run, and the children are built, the left one first.
void splitNode(CMidpointBuild* b, uint32_t nodeIndex, const float lo[3], const float hi[3], int depth, int axis,
               float split, CRun spheres, CRun triangles, bool descending) {
    float leftMax[3] = {hi[0], hi[1], hi[2]};
    float rightMin[3] = {lo[0], lo[1], lo[2]};
    leftMax[axis] = split;
    rightMin[axis] = split;

    // The right child's spheres go straight above the node's run; the left
    // child's follow them once their number is known.
    const std::size_t sTop = spheres.end;
    reserveSpheres(b, sTop + 2 * spheres.size() + KD_RUN_SLACK);
    b->leftSpheres.reserve(spheres.size() + KD_RUN_SLACK);
    b->leftIndex.reserve(spheres.size() + KD_RUN_SLACK);
    std::size_t sLeft = 0;
    std::size_t sRight = 0;
    switch (axis) {
        case 0: handOutSpheres<0>(b, spheres, lo, hi, split, sTop, &sLeft, &sRight); break;
        case 1: handOutSpheres<1>(b, spheres, lo, hi, split, sTop, &sLeft, &sRight); break;
        default: handOutSpheres<2>(b, spheres, lo, hi, split, sTop, &sLeft, &sRight); break;
    }
    const CRun sRightRun = {sTop, sTop + sRight};
    const CRun sLeftRun = {sTop + sRight, sTop + sRight + sLeft};
    std::memcpy(b->spheres.data + sLeftRun.begin, b->leftSpheres.data, sLeft * sizeof(CSphereEntry));
    std::memcpy(b->sphereIndex.data + sLeftRun.begin, b->leftIndex.data, sLeft * sizeof(uint32_t));
    std::size_t tLeft = 0;
    std::size_t tRight = 0;
    const std::size_t nt = triangles.size();
    if (b->triangleSides.size() < nt) b->triangleSides.resize(nt);
    for (std::size_t k = 0; k < nt; ++k) {
        const CTriangle* t =
            static_cast<const CTriangle*>(b->objects->refs[b->triangleIndex.data[triangles.begin + k]].object);
        const bool toLeft = triangleOverlapsBox(t, lo, leftMax);
        const bool toRight = triangleOverlapsBox(t, rightMin, hi);
        b->triangleSides[k] = static_cast<uint8_t>((toLeft ? 1u : 0u) | (toRight ? 2u : 0u));
        tLeft += toLeft ? 1 : 0;
        tRight += toRight ? 1 : 0;
    }

    const std::size_t tTop = triangles.end;
    b->triangleIndex.reserve(tTop + tRight + tLeft + KD_RUN_SLACK);
    const CRun tRightRun = {tTop, tTop + tRight};
    const CRun tLeftRun = {tTop + tRight, tTop + tRight + tLeft};
    std::size_t toRight = tRightRun.begin;
    std::size_t toLeft = tLeftRun.begin;
    uint32_t* tri = b->triangleIndex.data;
    for (std::size_t k = 0; k < nt; ++k) {
        const uint32_t index = tri[triangles.begin + k];
        if (b->triangleSides[k] & 2u) tri[toRight++] = index;
        if (b->triangleSides[k] & 1u) tri[toLeft++] = index;
    }

    const uint32_t first = static_cast<uint32_t>(b->nodes.size());
    b->nodes.resize(first + 2);
    b->nodes[nodeIndex].bits = packKdInner(first, axis);
    b->nodes[nodeIndex].split = split;
    // A child's list is its parent's, filtered and reversed.
    buildNode(b, first, lo, leftMax, depth - 1, sLeftRun, tLeftRun, !descending);
    buildNode(b, first + 1, rightMin, hi, depth - 1, sRightRun, tRightRun, !descending);
}

// Runs stay below everything the node's subtree writes: a child's runs lie
// above its parent's, and a node's runs are the topmost live ones while its
// subtree is built (the pending right sibling's lie below them).
void buildNode(CMidpointBuild* b, uint32_t nodeIndex, const float lo[3], const float hi[3], int depth,
               CRun spheres, CRun triangles, bool descending) {
    b->monitor->tick();
    int axis;
    float split;
    if (!chooseMidpointPlane(b, spheres.size() + triangles.size(), lo, hi, depth, &axis, &split)) {
        writeLeaf(b, nodeIndex, spheres, triangles, descending);
        return;
    }
    splitNode(b, nodeIndex, lo, hi, depth, axis, split, spheres, triangles, descending);
}

// The root: the input reversed, entries of every type counted. If it is split,
// entries other than spheres and triangles reach no child.
void buildRoot(CMidpointBuild* b) {
    const CObjectList* objects = b->objects;
    b->nodes.resize(1);
    int axis;
    float split;
    if (!chooseMidpointPlane(b, objects->count, b->rootMin, b->rootMax, KD_MAX_DEPTH, &axis, &split)) {
        takeLeaf(b, 0, objects->count);
        for (uint32_t i = 0; i < objects->count; ++i) b->refs.data[i] = objects->refs[objects->count - 1 - i];
        return;
    }
    std::size_t nSpheres = 0;
    std::size_t nTriangles = 0;
    for (uint32_t i = 0; i < objects->count; ++i) {
        nSpheres += objects->refs[i].type == OBJ_SPHERE ? 1 : 0;
        nTriangles += objects->refs[i].type == OBJ_TRIANGLE ? 1 : 0;
    }
    reserveSpheres(b, 4 * nSpheres + KD_RUN_SLACK);
    b->triangleIndex.reserve(4 * nTriangles + KD_RUN_SLACK);
    std::size_t s = 0;
    std::size_t t = 0;
    for (uint32_t i = 0; i < objects->count; ++i) {
        const CObjectRef& ref = objects->refs[i];
        if (ref.type == OBJ_SPHERE) {
            const CSphere* sphere = static_cast<const CSphere*>(ref.object);
            b->spheres.data[s] = {sphere->center.x, sphere->center.y, sphere->center.z, sphere->radius};
            b->sphereIndex.data[s] = i;
            ++s;
        } else if (ref.type == OBJ_TRIANGLE) {
            b->triangleIndex.data[t++] = i;
        }
    }
    splitNode(b, 0, b->rootMin, b->rootMax, KD_MAX_DEPTH, axis, split, {0, s}, {0, t}, true);
}

}  // namespace

void buildMidpointKdTree(const CObjectList* objects, CKdTree** out, const CKdBuildOptions* options) {
    *out = nullptr;
    CKdBuildMonitor monitor(options);
    CMidpointBuild b;
    b.objects = objects;
    b.monitor = &monitor;
    b.maxReferences = options != nullptr ? options->maxReferences : 0;
    // computeSceneBounds over the root's list: the input in reverse order.
    for (int a = 0; a < 3; ++a) {
        b.rootMin[a] = FLOAT_HUGE;
        b.rootMax[a] = -FLOAT_HUGE;
    }
    for (uint32_t i = objects->count; i-- > 0;) includeInSceneBounds(objects->refs[i], b.rootMin, b.rootMax);
    // Mapped, touched only as written: room for the usual trees from the start.
    b.refs.reserve(static_cast<std::size_t>(objects->count) * 16);
    b.nodes.column.reserve(static_cast<std::size_t>(objects->count) + 1);
    b.leafRuns.column.reserve(static_cast<std::size_t>(objects->count) / 2 + 1);
    buildRoot(&b);
    // Give back the reserve: the block keeps what the leaves hold.
    if (b.refsUsed > 0) {
        b.refs.data = static_cast<CObjectRef*>(resizeLargeBlock(b.refs.data, b.refsUsed * sizeof(CObjectRef)));
    }

    CKdTree* tree = new CKdTree();
    try {
        tree->nodes = new CKdPackedNode[b.nodes.size()];
        tree->leaves = new CObjectList[b.leafRuns.size()];
    } catch (...) {
        delete[] tree->nodes;
        delete tree;
        throw;
    }
    std::memcpy(tree->nodes, b.nodes.data(), b.nodes.size() * sizeof(CKdPackedNode));
    if (b.refsUsed > 0) {
        tree->leafRefBlock = b.refs.data;
        b.refs.data = nullptr;
    }
    for (std::size_t i = 0; i < b.leafRuns.size(); ++i) {
        const CRun run = b.leafRuns[i];
        tree->leaves[i].refs = run.size() == 0 ? nullptr : tree->leafRefBlock + run.begin;
        tree->leaves[i].count = static_cast<uint32_t>(run.size());
    }
    for (int a = 0; a < 3; ++a) {
        tree->boundsMin[a] = b.rootMin[a];
        tree->boundsMax[a] = b.rootMax[a];
    }
    tree->rayCount = 0;
    tree->emptyLeafCount = 0;
    tree->nodeVisitCount = 0;
    *out = tree;
}

}  // namespace tessmar
