// The built-in font and what is written with it: every character the viewer
// and the heat map write has a glyph, no two characters share one bitmap,
// and text is clipped at the frame's edges.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/view_keys.h"
#include "app/view_overlay.h"
#include "render/text.h"

namespace tessmar {
namespace {

// The ink of one character drawn alone at scale 1, as a string of 0s and 1s.
std::string inkOf(char c) {
    std::vector<uint8_t> pixels(3 * TEXT_GLYPH_WIDTH * TEXT_GLYPH_HEIGHT, 0);
    CFrameBuffer frame = {TEXT_GLYPH_WIDTH, TEXT_GLYPH_HEIGHT, nullptr, pixels.data()};
    const uint8_t white[3] = {255, 255, 255};
    drawText(&frame, 0, 0, 1, std::string(1, c), white);
    std::string ink;
    for (std::size_t i = 0; i < pixels.size(); i += 3) ink += pixels[i] != 0 ? '1' : '0';
    return ink;
}

TEST(TextTest, EveryCharacterWrittenHasAGlyphAndNoTwoLookAlike) {
    std::string written = viewKeysHelpText() + "rtrt_view: keys and mouse (any key closes this)" +
                          "Inner nodes + objects tested per ray, mean 0123456789.";
    const CViewFigures figures = {12.5, 3.4e6, 5.6e6, 640, 480, "sah-full", 12345, 21, 67.89, 4, 2, 1};
    for (const std::string& line : viewOverlayLines(&figures)) written += line;
    for (const char c : written) {
        if (c != ' ' && c != '\n') {
            EXPECT_TRUE(textHasGlyph(c)) << "no glyph for '" << c << "'";
        }
    }
    std::map<std::string, char> seen;
    for (int c = 33; c < 127; ++c) {
        if (!textHasGlyph(static_cast<char>(c))) continue;
        const std::string ink = inkOf(static_cast<char>(c));
        EXPECT_NE(ink.find('1'), std::string::npos) << "'" << static_cast<char>(c) << "' draws nothing";
        const auto twin = seen.emplace(ink, static_cast<char>(c));
        EXPECT_TRUE(twin.second) << "'" << static_cast<char>(c) << "' looks like '" << twin.first->second << "'";
    }
    EXPECT_GE(seen.size(), 26u * 2 + 10) << "both cases and the digits";
}

TEST(TextTest, TextIsClippedAtTheFramesEdgesAndSpansItsWidth) {
    // A frame inside a larger array: nothing may be written past its end.
    const uint32_t w = 20, h = 10;
    std::vector<uint8_t> pixels(3 * w * h + 30, 7);
    CFrameBuffer frame = {w, h, nullptr, pixels.data()};
    const uint8_t ink[3] = {200, 100, 50};
    drawText(&frame, 14, 5, 2, "WM", ink);
    drawText(&frame, 0, 0, 1, "H", ink);
    for (std::size_t i = 3 * w * h; i < pixels.size(); ++i) ASSERT_EQ(pixels[i], 7) << "written past the frame";
    // "H" at scale 1: ink in columns 0 and 4 of row 0, the width textWidth says.
    EXPECT_EQ(textWidth("H", 1), TEXT_GLYPH_WIDTH);
    EXPECT_EQ(textWidth("HH", 3), 3 * (TEXT_ADVANCE + TEXT_GLYPH_WIDTH));
    EXPECT_EQ(pixels[0], 200);
    EXPECT_EQ(pixels[3 * 4], 200);
    EXPECT_EQ(pixels[3 * 5], 7);
}

}  // namespace
}  // namespace tessmar
