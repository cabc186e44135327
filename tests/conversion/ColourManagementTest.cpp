// SPDX-License-Identifier: AGPL-3.0-or-later
// Pages drawn colour-managed: process colours and ICC-tagged images come out as littleCMS makes
// them from the same profiles with MuPDF's default intent (relative colorimetric with black point
// compensation), not as the naive formula does; RGB and grey pages keep their values.
#include "tests/conversion/ConversionTestSupport.h"
#include "tests/fixtures/ColourPdfs.h"
#include "tests/fixtures/ImagePdfs.h"
#include "tests/fixtures/PdfFixtures.h"

#include "conversion/PdfEngine.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <mupdf/fitz.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>

using namespace quorvane;
namespace fs = std::filesystem;
using testing_support::Rgb;
using testing_support::TemporaryFolder;

namespace {

// Lets a unique_ptr own the MuPDF context, so an early return still drops it. unique_ptr does not
// call its deleter for a null pointer, so a context that failed to start needs no special case.
struct ContextDropper {
  void operator()(fz_context* ctx) const { fz_drop_context(ctx); }
};
// littleCMS hands out profiles and transforms alike as void pointers, so the compiler cannot tell
// them apart. Separate deleter types tie each handle to the call that must release it.
struct ProfileCloser {
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};
struct TransformDeleter {
  void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using LcmsProfile = std::unique_ptr<void, ProfileCloser>;

// Serialises a profile in two passes: with no buffer, cmsSaveProfileToMem only reports the size
// needed, and the second call fills a string of that size. A null profile or a failed save gives
// an empty string, which the tests check for before they use the bytes.
std::string ProfileBytes(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  if (profile == nullptr || !cmsSaveProfileToMem(profile, nullptr, &size))
    return {};
  std::string bytes(size, '\0');
  if (!cmsSaveProfileToMem(profile, bytes.data(), &size))
    return {};
  return bytes;
}

// The profiles MuPDF draws with: its DeviceRGB, which is also the colour space of the pages it
// draws, and its DeviceCMYK.
struct EngineProfiles {
  std::string rgb;
  std::string cmyk;
};

// Starts a context of its own just to read the profiles and drops it on return, so the bytes are
// copied out first. If no context can be made, or a colour space carries no profile buffer, the
// string stays empty and the tests report it by their ASSERT_FALSE on empty().
EngineProfiles ProfilesMuPdfDrawsWith() {
  const std::unique_ptr<fz_context, ContextDropper> ctx(
      fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT));
  EngineProfiles profiles;
  if (!ctx)
    return profiles;
  // fz_buffer_storage points data at memory the buffer still owns and returns its length. Copying
  // it into a string lets the bytes outlive the context.
  const auto bytes = [&](fz_colorspace* space) {
    unsigned char* data = nullptr;
    const std::size_t size = space->u.icc.buffer == nullptr
                                 ? 0
                                 : fz_buffer_storage(ctx.get(), space->u.icc.buffer, &data);
    return std::string(reinterpret_cast<const char*>(data), size);
  };
  profiles.rgb = bytes(fz_device_rgb(ctx.get()));
  profiles.cmyk = bytes(fz_device_cmyk(ctx.get()));
  return profiles;
}

// Far from sRGB on purpose: Adobe RGB's primaries with a plain 2.2 gamma.
std::string WideGamutRgbProfile() {
  const cmsCIExyY white{0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  // One curve serves all three channels, so it is freed once, not three times. The profile stores
  // its own copy of the curve, which is why it can be freed before the profile is saved.
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  const LcmsProfile profile(cmsCreateRGBProfile(&white, &primaries, curves));
  cmsFreeToneCurve(gamma);
  return ProfileBytes(profile.get());
}

// A grey whose tone curve is 1.0: mid-grey samples come out much lighter in sRGB.
std::string LinearGreyProfile() {
  // With a curve of 1.0 a sample is taken as linear light: 128 is about half the light of white,
  // which sRGB writes as about 188.
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  const LcmsProfile profile(cmsCreateGrayProfile(cmsD50_xyY(), linear));
  cmsFreeToneCurve(linear);
  return ProfileBytes(profile.get());
}

// How MuPDF asks littleCMS: single colours (fills, strokes) with 16 bits a sample, image samples
// with 8, both with the flags MuPDF gives (a coarser precalculated table).
enum class Samples { Colours16, Image8 };

// What littleCMS makes of samples (0-65535 for colours, 0-255 for images), components to a
// colour, from one profile into another, with MuPDF's default intent.
std::vector<Rgb> LcmsConvert(const std::string& from, int components,
                             const std::vector<std::uint16_t>& samples, const std::string& to,
                             Samples kind = Samples::Colours16) {
  // The result is empty if a profile cannot be opened or no transform can be made. Callers
  // therefore compare its size with the number of colours they sent before indexing into it.
  const LcmsProfile source(
      cmsOpenProfileFromMem(from.data(), static_cast<cmsUInt32Number>(from.size())));
  const LcmsProfile target(
      cmsOpenProfileFromMem(to.data(), static_cast<cmsUInt32Number>(to.size())));
  const bool wide = kind == Samples::Colours16;
  // The layout follows the number of components: 4 is CMYK, 3 is RGB and anything else is read as
  // grey. The sample width must agree with the branch taken in the loop below, since
  // cmsDoTransform reads and writes raw memory by these formats.
  const cmsUInt32Number format = components == 4   ? (wide ? TYPE_CMYK_16 : TYPE_CMYK_8)
                                 : components == 3 ? (wide ? TYPE_RGB_16 : TYPE_RGB_8)
                                                   : (wide ? TYPE_GRAY_16 : TYPE_GRAY_8);
  std::vector<Rgb> colours;
  if (!source || !target)
    return colours;
  const std::unique_ptr<void, TransformDeleter> transform(cmsCreateTransform(
      source.get(), format, target.get(), wide ? TYPE_RGB_16 : TYPE_RGB_8,
      INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_LOWRESPRECALC));
  if (!transform)
    return colours;
  // One colour is converted at a time, stepping by components. The bound is on the end of the
  // colour, so leftover samples too few to make a whole one are skipped instead of read past the
  // end.
  for (std::size_t i = 0; i + components <= samples.size(); i += components) {
    if (wide) {
      std::uint16_t out[3] = {};
      cmsDoTransform(transform.get(), &samples[i], out, 1);
      // 65535 / 257 is exactly 255, so this undoes the scaling in Widened: 32896 becomes 128.
      // Values in between are rounded to the nearest level, not cut off.
      const auto byte = [](std::uint16_t v) { return static_cast<int>(std::lround(v / 257.0)); };
      colours.push_back({byte(out[0]), byte(out[1]), byte(out[2])});
    } else {
      // The samples arrive as 16-bit integers holding 0-255 and are narrowed here to the bytes the
      // 8-bit format expects. Four places are enough for CMYK, the widest layout chosen above.
      unsigned char in[4] = {};
      for (int c = 0; c < components; ++c)
        in[c] = static_cast<unsigned char>(samples[i + static_cast<std::size_t>(c)]);
      unsigned char out[3] = {};
      cmsDoTransform(transform.get(), in, out, 1);
      colours.push_back({out[0], out[1], out[2]});
    }
  }
  return colours;
}

// Scales bytes to the full 16-bit range for Samples::Colours16. The factor 257 maps 0 to 0, 128 to
// 32896 and 255 to 65535, so white stays exactly white; a factor of 256 would stop at 65280.
std::vector<std::uint16_t> Widened(const std::vector<unsigned char>& samples) {
  std::vector<std::uint16_t> wide;
  for (unsigned char s : samples)
    wide.push_back(static_cast<std::uint16_t>(s * 257));
  return wide;
}

// Changes only the type, not the scale, for Samples::Image8, where LcmsConvert narrows the values
// back to bytes. Passing these to the 16-bit path would make nearly black colours of them.
std::vector<std::uint16_t> AsIs(const std::vector<unsigned char>& samples) {
  return {samples.begin(), samples.end()};
}

// A page drawn at 72 dpi, kept after its slot is gone.
struct Drawn {
  int width = 0;
  int height = 0;
  // Three bytes a pixel, rows from the top with no padding between them, so the length is width *
  // height * 3. At depends on this packing.
  std::vector<unsigned char> rgb;

  // Does not check its range: x and y must lie inside the page. In a page 160 wide, pixel (10, 2)
  // starts at byte (2 * 160 + 10) * 3 = 990.
  Rgb At(int x, int y) const {
    const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
  // The centre of the patch at index in rows of columns patches.
  Rgb Patch(int index, int columns) const {
    // Pages are drawn at scale 1, so a point is a pixel and patch sizes in points serve as pixel
    // offsets. With 4 columns, index 5 is column 1 of row 1. Reading the centre keeps clear of the
    // blended pixels where patches meet.
    return At(index % columns * fixtures::kPatchPt + fixtures::kPatchPt / 2,
              index / columns * fixtures::kPatchPt + fixtures::kPatchPt / 2);
  }
};

// Opens the document, acquires page 0 and copies it into a local slot, giving nullopt if any of
// these fails. The view refers to the slot's pixels, so they are copied row by row into Drawn
// before the slot is destroyed. The page is declared after the document and so is released before
// it.
std::optional<Drawn> DrawFirstPage(const PdfEngine& engine, const fs::path& pdf) {
  std::optional<PdfDocument> document = PdfDocument::Open(engine, pdf.string());
  std::optional<PdfPage> page = document ? document->AcquirePage(0) : std::nullopt;
  PageSlot slot;
  if (!page || !page->CopyPage(1, slot))
    return std::nullopt;
  const PixelView view = slot.View();
  Drawn drawn{view.width, view.height, {}};
  for (int y = 0; y < view.height; ++y)
    drawn.rgb.insert(drawn.rgb.end(), view.Row(y), view.Row(y) + std::size_t{3} * view.width);
  return drawn;
}

// Starts an engine for this one drawing. The result owns its pixels, so the engine can go as soon
// as it is returned. Tests that must choose the engine use the other overload.
std::optional<Drawn> DrawFirstPage(const fs::path& pdf) {
  const auto engine = PdfEngine::Start();
  return engine ? DrawFirstPage(*engine, pdf) : std::nullopt;
}

// The largest difference in any one channel, not a sum: {10, 20, 30} against {12, 15, 30} is 5. A
// tolerance therefore limits each channel by itself.
int Distance(const Rgb& a, const Rgb& b) {
  return std::max(
      {std::abs(a.red - b.red), std::abs(a.green - b.green), std::abs(a.blue - b.blue)});
}

// littleCMS's 16-bit results against MuPDF's 8-bit canvas and its own rounding on the way.
constexpr int kTolerance = 2;

} // namespace

TEST(ColourManagement, process_colours_follow_the_cmyk_profile) {
  const EngineProfiles profiles = ProfilesMuPdfDrawsWith();
  ASSERT_FALSE(profiles.cmyk.empty()) << "MuPDF was built without colour management";
  ASSERT_FALSE(profiles.rgb.empty());
  TemporaryFolder folder;
  ASSERT_TRUE(fixtures::WriteCmykChartPdf(folder / "chart.pdf"));
  const auto drawn = DrawFirstPage(folder / "chart.pdf");
  ASSERT_TRUE(drawn);

  const std::vector<fixtures::Cmyk> chart = fixtures::ProcessColourChart();
  // Four values a patch, in the chart's order, so that expected[i] belongs to patch i. Inks run
  // from 0 to 1 and are scaled to 16 bits with the fraction cut off: 0.5 becomes 32767.
  std::vector<std::uint16_t> inks;
  for (const fixtures::Cmyk& patch : chart)
    for (double ink : patch)
      inks.push_back(static_cast<std::uint16_t>(ink * 65535));
  const std::vector<Rgb> expected = LcmsConvert(profiles.cmyk, 4, inks, profiles.rgb);
  ASSERT_EQ(expected.size(), chart.size());
  // Guards against a chart that proves nothing: the largest distance between a drawn patch and
  // what the naive formula would give. It would stay near 0 if the page had been drawn by that
  // formula.
  int furthestFromNaive = 0;
  for (std::size_t i = 0; i < chart.size(); ++i) {
    const fixtures::Cmyk& ink = chart[i];
    SCOPED_TRACE("patch " + std::to_string(i));
    const Rgb got = drawn->Patch(static_cast<int>(i), fixtures::kChartColumns);
    EXPECT_LE(Distance(got, expected[i]), kTolerance)
        << got.red << "," << got.green << "," << got.blue << " against " << expected[i].red << ","
        << expected[i].green << "," << expected[i].blue;
    // Adds black to the ink and takes the sum from white, capped at full ink: cyan 0.6 with black
    // 0.2 gives red 255 * 0.2 = 51, while 0.5 with 0.7 gives 0 rather than a negative level.
    const auto naive = [&](double c) {
      return static_cast<int>(std::lround(255 * (1 - std::min(1.0, c + ink[3]))));
    };
    furthestFromNaive =
        std::max(furthestFromNaive, Distance(got, {naive(ink[0]), naive(ink[1]), naive(ink[2])}));
  }
  // The chart tells the two apart: pure cyan alone is some 80 levels of red away.
  EXPECT_GT(furthestFromNaive, 40);
}

TEST(ColourManagement, icc_based_images_follow_their_own_profiles) {
  const EngineProfiles profiles = ProfilesMuPdfDrawsWith();
  ASSERT_FALSE(profiles.rgb.empty()) << "MuPDF was built without colour management";
  struct Row {
    const char* name;
    fixtures::IccImage image;
  };
  // Each image has six pixels: 18 samples of 3 components, 24 of 4 and 6 of 1. Keep the number of
  // samples a multiple of the components, or the size check below still passes with a pixel left
  // untested.
  const Row rows[] = {
      {"wide-gamut RGB",
       {WideGamutRgbProfile(),
        3,
        {255, 0, 0, 0, 255, 0, 0, 0, 255, 200, 150, 60, 40, 90, 160, 128, 128, 128}}},
      {"CMYK", {profiles.cmyk, 4, {255, 0,  0,   0,  0, 255, 0, 0,   0,  0,  255, 0,
                                   60,  30, 200, 20, 0, 0,   0, 255, 30, 20, 10,  0}}},
      {"linear grey", {LinearGreyProfile(), 1, {0, 32, 64, 128, 192, 255}}}};
  std::vector<fixtures::IccImage> images;
  for (const Row& row : rows) {
    ASSERT_FALSE(row.image.profile.empty()) << row.name;
    images.push_back(row.image);
  }
  TemporaryFolder folder;
  ASSERT_TRUE(fixtures::WriteIccImagePdf(folder / "images.pdf", images));
  const auto drawn = DrawFirstPage(folder / "images.pdf");
  ASSERT_TRUE(drawn);
  // Taken from the drawn width, so that pixel i of image r can be looked up as patch r * columns +
  // i. This relies on each image filling a row of patches from the left.
  const int columns = drawn->width / fixtures::kPatchPt;
  for (std::size_t r = 0; r < std::size(rows); ++r) {
    SCOPED_TRACE(rows[r].name);
    const fixtures::IccImage& image = rows[r].image;
    const std::vector<Rgb> expected = LcmsConvert(
        image.profile, image.components, AsIs(image.samples), profiles.rgb, Samples::Image8);
    ASSERT_EQ(expected.size(), image.samples.size() / image.components);
    // One pixel more than 10 levels from its raw samples is enough, since black and white hardly
    // move under any of these profiles. Grey 64 read as linear light comes out near 137, far
    // beyond that. CMYK is left out because its four inks have no raw RGB value to compare with.
    bool differsFromTheSamples = false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const Rgb got = drawn->Patch(static_cast<int>(r) * columns + static_cast<int>(i), columns);
      EXPECT_LE(Distance(got, expected[i]), kTolerance)
          << "pixel " << i << ": " << got.red << "," << got.green << "," << got.blue << " against "
          << expected[i].red << "," << expected[i].green << "," << expected[i].blue;
      if (image.components != 4) {
        const unsigned char* s = &image.samples[i * image.components];
        // A grey sample is repeated in all three channels, which is how it would look with its
        // profile ignored.
        const Rgb asIs = image.components == 3 ? Rgb{s[0], s[1], s[2]} : Rgb{s[0], s[0], s[0]};
        differsFromTheSamples = differsFromTheSamples || Distance(got, asIs) > 10;
      }
    }
    if (image.components != 4) {
      EXPECT_TRUE(differsFromTheSamples) << "the profile was passed over";
    }
  }
}

TEST(ColourManagement, device_rgb_follows_the_output_intent_or_default_rgb) {
  const EngineProfiles profiles = ProfilesMuPdfDrawsWith();
  ASSERT_FALSE(profiles.rgb.empty()) << "MuPDF was built without colour management";
  const std::string wide = WideGamutRgbProfile();
  ASSERT_FALSE(wide.empty());
  const std::vector<std::array<int, 3>> colours = {
      {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {200, 150, 60}, {90, 160, 110}};
  std::vector<unsigned char> samples;
  for (const auto& c : colours)
    samples.insert(samples.end(), c.begin(), c.end());
  // Fills are single colours, hence the 16-bit path and the widened samples. The expected colours
  // are computed once because both ways of attaching the profile must give the same result.
  const std::vector<Rgb> expected = LcmsConvert(wide, 3, Widened(samples), profiles.rgb);
  ASSERT_EQ(expected.size(), colours.size());
  TemporaryFolder folder;
  for (const auto meaning :
       {fixtures::RgbMeaning::OutputIntent, fixtures::RgbMeaning::DefaultRgb}) {
    SCOPED_TRACE(meaning == fixtures::RgbMeaning::OutputIntent ? "output intent" : "/DefaultRGB");
    // The same file is written again for each meaning, and DrawFirstPage opens it afresh, so
    // nothing drawn in one pass is reused in the next.
    ASSERT_TRUE(fixtures::WriteRgbPdfWithProfile(folder / "rgb.pdf", wide, meaning, colours));
    const auto drawn = DrawFirstPage(folder / "rgb.pdf");
    ASSERT_TRUE(drawn);
    for (std::size_t i = 0; i < colours.size(); ++i) {
      const Rgb got = drawn->Patch(static_cast<int>(i), static_cast<int>(colours.size()));
      EXPECT_LE(Distance(got, expected[i]), kTolerance)
          << "patch " << i << ": " << got.red << "," << got.green << "," << got.blue << " against "
          << expected[i].red << "," << expected[i].green << "," << expected[i].blue;
    }
    // Saturated colours clip to the same sRGB ones, the mixtures show the profile.
    EXPECT_GT(Distance(drawn->Patch(3, 5), {200, 150, 60}), 10) << "the profile was passed over";
  }
}

// The counterpart of the tests above: without a profile in the file, colours must come through
// unchanged. The limit is 1 level instead of kTolerance, as no littleCMS result is being compared.
TEST(ColourManagement, rgb_and_grey_pages_keep_their_values) {
  TemporaryFolder folder;
  fixtures::PageLayout page;
  page.widthPt = 160;
  page.heightPt = 40;
  page.withText = false;
  const std::vector<fixtures::Color> colours = {{255, 0, 0},    {0, 255, 0},  {0, 0, 255},
                                                {200, 150, 60}, {90, 90, 90}, {250, 250, 250},
                                                {10, 20, 30},   {128, 0, 128}};
  // Eight strips 20 points wide fill the 160-point page exactly; a ninth colour would need a wider
  // page. The check below reads the middle of each: strip 3 spans 60 to 80 and is read at x = 70.
  for (std::size_t i = 0; i < colours.size(); ++i)
    page.rects.push_back({{20.0 * static_cast<double>(i), 0, 20, 40}, colours[i]});
  ASSERT_TRUE(fixtures::WritePdf(folder / "rgb.pdf", {page}));
  ASSERT_TRUE(fixtures::WritePdfWithLargeImage(folder / "grey-image.pdf", 64));
  const auto fills = DrawFirstPage(folder / "rgb.pdf");
  const auto image = DrawFirstPage(folder / "grey-image.pdf");
  ASSERT_TRUE(fills);
  ASSERT_TRUE(image);
  for (std::size_t i = 0; i < colours.size(); ++i) {
    const fixtures::Color& c = colours[i];
    EXPECT_LE(Distance(fills->At(20 * static_cast<int>(i) + 10, 20), {c.red, c.green, c.blue}), 1)
        << "fill " << i;
  }
  EXPECT_LE(Distance(image->At(32, 32), {128, 128, 128}), 1);
}

// The copies of the engine are made from the first one, then each draws the chart repeatedly on
// its own thread while the others do the same. Every drawing must match the reference byte for
// byte, with no tolerance, so colour conversion that depended on the thread or on timing would
// show.
TEST(ColourManagement, engines_on_several_threads_draw_process_colours_alike) {
  TemporaryFolder folder;
  ASSERT_TRUE(fixtures::WriteCmykChartPdf(folder / "chart.pdf"));
  const auto first = PdfEngine::Start();
  ASSERT_TRUE(first);
  const auto reference = DrawFirstPage(*first, folder / "chart.pdf");
  ASSERT_TRUE(reference);
  constexpr int kThreads = 4;
  constexpr int kRounds = 8;
  // Filled completely before any thread starts: a failed ASSERT returns from the test, and doing
  // so with a thread still joinable would end the process. Being declared after first, these
  // engines are also destroyed before it.
  std::vector<std::unique_ptr<PdfEngine>> engines;
  for (int i = 0; i < kThreads; ++i) {
    engines.push_back(first->StartForThread());
    ASSERT_TRUE(engines.back()) << "engine " << i << " could not start";
  }
  // Each thread writes only its own element, so no lock is needed, and the counts are read after
  // all threads are joined. A vector<bool> would not do here, because its neighbouring elements
  // share memory.
  std::vector<int> alike(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      for (int round = 0; round < kRounds; ++round) {
        const auto drawn =
            DrawFirstPage(*engines[static_cast<std::size_t>(i)], folder / "chart.pdf");
        // A drawing that failed is simply not counted, so it shows up below as a count short of
        // kRounds, reported from the main thread.
        if (drawn && drawn->rgb == reference->rgb)
          ++alike[static_cast<std::size_t>(i)];
      }
    });
  for (std::thread& thread : threads)
    thread.join();
  for (int i = 0; i < kThreads; ++i)
    EXPECT_EQ(alike[static_cast<std::size_t>(i)], kRounds) << "engine " << i;
}

TEST(ColourManagement, an_image_whose_profile_is_broken_is_drawn_from_its_components) {
  TemporaryFolder folder;
  // Three kinds of unusable profile: a text shorter than the 128-byte ICC header, no bytes at all,
  // and a header's length of 0xff bytes. In each case the page must still be drawn.
  for (const std::string& profile :
       {std::string("acsp not a profile"), std::string(), std::string(128, '\xff')}) {
    // Two RGB pixels, red and blue, so the patches are looked up in rows of two columns. Pure
    // colours that differ also show whether the channels kept their order.
    ASSERT_TRUE(
        fixtures::WriteIccImagePdf(folder / "broken.pdf", {{profile, 3, {255, 0, 0, 0, 0, 255}}}));
    const auto drawn = DrawFirstPage(folder / "broken.pdf");
    ASSERT_TRUE(drawn);
    // MuPDF falls back on the device space of as many components: plain RGB.
    EXPECT_LE(Distance(drawn->Patch(0, 2), {255, 0, 0}), 1);
    EXPECT_LE(Distance(drawn->Patch(1, 2), {0, 0, 255}), 1);
  }
}
