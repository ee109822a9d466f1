// The frame loop's once-a-second statistics: when a report is due, its caption
// text, and the counters it clears. No SDL here: the shell sets the caption,
// this only decides and formats, so a test can drive it with a fake clock.
//
// The caller owns the CFrameReport and the counters it passes in; a report
// reads and clears them and writes only the record and those counters.
#pragma once

#include <cstdint>

namespace tessmar {

constexpr int64_t STATS_PERIOD_MS = 1000;  // a report once strictly more than this has passed
constexpr int FRAME_REPORT_CAPTION_SIZE = 64;  // room for "%dfps/%.2fMrays" with any counts

struct CFrameReport {
    int32_t frames;         // passes begun since the pass that made the last report
    int64_t lastReportMs;   // clock reading taken when the last report was made
    char caption[FRAME_REPORT_CAPTION_SIZE];  // the last report's text; "" before the first
};

// Starts the period at nowMs with no frames counted and an empty caption.
void beginFrameReport(CFrameReport* report, int64_t nowMs);

// Counts one pass of the frame loop, begun at nowMs. When nowMs is more than
// STATS_PERIOD_MS (strictly) after the last report, makes a report and returns
// true: the report time becomes a fresh readClock() reading (a second read, not
// nowMs), caption becomes "%dfps/%.2fMrays" from the frame count (this pass
// included) and *rayCount in millions, and frames, *rayCount and
// *emptyLeafCount are set to 0. Otherwise returns false and changes only the
// frame count.
bool countFramePass(CFrameReport* report, int64_t nowMs, int64_t (*readClock)(), uint32_t* rayCount,
                    uint32_t* emptyLeafCount);

}  // namespace tessmar
