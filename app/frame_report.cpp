#include "app/frame_report.h"

#include <cstdio>

namespace tessmar {

void beginFrameReport(CFrameReport* report, int64_t nowMs) {
    report->frames = 0;
    report->lastReportMs = nowMs;
    report->caption[0] = '\0';
}

bool countFramePass(CFrameReport* report, int64_t nowMs, int64_t (*readClock)(), uint32_t* rayCount,
                    uint32_t* emptyLeafCount) {
    report->frames += 1;
    if (nowMs - report->lastReportMs <= STATS_PERIOD_MS) return false;
    // A fresh reading rather than nowMs: the caller may have taken nowMs
    // earlier in the pass, and the next period starts now.
    report->lastReportMs = readClock();
    std::snprintf(report->caption, sizeof report->caption, "%dfps/%.2fMrays", report->frames,
                  static_cast<double>(*rayCount) / 1000000.0);
    report->frames = 0;
    *rayCount = 0;
    *emptyLeafCount = 0;
    return true;
}

}  // namespace tessmar
