// A leaf-ordered structure-of-arrays copy of the spheres and triangles that a
// packed kd-tree's leaves refer to, for the vector leaf search.
//
// The leaf lists hold references to objects scattered through the scene's
// arrays; the vector search wants, for each leaf, each coordinate of its
// objects side by side. The copy keeps every leaf's spheres in one run of the
// sphere columns and its triangles in one run of the triangle columns, in list
// order, with the floats the scalar tests compute first (radius * radius, the
// triangle's edge cross product) and the triangle test's band limit, which
// depends on the triangle alone, stored ready-made: the same operations on the
// same floats give the same results.
//
// The packet walk wants a leaf's objects in adjacent cache lines, reached
// from the leaf's node in one step. For that every non-empty leaf whose list
// is all spheres or all triangles keeps its copy in a record instead of the
// columns: a 16-byte header with the counts, then the list in order in blocks
// of LEAF_RECORD_BLOCK entries, each block holding the same columns as the
// column copy (the same floats), LEAF_RECORD_BLOCK values each, except the
// last block when it is partly filled: its columns are only as long as its
// entries (no padding). A block serves both a vector load per column (one ray
// against an entry per lane) and an entry's values one by one (one entry
// against a ray per lane). A header sits just before a 64-byte line, so the
// full blocks' columns are whole lines. The leaf's node holds the record's place
// (kdLeafRecord), as does its range; a leaf without a record holds
// LEAF_NO_RECORD and is searched through the columns.
//
// A CLeafGeometry owns one block holding all its arrays; the tree it was made
// from owns it (CKdTree::leafGeometry) and releases it with the tree. It is
// never changed after buildLeafGeometry. Memory: 16 bytes per sphere
// reference, 52 per triangle reference, 20 per leaf, 4 per entry of a leaf
// that mixes kinds or holds entries the copy leaves out, and 16 to 64 per
// leaf with a record (header and alignment; its entries take the same 16 or
// 52 bytes in the record instead of the columns).
#pragma once

#include <cstddef>
#include <cstdint>

#include "kd/kd_packed.h"
#include "scene/records.h"
#include "scene/triangle_band.h"
#include "scene/vec_math.h"

namespace tessmar {

// Slack after every column, in floats: a vector load of up to this many lanes
// may start at any entry of a column without leaving the block. The lanes past
// a run are masked off by the search; the slack itself holds zeros.
constexpr uint32_t LEAF_COLUMN_SLACK = 16;

// CLeafRange::slotBegin values that are not an index into `slots`.
constexpr uint32_t LEAF_SLOTS_IN_ORDER = 0xFFFFFFFFu;  // entry k is list position k
constexpr uint32_t LEAF_SEARCH_PLAIN = 0xFFFFFFFEu;    // a kd-tree entry: not copied
constexpr uint32_t LEAF_IN_RECORD = 0xFFFFFFFDu;       // the list is in a record, not in the columns

// One leaf's runs in the columns (for a leaf with a record, slotBegin is
// LEAF_IN_RECORD and sphereBegin the record's place, triangleBegin 0). When the list is not all spheres or all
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

// Vertex k, coordinate c is p[3 * k + c]; n is (p1 - p0) x (p2 - p0); limit
// is the triangle test's band limit (triangleBandLimit, scene/triangle_band.h).
struct CTriangleColumns {
    const float* p[9];
    const float* n[3];
    const float* limit;
};

// kdLeafRecord of a leaf that has no record (empty, mixed kinds, entries the
// copy leaves out).
constexpr uint32_t LEAF_NO_RECORD = 0xFFFFFFFFu;

// Entries per full block of a record: a multiple of every vector width the
// searches use (16, 8, 4 or 1 floats), so a vector load from a block's first
// entry on never needs two blocks.
constexpr uint32_t LEAF_RECORD_BLOCK = 16;
constexpr uint32_t LEAF_RECORD_UNIT = 16;  // bytes; a record's place is its offset in these

// The head of a leaf's record; the blocks follow. One of the two counts is 0.
// A sphere block holds x, y, z, radius * radius, a triangle block p0, p1, p2
// (x, y, z each), (p1 - p0) x (p2 - p0) and the band limit.
struct alignas(16) CLeafRecordHeader {
    uint32_t sphereCount;
    uint32_t triangleCount;
};
static_assert(sizeof(CLeafRecordHeader) == LEAF_RECORD_UNIT, "a header fills one unit");
constexpr uint32_t LEAF_SPHERE_FLOATS = 4;     // columns of a sphere block
constexpr uint32_t LEAF_TRIANGLE_FLOATS = 13;  // columns of a triangle block
constexpr uint32_t LEAF_TRIANGLE_LIMIT_COLUMN = 12;  // the band limit's, after the vertices and the cross product

// A triangle's column values, in the order of CTriangleColumns: the
// vertices, the edge cross product as the plain test forms it, and the
// test's band limit. The copy's fill and the packet walk's test of a
// triangle outside the copy both take them from here.
[[gnu::always_inline]] inline void leafTriangleValues(const CTriangle* t, float values[LEAF_TRIANGLE_FLOATS]) {
    const CVec3 n = vecCross(vecSub(t->p1, t->p0), vecSub(t->p2, t->p0));
    const float v[LEAF_TRIANGLE_FLOATS] = {t->p0.x, t->p0.y, t->p0.z, t->p1.x, t->p1.y, t->p1.z, t->p2.x,
                                           t->p2.y, t->p2.z, n.x,     n.y,     n.z,     triangleBandLimit(&t->p0, &t->p1, &t->p2, n)};
    for (uint32_t k = 0; k < LEAF_TRIANGLE_FLOATS; ++k) values[k] = v[k];
}

// The length of the columns of the block holding entry i of a record of
// `count` entries: LEAF_RECORD_BLOCK, or, for a partly filled last block,
// its entries.
inline uint32_t leafRecordStride(uint32_t count, uint32_t i) {
    const uint32_t blockStart = i / LEAF_RECORD_BLOCK * LEAF_RECORD_BLOCK;
    return count - blockStart < LEAF_RECORD_BLOCK ? count - blockStart : LEAF_RECORD_BLOCK;
}

// The header of the record at `place`.
inline const CLeafRecordHeader* leafRecordAt(const unsigned char* records, uint32_t place) {
    return reinterpret_cast<const CLeafRecordHeader*>(records + static_cast<std::size_t>(place) * LEAF_RECORD_UNIT);
}

// The lines of a record's blocks asked for with its header: one full
// triangle block (13 columns of 16 floats; a sphere block is under a third of it).
constexpr uint32_t LEAF_RECORD_PREFETCH_LINES = LEAF_TRIANGLE_FLOATS * LEAF_RECORD_BLOCK * sizeof(float) / 64;

// Asks for the lines of the first block of the record at `header` before its
// counts are read: the column loads' addresses wait on those counts, so
// without the request a search waits for the header's miss and then for the
// columns'; with it the two overlap. A request never faults, so one reaching
// past the last record is harmless.
inline void prefetchLeafRecord(const CLeafRecordHeader* header) {
    const char* blocks = reinterpret_cast<const char*>(header + 1);
    for (uint32_t k = 0; k < LEAF_RECORD_PREFETCH_LINES; ++k) __builtin_prefetch(blocks + 64 * k);
}

// Column k's value of entry i of a record of `count` entries with
// `floatsPerEntry` columns is leafRecordEntry(...)[k * leafRecordStride(count, i)].
inline const float* leafRecordEntry(const CLeafRecordHeader* header, uint32_t floatsPerEntry, uint32_t i) {
    const float* blocks = reinterpret_cast<const float*>(header + 1);
    return blocks + static_cast<std::size_t>(i / LEAF_RECORD_BLOCK) * LEAF_RECORD_BLOCK * floatsPerEntry +
           i % LEAF_RECORD_BLOCK;
}

struct CLeafGeometry {
    uint32_t leafCount;
    CLeafRange* ranges;  // one per leaf, indexed like CKdTree::leaves
    CSphereColumns spheres;
    CTriangleColumns triangles;
    const uint32_t* slots;
    // The records, followed by LEAF_RECORD_BLOCK floats of zeros (a vector
    // load from a last block's column may run past the record); leaf node
    // n's header is leafRecordAt(records, kdLeafRecord(n)).
    const unsigned char* records;
    void* block;  // the one allocation behind all of the above
    std::size_t bytes;
};

// Whether the leaves' copy is too large for the caches to keep, so that
// asking for records and objects ahead of their use pays: a copy within a
// core's L2 and its share of the L3 stays cached, and there the requests
// only cost time.
constexpr std::size_t LEAF_GEOMETRY_CACHED_BYTES = std::size_t{4} << 20;
inline bool leafGeometryAsksAhead(const CLeafGeometry* geometry) {
    return geometry != nullptr && geometry->bytes > LEAF_GEOMETRY_CACHED_BYTES;
}

// Makes the copy for every leaf of `tree` (any packed tree: spheres,
// triangles, mixed lists, unknown codes, whose objects are never read),
// stores it in *out and writes every leaf node's record word. The leaves are
// read and copied on parallel tasks (oneTBB) in the calling task arena, so
// the caller's arena sets the threads; the copy is the same byte for byte
// whatever their number. Throws
// std::bad_alloc with *out null and the nodes unchanged.
void buildLeafGeometry(CKdTree* tree, CLeafGeometry** out);

// buildLeafGeometry for a tree of leafCount leaves that reads only its
// leaves' lists, never the nodes (another task may be re-laying them
// meanwhile), and leaves the nodes' record words to stampLeafRecords.
void buildLeafGeometryOfLeaves(const CKdTree* tree, uint32_t leafCount, CLeafGeometry** out);

// Frees the copy and sets *geometry to null; null is ignored.
void releaseLeafGeometry(CLeafGeometry** geometry);

// Builds the copy into tree->leafGeometry (replacing any earlier one) when
// `objects`, the list the tree was built from, holds a triangle; otherwise,
// or when memory runs out, leaves it null and the plain search serves every
// leaf. Sphere scenes go without: the start-up scene's rays meet mostly
// leaves of one to four spheres, where the vector search saves nothing, and
// the copy would cost its memory and its fill time at start-up.
void attachLeafGeometry(CKdTree* tree, const CObjectList* objects) noexcept;

// attachLeafGeometry through buildLeafGeometryOfLeaves: the nodes are
// neither read nor written until stampLeafRecords.
void attachLeafGeometryOfLeaves(CKdTree* tree, const CObjectList* objects, uint32_t leafCount) noexcept;

// Writes every leaf node's record word from tree->leafGeometry (nothing
// without a copy), on parallel tasks of the calling arena.
void stampLeafRecords(CKdTree* tree);

}  // namespace tessmar
