// Scroll-offset search and frame fingerprint on full-HD frames. Each is measured
// against a plain version written straight from its definition; both must give the
// same result, and the speed ratios are printed at the end.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "plain_fingerprint.h"
#include "text/frames.h"
#include "text/png.h"

namespace {

using lq::GreyImage;

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;

GreyImage noise_frame(std::uint32_t seed) {
  std::mt19937 rng(seed);
  GreyImage g{kWidth, kHeight, std::vector<std::uint8_t>(std::size_t{kWidth} * kHeight)};
  for (auto& v : g.pixels) v = static_cast<std::uint8_t>(rng() & 0xFF);
  return g;
}

// A page of text: a light background with lines of dark glyph-like blocks, drawn from
// the page's top row `first_row` on (so two calls can show one page at two positions).
GreyImage text_page(std::uint32_t first_row) {
  constexpr std::uint32_t kLinePitch = 28, kGlyphHeight = 16;
  const std::uint32_t page_rows = first_row + kHeight;
  std::vector<std::uint8_t> page(std::size_t{kWidth} * page_rows, 246);
  std::mt19937 rng(42);
  for (std::uint32_t top = 6; top + kGlyphHeight < page_rows; top += kLinePitch) {
    std::uint32_t x = 24 + rng() % 40;
    const std::uint32_t line_end = kWidth - 24 - rng() % 600;
    while (x + 12 < line_end) {
      const std::uint32_t glyph_w = 8 + rng() % 6;
      for (std::uint32_t y = top; y < top + kGlyphHeight; ++y) {
        for (std::uint32_t gx = x; gx < x + glyph_w; ++gx) {
          if (rng() % 100 < 38) page[std::size_t{y} * kWidth + gx] = static_cast<std::uint8_t>(30 + rng() % 40);
        }
      }
      x += glyph_w + 2 + (rng() % 5 == 0 ? 10 : 0);
    }
  }
  GreyImage g{kWidth, kHeight, {}};
  g.pixels.assign(page.begin() + std::ptrdiff_t{first_row} * kWidth, page.end());
  return g;
}

// The search exactly as defined: every candidate d from 1 to h - 20, both directions
// summed over all overlapping pixels, first score below 3.0 (and below all before) wins,
// else the lowest score, the smaller offset on ties.
std::int64_t plain_scroll_offset(const GreyImage& a, const GreyImage& b) {
  if (a.pixels == b.pixels) return 0;
  const std::int64_t w = a.width, h = a.height;
  if (h < 21 || w == 0) return 0;
  double best_score = std::numeric_limits<double>::infinity();
  std::int64_t best_offset = 0;
  for (std::int64_t d = 1; d <= h - 20; ++d) {
    const std::int64_t n = h - d;
    std::int64_t s1 = 0, s2 = 0;
    for (std::int64_t j = 0; j < n; ++j) {
      for (std::int64_t x = 0; x < w; ++x) {
        s1 += std::abs(int{a.pixels[(d + j) * w + x]} - int{b.pixels[j * w + x]});
        s2 += std::abs(int{b.pixels[(d + j) * w + x]} - int{a.pixels[j * w + x]});
      }
    }
    const double score = static_cast<double>(std::min(s1, s2)) / static_cast<double>(w * n);
    if (score < best_score) {
      best_offset = d;
      if (score < 3.0) return d;
      best_score = score;
    }
  }
  return best_offset;
}

struct Case {
  const char* name;
  GreyImage a, b;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"worst", noise_frame(1), noise_frame(2)},  // no candidate scores below 3.0
      {"typical", text_page(0), text_page(400)},  // text moved up by 400 rows
  };
  return all;
}

void BM_ScrollOffset_Optimised(benchmark::State& state) {
  const Case& c = cases()[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) benchmark::DoNotOptimize(lq::estimate_scroll_offset_grey(c.a, c.b));
  state.SetLabel(c.name);
}

void BM_ScrollOffset_Plain(benchmark::State& state) {
  const Case& c = cases()[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) benchmark::DoNotOptimize(plain_scroll_offset(c.a, c.b));
  state.SetLabel(c.name);
}

void BM_ScrollOffset_FromPng(benchmark::State& state) {
  const Case& c = cases()[1];
  auto to_png = [](const GreyImage& g) {
    lq::RgbaImage img{g.width, g.height, std::vector<std::uint8_t>(g.pixels.size() * 4, 255)};
    for (std::size_t i = 0; i < g.pixels.size(); ++i)
      img.pixels[i * 4] = img.pixels[i * 4 + 1] = img.pixels[i * 4 + 2] = g.pixels[i];
    return *lq::encode_png_rgba(img);
  };
  const auto a = to_png(c.a), b = to_png(c.b);
  for (auto _ : state) benchmark::DoNotOptimize(lq::estimate_scroll_offset(a, b));
  state.SetLabel("typical, decoding included");
}

// The text page as the capture encodes it.
const std::vector<std::uint8_t>& page_png() {
  static const std::vector<std::uint8_t> png = [] {
    const GreyImage& g = cases()[1].a;
    lq::RgbaImage img{g.width, g.height, std::vector<std::uint8_t>(g.pixels.size() * 4, 255)};
    for (std::size_t i = 0; i < g.pixels.size(); ++i)
      img.pixels[i * 4] = img.pixels[i * 4 + 1] = img.pixels[i * 4 + 2] = g.pixels[i];
    return *lq::encode_png_rgba(img);
  }();
  return png;
}

void BM_FrameFingerprint(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(lq::frame_fingerprint(page_png()));
  state.SetLabel("1920x1080, decoding included");
}

// The same fingerprint the plain way: whole RGBA image from libpng, grey, then the
// reduction one sample at a time.
void BM_FrameFingerprint_Plain(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(lq::plain::frame_fingerprint(page_png()));
  state.SetLabel("1920x1080, decoding included");
}

void BM_DecodePng(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(lq::decode_png_rgba_with_libpng(page_png()));
  state.SetLabel("1920x1080 to RGBA, libpng");
}

void BM_DecodePng_FastPath(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(lq::decode_png_rgba(page_png()));
  state.SetLabel("1920x1080 to RGBA, as the capture writes it");
}

// 54 bytes: a 1 x 1 image, then a text chunk declaring 1 GiB and the file's end.
void BM_DecodeTinyFileDeclaringAHugeChunk(benchmark::State& state) {
  std::vector<std::uint8_t> png = *lq::encode_png_rgba(lq::RgbaImage{1, 1, {0, 0, 0, 255}});
  png.resize(33);
  for (char b : {'\x40', '\0', '\0', '\0', 't', 'E', 'X', 't'}) png.push_back(static_cast<std::uint8_t>(b));
  png.resize(54, 'a');
  for (auto _ : state) benchmark::DoNotOptimize(lq::decode_png_rgba(png));
  state.SetLabel("fails at the file's end");
}

BENCHMARK(BM_ScrollOffset_Optimised)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollOffset_Plain)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ScrollOffset_FromPng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameFingerprint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameFingerprint_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePng_FastPath)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeTinyFileDeclaringAHugeChunk)->Unit(benchmark::kMillisecond);

// Keeps each run's time per iteration so that main can print the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        seconds[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  // Both searches, and both fingerprints, must agree before their speed means anything.
  if (*lq::frame_fingerprint(page_png()) != *lq::plain::frame_fingerprint(page_png())) {
    std::fprintf(stderr, "the fast and the plain fingerprint disagree\n");
    return 1;
  }
  bool agree = true;
  for (const Case& c : cases()) {
    const std::int64_t fast = *lq::estimate_scroll_offset_grey(c.a, c.b);
    const std::int64_t plain = plain_scroll_offset(c.a, c.b);
    std::printf("%s case: offset %lld (plain loop %lld)\n", c.name, static_cast<long long>(fast),
                static_cast<long long>(plain));
    agree = agree && fast == plain;
  }
  if (!agree) {
    std::fprintf(stderr, "the optimised and the plain search disagree\n");
    return 1;
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const char* names[] = {"worst", "typical"};
  for (int i = 0; i < 2; ++i) {
    const std::string arg = "/" + std::to_string(i);
    const auto fast = reporter.seconds.find("BM_ScrollOffset_Optimised" + arg);
    const auto plain = reporter.seconds.find("BM_ScrollOffset_Plain" + arg + "/iterations:2");
    if (fast == reporter.seconds.end() || plain == reporter.seconds.end()) continue;
    std::printf("%s case: plain %.1f ms, optimised %.1f ms, %.1fx faster\n", names[i], plain->second * 1e3,
                fast->second * 1e3, plain->second / fast->second);
  }
  const auto fp = reporter.seconds.find("BM_FrameFingerprint");
  const auto fp_plain = reporter.seconds.find("BM_FrameFingerprint_Plain");
  if (fp != reporter.seconds.end() && fp_plain != reporter.seconds.end()) {
    std::printf("fingerprint: plain %.2f ms, fast %.2f ms, %.1fx faster\n", fp_plain->second * 1e3, fp->second * 1e3,
                fp_plain->second / fp->second);
  }
  return 0;
}
