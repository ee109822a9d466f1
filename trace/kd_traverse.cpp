#include "trace/kd_traverse.h"

#include "kd/leaf_geometry.h"
#include "trace/intersect.h"
#include "trace/kd_cost.h"
#include "trace/leaf_kernels.h"
#include "trace/trace_context.h"

namespace tessmar {

CKdStackEntry g_kdStack[KD_STACK_CAPACITY];
int32_t g_kdStackTop = -1;
CVec3 g_kdInvDir;

namespace {

inline float largerOf(float a, float b) { return b > a ? b : a; }
inline float smallerOf(float a, float b) { return b < a ? b : a; }

template <typename TState>
int32_t walkKdTreeWith(TState state, CKdTree* tree, const CRay* ray, const CKdPackedNode* node, float tNear,
                       float tFar, const float inv[3]);

// intersectKdTree on either state (see trace/trace_context.h).
template <typename TState>
int32_t clipAndWalkKdTree(TState state, CKdTree* tree, const CRay* ray) {
    state.countRay(tree);
    const float o[3] = {ray->origin.x, ray->origin.y, ray->origin.z};
    const float d[3] = {ray->direction.x, ray->direction.y, ray->direction.z};
    // The walk's reciprocals, formed once for the clip and the walk alike.
    const float inv[3] = {1.0f / d[0], 1.0f / d[1], 1.0f / d[2]};
    float enter[3];
    float leave[3];
    for (int k = 0; k < 3; ++k) {
        // Slab interval of axis k (Kay and Kajiya's slab test).
        if (d[k] < 0.0f) {
            enter[k] = (tree->boundsMax[k] - o[k]) * inv[k];
            leave[k] = (tree->boundsMin[k] - o[k]) * inv[k];
        } else {
            enter[k] = (tree->boundsMin[k] - o[k]) * inv[k];
            leave[k] = (tree->boundsMax[k] - o[k]) * inv[k];
        }
    }
    if (enter[0] > leave[1] || enter[1] > leave[0]) return 0;
    float tNear = largerOf(enter[0], enter[1]);
    float tFar = smallerOf(leave[0], leave[1]);
    if (tNear > leave[2] || enter[2] > tFar) return 0;
    tNear = largerOf(tNear, enter[2]);
    tFar = smallerOf(tFar, leave[2]);
    // An interval of one point is still a crossing: a scene lying in one
    // coordinate plane has a box of no thickness, and every ray through it
    // meets it at a single distance.
    if (tFar < tNear) return 0;
    // Clamped after the emptiness test: a box wholly behind the origin still
    // gets a walk, over an interval whose near end lies beyond its far end.
    if (tNear < MIN_HIT_DISTANCE) tNear = MIN_HIT_DISTANCE;
    return walkKdTreeWith(state, tree, ray, &tree->nodes[0], tNear, tFar, inv);
}

// traverseKdTree on either state.
template <typename TState>
int32_t walkKdTree(TState state, CKdTree* tree, const CRay* ray, const CKdPackedNode* node, float tNear,
                   float tFar) {
    const float inv[3] = {1.0f / ray->direction.x, 1.0f / ray->direction.y, 1.0f / ray->direction.z};
    return walkKdTreeWith(state, tree, ray, node, tNear, tFar, inv);
}

// walkKdTree with the ray's reciprocal direction `inv` already formed.
template <typename TState>
int32_t walkKdTreeWith(TState state, CKdTree* tree, const CRay* ray, const CKdPackedNode* node, float tNear,
                       float tFar, const float inv[3]) {
    state.countRay(tree);
    CKdStackEntry* const stack = state.kdStack();
    int32_t& stackTop = state.kdStackTop();
    state.kdInvDir() = {inv[0], inv[1], inv[2]};
    const float o[3] = {ray->origin.x, ray->origin.y, ray->origin.z};
    const float d[3] = {ray->direction.x, ray->direction.y, ray->direction.z};
    stackTop = -1;
    const CKdPackedNode* nodes = tree->nodes;
    // A walk from the root runs to the box's exit, and nothing lies beyond the
    // box: a hit found in a cell that reaches the exit cannot be bettered by a
    // later cell, even if rounding puts its distance a step past tFar. Without
    // this, a triangle lying in the box's far face is missed.
    const float boxExit = node == nodes ? tFar : -FLOAT_HUGE;
    for (;;) {
        uint32_t bits = node->bits;
        while (!kdIsLeaf(bits)) {
            state.countInnerNode();
            const int k = kdAxis(bits);
            const float tSplit = (node->split - o[k]) * inv[k];
            const CKdPackedNode* low = &nodes[kdIndex(bits)];
            const CKdPackedNode* nearChild = d[k] > 0.0f ? low : low + 1;
            const CKdPackedNode* farChild = d[k] > 0.0f ? low + 1 : low;
            if (tNear >= tSplit) {
                node = farChild;
            } else if (tSplit >= tFar) {
                node = nearChild;
            } else if (kdIsEmptyLeafNode(farChild->bits)) {
                // An empty child holds no hit: the walk passes over it rather
                // than deferring it (on a large mesh a ray meeting the surface
                // reaches some ten empty leaves). The two children share a
                // line, so the look costs no load of its own; the intervals
                // left are the ones the deferral would have given.
                node = nearChild;
                tFar = tSplit;
            } else if (kdIsEmptyLeafNode(nearChild->bits)) {
                node = farChild;
                tNear = tSplit;
            } else {
                // A full stack cannot occur for trees of depth KD_MAX_DEPTH; if a
                // deeper tree overflowed it, the far subtree is dropped rather
                // than written past the array.
                if (stackTop + 1 < KD_STACK_CAPACITY) {
                    stack[++stackTop] = {farChild, tSplit, tFar};
                }
                node = nearChild;
                tFar = tSplit;
            }
            bits = node->bits;
        }
        if (!kdIsEmptyLeaf(bits)) {
            state.countLeafSearch(tree, kdIndex(bits));
            // A hit beyond this cell's exit is not kept (below), so the
            // search may skip the winner's test for it.
            const float reach = tFar == boxExit ? FLOAT_HUGE : tFar;
            const int32_t r = searchKdLeafNodeWithinOn(state, tree, node, ray, reach);
            // Only a hit no farther than this cell's exit is final; a hit on a
            // part of an object beyond the cell is found again where it lies.
            if (r != 0 && (tFar >= state.hit().distance || tFar == boxExit)) return r;
        }
        if (stackTop < 0) return 0;
        const CKdStackEntry& top = stack[stackTop--];
        node = top.node;
        tNear = top.tNear;
        tFar = top.tFar;
    }
}

// traverseKdTreeRecursive on either state.
template <typename TState>
int32_t walkKdTreeRecursive(TState state, CKdTree* tree, const CRay* ray, const CKdPackedNode* node,
                            float tNear, float tFar) {
    state.countNodeVisit(tree);
    const uint32_t bits = node->bits;
    if (kdIsLeaf(bits)) {
        if (kdIsEmptyLeaf(bits)) {
            state.countEmptyLeaf(tree);
            return 0;
        }
        return searchKdLeafOn(state, tree, kdIndex(bits), ray);
    }
    const int k = kdAxis(bits);
    const float o = axisOf(ray->origin, k);
    const float d = axisOf(ray->direction, k);
    const float tSplit = (node->split - o) / d;
    const CKdPackedNode* low = &tree->nodes[kdIndex(bits)];
    const CKdPackedNode* nearChild = d > 0.0f ? low : low + 1;
    const CKdPackedNode* farChild = d > 0.0f ? low + 1 : low;
    if (tNear >= tSplit) return walkKdTreeRecursive(state, tree, ray, farChild, tNear, tFar);
    if (tSplit >= tFar) return walkKdTreeRecursive(state, tree, ray, nearChild, tNear, tFar);
    const int32_t r = walkKdTreeRecursive(state, tree, ray, nearChild, tNear, tSplit);
    if (r != 0 && tSplit >= state.hit().distance) return r;
    return walkKdTreeRecursive(state, tree, ray, farChild, tSplit, tFar);
}

// The leaf search of the any-hit walk: the leaf's nearest accepted distance,
// as the nearest walk's leaf search finds it, below tMax.
template <typename TState>
bool leafHitBelow(TState state, const CKdTree* tree, const CKdPackedNode* node, const CRay* ray, float tMax) {
    const uint32_t leaf = kdIndex(node->bits);
    const CLeafGeometry* g = tree->leafGeometry;
    if (g != nullptr) {
        const uint32_t record = kdLeafRecord(node);
        if (record != LEAF_NO_RECORD) {
            float distance = 0.0f;
            const uint32_t position = g_leafKernels->nearestDistanceInRecord(g, record, ray, &distance);
            return position != LEAF_NO_HIT && distance < tMax;
        }
        return searchKdLeafCopyOn(state, tree, leaf, ray) != 0 && state.hit().distance < tMax;
    }
    return state.searchList(&tree->leaves[leaf], ray) != 0 && state.hit().distance < tMax;
}

// occludedKdTree on either state.
template <typename TState>
bool anyHitKdTree(TState state, CKdTree* tree, const CRay* ray, float tMax) {
    state.countRay(tree);
    const float o[3] = {ray->origin.x, ray->origin.y, ray->origin.z};
    const float inv[3] = {1.0f / ray->direction.x, 1.0f / ray->direction.y, 1.0f / ray->direction.z};
    float enter[3];
    float leave[3];
    for (int k = 0; k < 3; ++k) {
        // The slabs by the reciprocal's sign: a zero component's infinite
        // reciprocal gives the slab (-inf, +inf) when the origin lies inside
        // it, NaN (which the tests below pass over) when it lies on a face.
        if (inv[k] < 0.0f) {
            enter[k] = (tree->boundsMax[k] - o[k]) * inv[k];
            leave[k] = (tree->boundsMin[k] - o[k]) * inv[k];
        } else {
            enter[k] = (tree->boundsMin[k] - o[k]) * inv[k];
            leave[k] = (tree->boundsMax[k] - o[k]) * inv[k];
        }
    }
    if (enter[0] > leave[1] || enter[1] > leave[0]) return false;
    float tNear = largerOf(enter[0], enter[1]);
    float tFar = smallerOf(leave[0], leave[1]);
    if (tNear > leave[2] || enter[2] > tFar) return false;
    tNear = largerOf(tNear, enter[2]);
    tFar = smallerOf(tFar, leave[2]);
    if (tFar < tNear) return false;
    state.countRay(tree);
    if (tNear < MIN_HIT_DISTANCE) tNear = MIN_HIT_DISTANCE;
    tFar = smallerOf(tFar, tMax);
    if (tFar < tNear) return false;
    CKdStackEntry* const stack = state.kdStack();
    int32_t top = -1;
    const CKdPackedNode* nodes = tree->nodes;
    const CKdPackedNode* node = nodes;
    for (;;) {
        uint32_t bits = node->bits;
        while (!kdIsLeaf(bits)) {
            state.countInnerNode();
            const int k = kdAxis(bits);
            const float tSplit = (node->split - o[k]) * inv[k];
            const CKdPackedNode* low = &nodes[kdIndex(bits)];
            const CKdPackedNode* nearChild = inv[k] > 0.0f ? low : low + 1;
            const CKdPackedNode* farChild = inv[k] > 0.0f ? low + 1 : low;
            if (tNear >= tSplit) {
                node = farChild;
            } else if (tSplit >= tFar) {
                node = nearChild;
            } else if (kdIsEmptyLeafNode(farChild->bits)) {
                node = nearChild;
                tFar = tSplit;
            } else if (kdIsEmptyLeafNode(nearChild->bits)) {
                node = farChild;
                tNear = tSplit;
            } else {
                if (top + 1 < KD_STACK_CAPACITY) stack[++top] = {farChild, tSplit, tFar};
                node = nearChild;
                tFar = tSplit;
            }
            bits = node->bits;
        }
        // Any accepted hit hides the light, in this cell or beyond it.
        if (!kdIsEmptyLeaf(bits)) {
            state.countLeafSearch(tree, kdIndex(bits));
            if (leafHitBelow(state, tree, node, ray, tMax)) return true;
        }
        if (top < 0) return false;
        const CKdStackEntry& e = stack[top--];
        node = e.node;
        tNear = e.tNear;
        tFar = e.tFar;
    }
}

// occludedObjectList on either state.
template <typename TState>
bool anyHitList(TState state, const CObjectList* list, const CRay* ray, float tMax) {
    for (uint32_t i = 0; i < list->count; ++i) {
        const CObjectRef& ref = list->refs[i];
        if (ref.type == OBJ_KDTREE) {
            if (anyHitKdTree(state, static_cast<CKdTree*>(ref.object), ray, tMax)) return true;
        } else if (ref.type == OBJ_SPHERE || ref.type == OBJ_TRIANGLE) {
            const CObjectList one = {list->refs + i, 1};
            if (state.searchList(&one, ray) != 0 && state.hit().distance < tMax) return true;
        }
    }
    return false;
}

// A context's state that also counts what the iterative walk costs: every
// inner node it passes, and every entry of each leaf it searches (the vector
// search tests them all, the plain one each in turn).
struct CCostTraceState : CContextTraceState {
    CRayCost* cost;
    void countInnerNode() const { cost->innerNodes += 1; }
    void countLeafSearch(const CKdTree* tree, uint32_t leaf) const {
        cost->objectsTested += tree->leaves[leaf].count;
    }
};

}  // namespace

int32_t intersectKdTreeCostIn(CTraceContext* ctx, CKdTree* tree, const CRay* ray, CRayCost* cost) {
    return clipAndWalkKdTree(CCostTraceState{{ctx}, cost}, tree, ray);
}

bool occludedKdTreeCostIn(CTraceContext* ctx, CKdTree* tree, const CRay* ray, float tMax, CRayCost* cost) {
    return anyHitKdTree(CCostTraceState{{ctx}, cost}, tree, ray, tMax);
}

int32_t intersectKdTree(CKdTree* tree, const CRay* ray) {
    return clipAndWalkKdTree(CGlobalTraceState{}, tree, ray);
}

int32_t traverseKdTree(CKdTree* tree, const CRay* ray, const CKdPackedNode* node, float tNear,
                       float tFar) {
    return walkKdTree(CGlobalTraceState{}, tree, ray, node, tNear, tFar);
}

int32_t traverseKdTreeRecursive(CKdTree* tree, const CRay* ray, const CKdPackedNode* node,
                                float tNear, float tFar) {
    return walkKdTreeRecursive(CGlobalTraceState{}, tree, ray, node, tNear, tFar);
}

int32_t intersectKdTreeIn(CTraceContext* ctx, CKdTree* tree, const CRay* ray) {
    return clipAndWalkKdTree(CContextTraceState{ctx}, tree, ray);
}

int32_t traverseKdTreeIn(CTraceContext* ctx, CKdTree* tree, const CRay* ray, const CKdPackedNode* node,
                         float tNear, float tFar) {
    return walkKdTree(CContextTraceState{ctx}, tree, ray, node, tNear, tFar);
}

int32_t traverseKdTreeRecursiveIn(CTraceContext* ctx, CKdTree* tree, const CRay* ray,
                                  const CKdPackedNode* node, float tNear, float tFar) {
    return walkKdTreeRecursive(CContextTraceState{ctx}, tree, ray, node, tNear, tFar);
}

bool occludedKdTree(CKdTree* tree, const CRay* ray, float tMax) {
    return anyHitKdTree(CGlobalTraceState{}, tree, ray, tMax);
}

bool occludedKdTreeIn(CTraceContext* ctx, CKdTree* tree, const CRay* ray, float tMax) {
    return anyHitKdTree(CContextTraceState{ctx}, tree, ray, tMax);
}

bool occludedObjectList(const CObjectList* list, const CRay* ray, float tMax) {
    return anyHitList(CGlobalTraceState{}, list, ray, tMax);
}

bool occludedObjectListIn(CTraceContext* ctx, const CObjectList* list, const CRay* ray, float tMax) {
    return anyHitList(CContextTraceState{ctx}, list, ray, tMax);
}

}  // namespace tessmar
