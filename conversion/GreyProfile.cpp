// SPDX-License-Identifier: AGPL-3.0-or-later
#include "conversion/GreyProfile.h"

#include <lcms2.h>

#include <memory>

namespace quorvane {

namespace {

// Builds a grey ICC profile in memory with littleCMS: a parametric tone curve goes into a gray
// profile with the D50 white, which is then serialised into bytes. The two deleters release the
// littleCMS objects on each way out of the building lambda, and a function-local static keeps its
// result for later calls.
struct ProfileCloser {
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};
struct CurveFreer {
  void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};

} // namespace

const std::vector<unsigned char>& SrgbGreyIccProfile() {
  static const std::vector<unsigned char> profile = [] {
    std::vector<unsigned char> bytes;
    // IEC 61966-2-1: a linear part below 0.04045, then ((v + 0.055) / 1.055) ^ 2.4.
    const cmsFloat64Number srgbCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    const std::unique_ptr<cmsToneCurve, CurveFreer> curve(
        cmsBuildParametricToneCurve(nullptr, 4, srgbCurve));
    if (!curve)
      return bytes;
    const std::unique_ptr<void, ProfileCloser> grey(
        cmsCreateGrayProfile(cmsD50_xyY(), curve.get()));
    // The first save has no buffer and only reports the size needed; the second fills a buffer of
    // that size.
    cmsUInt32Number size = 0;
    if (!grey || !cmsSaveProfileToMem(grey.get(), nullptr, &size) || size == 0)
      return bytes;
    bytes.resize(size);
    if (!cmsSaveProfileToMem(grey.get(), bytes.data(), &size))
      bytes.clear();
    bytes.resize(size);
    return bytes;
  }();
  return profile;
}

} // namespace quorvane
