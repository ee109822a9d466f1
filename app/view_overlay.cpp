/*
 * Measures the viewer's frame rates and draws its two text boxes over a finished frame. The meter
 * gathers frames and rays until a period is full and then turns them into rates, which reach the
 * overlay through the caller's CViewFigures. Both boxes are laid out alike: the text is measured
 * at the frame's scale, the box behind it is dimmed, and the text is drawn on top.
 */
#include "app/view_overlay.h"

#include <algorithm>
#include <cstdio>

#include "app/view_keys.h"
#include "render/text.h"

namespace tessmar {

namespace {

const uint8_t WHITE[3] = {255, 255, 255};
const uint8_t KEY_COLOUR[3] = {255, 220, 120};

// The pattern must take exactly one double; text beyond 63 characters is cut off.
std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// A box of these lines at (x, y): a margin of two cells about them.
void drawBox(CFrameBuffer* frame, uint32_t x, uint32_t y, uint32_t scale, uint32_t width, uint32_t lines) {
    // width is already in pixels, while lines is a count. The text starts two cells in from the
    // left and the top, and the last line's TEXT_LINE_HEIGHT ends at the box's lower edge.
    dimFrameRect(frame, x, y, width + 4 * scale, (lines * TEXT_LINE_HEIGHT + 2) * scale);
}

}  // namespace

void startViewMeter(CViewMeter* meter, int64_t nowMs) { *meter = {nowMs, 0, 0, 0.0, 0.0}; }

void countViewFrame(CViewMeter* meter, int64_t nowMs, uint64_t rays) {
    meter->frames += 1;
    meter->rays += rays;
    const int64_t passed = nowMs - meter->startMs;
    // The old rates stay in place until the period is full, and the divisor below is at least 500.
    // For example, 30 frames in 600 ms make 1000 * 30 / 600 = 50 frames/s.
    if (passed < VIEW_METER_PERIOD_MS) return;
    meter->framesPerSecond = 1000.0 * meter->frames / static_cast<double>(passed);
    meter->raysPerSecond = 1000.0 * static_cast<double>(meter->rays) / static_cast<double>(passed);
    meter->startMs = nowMs;
    meter->frames = 0;
    meter->rays = 0;
}

std::vector<std::string> viewOverlayLines(const CViewFigures* f) {
    std::vector<std::string> lines;
    lines.push_back(format("%.1f frames/s", f->framesPerSecond) + ", " +
                    format("%.2f M primary rays/s", f->primaryRaysPerSecond / 1e6));
    lines.push_back(format("%.2f M rays/s traced in all", f->tracedRaysPerSecond / 1e6));
    lines.push_back(std::to_string(f->width) + " x " + std::to_string(f->height) + " pixels");
    lines.push_back(std::string(f->strategy) + " tree: " + std::to_string(f->nodes) + " nodes, depth " +
                    std::to_string(f->depth) + format(", sah_cost %.2f", f->sahCost));
    std::string work = std::to_string(f->threads) + (f->threads == 1 ? " thread" : " threads");
    if (f->ranks > 1) work += " x " + std::to_string(f->ranks) + " ranks";
    work += ", " + std::to_string(f->samples) + (f->samples == 1 ? " sample" : " samples") + " a pixel";
    lines.push_back(work);
    return lines;
}

// Whole-number division: 767 rows give 1, 768 give 2 and 1152 give 3. Without the first case a
// frame under 384 rows would get scale 0 and no visible text.
uint32_t viewTextScale(uint32_t height) { return height < 768 ? 1 : height / 384; }

void drawViewOverlay(CFrameBuffer* frame, const CViewFigures* figures) {
    const std::vector<std::string> lines = viewOverlayLines(figures);
    const uint32_t s = viewTextScale(frame->height);
    uint32_t width = 0;
    for (const std::string& line : lines) width = std::max(width, textWidth(line, s));
    const uint32_t x = 2 * s;
    const uint32_t y = 2 * s;
    // Dimmed before the text is drawn, or the letters would be darkened too.
    drawBox(frame, x, y, s, width, static_cast<uint32_t>(lines.size()));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        drawText(frame, x + 2 * s, y + (2 + TEXT_LINE_HEIGHT * static_cast<uint32_t>(i)) * s, s, lines[i], WHITE);
    }
}

void drawViewHelp(CFrameBuffer* frame) {
    const uint32_t s = viewTextScale(frame->height);
    const std::string title = "rtrt_view: keys and mouse (any key closes this)";
    // The two columns are measured apart, so that the effects line up to the right of the widest
    // keys text.
    uint32_t keysWidth = 0;
    uint32_t effectWidth = 0;
    for (std::size_t i = 0; i < VIEW_KEY_HELP_COUNT; ++i) {
        keysWidth = std::max(keysWidth, textWidth(VIEW_KEY_HELP[i].keys, s));
        effectWidth = std::max(effectWidth, textWidth(VIEW_KEY_HELP[i].effect, s));
    }
    const uint32_t gap = 3 * TEXT_ADVANCE * s;
    const uint32_t width = std::max(textWidth(title, s), keysWidth + gap + effectWidth);
    const uint32_t lines = static_cast<uint32_t>(VIEW_KEY_HELP_COUNT) + 2;  // the title and a blank line
    const uint32_t boxWidth = width + 4 * s;
    const uint32_t boxHeight = (lines * TEXT_LINE_HEIGHT + 2) * s;
    // A box larger than the frame starts at 0, since the unsigned difference would wrap round. A
    // box of 400 in a frame of 512 starts at (512 - 400) / 2 = 56.
    const uint32_t x = frame->width > boxWidth ? (frame->width - boxWidth) / 2 : 0;
    const uint32_t y = frame->height > boxHeight ? (frame->height - boxHeight) / 2 : 0;
    drawBox(frame, x, y, s, width, lines);
    drawText(frame, x + 2 * s, y + 2 * s, s, title, WHITE);
    for (std::size_t i = 0; i < VIEW_KEY_HELP_COUNT; ++i) {
        // Row i + 2 skips the title and the blank line, which the count of lines above includes.
        const uint32_t lineY = y + (2 + TEXT_LINE_HEIGHT * static_cast<uint32_t>(i + 2)) * s;
        drawText(frame, x + 2 * s, lineY, s, VIEW_KEY_HELP[i].keys, KEY_COLOUR);
        drawText(frame, x + 2 * s + keysWidth + gap, lineY, s, VIEW_KEY_HELP[i].effect, WHITE);
    }
}

}  // namespace tessmar
