// clearFrame: every pixel of the frame gets the colour, nothing past the pixel
// array is written, and an empty frame writes nothing at all.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "app/frame_buffer.h"

namespace tessmar {
namespace {

// Differs from every channel value in the cases below, so a byte that was skipped inside the frame
// or written beyond it shows up.
constexpr uint8_t UNTOUCHED = 0x5A;
constexpr std::size_t GUARD_BYTES = 64;

struct CClearCase {
    const char* name;
    uint32_t width;
    uint32_t height;
    uint8_t rgb[3];
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CClearCase.
void PrintTo(const CClearCase& c, std::ostream* out) { *out << c.name; }

class ClearFrameTest : public ::testing::TestWithParam<CClearCase> {};

TEST_P(ClearFrameTest, EveryPixelGetsTheColourAndNothingBeyond) {
    const CClearCase& c = GetParam();
    const std::size_t bytes = static_cast<std::size_t>(c.width) * c.height * 3;
    // The guard bytes sit directly after the last pixel: for 7 x 3 the frame is bytes 0 to 62 and
    // the guard starts at 63.
    std::vector<uint8_t> memory(bytes + GUARD_BYTES, UNTOUCHED);
    CFrameBuffer frame = {c.width, c.height, nullptr, memory.data()};

    clearFrame(&frame, c.rgb);

    for (std::size_t i = 0; i < bytes; ++i) {
        const std::size_t pixel = i / 3;
        // Stops at the first wrong byte; in the 7 x 3 case, byte 25 is reported as pixel (1, 1),
        // channel 1.
        ASSERT_EQ(memory[i], c.rgb[i % 3]) << "pixel (" << pixel % c.width << ", " << pixel / c.width << "), channel "
                                           << i % 3;
    }
    for (std::size_t i = bytes; i < memory.size(); ++i) ASSERT_EQ(memory[i], UNTOUCHED) << "byte " << i << " past the end";
}

// Unequal channels expose a swapped order, and the 21-byte rows of 7 x 3 expose any padding of
// rows to four bytes.
const CClearCase CLEAR_CASES[] = {
    {"OnePixel", 1, 1, {0x12, 0x34, 0x56}},
    {"OddSize7x3", 7, 3, {0xFF, 0x00, 0x80}},
    {"Rtrt512x384", 512, 384, {0x01, 0xFE, 0x7F}},
    {"Black", 5, 4, {0x00, 0x00, 0x00}},
};

// The names become test name suffixes, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, ClearFrameTest, ::testing::ValuesIn(CLEAR_CASES),
                         [](const ::testing::TestParamInfo<CClearCase>& info) { return info.param.name; });

TEST(ClearFrameEmptyTest, FrameWithoutPixelsWritesNothing) {
    const uint8_t rgb[3] = {0xAB, 0xCD, 0xEF};
    // Each dimension is zero on its own as well as together with the other.
    const uint32_t sizes[][2] = {{0, 0}, {0, 7}, {9, 0}};
    for (const auto& size : sizes) {
        std::vector<uint8_t> memory(GUARD_BYTES, UNTOUCHED);
        CFrameBuffer frame = {size[0], size[1], nullptr, memory.data()};
        clearFrame(&frame, rgb);
        for (std::size_t i = 0; i < memory.size(); ++i) {
            ASSERT_EQ(memory[i], UNTOUCHED) << size[0] << " x " << size[1] << " frame wrote byte " << i;
        }
        // With no pixel array at all, any write would fault.
        CFrameBuffer bare = {size[0], size[1], nullptr, nullptr};
        clearFrame(&bare, rgb);
    }
}

}  // namespace
}  // namespace tessmar
