/*
 * Turns a list of scene objects into a packed kd-tree, and translates between strategy codes and
 * their names. The midpoint and full surface-area strategies hand over to their own builders and
 * return early. The other two grow a tree of linked nodes from a root on the stack: fill its list,
 * compute its box, subdivide, flatten, then copy the leaf geometry. The build nodes are released
 * on both the normal and the exception path.
 */
#include "kd/kd_build.h"

#include <tbb/task_arena.h>

#include <cstring>

#include "kd/kd_midpoint.h"
#include "kd/kd_midpoint_arrays.h"
#include "kd/kd_packed.h"
#include "kd/kd_sah.h"
#include "kd/kd_sah_full.h"
#include "kd/leaf_geometry.h"

namespace tessmar {

namespace {

// The leaf copy runs its parallel tasks in the calling arena: on the options'
// build threads, as the build itself.
void attachLeafGeometryOnBuildThreads(CKdTree* tree, const CObjectList* objects, const CKdBuildOptions* options) {
    // A null options pointer gives an arena of one thread. execute returns only once the copy is
    // done, so capturing the parameters by reference is sound.
    tbb::task_arena arena(kdBuildThreadsUsed(options));
    arena.execute([&] { attachLeafGeometry(tree, objects); });
}

}  // namespace

const CKdStrategyName KD_BUILD_STRATEGY_NAMES[] = {
    {"midpoint", KD_BUILD_MIDPOINT, "planes through the middle of the box"},
    {"sah", KD_BUILD_SAH, "surface-area cost at object bounds"},
    {"sah-empty", KD_BUILD_SAH_EMPTY_SPACE, "surface-area cost, empty space cut off"},
    {"sah-full", KD_BUILD_SAH_FULL, "surface-area cost at clipped bounds, on several threads"},
};
const int KD_BUILD_STRATEGY_COUNT = static_cast<int>(sizeof KD_BUILD_STRATEGY_NAMES / sizeof KD_BUILD_STRATEGY_NAMES[0]);

// Searches by code instead of indexing, so a negative or too large code falls through to "unknown"
// and never reads outside the table.
const char* kdStrategyName(int strategy) {
    for (const CKdStrategyName& entry : KD_BUILD_STRATEGY_NAMES) {
        if (entry.strategy == strategy) return entry.name;
    }
    return "unknown";
}

std::string kdStrategyNames(const char* separator) {
    std::string names;
    for (const CKdStrategyName& entry : KD_BUILD_STRATEGY_NAMES) {
        // The separator goes in only before the second and later names, so "|" gives
        // "midpoint|sah|sah-empty|sah-full" with none at either end.
        if (!names.empty()) names += separator;
        names += entry.name;
    }
    return names;
}

bool kdStrategyFromName(const char* name, int* strategy) {
    for (const CKdStrategyName& entry : KD_BUILD_STRATEGY_NAMES) {
        // Whole-string, case-sensitive match: "sah" does not select "sah-full". The name must not
        // be null.
        if (std::strcmp(entry.name, name) == 0) {
            *strategy = entry.strategy;
            return true;
        }
    }
    return false;
}

CKdNode::~CKdNode() { releaseKdChildren(this); }

// Deleting a child runs its destructor, which calls this again, so the recursion goes as deep as
// the tree. Nulling the pointers makes a second call harmless, which the stack root relies on:
// buildKdTree releases it and its destructor then does so again.
void releaseKdChildren(CKdNode* node) {
    delete node->left;
    delete node->right;
    node->left = nullptr;
    node->right = nullptr;
    node->objects.clear();
}

void computeSceneBounds(const CKdNode* node, float boundsMin[3], float boundsMax[3]) {
    for (int a = 0; a < 3; ++a) {
        // Starting inverted lets the first finite coordinate replace both bounds: a lone sphere
        // with centre 1 and radius 2 on an axis gives -1 to 3.
        boundsMin[a] = FLOAT_HUGE;
        boundsMax[a] = -FLOAT_HUGE;
    }
    for (const CObjectRef& ref : node->objects) includeInSceneBounds(ref, boundsMin, boundsMax);
}

void includeInSceneBounds(const CObjectRef& ref, float boundsMin[3], float boundsMax[3]) {
    if (ref.type == OBJ_SPHERE) {
        const CSphere* s = static_cast<const CSphere*>(ref.object);
        for (int a = 0; a < 3; ++a) {
            const float lo = axisOf(s->center, a) - s->radius;
            if (boundsMin[a] > lo) boundsMin[a] = lo;
        }
        for (int a = 0; a < 3; ++a) {
            const float hi = axisOf(s->center, a) + s->radius;
            if (hi > boundsMax[a]) boundsMax[a] = hi;
        }
    } else if (ref.type == OBJ_TRIANGLE) {
        const CTriangle* t = static_cast<const CTriangle*>(ref.object);
        for (const CVec3* v : {&t->p0, &t->p1, &t->p2}) {
            for (int a = 0; a < 3; ++a) {
                const float c = axisOf(*v, a);
                if (boundsMin[a] > c) boundsMin[a] = c;
                if (c > boundsMax[a]) boundsMax[a] = c;
            }
        }
    }
}

void compileKdTree(CKdTree** out, const CObjectList* objects, int strategy) {
    buildKdTree(out, objects, strategy, nullptr);
}

void buildKdTree(CKdTree** out, const CObjectList* objects, int strategy, const CKdBuildOptions* options) {
    if (strategy == KD_BUILD_MIDPOINT) {
        // The tree subdivideMidpoint and flattenKdTree make from the root
        // below, made from arrays without build nodes or list cells.
        CKdTree* tree = nullptr;
        buildMidpointKdTree(objects, &tree, options);
        attachLeafGeometryOnBuildThreads(tree, objects, options);
        *out = tree;
        return;
    }
    if (strategy == KD_BUILD_SAH_FULL) {
        compileKdTreeSahFull(out, objects, options);
        return;
    }
    // Only the strategies below use this monitor; the two that returned above receive the options
    // themselves.
    CKdBuildMonitor monitor(options);
    CKdNode root;
    try {
        // Front insertion: the root's list holds the input in reverse order.
        for (uint32_t i = 0; i < objects->count; ++i) root.objects.push_front(objects->refs[i]);
        // Must come after the list is filled and before subdividing, since the children's boxes
        // are cut from this one.
        computeSceneBounds(&root, root.boundsMin, root.boundsMax);
        switch (strategy) {
            // Only the leaves' lists are read from here on: the strategies
            // free each split node's list as they go.
            case KD_BUILD_SAH:
                subdivideSahLeavesOnly(&root, &root, KD_MAX_DEPTH, false, &monitor);
                break;
            case KD_BUILD_SAH_EMPTY_SPACE:
                subdivideSahLeavesOnly(&root, &root, KD_MAX_DEPTH, true, &monitor);
                break;
            default:
                break;  // no strategy: the root stays the single leaf it was made as
        }
        flattenKdTreeReleasingLists(&root, out);
        attachLeafGeometryOnBuildThreads(*out, objects, options);
    } catch (...) {
        releaseKdChildren(&root);
        throw;
    }
    releaseKdChildren(&root);
}

}  // namespace tessmar
