// The camera path at clock values other than zero: every entry of the camera
// matrix against its closed form. The time, the two angles and the pull-back
// distance are formed with the float steps the path is defined by; the matrix
// itself is written out entry by entry (rather than multiplied) in double.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>

#include "render/camera.h"

namespace tessmar {
namespace {

// Rotation entries are sines and cosines of angles up to about 25 radians, where
// one float step of an angle is 2e-6: a different but legitimate rounding of
// an intermediate moves an entry by a few 1e-6. The position row is scaled by
// the distance (26 to 94). Any wrong term, factor or product order moves
// entries by 1e-3 or far more.
constexpr double ROTATION_TOLERANCE = 2e-5;
constexpr double POSITION_TOLERANCE = 2e-3;

struct CClosedCamera {
    double m[4][4];
};

// With t = ms * 0.2 / 1000, a = 0.3 t, angles th1 = pi sin a + 1.5 t and
// th2 = pi sin a + 1.25 t, distance d = 40 sin(sin^3 t) - 60, the camera is the
// rotation about y by th1, then about x by th2, pulled back by d along its
// forward axis: rows (c1, s1 s2, -s1 c2), (0, c2, s2), (s1, -c1 s2, c1 c2),
// and the position d times the forward row.
CClosedCamera closedFormCamera(int64_t ms) {
    const float pi = 3.1415927f;
    const float t = static_cast<float>(static_cast<double>(static_cast<float>(ms)) * 0.2 / 1000.0);
    const float a = static_cast<float>(static_cast<double>(t) * 0.3);
    const double sway = static_cast<double>(pi) * std::sin(static_cast<double>(a));
    const float theta1 = static_cast<float>(sway + 1.5 * static_cast<double>(t));
    const float theta2 = static_cast<float>(sway + 1.25 * static_cast<double>(t));
    const double s1 = std::sin(static_cast<double>(theta1));
    const double c1 = std::cos(static_cast<double>(theta1));
    const double s2 = std::sin(static_cast<double>(theta2));
    const double c2 = std::cos(static_cast<double>(theta2));
    const float p = static_cast<float>(std::pow(std::sin(static_cast<double>(t)), 3.0));
    const double d = 40.0 * std::sin(static_cast<double>(p)) - 60.0;
    return {{{c1, s1 * s2, -s1 * c2, 0.0},
             {0.0, c2, s2, 0.0},
             {s1, -c1 * s2, c1 * c2, 0.0},
             {d * s1, -d * c1 * s2, d * c1 * c2, 1.0}}};
}

struct CTimeCase {
    const char* name;
    int64_t ms;
};

void PrintTo(const CTimeCase& c, std::ostream* out) { *out << c.name; }

class CameraPathTest : public ::testing::TestWithParam<CTimeCase> {};

TEST_P(CameraPathTest, EveryEntryMatchesTheClosedForm) {
    const int64_t ms = GetParam().ms;
    const CMatrix4 got = cameraMatrixAt(ms);
    const CClosedCamera want = closedFormCamera(ms);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            const double tolerance = i == 3 ? POSITION_TOLERANCE : ROTATION_TOLERANCE;
            EXPECT_NEAR(got.m[i][j], want.m[i][j], tolerance) << "entry [" << i << "][" << j << "] at " << ms << " ms";
        }
    }
}

const CTimeCase TIME_CASES[] = {
    {"FirstFrame", 16},
    {"QuarterSecond", 250},
    {"FiveSeconds", 5000},
    {"OddMs17321", 17321},
    {"NearestApproach", 7854},  // sin t = 1: the camera 40 sin(1) - 60 away
    {"LateMinute61500", 61500},
};

INSTANTIATE_TEST_SUITE_P(Times, CameraPathTest, ::testing::ValuesIn(TIME_CASES),
                         [](const ::testing::TestParamInfo<CTimeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tessmar
