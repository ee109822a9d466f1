// A leaf-ordered structure-of-arrays copy of the spheres and triangles that a
// packed kd-tree's leaves refer to, for the vector leaf search.
//
// The leaf lists hold references to objects scattered through the scene's
// arrays; the vector search wants, for each leaf, each coordinate of its
// objects side by side. The copy keeps every leaf's spheres in one run of the
// sphere columns and its triangles in one run of the triangle columns, in list
// order, with the floats the scalar tests compute first (radius * radius, the
// triangle's edge cross product) stored ready-made: the same operations on
// the same floats give the same results.
//
// The packet walk wants a leaf's objects in adjacent cache lines, reached
// from the leaf's node in one step. For that the copy also keeps, per
// non-empty leaf whose list is all spheres or all triangles, a record: a
// 64-byte header with the counts, then the list in order in blocks of
// LEAF_RECORD_BLOCK entries, each block holding the same columns as the
// column copy (the same floats), LEAF_RECORD_BLOCK values each, the lanes past
// the list zero. A block serves both a vector load per column (one ray against
// an entry per lane) and an entry's values one by one (one entry against a
// ray per lane). The leaf's node holds the record's place (kdLeafRecord); a
// leaf without a record holds LEAF_NO_RECORD.
//
// A CLeafGeometry owns one block holding all its arrays; the tree it was made
// from owns it (CKdTree::leafGeometry) and releases it with the tree. It is
// never changed after buildLeafGeometry. Memory: 16 bytes per sphere
// reference, 48 per triangle reference, 20 per leaf, 4 per entry of a leaf
// that mixes kinds or holds entries the copy leaves out; the records as much
// again, with each leaf's list rounded up to whole blocks, and 64 bytes per
// leaf with a record.
#pragma once

#include <cstdint>

#include "kd/kd_packed.h"
#include "scene/records.h"

namespace tessmar {

// Slack after every column, in floats: a vector load of up to this many lanes
// may start at any entry of a column without leaving the block. The lanes past
// a run are masked off by the search; the slack itself holds zeros.
constexpr uint32_t LEAF_COLUMN_SLACK = 16;

// CLeafRange::slotBegin values that are not an index into `slots`.
constexpr uint32_t LEAF_SLOTS_IN_ORDER = 0xFFFFFFFFu;  // entry k is list position k
constexpr uint32_t LEAF_SEARCH_PLAIN = 0xFFFFFFFEu;    // a kd-tree entry: not copied

// One leaf's runs in the columns. When the list is not all spheres or all
// triangles (other kinds, unknown codes), `slots` holds each copied entry's
// list position: the sphere run's first, then the triangle run's.
struct CLeafRange {
    uint32_t sphereBegin;
    uint32_t sphereCount;
    uint32_t triangleBegin;
    uint32_t triangleCount;
    uint32_t slotBegin;
};

struct CSphereColumns {
    const float* x;  // centre
    const float* y;
    const float* z;
    const float* radiusSquared;
};

// Vertex k, coordinate c is p[3 * k + c]; n is (p1 - p0) x (p2 - p0).
struct CTriangleColumns {
    const float* p[9];
    const float* n[3];
};

// kdLeafRecord of a leaf that has no record (empty, mixed kinds, entries the
// copy leaves out).
constexpr uint32_t LEAF_NO_RECORD = 0xFFFFFFFFu;

// Entries per block of a record: a multiple of every vector width the
// searches use (16, 8, 4 or 1 floats).
constexpr uint32_t LEAF_RECORD_BLOCK = 16;
constexpr uint32_t LEAF_RECORD_UNIT = 64;  // bytes; a record's place is its offset in these

// The head of a leaf's record, alone in its 64-byte line; the blocks follow.
// One of the two counts is 0. A sphere block holds x, y, z, radius * radius,
// a triangle block p0, p1, p2 (x, y, z each) and (p1 - p0) x (p2 - p0).
struct alignas(64) CLeafRecordHeader {
    uint32_t sphereCount;
    uint32_t triangleCount;
};
static_assert(sizeof(CLeafRecordHeader) == LEAF_RECORD_UNIT, "a header fills one unit");
constexpr uint32_t LEAF_SPHERE_BLOCK_FLOATS = 4 * LEAF_RECORD_BLOCK;
constexpr uint32_t LEAF_TRIANGLE_BLOCK_FLOATS = 12 * LEAF_RECORD_BLOCK;

struct CLeafGeometry {
    uint32_t leafCount;
    CLeafRange* ranges;  // one per leaf, indexed like CKdTree::leaves
    CSphereColumns spheres;
    CTriangleColumns triangles;
    const uint32_t* slots;
    // The records; leaf node n's header is at records + kdLeafRecord(n) * LEAF_RECORD_UNIT.
    const unsigned char* records;
    void* block;  // the one allocation behind all of the above
    std::size_t bytes;
};

// Makes the copy for every leaf of `tree` (any packed tree: spheres,
// triangles, mixed lists, unknown codes, whose objects are never read),
// stores it in *out and writes every leaf node's record word. Throws
// std::bad_alloc with *out null and the nodes unchanged.
void buildLeafGeometry(CKdTree* tree, CLeafGeometry** out);

// Frees the copy and sets *geometry to null; null is ignored.
void releaseLeafGeometry(CLeafGeometry** geometry);

// Builds the copy into tree->leafGeometry (replacing any earlier one) when
// `objects`, the list the tree was built from, holds a triangle; otherwise,
// or when memory runs out, leaves it null and the plain search serves every
// leaf. Sphere scenes go without: the start-up scene's rays meet mostly
// leaves of one to four spheres, where the vector search saves nothing
// measurable, and the copy would cost 46 MB and its fill time at start-up.
void attachLeafGeometry(CKdTree* tree, const CObjectList* objects) noexcept;

}  // namespace tessmar
