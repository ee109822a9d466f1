// The frame loop's statistics report, driven with a fake clock: a report only
// once strictly more than a period has passed, the period restarting at a
// fresh clock reading, the caption's figures, and the counters cleared.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "app/frame_report.h"

namespace tessmar {
namespace {

// What the report reads as "a fresh clock reading".
int64_t g_fakeNowMs = 0;
int64_t readFakeClock() { return g_fakeNowMs; }

constexpr int64_t START_MS = 5000;
constexpr int32_t FRAMES_BEFORE = 6;
constexpr uint32_t RAYS_BEFORE = 1234567;
constexpr uint32_t EMPTY_LEAVES_BEFORE = 89;
constexpr int64_t FRESH_READING_LAG_MS = 3;  // the second reading comes a little after the first

struct CDueCase {
    const char* name;
    int64_t sinceLastMs;  // when the pass begins, after the last report
    bool reports;
};

void PrintTo(const CDueCase& c, std::ostream* out) { *out << c.name; }

class FrameReportDueTest : public ::testing::TestWithParam<CDueCase> {};

TEST_P(FrameReportDueTest, ReportsOnlyAfterMoreThanAPeriod) {
    const CDueCase& c = GetParam();
    CFrameReport report;
    beginFrameReport(&report, START_MS);
    report.frames = FRAMES_BEFORE;
    uint32_t rays = RAYS_BEFORE;
    uint32_t emptyLeaves = EMPTY_LEAVES_BEFORE;
    const int64_t nowMs = START_MS + c.sinceLastMs;
    g_fakeNowMs = nowMs + FRESH_READING_LAG_MS;

    const bool reported = countFramePass(&report, nowMs, readFakeClock, &rays, &emptyLeaves);

    ASSERT_EQ(reported, c.reports);
    if (c.reports) {
        EXPECT_STREQ(report.caption, "7fps/1.23Mrays") << "the reporting pass counts itself";
        EXPECT_EQ(report.frames, 0);
        EXPECT_EQ(rays, 0u);
        EXPECT_EQ(emptyLeaves, 0u);
        EXPECT_EQ(report.lastReportMs, g_fakeNowMs) << "the period restarts at a fresh reading";
    } else {
        EXPECT_STREQ(report.caption, "");
        EXPECT_EQ(report.frames, FRAMES_BEFORE + 1);
        EXPECT_EQ(rays, RAYS_BEFORE);
        EXPECT_EQ(emptyLeaves, EMPTY_LEAVES_BEFORE);
        EXPECT_EQ(report.lastReportMs, START_MS);
    }
}

const CDueCase DUE_CASES[] = {
    {"SamePass", 0, false},
    {"Ms999", 999, false},
    {"ExactlyAPeriod", 1000, false},
    {"Ms1001", 1001, true},
    {"LongStall", 60000, true},
    {"ClockBehindLastReport", -5, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, FrameReportDueTest, ::testing::ValuesIn(DUE_CASES),
                         [](const ::testing::TestParamInfo<CDueCase>& info) { return info.param.name; });

struct CCaptionCase {
    const char* name;
    int32_t framesBefore;  // the reporting pass adds one
    uint32_t rays;
    const char* caption;
};

void PrintTo(const CCaptionCase& c, std::ostream* out) { *out << c.name; }

class FrameReportCaptionTest : public ::testing::TestWithParam<CCaptionCase> {};

TEST_P(FrameReportCaptionTest, CaptionIsFramesAndMillionsOfRays) {
    const CCaptionCase& c = GetParam();
    CFrameReport report;
    beginFrameReport(&report, 0);
    report.frames = c.framesBefore;
    uint32_t rays = c.rays;
    uint32_t emptyLeaves = 0;
    g_fakeNowMs = 2000;
    ASSERT_TRUE(countFramePass(&report, 2000, readFakeClock, &rays, &emptyLeaves));
    EXPECT_STREQ(report.caption, c.caption);
}

const CCaptionCase CAPTION_CASES[] = {
    {"OnlyTheReportingPass", 0, 0, "1fps/0.00Mrays"},
    {"RoundsUpToTwoDecimals", 36, 7077888, "37fps/7.08Mrays"},
    {"RoundsDownToTwoDecimals", 299, 1234999, "300fps/1.23Mrays"},
    {"LargestRayCount", 0, 4294967295u, "1fps/4294.97Mrays"},
    {"LargestFrameCount", 2147483646, 10000, "2147483647fps/0.01Mrays"},
};

INSTANTIATE_TEST_SUITE_P(Cases, FrameReportCaptionTest, ::testing::ValuesIn(CAPTION_CASES),
                         [](const ::testing::TestParamInfo<CCaptionCase>& info) { return info.param.name; });

// A steady loop: a pass every 16 ms, each sending one 512 x 384 frame of rays.
// Reports come in the first pass more than a period after the previous one
// (1008 ms, then every 63 passes), each counting its own period only.
TEST(FrameReportLoopTest, SteadyLoopReportsOncePerPeriodWithItsOwnCounts) {
    constexpr int64_t PASS_MS = 16;
    constexpr uint32_t RAYS_PER_PASS = 512 * 384;
    CFrameReport report;
    beginFrameReport(&report, 0);
    uint32_t rays = 0;
    uint32_t emptyLeaves = 0;
    std::vector<std::string> captions;
    std::vector<int64_t> reportTimes;
    for (int64_t now = 0; now < 10000; now += PASS_MS) {
        g_fakeNowMs = now + 1;
        if (countFramePass(&report, now, readFakeClock, &rays, &emptyLeaves)) {
            captions.push_back(report.caption);
            reportTimes.push_back(now);
        }
        rays += RAYS_PER_PASS;  // the pass renders after the report
        emptyLeaves += 7;
    }

    ASSERT_EQ(captions.size(), 9u);
    // The first period also counts the pass at time 0 but renders one frame
    // fewer than it counts: its reporting pass renders after the report.
    EXPECT_EQ(captions[0], "64fps/12.39Mrays");
    EXPECT_EQ(reportTimes[0], 1008);
    for (std::size_t i = 1; i < captions.size(); ++i) {
        EXPECT_EQ(captions[i], "63fps/12.39Mrays") << "report " << i;
        EXPECT_EQ(reportTimes[i] - reportTimes[i - 1], 1008) << "report " << i;
    }
}

}  // namespace
}  // namespace tessmar
