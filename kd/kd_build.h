// The kd-tree build: the pointer-linked build node, the bounding box of a
// node's objects, the build driver, and the strategy codes it accepts with
// the one table of their names.
//
// The build tree exists only inside one call of compileKdTree: it is grown by a
// strategy, flattened into the packed tree (kd/kd_packed.h) and destroyed, also
// when an exception passes. A node owns its two children and its list cells;
// the references in the lists point to objects the tree does not own.
#pragma once

#include <list>
#include <string>

#include "kd/kd_build_options.h"
#include "kd/kd_cell_arena.h"
#include "scene/records.h"

namespace tessmar {

struct CKdTree;

// The strategies, in the order of their names' table.
constexpr int KD_BUILD_MIDPOINT = 0;
constexpr int KD_BUILD_SAH = 1;
constexpr int KD_BUILD_SAH_EMPTY_SPACE = 2;
constexpr int KD_BUILD_SAH_FULL = 3;  // compileKdTreeSahFull (kd/kd_sah_full.h)

// A strategy's command-line name, as the programs take it after --strategy,
// and what their usage texts say of it.
struct CKdStrategyName {
    const char* name;
    int strategy;  // a KD_BUILD_* code
    const char* summary;
};

// Every strategy the driver knows, in code order: the programs' options,
// usage texts and result lines all read it.
extern const CKdStrategyName KD_BUILD_STRATEGY_NAMES[];
extern const int KD_BUILD_STRATEGY_COUNT;

// The name of a strategy code; "unknown" for a code outside the table.
const char* kdStrategyName(int strategy);

// Sets *strategy to the code named `name` and returns true; false (leaving
// *strategy alone) for a name outside the table.
bool kdStrategyFromName(const char* name, int* strategy);

// The names of the table joined by `separator` ("midpoint|sah|...").
std::string kdStrategyNames(const char* separator);

// Depth budget the driver gives every strategy: no leaf lies deeper.
constexpr int KD_MAX_DEPTH = 20;

using CKdObjectList = std::list<CObjectRef, CKdCellAllocator<CObjectRef>>;

// A node of the build tree. The children's boxes are the node's box cut at
// `split` on `axis`; `left` is always the low side. A split node keeps its own
// list; only the build driver, which reads nothing but the leaves' lists, has
// the surface-area strategies free a split node's list (subdivideSahLeavesOnly)
// and builds the midpoint tree without lists (kd/kd_midpoint_arrays.h).
class CKdNode {
public:
    // isLeaf starts true: a node no strategy visits (an unknown strategy code)
    // is flattened as one leaf holding all its objects.
    CKdNode() = default;
    CKdNode(const CKdNode&) = delete;
    CKdNode& operator=(const CKdNode&) = delete;
    // Deletes left, then right (whole subtrees), then frees the list cells.
    virtual ~CKdNode();

    float boundsMin[3] = {0.0f, 0.0f, 0.0f};
    float boundsMax[3] = {0.0f, 0.0f, 0.0f};
    int axis = 0;
    bool isLeaf = true;
    float split = 0.0f;
    CKdNode* left = nullptr;
    CKdNode* right = nullptr;
    CKdObjectList objects;
};

// Deletes a node's children with their subtrees and frees its list cells,
// leaving an empty leaf-less node; used for a root that is not heap-allocated.
void releaseKdChildren(CKdNode* node);

// Builds the packed tree over `objects` with the given strategy and stores it
// in *out; the caller keeps `objects` and owns the tree from then on. An
// unknown strategy yields a single leaf holding every object. If an exception
// (out of memory) passes, the build tree is released before it propagates.
// Runs as buildKdTree with null options.
void compileKdTree(CKdTree** out, const CObjectList* objects, int strategy);

// The programs' one build entry: compileKdTree for every strategy of the
// table, with the options' threads (sah-full), progress callback and stop
// flag (null: one thread, no progress, no stop flag), and for midpoint its
// reference budget. Throws std::bad_alloc, CKdBuildCancelled or CKdSizeLimit
// with nothing left allocated and *out untouched.
void buildKdTree(CKdTree** out, const CObjectList* objects, int strategy, const CKdBuildOptions* options);

// Writes the box over the spheres (centre +- radius) and triangles (vertices)
// of node's list. Other entries are ignored; an empty list gives the inverted
// box +FLOAT_HUGE ... -FLOAT_HUGE. Strict comparisons: NaN never replaces a bound.
void computeSceneBounds(const CKdNode* node, float boundsMin[3], float boundsMax[3]);

// One step of computeSceneBounds: widens boundsMin..boundsMax by one entry.
void includeInSceneBounds(const CObjectRef& ref, float boundsMin[3], float boundsMax[3]);

}  // namespace tessmar
