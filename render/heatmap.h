// The cost picture: for every pixel, what its primary ray costs the tree walk
// (trace/kd_cost.h), painted on a colour scale with a legend of the counts.
//
// A pixel's heat is the number of inner nodes its walk passes plus the number
// of objects its leaf searches are handed: one unit of work each, so the
// legend's figures are plain counts a reader can check against the tree. The
// scale runs from dark blue (no work: the ray misses the scene's box) through
// blue, cyan, green and yellow to red at the scale's top: a round number (10,
// 12, 15, 20, 25, 30, 40, 50, 60 or 80 times a power of ten) at or above the
// heat that 99.5 % of the pixels with any work stay within, so that a few
// outliers do not wash the picture out and the scale keeps still while a
// view moves; hotter pixels are red. A band at the bottom of the
// frame holds the legend: a title with the frame's mean counts, the colour
// bar, and the counts at its ends and middle in the built-in font (render/text.h).
//
// With shadows on (g_lighting), a pixel's heat also counts the walk of its
// primary hit's shadow ray, and the legend's title says so ("Primary +
// shadow rays").
//
// Everything works on the caller's arrays; measureFrameCosts traces on a
// context of its own, so nothing process-wide is touched.
#pragma once

#include <cstdint>

#include "app/frame_buffer.h"
#include "scene/records.h"
#include "trace/kd_cost.h"

namespace tessmar {

// What a painted heat map showed.
struct CHeatmapSummary {
    uint32_t scaleTop;   // the heat at the red end of the scale (see above)
    uint32_t largest;    // the frame's largest heat (inner nodes + objects of one pixel)
    double meanNodes;    // inner nodes per pixel, over the whole frame
    double meanObjects;  // objects tested per pixel, over the whole frame
};

// Fills costs[y * width + x] with the cost of pixel (x, y)'s primary ray from
// `camera` in `scene` (the renderer's world ray, the single-ray tracer's walk)
// and, when rayCount is not null, adds to it what renderImage would add to
// the tree's ray counter, so that a caption's figures keep their meaning.
void measureFrameCosts(const CObjectList* scene, const CFrameBuffer* frame, const CMatrix4* camera,
                       CRayCost* costs, uint32_t* rayCount = nullptr);

// The smallest of 1, 2, ..., 10, 12, 15, 20, 25, 30, 40, 50, 60, 80, 100,
// 120, ... at or above `largest` (1 for 0).
uint32_t heatmapScaleTop(uint32_t largest);

// The colour of heat `value` on a scale whose top is `top` (values above it
// take the top's colour), as three bytes.
void heatmapColor(uint32_t value, uint32_t top, uint8_t rgb[3]);

// Rows of the legend band at the bottom of a frame of this size; 0 when the
// frame is too small to hold one readably (the picture then fills it all).
uint32_t heatmapLegendRows(uint32_t width, uint32_t height);

// Paints every pixel of the frame from costs (width * height entries), then
// the legend over its bottom heatmapLegendRows rows, and describes the
// picture in *summary.
void paintHeatmap(const CRayCost* costs, CFrameBuffer* frame, CHeatmapSummary* summary);

}  // namespace tessmar
