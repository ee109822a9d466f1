// The text readers' progress for a program that shows it: a counter handed to
// them ends at the whole text's size, for text of many progress steps.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "scene/obj_fast_reader.h"
#include "scene/triangle_loader.h"

namespace tessmar {
namespace {

TEST(LoadProgress, TheReadersCountTheirBytesToTheEnd) {
    const uint64_t lines = 3 * LOADER_PROGRESS_NUMBERS + 17;
    std::string triangles;
    std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    for (uint64_t i = 0; i < lines / 9; ++i) triangles += "0 0 0 1 0 0 0 1 0\n";
    for (uint64_t i = 0; i < lines; ++i) obj += "f 1 2 3\n";

    std::atomic<uint64_t> read{0};
    CObjectList* list = loadTriangleText(triangles.data(), triangles.size(), nullptr, nullptr, &read);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, lines / 9);
    releaseTriangleList(list);
    EXPECT_EQ(read.load(), triangles.size()) << "triangle text";

    read = 0;
    CObjFastMesh mesh;
    ASSERT_TRUE(readObjFast(obj.data(), obj.size(), &mesh, &read));
    EXPECT_EQ(mesh.corners.size(), 3 * lines);
    EXPECT_EQ(read.load(), obj.size()) << "OBJ text";
}

}  // namespace
}  // namespace tessmar
