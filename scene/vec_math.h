// Small inline vector helpers shared by the tracer's hot paths. Plain float
// arithmetic in the order written: callers rely on exact reproducibility.
#pragma once

#include "scene/records.h"

namespace tessmar {

inline CVec3 vecSub(const CVec3& a, const CVec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline float vecDot(const CVec3& a, const CVec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline CVec3 vecCross(const CVec3& a, const CVec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

}  // namespace tessmar
