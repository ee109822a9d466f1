#include "kd/kd_midpoint.h"

#include <cmath>

namespace tessmar {

bool stopsSubdivisionOfBox(std::size_t count, const float boxMin[3], const float boxMax[3],
                           const float rootMin[3], const float rootMax[3], int depth) {
    if (count <= static_cast<std::size_t>(KD_LEAF_MAX_OBJECTS)) return true;
    if (depth == 0) return true;
    for (int a = 0; a < 3; ++a) {
        if (KD_MIN_EXTENT_FRACTION * (rootMax[a] - rootMin[a]) > boxMax[a] - boxMin[a]) return true;
    }
    return false;
}

bool stopsSubdivision(const CKdNode* node, const CKdNode* root, int depth) {
    // std::list keeps its size, so counting needs no walk.
    return stopsSubdivisionOfBox(node->objects.size(), node->boundsMin, node->boundsMax, root->boundsMin,
                                 root->boundsMax, depth);
}

int chooseSplitAxisOfBox(const float boxMin[3], const float boxMax[3]) {
    const float ex = boxMax[0] - boxMin[0];
    const float ey = boxMax[1] - boxMin[1];
    const float ez = boxMax[2] - boxMin[2];
    int axis = 0;
    if (ey > ex) axis = 1;
    if (ez > ey) axis = 2;  // compared with y only, whatever x's extent
    return axis;
}

int chooseSplitAxis(const CKdNode* node) { return chooseSplitAxisOfBox(node->boundsMin, node->boundsMax); }

void createKdChildren(CKdNode* node) {
    node->left = new CKdNode();
    node->right = new CKdNode();
    for (CKdNode* child : {node->left, node->right}) {
        for (int a = 0; a < 3; ++a) {
            child->boundsMin[a] = node->boundsMin[a];
            child->boundsMax[a] = node->boundsMax[a];
        }
    }
    node->left->boundsMax[node->axis] = node->split;
    node->right->boundsMin[node->axis] = node->split;
}

void distributeObjects(CKdNode* node) {
    CKdNode* left = node->left;
    CKdNode* right = node->right;
    // The objects lie anywhere in memory: touch the one a few cells ahead so
    // its cache line arrives while the current one is tested.
    constexpr int LOOKAHEAD = 6;
    auto ahead = node->objects.cbegin();
    const auto end = node->objects.cend();
    for (int k = 0; k < LOOKAHEAD && ahead != end; ++k) ++ahead;
    for (const CObjectRef& ref : node->objects) {
        if (ahead != end) {
            __builtin_prefetch(ahead->object);
            ++ahead;
        }
        if (ref.type == OBJ_SPHERE) {
            const CSphere* s = static_cast<const CSphere*>(ref.object);
            if (sphereOverlapsBox(s, left->boundsMin, left->boundsMax)) left->objects.push_front(ref);
            if (sphereOverlapsBox(s, right->boundsMin, right->boundsMax)) right->objects.push_front(ref);
        } else if (ref.type == OBJ_TRIANGLE) {
            const CTriangle* t = static_cast<const CTriangle*>(ref.object);
            if (triangleOverlapsBox(t, left->boundsMin, left->boundsMax)) left->objects.push_front(ref);
            if (triangleOverlapsBox(t, right->boundsMin, right->boundsMax)) right->objects.push_front(ref);
        }
    }
}

void releaseSplitNodeList(CKdNode* node) { node->objects.clear(); }

float midpointOf(float lo, float hi) {
    // Halving each end first gives the same float as (lo + hi) * 0.5 (a power
    // of two commutes with rounding) but cannot overflow near the float limit.
    return lo * 0.5f + hi * 0.5f;
}

bool splitCutsBox(float lo, float split, float hi) { return lo < split && split < hi; }

bool sphereOverlapsBox(const CSphere* sphere, const float boxMin[3], const float boxMax[3]) {
    float d = 0.0f;
    for (int a = 0; a < 3; ++a) {
        const float c = axisOf(sphere->center, a);
        if (boxMin[a] > c) {
            const float e = c - boxMin[a];
            d += e * e;
        } else if (c > boxMax[a]) {
            const float e = c - boxMax[a];
            d += e * e;
        }
    }
    return sphere->radius * sphere->radius >= d;
}

namespace {

// Relative slack of the separating-axis comparisons. The projections are
// formed in double from float inputs, whose rounding error is a few units of
// 2^-53 of the magnitudes involved; 1e-12 covers it with a wide margin, so a
// triangle that touches the box is never declared separate.
constexpr double TRI_BOX_SLACK = 1e-12;

struct CDVec3 {
    double v[3];
};

inline CDVec3 toDouble(const CVec3& p) { return {{p.x, p.y, p.z}}; }

inline double dotD(const CDVec3& a, const CDVec3& b) {
    return a.v[0] * b.v[0] + a.v[1] * b.v[1] + a.v[2] * b.v[2];
}

inline CDVec3 crossD(const CDVec3& a, const CDVec3& b) {
    return {{a.v[1] * b.v[2] - a.v[2] * b.v[1], a.v[2] * b.v[0] - a.v[0] * b.v[2],
             a.v[0] * b.v[1] - a.v[1] * b.v[0]}};
}

// True when the triangle's and the box's projections on `axis` are apart by
// more than the slack. Any axis is a valid candidate, so rounding of the axis
// itself does no harm; only the projections must not come out too far apart.
// The box side uses only products with the fixed axis and sums, each rounded
// monotonically, and its magnitude term never shrinks as the box grows: a
// bigger box is never separated where a smaller one was not.
bool separatedOnAxis(const CDVec3& axis, const CDVec3 tri[3], const float boxMin[3],
                     const float boxMax[3]) {
    double triLo = dotD(axis, tri[0]);
    double triHi = triLo;
    double triMag = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double p = dotD(axis, tri[k]);
        if (p < triLo) triLo = p;
        if (p > triHi) triHi = p;
        triMag += std::fabs(axis.v[0] * tri[k].v[0]) + std::fabs(axis.v[1] * tri[k].v[1]) +
                  std::fabs(axis.v[2] * tri[k].v[2]);
    }
    double boxLo = 0.0;
    double boxHi = 0.0;
    double boxMag = 0.0;
    for (int i = 0; i < 3; ++i) {
        const double a = axis.v[i];
        const double atMin = a * boxMin[i];
        const double atMax = a * boxMax[i];
        if (a >= 0.0) {
            boxLo += atMin;
            boxHi += atMax;
        } else {
            boxLo += atMax;
            boxHi += atMin;
        }
        boxMag += std::fabs(a) * std::fmax(std::fabs(static_cast<double>(boxMin[i])),
                                           std::fabs(static_cast<double>(boxMax[i])));
    }
    const double slack = TRI_BOX_SLACK * (triMag + boxMag);
    return boxHi + slack < triLo || boxLo - slack > triHi;
}

}  // namespace

bool triangleOverlapsBox(const CTriangle* triangle, const float boxMin[3], const float boxMax[3]) {
    const CDVec3 tri[3] = {toDouble(triangle->p0), toDouble(triangle->p1), toDouble(triangle->p2)};
    for (const CDVec3& p : tri) {
        for (double c : p.v) {
            if (std::isnan(c)) return false;  // no ray can hit such a triangle
        }
    }
    const CDVec3 boxAxes[3] = {{{1.0, 0.0, 0.0}}, {{0.0, 1.0, 0.0}}, {{0.0, 0.0, 1.0}}};
    for (const CDVec3& axis : boxAxes) {
        if (separatedOnAxis(axis, tri, boxMin, boxMax)) return false;
    }
    CDVec3 edges[3];
    for (int k = 0; k < 3; ++k) {
        const CDVec3& a = tri[k];
        const CDVec3& b = tri[(k + 1) % 3];
        edges[k] = {{b.v[0] - a.v[0], b.v[1] - a.v[1], b.v[2] - a.v[2]}};
    }
    if (separatedOnAxis(crossD(edges[0], edges[1]), tri, boxMin, boxMax)) return false;
    for (const CDVec3& e : edges) {
        for (const CDVec3& b : boxAxes) {
            if (separatedOnAxis(crossD(e, b), tri, boxMin, boxMax)) return false;
        }
    }
    return true;
}

void subdivideMidpoint(CKdNode* node, const CKdNode* root, int depth) {
    if (stopsSubdivision(node, root, depth)) {
        node->isLeaf = true;
        return;
    }
    const int axis = chooseSplitAxis(node);
    const float split = midpointOf(node->boundsMin[axis], node->boundsMax[axis]);
    if (!splitCutsBox(node->boundsMin[axis], split, node->boundsMax[axis])) {
        node->isLeaf = true;
        return;
    }
    node->isLeaf = false;
    node->axis = axis;
    node->split = split;
    createKdChildren(node);
    distributeObjects(node);
    subdivideMidpoint(node->left, root, depth - 1);
    subdivideMidpoint(node->right, root, depth - 1);
}

}  // namespace tessmar
