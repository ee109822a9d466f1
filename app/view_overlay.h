// What rtrt_view draws over its frames: the figures (O) in the top left
// corner and the keys and mouse (F1 or ?) in the middle, each white text in
// the built-in font (render/text.h) on a dimmed box; and the meter that
// measures the figures' rates over the real time that passed.
//
// Everything draws into or reads the caller's records; no SDL here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/frame_buffer.h"

namespace tessmar {

// The figures, as the loop gathers them.
struct CViewFigures {
    double framesPerSecond;
    double primaryRaysPerSecond;  // every pixel's own ray, framesPerSecond x width x height
    double tracedRaysPerSecond;   // every ray this process sent into the tree, reflections and shadows too
    uint32_t width;
    uint32_t height;
    const char* strategy;         // the tree's build (kdStrategyName)
    uint64_t nodes;               // the packed tree's nodes, inner and leaves
    uint32_t depth;               // its deepest leaf, in edges from the root
    double sahCost;               // kdSahFullTreeCost of the tree
    int threads;
    int ranks;                    // processes sharing each frame (1 without --mpi)
    int samples;                  // rays per pixel that each shown pixel averages
};

// Frames counted against the clock: a rate is made once at least
// VIEW_METER_PERIOD_MS passed, over exactly the time that passed.
constexpr int64_t VIEW_METER_PERIOD_MS = 500;

struct CViewMeter {
    int64_t startMs;
    uint32_t frames;
    uint64_t rays;
    double framesPerSecond;  // the last rates made; 0 before the first
    double raysPerSecond;
};

// Starts counting at nowMs, no rate yet.
void startViewMeter(CViewMeter* meter, int64_t nowMs);

// Counts a frame of `rays` rays finished at nowMs; once VIEW_METER_PERIOD_MS
// or more passed since the count began, makes the rates (frames and rays over
// the seconds passed) and begins again at nowMs.
void countViewFrame(CViewMeter* meter, int64_t nowMs, uint64_t rays);

// The overlay's lines, top first: rates, frame size, tree, threads and samples.
std::vector<std::string> viewOverlayLines(const CViewFigures* figures);

// Pixels per font cell for a frame of this height: 1 below 768 rows, then
// one more for every 384.
uint32_t viewTextScale(uint32_t height);

// Draws viewOverlayLines on a dimmed box in the frame's top left corner.
void drawViewOverlay(CFrameBuffer* frame, const CViewFigures* figures);

// Draws the keys and mouse (app/view_keys.h) on a dimmed box in the middle
// of the frame, a title above them.
void drawViewHelp(CFrameBuffer* frame);

}  // namespace tessmar
