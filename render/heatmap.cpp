#include "render/heatmap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "render/renderer.h"
#include "render/shading.h"
#include "render/text.h"
#include "trace/trace_context.h"

namespace tessmar {

namespace {

// Stops of the colour scale, evenly spaced from 0 to the top.
const uint8_t HEAT_STOPS[][3] = {{0, 0, 80}, {0, 60, 255}, {0, 220, 230}, {40, 220, 0}, {255, 230, 0}, {255, 0, 0}};
constexpr int HEAT_STOP_COUNT = sizeof HEAT_STOPS / sizeof HEAT_STOPS[0];

// A mean as text with one decimal.
std::string oneDecimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

}  // namespace

void measureFrameCosts(const CObjectList* scene, const CFrameBuffer* frame, const CMatrix4* camera,
                       CRayCost* costs, uint32_t* rayCount) {
    CTraceContext ctx;
    initTraceContext(&ctx, 0);  // the walk places no lists: no arena needed
    const uint32_t n = frame->width * frame->height;
    for (uint32_t i = 0; i < n; ++i) {
        CRay ray;
        worldRayOfPixel(frame, camera, i, &ray);
        costs[i] = {0, 0};
        const int32_t code = costOfRay(&ctx, scene, &ray, &costs[i]);
        // With shadows, the primary hit's shadow ray too (reflections and
        // occlusion rays are not counted).
        CRay toLight;
        if (code != 0 && scene->count == 1 && scene->refs[0].type == OBJ_KDTREE &&
            shadowRayOfHit(scene, ctx.hit, &ray, &toLight)) {
            occludedKdTreeCostIn(&ctx, static_cast<CKdTree*>(scene->refs[0].object), &toLight,
                                 std::numeric_limits<float>::infinity(), &costs[i]);
        }
    }
    if (rayCount != nullptr) *rayCount += ctx.rayCount;
    releaseTraceContext(&ctx);
}

uint32_t heatmapScaleTop(uint32_t largest) {
    // Steps of a tenth of a decade or so, fine enough that little of the
    // scale goes unused, round enough to read.
    static const uint64_t STEPS[] = {10, 12, 15, 20, 25, 30, 40, 50, 60, 80};
    if (largest <= 10) return std::max(1u, largest);
    for (uint64_t power = 1;; power *= 10) {
        for (const uint64_t step : STEPS) {
            if (step * power >= largest) return static_cast<uint32_t>(std::min<uint64_t>(step * power, UINT32_MAX));
        }
    }
}

void heatmapColor(uint32_t value, uint32_t top, uint8_t rgb[3]) {
    const double f = top == 0 ? 1.0 : std::min(1.0, static_cast<double>(value) / top);
    const double at = f * (HEAT_STOP_COUNT - 1);
    const int lo = std::min(static_cast<int>(at), HEAT_STOP_COUNT - 2);
    const double mix = at - lo;
    for (int c = 0; c < 3; ++c) {
        rgb[c] = static_cast<uint8_t>(HEAT_STOPS[lo][c] + (HEAT_STOPS[lo + 1][c] - HEAT_STOPS[lo][c]) * mix + 0.5);
    }
}

// The band: a margin, the title, a gap, the colour bar, a gap, the counts,
// a margin, all in font cells of legendScale pixels.
namespace {
constexpr uint32_t LEGEND_BAR_CELLS = 5;
constexpr uint32_t LEGEND_CELLS = 2 + TEXT_GLYPH_HEIGHT + 2 + LEGEND_BAR_CELLS + 2 + TEXT_GLYPH_HEIGHT + 2;
uint32_t legendScale(uint32_t height) { return std::max(1u, height / 384); }
}  // namespace

uint32_t heatmapLegendRows(uint32_t width, uint32_t height) {
    const uint32_t rows = LEGEND_CELLS * legendScale(height);
    // Room for the picture above it, and for three counts side by side.
    if (3 * rows > height || width < 48 * legendScale(height)) return 0;
    return rows;
}

void paintHeatmap(const CRayCost* costs, CFrameBuffer* frame, CHeatmapSummary* summary) {
    const std::size_t n = static_cast<std::size_t>(frame->width) * frame->height;
    uint32_t largest = 0;
    double nodes = 0.0;
    double objects = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        largest = std::max(largest, costs[i].innerNodes + costs[i].objectsTested);
        nodes += costs[i].innerNodes;
        objects += costs[i].objectsTested;
    }
    // The scale reaches the heat that all but the hottest half percent of the
    // pixels with any work stay within: a few rays along a long split plane
    // would otherwise push everything else into the blues. Hotter pixels
    // take the top's colour.
    std::vector<uint32_t> heats;
    heats.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const uint32_t heat = costs[i].innerNodes + costs[i].objectsTested;
        if (heat != 0) heats.push_back(heat);
    }
    uint32_t typical = 0;
    if (!heats.empty()) {
        const std::size_t k = (heats.size() - 1) * 995 / 1000;
        std::nth_element(heats.begin(), heats.begin() + static_cast<std::ptrdiff_t>(k), heats.end());
        typical = heats[k];
    }
    const uint32_t top = heatmapScaleTop(typical);
    *summary = {top, largest, n == 0 ? 0.0 : nodes / n, n == 0 ? 0.0 : objects / n};
    for (std::size_t i = 0; i < n; ++i) {
        heatmapColor(costs[i].innerNodes + costs[i].objectsTested, top, &frame->pixels[3 * i]);
    }

    const uint32_t rows = heatmapLegendRows(frame->width, frame->height);
    if (rows == 0) return;
    const uint32_t s = legendScale(frame->height);
    const uint32_t y0 = frame->height - rows;
    const uint8_t black[3] = {0, 0, 0};
    const uint8_t white[3] = {255, 255, 255};
    fillFrameRect(frame, 0, y0, frame->width, rows, black);

    const uint32_t margin = 4 * s;
    std::string title = std::string(g_lighting.shadows ? "Primary + shadow rays: nodes + objects tested, mean "
                                                       : "Inner nodes + objects tested per ray, mean ") +
                        oneDecimal(summary->meanNodes) + " + " + oneDecimal(summary->meanObjects);
    if (textWidth(title, s) + 2 * margin > frame->width) title = "nodes + objects";
    if (textWidth(title, s) + 2 * margin <= frame->width) drawText(frame, margin, y0 + 2 * s, s, title, white);

    // The bar: each column the colour of the count it stands for.
    const uint32_t barX = margin;
    const uint32_t barWidth = frame->width - 2 * margin;
    const uint32_t barY = y0 + (2 + TEXT_GLYPH_HEIGHT + 2) * s;
    for (uint32_t x = 0; x < barWidth; ++x) {
        uint8_t rgb[3];
        const uint32_t value = barWidth <= 1 ? top
                                             : static_cast<uint32_t>(static_cast<uint64_t>(top) * x / (barWidth - 1));
        heatmapColor(value, top, rgb);
        fillFrameRect(frame, barX + x, barY, 1, LEGEND_BAR_CELLS * s, rgb);
    }
    // The counts under the bar's two ends and its middle (when whole).
    const uint32_t labelY = barY + (LEGEND_BAR_CELLS + 2) * s;
    drawText(frame, barX, labelY, s, "0", white);
    const std::string topText = std::to_string(top);
    drawText(frame, barX + barWidth - textWidth(topText, s), labelY, s, topText, white);
    if (top % 2 == 0) {
        const std::string half = std::to_string(top / 2);
        drawText(frame, barX + barWidth / 2 - textWidth(half, s) / 2, labelY, s, half, white);
    }
}

}  // namespace tessmar
