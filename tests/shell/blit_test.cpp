// blitFrame on SDL surfaces over memory the test owns (no video needed): where
// each pixel lands and in which format, rows at the surface's pitch, nothing
// written outside the surface, and the locking rule.
#include <gtest/gtest.h>

#include <SDL/SDL.h>
#include <dlfcn.h>

#include <cstdint>
#include <ostream>
#include <cstdio>
#include <string>
#include <vector>

#include "app/blit.h"
#include "app/frame_buffer.h"

// A link seam: these definitions in the test program take the place of SDL's
// for blitFrame (linked statically into it), so a test can count the calls and
// make a lock fail, which no real surface without a video driver does. When
// not told to fail they forward to SDL's own functions.
namespace {
int g_lockCalls = 0;
int g_unlockCalls = 0;
bool g_failLock = false;
}  // namespace

extern "C" int SDL_LockSurface(SDL_Surface* surface) {
    g_lockCalls += 1;
    if (g_failLock) return -1;
    using LockFn = int (*)(SDL_Surface*);
    static const LockFn real = reinterpret_cast<LockFn>(dlsym(RTLD_NEXT, "SDL_LockSurface"));
    return real(surface);
}

extern "C" void SDL_UnlockSurface(SDL_Surface* surface) {
    g_unlockCalls += 1;
    using UnlockFn = void (*)(SDL_Surface*);
    static const UnlockFn real = reinterpret_cast<UnlockFn>(dlsym(RTLD_NEXT, "SDL_UnlockSurface"));
    real(surface);
}

namespace tessmar {
namespace {

constexpr uint32_t UNTOUCHED = 0xA5A5A5A5u;  // what surface memory holds before a blit
constexpr uint32_t GUARD_WORDS = 64;          // words past the surface's end that must stay untouched

// The colour of frame pixel (x, y): different for neighbours, with channels
// above 0x7f too (a sign-extending conversion would set the top byte).
void pixelColour(uint32_t x, uint32_t y, uint8_t rgb[3]) {
    rgb[0] = static_cast<uint8_t>(x * 37u + y * 11u + 0x80u);
    rgb[1] = static_cast<uint8_t>(x * 5u + y * 53u + 17u);
    rgb[2] = static_cast<uint8_t>((x * 197u) ^ (y * 29u));
}

uint32_t expectedWord(uint32_t x, uint32_t y) {
    uint8_t rgb[3];
    pixelColour(x, y, rgb);
    return (static_cast<uint32_t>(rgb[0]) << 16) | (static_cast<uint32_t>(rgb[1]) << 8) | rgb[2];
}

// A frame buffer whose pixel array the record does not own.
struct CTestFrame {
    std::vector<uint8_t> pixels;
    CFrameBuffer frame;
};

void makeFrame(CTestFrame* test, uint32_t width, uint32_t height) {
    test->pixels.assign(static_cast<std::size_t>(width) * height * 3, 0);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) pixelColour(x, y, &test->pixels[3 * (static_cast<std::size_t>(y) * width + x)]);
    }
    test->frame = {width, height, nullptr, test->pixels.data()};
}

// Surface memory: `rows` rows of `pitch` bytes, then guard words, all UNTOUCHED.
std::vector<uint32_t> makeSurfaceMemory(uint32_t pitch, uint32_t rows) {
    return std::vector<uint32_t>(pitch / 4 * rows + GUARD_WORDS, UNTOUCHED);
}

// A 32-bit 0x00RRGGBB software surface over `memory`.
SDL_Surface* makeSurface(std::vector<uint32_t>* memory, uint32_t width, uint32_t height, uint32_t pitch) {
    return SDL_CreateRGBSurfaceFrom(memory->data(), static_cast<int>(width), static_cast<int>(height), 32,
                                    static_cast<int>(pitch), 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0);
}

class BlitFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_lockCalls = 0;
        g_unlockCalls = 0;
        g_failLock = false;
    }
    void TearDown() override { g_failLock = false; }
};

struct CBlitCase {
    const char* name;
    uint32_t frameWidth;
    uint32_t frameHeight;
    uint32_t surfaceWidth;
    uint32_t surfaceHeight;
    uint32_t pitch;  // bytes per surface row
};

void PrintTo(const CBlitCase& c, std::ostream* out) { *out << c.name; }

class BlitGeometryTest : public BlitFrameTest, public ::testing::WithParamInterface<CBlitCase> {};

// Every word of the surface memory: a frame pixel where frame and surface
// overlap (pixel (x, y) at row y, word x, as 0x00RRGGBB), untouched elsewhere:
// in row padding, in surface parts the frame does not cover, and past the end.
TEST_P(BlitGeometryTest, PixelsLandAtTheirRowAndColumnAndNothingElseIsWritten) {
    const CBlitCase& c = GetParam();
    CTestFrame frame;
    makeFrame(&frame, c.frameWidth, c.frameHeight);
    std::vector<uint32_t> memory = makeSurfaceMemory(c.pitch, c.surfaceHeight);
    SDL_Surface* surface = makeSurface(&memory, c.surfaceWidth, c.surfaceHeight, c.pitch);
    ASSERT_NE(surface, nullptr) << SDL_GetError();

    blitFrame(&frame.frame, surface);
    SDL_FreeSurface(surface);

    const uint32_t wordsPerRow = c.pitch / 4;
    int wrong = 0;
    for (std::size_t i = 0; i < memory.size() && wrong < 5; ++i) {
        const uint32_t row = static_cast<uint32_t>(i / wordsPerRow);
        const uint32_t column = static_cast<uint32_t>(i % wordsPerRow);
        const bool inFrame = row < c.surfaceHeight && row < c.frameHeight && column < c.surfaceWidth &&
                             column < c.frameWidth;
        const uint32_t expected = inFrame ? expectedWord(column, row) : UNTOUCHED;
        if (memory[i] != expected) {
            wrong += 1;
            ADD_FAILURE() << "word " << i << " (row " << row << ", column " << column << ", "
                          << (inFrame ? "frame pixel" : "outside the frame") << "): 0x" << std::hex << memory[i]
                          << ", expected 0x" << expected;
        }
    }
}

const CBlitCase BLIT_CASES[] = {
    {"Rtrt512x384", 512, 384, 512, 384, 512 * 4},
    {"RtrtSmall256x192", 256, 192, 256, 192, 256 * 4},
    {"OnePixel", 1, 1, 1, 1, 4},
    {"OddSize7x5", 7, 5, 7, 5, 28},
    {"PaddedPitch", 6, 4, 6, 4, 6 * 4 + 12},
    {"SurfaceNarrower", 8, 6, 5, 6, 20},
    {"SurfaceShorter", 8, 6, 8, 3, 32},
    {"SurfaceSmallerBothWays", 8, 6, 5, 3, 20},
    {"SurfaceSmallerWithPaddedPitch", 8, 6, 5, 3, 5 * 4 + 8},
    {"SurfaceLarger", 4, 3, 6, 5, 24},
};

INSTANTIATE_TEST_SUITE_P(Cases, BlitGeometryTest, ::testing::ValuesIn(BLIT_CASES),
                         [](const ::testing::TestParamInfo<CBlitCase>& info) { return info.param.name; });

TEST_F(BlitFrameTest, SoftwareSurfaceIsWrittenWithoutLocking) {
    CTestFrame frame;
    makeFrame(&frame, 4, 3);
    std::vector<uint32_t> memory = makeSurfaceMemory(16, 3);
    SDL_Surface* surface = makeSurface(&memory, 4, 3, 16);
    ASSERT_NE(surface, nullptr) << SDL_GetError();
    ASSERT_FALSE(SDL_MUSTLOCK(surface));

    blitFrame(&frame.frame, surface);
    SDL_FreeSurface(surface);
    EXPECT_EQ(g_lockCalls, 0);
    EXPECT_EQ(g_unlockCalls, 0);
    EXPECT_EQ(memory[0], expectedWord(0, 0));
}

// A surface whose memory starts `offset` bytes into its block must be locked:
// SDL moves `pixels` there while it is locked.
TEST_F(BlitFrameTest, SurfaceWithOffsetIsLockedOnceWrittenAtItsOffsetAndUnlocked) {
    const uint32_t width = 4;
    const uint32_t height = 3;
    const uint32_t pitch = width * 4;
    CTestFrame frame;
    makeFrame(&frame, width, height);
    std::vector<uint32_t> memory = makeSurfaceMemory(pitch, height + 1);
    SDL_Surface* surface = makeSurface(&memory, width, height, pitch);
    ASSERT_NE(surface, nullptr) << SDL_GetError();
    surface->offset = static_cast<int>(pitch);  // one row in
    ASSERT_TRUE(SDL_MUSTLOCK(surface));
    void* const pixelsBefore = surface->pixels;

    blitFrame(&frame.frame, surface);
    EXPECT_EQ(g_lockCalls, 1);
    EXPECT_EQ(g_unlockCalls, 1);
    EXPECT_EQ(surface->locked, 0) << "left locked";
    EXPECT_EQ(surface->pixels, pixelsBefore);
    SDL_FreeSurface(surface);

    for (uint32_t x = 0; x < width; ++x) EXPECT_EQ(memory[x], UNTOUCHED) << "before the offset, word " << x;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            EXPECT_EQ(memory[(y + 1) * width + x], expectedWord(x, y)) << "pixel (" << x << ", " << y << ")";
        }
    }
}

TEST_F(BlitFrameTest, FailedLockCopiesNothingAndUnlocksNothing) {
    CTestFrame frame;
    makeFrame(&frame, 4, 3);
    std::vector<uint32_t> memory = makeSurfaceMemory(16, 4);
    SDL_Surface* surface = makeSurface(&memory, 4, 3, 16);
    ASSERT_NE(surface, nullptr) << SDL_GetError();
    surface->offset = 16;
    g_failLock = true;

    blitFrame(&frame.frame, surface);
    g_failLock = false;
    EXPECT_EQ(g_lockCalls, 1);
    EXPECT_EQ(g_unlockCalls, 0);
    SDL_FreeSurface(surface);
    for (std::size_t i = 0; i < memory.size(); ++i) ASSERT_EQ(memory[i], UNTOUCHED) << "word " << i;
}

}  // namespace
}  // namespace tessmar
