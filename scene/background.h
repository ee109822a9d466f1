// What a primary ray that meets nothing shows. The sphere cloud and triangle
// files keep the designed black; mesh files are shown on a neutral grey that
// darkens softly from the top of the frame to its bottom, so that a dark
// model stays visible, or on a colour the user chooses.
#pragma once

#include <cstdint>

namespace tessmar {

// shown false: black, and the renderers write misses as they always have.
// Otherwise row y of a frame of height h shows top + (bottom - top) * y / (h - 1),
// colour values 0 to 1.
struct CBackground {
    bool shown;
    float top[3];
    float bottom[3];
};

constexpr CBackground BACKGROUND_BLACK = {false, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};

// The mesh scenes' neutral grey gradient.
constexpr CBackground BACKGROUND_MESH = {true, {0.58f, 0.58f, 0.6f}, {0.3f, 0.3f, 0.31f}};

// One colour all over.
inline CBackground solidBackground(float r, float g, float b) { return {true, {r, g, b}, {r, g, b}}; }

// The colour of row y of a frame of `height` rows, values 0 to 1.
inline void backgroundAt(const CBackground* background, uint32_t y, uint32_t height, float out[3]) {
    const float t = height > 1 ? static_cast<float>(y) / static_cast<float>(height - 1) : 0.0f;
    for (int ch = 0; ch < 3; ++ch) out[ch] = background->top[ch] + (background->bottom[ch] - background->top[ch]) * t;
}

}  // namespace tessmar
