// The bodies of the layers of layers.h that stay ours because oneDNN measured slower for
// them: the depthwise convolution, HardSwish, the channel scale and the convolution's
// bfloat16 tile (the convolution's oneDNN path and the other layers are in
// onednn_layers.cpp). They share the tile, its packing, the per-thread scratch buffers and
// the stripes lent to helper threads, which is why they stand in one file of about 800
// lines rather than one a layer.
#include "ocr/layers.h"

#include <opencv2/core.hpp>
#include <opencv2/core/hal/hal.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/dnn/layer.details.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace lq::ocr {

namespace {

struct Params {
  int kernel = 0, stride_h = 1, stride_w = 1;
  bool hardswish = false;
  float post_scale = 1.f, post_shift = 0.f;
};

// The loops run on rows of a few hundred floats; the wider vector units halve
// their time where the processor has them. Not under the thread sanitizer: the clones'
// resolver runs while the program is being loaded, before that sanitizer's runtime is
// set up, and its instrumentation crashes there.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define LQ_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define LQ_VECTOR_CLONES
#endif

LQ_VECTOR_CLONES
void hardswish(float* y, std::ptrdiff_t n, float scale, float shift) {
  const float k = scale / 6.f;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const float v = y[i];
    y[i] = v * std::min(std::max(v + 3.f, 0.f), 6.f) * k + shift;
  }
}

// One output row of one channel: bias, then every kernel tap whose input row exists;
// columns outside the input count as zero.
LQ_VECTOR_CLONES
void convolve_row(const Params& p, const float* x, int h, int w, const float* weights, float bias, int oy, float* y,
                  int ow) {
  const int pad = p.kernel / 2;
  for (int ox = 0; ox < ow; ++ox) y[ox] = bias;
  for (int ky = 0; ky < p.kernel; ++ky) {
    const int iy = oy * p.stride_h - pad + ky;
    if (iy < 0 || iy >= h) continue;
    const float* row = x + static_cast<std::ptrdiff_t>(iy) * w;
    for (int kx = 0; kx < p.kernel; ++kx) {
      const float k = weights[ky * p.kernel + kx];
      const int shift = kx - pad;
      if (p.stride_w == 1) {
        const int lo = std::max(0, -shift), hi = std::min(ow, w - shift);
        const float* src = row + shift;
        for (int ox = lo; ox < hi; ++ox) y[ox] += k * src[ox];
      } else {
        for (int ox = 0; ox < ow; ++ox) {
          const int ix = ox * p.stride_w + shift;
          if (ix >= 0 && ix < w) y[ox] += k * row[ix];
        }
      }
    }
  }
  if (p.hardswish) hardswish(y, ow, p.post_scale, p.post_shift);
}

int out_size(int in, int kernel, int stride) { return in <= 0 ? in : (in + 2 * (kernel / 2) - kernel) / stride + 1; }

// A convolution as a matrix product: the weights [Cout, Cin·k·k] times the input's taps
// [Cin·k·k, H·W]. The taps are gathered a panel of positions at a time into a buffer that
// stays in the cache while every output channel runs over it, kRows channels at once, on
// the bfloat16 tile of 64 positions.
constexpr int kRows = 6, kWidePanel = 64;

enum class Activation { none = 0, relu = 1, hardswish = 2 };

float hardswish_value(float v) { return v * std::min(std::max(v + 3.f, 0.f), 6.f) / 6.f; }

struct Epilogue {
  Activation activation = Activation::none;
  float post_scale = 1.f, post_shift = 0.f;

  float operator()(float v) const {
    if (activation == Activation::relu) v = std::max(v, 0.f);
    if (activation == Activation::hardswish) v = hardswish_value(v);
    return v * post_scale + post_shift;
  }
};

// The input of a convolution: `channels` planes of height x width, read through a kernel
// of kh x kw taps at stride 1 with kh/2 rows and kw/2 columns of zeros around (1 x 1: the
// plane itself).
struct Taps {
  const float* x;
  int channels, height, width, kh, kw;
  std::ptrdiff_t positions() const { return std::ptrdiff_t(height) * width; }
  int rows() const { return channels * kh * kw; }
};

// Positions [n0, n0 + count) of every tap into a panel of `panel` columns:
// pack[(c·kh·kw + ky·kw + kx)·panel + j] = x[c][y + ky - kh/2][x + kx - kw/2] at position
// n0 + j = y·width + x, 0 outside the plane and past `count`.
void pack_panel(const Taps& t, int n0, int count, int panel, float* pack) {
  const std::ptrdiff_t positions = t.positions();
  if (t.kh == 1 && t.kw == 1) {
    for (int c = 0; c < t.channels; ++c) {
      float* dst = pack + std::ptrdiff_t(c) * panel;
      std::copy_n(t.x + c * positions + n0, count, dst);
      std::fill(dst + count, dst + panel, 0.f);
    }
    return;
  }
  // The panel's positions a row of the output at a time: segments of `run` positions
  // from column x0 of row y, at column j of the panel.
  struct Segment {
    int j, y, x0, run;
  };
  Segment segments[kWidePanel];
  int segment_count = 0;
  for (int j = 0; j < count;) {
    const int y = (n0 + j) / t.width, x0 = (n0 + j) % t.width;
    const int run = std::min(count - j, t.width - x0);
    segments[segment_count++] = {j, y, x0, run};
    j += run;
  }
  const int pad_y = t.kh / 2, pad_x = t.kw / 2;
  for (int c = 0; c < t.channels; ++c) {
    const float* plane = t.x + c * positions;
    for (int ky = 0; ky < t.kh; ++ky) {
      float* rows = pack + std::ptrdiff_t((c * t.kh + ky) * t.kw) * panel;
      for (int kx = 0; kx < t.kw; ++kx) std::fill(rows + kx * panel + count, rows + (kx + 1) * panel, 0.f);
      for (int s = 0; s < segment_count; ++s) {
        const Segment& g = segments[s];
        const int iy = g.y + ky - pad_y;
        if (iy < 0 || iy >= t.height) {
          for (int kx = 0; kx < t.kw; ++kx) std::fill_n(rows + kx * panel + g.j, g.run, 0.f);
          continue;
        }
        const float* src = plane + std::ptrdiff_t(iy) * t.width;
        for (int kx = 0; kx < t.kw; ++kx) {
          // Columns g.x0 + kx - pad_x ..; those outside the row are zero.
          float* dst = rows + kx * panel + g.j;
          const int from = g.x0 + kx - pad_x;
          const int lo = std::min(g.run, std::max(0, -from)), hi = std::max(lo, std::min(g.run, t.width - from));
          for (int i = 0; i < lo; ++i) dst[i] = 0.f;
          std::copy(src + from + lo, src + from + hi, dst + lo);
          for (int i = hi; i < g.run; ++i) dst[i] = 0.f;
        }
      }
    }
  }
}

// Where a tile's values go: `rows` output channels of `count` positions each, a row
// every `stride` floats.
struct TileOut {
  float* y;
  std::ptrdiff_t stride;
  int rows, count;
};

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define LQ_HAVE_AVX2_TILE 1
#define LQ_AVX2 __attribute__((target("avx2,fma")))
#define LQ_AVX512 __attribute__((target("avx512f,avx2,fma")))

// GCC 12 warns of an uninitialised value inside _mm512_set1_ps, _mm512_max_ps and
// _mm512_min_ps (their undefined source vector); the zero-masked forms are the same
// instructions without it.
constexpr __mmask16 kAll = 0xffff;
LQ_AVX512 inline __m512 splat(float v) { return _mm512_maskz_broadcastss_ps(kAll, _mm_set_ss(v)); }

struct EpilogueAvx512 {
  Activation activation;
  __m512 scale, shift, zero, three, six, sixth;

  LQ_AVX512 explicit EpilogueAvx512(const Epilogue& e)
      : activation(e.activation),
        scale(splat(e.post_scale)),
        shift(splat(e.post_shift)),
        zero(_mm512_setzero_ps()),
        three(splat(3.f)),
        six(splat(6.f)),
        sixth(splat(1.f / 6.f)) {}

  LQ_AVX512 __m512 operator()(__m512 v) const {
    if (activation == Activation::relu) v = _mm512_maskz_max_ps(kAll, v, zero);
    if (activation == Activation::hardswish) {
      const __m512 gate = _mm512_maskz_min_ps(kAll, _mm512_maskz_max_ps(kAll, _mm512_add_ps(v, three), zero), six);
      v = _mm512_mul_ps(_mm512_mul_ps(v, gate), sixth);
    }
    return _mm512_fmadd_ps(v, scale, shift);
  }
};

// The rows and positions of `out` from a tile of kRows rows of kWidePanel positions.
LQ_AVX512 inline void store_tile(const __m512 (&rows)[kRows][4], const TileOut& out) {
  for (int q = 0; q < 4; ++q) {
    const int left = out.count - 16 * q;
    if (left <= 0) break;
    const __mmask16 mask = left >= 16 ? __mmask16(0xffff) : __mmask16((1u << left) - 1);
    for (int i = 0; i < out.rows; ++i) _mm512_mask_storeu_ps(out.y + i * out.stride + 16 * q, mask, rows[i][q]);
  }
}

// The accumulators c00 .. c53 of a tile through `epilogue` to `out`.
#define LQ_STORE_TILE                                                                                 \
  const EpilogueAvx512 e(epilogue);                                                                   \
  const __m512 rows[kRows][4] = {{e(c00), e(c01), e(c02), e(c03)}, {e(c10), e(c11), e(c12), e(c13)},  \
                                 {e(c20), e(c21), e(c22), e(c23)}, {e(c30), e(c31), e(c32), e(c33)},  \
                                 {e(c40), e(c41), e(c42), e(c43)}, {e(c50), e(c51), e(c52), e(c53)}}; \
  store_tile(rows, out);

#define LQ_AVX512_BF16 __attribute__((target("avx512bf16,avx512bw,avx512f,avx2,fma")))

// Rows 2p and 2p + 1 of a float panel of kWidePanel positions (`rows` rows; a missing
// second row counts as zero) rounded to bfloat16 (to nearest, ties to even) as the
// bfloat16 tile reads them: a pair of rows a 32-bit lane per position, row 2p in its
// low half.
LQ_AVX512_BF16 void pack_bf16(const float* pack, int rows, std::uint32_t* out) {
  for (int p = 0; 2 * p < rows; ++p) {
    const float* r0 = pack + std::ptrdiff_t(2 * p) * kWidePanel;
    const float* r1 = r0 + kWidePanel;
    const bool second = 2 * p + 1 < rows;
    for (int q = 0; q < 4; ++q) {
      const __m256bh lo = _mm512_cvtneps_pbh(_mm512_loadu_ps(r0 + 16 * q));
      const __m256bh hi = second ? _mm512_cvtneps_pbh(_mm512_loadu_ps(r1 + 16 * q)) : (__m256bh)_mm256_setzero_si256();
      const __m512i v =
          _mm512_or_si512(_mm512_maskz_cvtepu16_epi32(kAll, (__m256i)lo),
                          _mm512_maskz_slli_epi32(kAll, _mm512_maskz_cvtepu16_epi32(kAll, (__m256i)hi), 16));
      _mm512_storeu_si512(out + std::ptrdiff_t(p) * kWidePanel + 16 * q, v);
    }
  }
}

// kRows rows of kWidePanel positions from the weights and the panel in bfloat16, a pair
// of taps at a time (pack_bf16; the weights as bf16_weights lays them out), each pair's
// products summed in float: 24 accumulators of 16 floats, named one by one (held in an
// array, they were kept in memory).
LQ_AVX512_BF16 void tile_avx512_bf16(const std::uint32_t* a, int pairs, const std::uint32_t* pack, const float* bias,
                                     const Epilogue& epilogue, const TileOut& out) {
  static_assert(kRows == 6 && kWidePanel == 64);
  // The accumulators' macros, a row each, read as a table.
  // clang-format off
#define LQ_ROW(i) __m512 c##i##0 = splat(bias[i]), c##i##1 = c##i##0, c##i##2 = c##i##0, c##i##3 = c##i##0;
  LQ_ROW(0) LQ_ROW(1) LQ_ROW(2) LQ_ROW(3) LQ_ROW(4) LQ_ROW(5)
#undef LQ_ROW
  for (int p = 0; p < pairs; ++p, pack += kWidePanel, a += kRows) {
    const __m512bh b0 = (__m512bh)_mm512_loadu_si512(pack), b1 = (__m512bh)_mm512_loadu_si512(pack + 16),
                   b2 = (__m512bh)_mm512_loadu_si512(pack + 32), b3 = (__m512bh)_mm512_loadu_si512(pack + 48);
#define LQ_ROW(i)                                                          \
  {                                                                        \
    const __m512bh v = (__m512bh)_mm512_maskz_set1_epi32(kAll, int(a[i])); \
    c##i##0 = _mm512_dpbf16_ps(c##i##0, v, b0);                            \
    c##i##1 = _mm512_dpbf16_ps(c##i##1, v, b1);                            \
    c##i##2 = _mm512_dpbf16_ps(c##i##2, v, b2);                            \
    c##i##3 = _mm512_dpbf16_ps(c##i##3, v, b3);                            \
  }
    LQ_ROW(0) LQ_ROW(1) LQ_ROW(2) LQ_ROW(3) LQ_ROW(4) LQ_ROW(5)
#undef LQ_ROW
  }
  // clang-format on
  LQ_STORE_TILE
}

// Weights [rows, K] (rows a multiple of kRows) in bfloat16 as tile_avx512_bf16 reads
// them: a group of kRows rows at a time, pair of taps by pair, the kRows rows of a pair
// one after another, tap 2p in the low half.
LQ_AVX512_BF16 std::uint32_t bf16(float v) {
  const __m256bh h = _mm512_cvtneps_pbh(splat(v));
  return std::uint32_t(std::uint16_t(_mm256_extract_epi16((__m256i)h, 0)));
}

LQ_AVX512_BF16 std::vector<std::uint32_t> bf16_weights(const float* w, int rows, int K) {
  const int pairs = (K + 1) / 2;
  std::vector<std::uint32_t> out(std::size_t(rows) * std::size_t(pairs));
  for (int g = 0; g < rows / kRows; ++g) {
    for (int p = 0; p < pairs; ++p) {
      for (int i = 0; i < kRows; ++i) {
        const float* row = w + std::ptrdiff_t(g * kRows + i) * K;
        const std::uint32_t lo = bf16(row[2 * p]), hi = 2 * p + 1 < K ? bf16(row[2 * p + 1]) : 0u;
        out[(std::size_t(g) * std::size_t(pairs) + std::size_t(p)) * kRows + std::size_t(i)] = lo | (hi << 16);
      }
    }
  }
  return out;
}
#undef LQ_STORE_TILE
#endif

// The widest vector instructions of the machine, as far as `limit_layer_instructions`
// allows.
std::atomic<int> instruction_limit{int(LayerInstructions::avx512_bf16)};

LayerInstructions machine_instructions() {
#ifdef LQ_HAVE_AVX2_TILE
  static const LayerInstructions found = [] {
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
      if (__builtin_cpu_supports("avx512bf16") && __builtin_cpu_supports("avx512bw"))
        return LayerInstructions::avx512_bf16;
      return LayerInstructions::avx512;
    }
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return LayerInstructions::avx2;
    return LayerInstructions::plain;
  }();
  return found;
#else
  return LayerInstructions::plain;
#endif
}

LayerInstructions instructions() {
  return LayerInstructions(std::min(int(machine_instructions()), instruction_limit.load(std::memory_order_relaxed)));
}

bool have_avx2() { return instructions() >= LayerInstructions::avx2; }

// Buffers of the calling thread that grow to the largest size asked for and stay: a
// buffer of a few hundred kilobytes made anew at every call comes from the system each
// time (glibc maps blocks that large afresh until it has seen them freed), and its pages
// are faulted in again, which made the detection's forwards twice as slow.
enum class Scratch { pack, stage, padded, row, pack_bf16 };

float* scratch(Scratch which, std::size_t floats) {
  thread_local std::vector<float> buffers[5];
  std::vector<float>& b = buffers[int(which)];
  if (b.size() < floats) b.resize(floats);
  return b.data();
}

thread_local Workers* t_helpers = nullptr;  // lent by a LayerHelp of this thread

// body(range) over [0, n) in a few stripes a thread: on OpenCV's threads when it has
// more than one, else on this thread and the helpers lent to it.
void run_stripes(int n, const std::function<void(const cv::Range&)>& body) {
  const int threads = cv::getNumThreads();
  Workers* helpers = threads > 1 ? nullptr : t_helpers;
  const int stripes = std::max(1, std::min(n, 4 * (helpers ? int(helpers->size()) : threads)));
  if (!helpers || stripes == 1) {
    cv::parallel_for_(cv::Range(0, n), body, stripes);
    return;
  }
  std::mutex failed_mu;
  std::exception_ptr failed;
  helpers->run(std::size_t(stripes), [&](std::size_t k) {
    const int from = int(std::int64_t(n) * std::int64_t(k) / stripes);
    const int to = int(std::int64_t(n) * std::int64_t(k + 1) / stripes);
    try {
      if (from < to) body(cv::Range(from, to));
    } catch (...) {
      std::lock_guard lk(failed_mu);
      if (!failed) failed = std::current_exception();
    }
  });
  if (failed) std::rethrow_exception(failed);
}

// Row (c·2 + i)·2 + j of `stage` (`rows` rows of a panel, at positions n0 ..) to the
// output pixels (2y + i, 2x + j) of channel c of the doubled planes `y`.
void spread_doubled(const float* stage, int panel, int rows, int n0, int count, int width, std::ptrdiff_t positions,
                    float* y) {
  const int out_width = 2 * width;
  for (int r = 0; r < rows; ++r) {
    const int c = r / 4, i = (r / 2) % 2, j = r % 2;
    float* plane = y + std::ptrdiff_t(c) * 4 * positions;
    const float* src = stage + std::ptrdiff_t(r) * panel;
    for (int q = 0; q < count;) {
      const int row = (n0 + q) / width, x0 = (n0 + q) % width;
      const int run = std::min(count - q, width - x0);
      float* dst = plane + std::ptrdiff_t(2 * row + i) * out_width + 2 * x0 + j;
      for (int k = 0; k < run; ++k) dst[2 * k] = src[q + k];
      q += run;
    }
  }
}

#ifdef LQ_HAVE_AVX2_TILE
// y = epilogue(weights[rows, taps] · taps(x) + bias) for one image on the bfloat16 tile,
// the weights as bf16_weights lays them out; they and the bias hold rows up to a
// multiple of kRows. With upscale 1, y is [rows, positions]; with 2, the rows are spread
// over planes of twice the height and width (spread_doubled).
void convolve(const Taps& taps, const std::uint32_t* weights, const float* bias, int rows, int upscale,
              const Epilogue& epilogue, float* y) {
  const std::ptrdiff_t positions = taps.positions();
  const int K = taps.rows(), pairs = (K + 1) / 2;
  const int panels = int((positions + kWidePanel - 1) / kWidePanel);
  // Each stripe with buffers of its thread, which every panel overwrites whole.
  run_stripes(panels, [&](const cv::Range& range) {
    float* pack = scratch(Scratch::pack, std::size_t(K) * std::size_t(kWidePanel));
    auto* packed = reinterpret_cast<std::uint32_t*>(scratch(Scratch::pack_bf16, std::size_t(pairs) * kWidePanel));
    float* stage = upscale > 1 ? scratch(Scratch::stage, std::size_t(rows) * std::size_t(kWidePanel)) : nullptr;
    for (int panel = range.start; panel < range.end; ++panel) {
      const int n0 = panel * kWidePanel, count = int(std::min<std::ptrdiff_t>(kWidePanel, positions - n0));
      pack_panel(taps, n0, count, kWidePanel, pack);
      pack_bf16(pack, K, packed);
      for (int m = 0; m < rows; m += kRows) {
        const TileOut out =
            upscale > 1 ? TileOut{stage + std::ptrdiff_t(m) * kWidePanel, kWidePanel, std::min(kRows, rows - m), count}
                        : TileOut{y + std::ptrdiff_t(m) * positions + n0, positions, std::min(kRows, rows - m), count};
        tile_avx512_bf16(weights + std::ptrdiff_t(m) * pairs, pairs, packed, bias + m, epilogue, out);
      }
      if (upscale > 1) spread_doubled(stage, kWidePanel, rows, n0, count, taps.width, positions, y);
    }
  });
}
#endif

#ifdef LQ_HAVE_AVX2_TILE
// One output row of a depthwise convolution at stride 1 in width, from a plane padded with
// zeros by k/2 on every side and by 8 more columns on the right (so that every load of 8
// stays inside it): `rows` points at the padded row under the kernel's top row. Four
// accumulators of 8 columns at once, each summing every tap.
LQ_AVX2 void depthwise_row_avx2(const float* rows, std::ptrdiff_t stride, int kernel, const float* weights, float bias,
                                float* y, int ow) {
  int ox = 0;
  for (; ox + 32 <= ow; ox += 32) {
    __m256 s0 = _mm256_set1_ps(bias), s1 = s0, s2 = s0, s3 = s0;
    for (int ky = 0; ky < kernel; ++ky) {
      const float* row = rows + ky * stride + ox;
      for (int kx = 0; kx < kernel; ++kx) {
        const __m256 k = _mm256_broadcast_ss(weights + ky * kernel + kx);
        s0 = _mm256_fmadd_ps(k, _mm256_loadu_ps(row + kx), s0);
        s1 = _mm256_fmadd_ps(k, _mm256_loadu_ps(row + kx + 8), s1);
        s2 = _mm256_fmadd_ps(k, _mm256_loadu_ps(row + kx + 16), s2);
        s3 = _mm256_fmadd_ps(k, _mm256_loadu_ps(row + kx + 24), s3);
      }
    }
    _mm256_storeu_ps(y + ox, s0);
    _mm256_storeu_ps(y + ox + 8, s1);
    _mm256_storeu_ps(y + ox + 16, s2);
    _mm256_storeu_ps(y + ox + 24, s3);
  }
  for (; ox < ow; ox += 8) {
    __m256 s0 = _mm256_set1_ps(bias);
    for (int ky = 0; ky < kernel; ++ky) {
      const float* row = rows + ky * stride + ox;
      for (int kx = 0; kx < kernel; ++kx)
        s0 = _mm256_fmadd_ps(_mm256_broadcast_ss(weights + ky * kernel + kx), _mm256_loadu_ps(row + kx), s0);
    }
    float part[8];
    _mm256_storeu_ps(part, s0);
    std::copy_n(part, std::min(8, ow - ox), y + ox);
  }
}
// `R` output rows of a depthwise convolution of a K x K kernel at stride 1, from a plane
// padded as for the row above: `rows` points at the padded row under the kernel's top
// row for the first of them. Each input row is loaded once for all the output rows it
// reaches (the row above loads it once for each), 32 columns at a time. Each value is
// the same sum in the same order as in the row above.
template <int K, int R>
LQ_AVX512 void depthwise_rows_avx512(const float* rows, std::ptrdiff_t stride, const float* weights, float bias,
                                     float* y, std::ptrdiff_t y_stride, int ow) {
  for (int ox = 0; ox < ow; ox += 32) {
    const int left = ow - ox;
    const __mmask16 m0 = left >= 16 ? __mmask16(0xffff) : __mmask16((1u << left) - 1);
    const __mmask16 m1 = left >= 32   ? __mmask16(0xffff)
                         : left <= 16 ? __mmask16(0)
                                      : __mmask16((1u << (left - 16)) - 1);
    __m512 acc[R][2];
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) acc[r][0] = acc[r][1] = splat(bias);
#pragma GCC unroll 16
    for (int ir = 0; ir < R + K - 1; ++ir) {
      const float* src = rows + ir * stride + ox;
#pragma GCC unroll 8
      for (int kx = 0; kx < K; ++kx) {
        const __m512 x0 = _mm512_maskz_loadu_ps(m0, src + kx), x1 = _mm512_maskz_loadu_ps(m1, src + kx + 16);
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) {
          const int ky = ir - r;
          if (ky < 0 || ky >= K) continue;
          const __m512 k = splat(weights[ky * K + kx]);
          acc[r][0] = _mm512_fmadd_ps(k, x0, acc[r][0]);
          acc[r][1] = _mm512_fmadd_ps(k, x1, acc[r][1]);
        }
      }
    }
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
      _mm512_mask_storeu_ps(y + r * y_stride + ox, m0, acc[r][0]);
      _mm512_mask_storeu_ps(y + r * y_stride + ox + 16, m1, acc[r][1]);
    }
  }
}

// Every output row of a plane at stride 1, four at a time.
template <int K>
LQ_AVX512 void depthwise_plane_avx512_k(const float* padded, std::ptrdiff_t stride, const float* weights, float bias,
                                        float* y, int oh, int ow) {
  int oy = 0;
  for (; oy + 4 <= oh; oy += 4)
    depthwise_rows_avx512<K, 4>(padded + oy * stride, stride, weights, bias, y + std::ptrdiff_t(oy) * ow, ow, ow);
  switch (oh - oy) {
    case 3:
      depthwise_rows_avx512<K, 3>(padded + oy * stride, stride, weights, bias, y + std::ptrdiff_t(oy) * ow, ow, ow);
      break;
    case 2:
      depthwise_rows_avx512<K, 2>(padded + oy * stride, stride, weights, bias, y + std::ptrdiff_t(oy) * ow, ow, ow);
      break;
    case 1:
      depthwise_rows_avx512<K, 1>(padded + oy * stride, stride, weights, bias, y + std::ptrdiff_t(oy) * ow, ow, ow);
      break;
    default:
      break;
  }
}

// As above for kernels of 3, 5 and 7; false for other kernels.
bool depthwise_plane_avx512(int kernel, const float* padded, std::ptrdiff_t stride, const float* weights, float bias,
                            float* y, int oh, int ow) {
  switch (kernel) {
    case 3:
      depthwise_plane_avx512_k<3>(padded, stride, weights, bias, y, oh, ow);
      return true;
    case 5:
      depthwise_plane_avx512_k<5>(padded, stride, weights, bias, y, oh, ow);
      return true;
    case 7:
      depthwise_plane_avx512_k<7>(padded, stride, weights, bias, y, oh, ow);
      return true;
    default:
      return false;
  }
}
#endif

class DepthwiseLayer : public cv::dnn::Layer {
 public:
  explicit DepthwiseLayer(const cv::dnn::LayerParams& lp) : cv::dnn::Layer(lp) {
    p_.kernel = lp.get<int>("kernel", 0);
    p_.stride_h = lp.get<int>("stride_h", 1);
    p_.stride_w = lp.get<int>("stride_w", 1);
    p_.hardswish = lp.get<int>("hardswish", 0) != 0;
    p_.post_scale = lp.get<float>("post_scale", 1.f);
    p_.post_shift = lp.get<float>("post_shift", 0.f);
    if (p_.kernel < 1 || p_.kernel % 2 == 0 || p_.stride_h < 1 || p_.stride_w < 1) {
      CV_Error(cv::Error::StsBadArg, "depthwise layer " + name + ": kernel or stride out of range");
    }
    if (blobs.size() != 2 || blobs[0].type() != CV_32F || blobs[1].type() != CV_32F || blobs[0].dims != 3 ||
        blobs[0].size[1] != p_.kernel || blobs[0].size[2] != p_.kernel ||
        blobs[1].total() != std::size_t(blobs[0].size[0])) {
      CV_Error(cv::Error::StsBadArg, "depthwise layer " + name + ": weights must be [C, k, k] and bias [C]");
    }
    weights_ = blobs[0].isContinuous() ? blobs[0] : blobs[0].clone();
    bias_ = blobs[1].isContinuous() ? blobs[1] : blobs[1].clone();
  }

  static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& lp) { return cv::makePtr<DepthwiseLayer>(lp); }

  bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, const int, std::vector<cv::dnn::MatShape>& outputs,
                       std::vector<cv::dnn::MatShape>&) const override {
    if (inputs.size() != 1 || inputs[0].size() != 4) {
      CV_Error(cv::Error::StsBadArg, "depthwise layer " + name + ": one [N, C, H, W] input expected");
    }
    cv::dnn::MatShape s = inputs[0];
    if (s[1] > 0 && s[1] != weights_.size[0]) {
      CV_Error(cv::Error::StsBadArg, "depthwise layer " + name + ": input channels differ from the weights");
    }
    s[2] = out_size(s[2], p_.kernel, p_.stride_h);
    s[3] = out_size(s[3], p_.kernel, p_.stride_w);
    outputs.assign(1, s);
    return false;
  }

  void forward(cv::InputArrayOfArrays inputs_arr, cv::OutputArrayOfArrays outputs_arr,
               cv::OutputArrayOfArrays) override {
    auto [x, y] = single_blobs(inputs_arr, outputs_arr);
    const int n = x.size[0], c = x.size[1], h = x.size[2], w = x.size[3];
    const int oh = y.size[2], ow = y.size[3];
#ifdef LQ_HAVE_AVX2_TILE
    // Stride 2 in width: every column at stride 1, of which every other one is kept (a
    // row of the vector path at twice the work is still many times faster than the
    // plain path's).
    const bool fast = (p_.stride_w == 1 || p_.stride_w == 2) && have_avx2();
    const bool wide = fast && p_.stride_h == 1 && p_.stride_w == 1 && instructions() >= LayerInstructions::avx512;
#else
    const bool fast = false;
#endif
    const int pad = p_.kernel / 2;
    const int padded_w = w + 2 * pad + 8, padded_h = h + 2 * pad;
    run_stripes(n * c, [&](const cv::Range& range) {
      float* padded = fast ? scratch(Scratch::padded, std::size_t(padded_w) * std::size_t(padded_h)) : nullptr;
      float* every = fast && p_.stride_w == 2 ? scratch(Scratch::row, std::size_t(w)) : nullptr;
      for (int plane = range.start; plane < range.end; ++plane) {
        const int channel = plane % c;
        const float* src = x.ptr<float>() + static_cast<std::ptrdiff_t>(plane) * h * w;
        float* dst = y.ptr<float>() + static_cast<std::ptrdiff_t>(plane) * oh * ow;
        const float* k = weights_.ptr<float>() + static_cast<std::ptrdiff_t>(channel) * p_.kernel * p_.kernel;
        const float b = bias_.ptr<float>()[channel];
        if (!fast) {
          for (int oy = 0; oy < oh; ++oy)
            convolve_row(p_, src, h, w, k, b, oy, dst + static_cast<std::ptrdiff_t>(oy) * ow, ow);
          continue;
        }
#ifdef LQ_HAVE_AVX2_TILE
        std::fill_n(padded, std::size_t(padded_w) * std::size_t(padded_h), 0.f);
        for (int iy = 0; iy < h; ++iy)
          std::copy_n(src + std::ptrdiff_t(iy) * w, w, padded + std::ptrdiff_t(iy + pad) * padded_w + pad);
        if (wide && depthwise_plane_avx512(p_.kernel, padded, padded_w, k, b, dst, oh, ow)) {
          if (p_.hardswish) hardswish(dst, std::ptrdiff_t(oh) * ow, p_.post_scale, p_.post_shift);
          continue;
        }
        for (int oy = 0; oy < oh; ++oy) {
          float* out = dst + static_cast<std::ptrdiff_t>(oy) * ow;
          const float* rows = padded + std::ptrdiff_t(oy) * p_.stride_h * padded_w;
          if (every != nullptr) {
            depthwise_row_avx2(rows, padded_w, p_.kernel, k, b, every, w);
            for (int ox = 0; ox < ow; ++ox) out[ox] = every[2 * ox];
          } else {
            depthwise_row_avx2(rows, padded_w, p_.kernel, k, b, out, ow);
          }
          if (p_.hardswish) hardswish(out, ow, p_.post_scale, p_.post_shift);
        }
#endif
      }
    });
  }

 private:
  Params p_;
  cv::Mat weights_, bias_;
};

// Blob `k` of a layer's parameters, continuous; none when it has not that many.
cv::Mat plain_blob(const cv::dnn::LayerParams& lp, std::size_t k) {
  if (lp.blobs.size() <= k) return cv::Mat();
  return lp.blobs[k].isContinuous() ? lp.blobs[k] : lp.blobs[k].clone();
}

class ConvLayer : public cv::dnn::Layer {
 public:
  explicit ConvLayer(const cv::dnn::LayerParams& lp)
      : cv::dnn::Layer(lp),
        onednn_(plain_blob(lp, 0), plain_blob(lp, 1), lp.get<int>("activation", 0), lp.get<float>("post_scale", 1.f),
                lp.get<float>("post_shift", 0.f), lp.get<int>("upscale", 1)) {
    const int activation = lp.get<int>("activation", 0);
    upscale_ = lp.get<int>("upscale", 1);
    if (upscale_ != 1 && upscale_ != 2)
      CV_Error(cv::Error::StsBadArg, "convolution layer " + name + ": upscale out of range");
    epilogue_.post_scale = lp.get<float>("post_scale", 1.f);
    epilogue_.post_shift = lp.get<float>("post_shift", 0.f);
    if (activation < 0 || activation > 2) {
      CV_Error(cv::Error::StsBadArg, "convolution layer " + name + ": activation out of range");
    }
    epilogue_.activation = Activation(activation);
    const auto side = [](int k) { return k == 1 || k == 3; };
    if (blobs.size() != 2 || blobs[0].type() != CV_32F || blobs[1].type() != CV_32F || blobs[0].dims != 4 ||
        !side(blobs[0].size[2]) || !side(blobs[0].size[3]) || blobs[1].total() != std::size_t(blobs[0].size[0])) {
      CV_Error(cv::Error::StsBadArg, "convolution layer " + name +
                                         ": weights must be [Cout, Cin, kh, kw] (kh and kw 1 or 3) and bias [Cout]");
    }
    // Rows of zero weights up to a multiple of kRows, so that every tile is whole.
    cout_ = blobs[0].size[0];
    cin_ = blobs[0].size[1];
    kh_ = blobs[0].size[2];
    kw_ = blobs[0].size[3];
    if (upscale_ == 2 && (kh_ != 1 || kw_ != 1 || cout_ % 4 != 0)) {
      CV_Error(cv::Error::StsBadArg, "convolution layer " + name + ": upscale 2 needs 1x1 weights of 4·Cout rows");
    }
    const int rows = (cout_ + kRows - 1) / kRows * kRows;
    weights_ = cv::Mat::zeros(rows, cin_ * kh_ * kw_, CV_32F);
    bias_ = cv::Mat::zeros(1, rows, CV_32F);
    const cv::Mat w = blobs[0].isContinuous() ? blobs[0] : blobs[0].clone();
    const cv::Mat b = blobs[1].isContinuous() ? blobs[1] : blobs[1].clone();
    w.reshape(1, cout_).copyTo(weights_.rowRange(0, cout_));
    b.reshape(1, 1).copyTo(bias_.colRange(0, cout_));
  }

  static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& lp) { return cv::makePtr<ConvLayer>(lp); }

  bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, const int, std::vector<cv::dnn::MatShape>& outputs,
                       std::vector<cv::dnn::MatShape>&) const override {
    if (inputs.size() != 1 || inputs[0].size() != 4) {
      CV_Error(cv::Error::StsBadArg, "convolution layer " + name + ": one [N, C, H, W] input expected");
    }
    cv::dnn::MatShape s = inputs[0];
    if (s[1] > 0 && s[1] != cin_) {
      CV_Error(cv::Error::StsBadArg, "convolution layer " + name + ": input channels differ from the weights");
    }
    s[1] = cout_ / (upscale_ * upscale_);
    if (s[2] > 0) s[2] *= upscale_;
    if (s[3] > 0) s[3] *= upscale_;
    outputs.assign(1, s);
    return false;
  }

  // On our bfloat16 tile where the processor has its products (oneDNN's convolution
  // measured at half its speed for 1x1 kernels, about the same for 3x3, within OpenCV's
  // plain tensors), else on oneDNN.
  void forward(cv::InputArrayOfArrays inputs_arr, cv::OutputArrayOfArrays outputs_arr,
               cv::OutputArrayOfArrays) override {
    auto [x, y] = single_blobs(inputs_arr, outputs_arr);
#ifdef LQ_HAVE_AVX2_TILE
    if (instructions() >= LayerInstructions::avx512_bf16) {
      std::call_once(bf16_once_,
                     [&] { bf16_weights_ = bf16_weights(weights_.ptr<float>(), weights_.rows, weights_.cols); });
      const std::ptrdiff_t positions = std::ptrdiff_t(x.size[2]) * x.size[3];
      const std::ptrdiff_t in_image = cin_ * positions, out_image = cout_ * positions;
      for (int n = 0; n < x.size[0]; ++n) {
        const Taps taps{x.ptr<float>() + n * in_image, cin_, x.size[2], x.size[3], kh_, kw_};
        convolve(taps, bf16_weights_.data(), bias_.ptr<float>(), cout_, upscale_, epilogue_,
                 y.ptr<float>() + n * out_image);
      }
      return;
    }
#endif
    onednn_.forward(x, y);
  }

 private:
  int cout_ = 0, cin_ = 0, kh_ = 1, kw_ = 1, upscale_ = 1;
  Epilogue epilogue_;
  cv::Mat weights_, bias_;  // rows up to a multiple of kRows
  std::once_flag bf16_once_;
  std::vector<std::uint32_t> bf16_weights_;
  OneDnnConvolution onednn_;
};

class ChannelScaleLayer : public cv::dnn::Layer {
 public:
  explicit ChannelScaleLayer(const cv::dnn::LayerParams& lp)
      : cv::dnn::Layer(lp), plus_one_(lp.get<int>("plus_one", 0) != 0) {}

  static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& lp) { return cv::makePtr<ChannelScaleLayer>(lp); }

  bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, const int, std::vector<cv::dnn::MatShape>& outputs,
                       std::vector<cv::dnn::MatShape>&) const override {
    // Free sizes (not positive) are not compared.
    const auto differ = [](int a, int b) { return a > 0 && b > 0 && a != b; };
    if (inputs.size() != 2 || inputs[0].size() != 4 || inputs[1].size() != 4 || differ(inputs[1][0], inputs[0][0]) ||
        differ(inputs[1][1], inputs[0][1]) || differ(inputs[1][2], 1) || differ(inputs[1][3], 1)) {
      CV_Error(cv::Error::StsBadArg, "channel scale layer " + name + ": inputs [N, C, H, W] and [N, C, 1, 1] expected");
    }
    outputs.assign(1, inputs[0]);
    return false;
  }

  void forward(cv::InputArrayOfArrays inputs_arr, cv::OutputArrayOfArrays outputs_arr,
               cv::OutputArrayOfArrays) override {
    std::vector<cv::Mat> inputs, outputs;
    inputs_arr.getMatVector(inputs);
    outputs_arr.getMatVector(outputs);
    CV_Assert(inputs.size() == 2 && outputs.size() == 1);
    const cv::Mat &x = inputs[0], &s = inputs[1];
    cv::Mat& y = outputs[0];
    CV_Assert(x.type() == CV_32F && s.type() == CV_32F && x.isContinuous() && s.isContinuous() && y.isContinuous());
    CV_Assert(x.dims == 4 && s.total() == std::size_t(x.size[0]) * std::size_t(x.size[1]));
    const int planes = x.size[0] * x.size[1];
    const std::ptrdiff_t plane = std::ptrdiff_t(x.size[2]) * x.size[3];
    const float one = plus_one_ ? 1.f : 0.f;
    run_stripes(planes, [&](const cv::Range& range) {
      for (int p = range.start; p < range.end; ++p) {
        const float k = s.ptr<float>()[p] + one;
        const float* src = x.ptr<float>() + p * plane;
        float* dst = y.ptr<float>() + p * plane;
        for (std::ptrdiff_t i = 0; i < plane; ++i) dst[i] = src[i] * k;
      }
    });
  }

 private:
  bool plus_one_;
};

class HardSwishLayer : public cv::dnn::Layer {
 public:
  explicit HardSwishLayer(const cv::dnn::LayerParams& lp)
      : cv::dnn::Layer(lp), scale_(lp.get<float>("post_scale", 1.f)), shift_(lp.get<float>("post_shift", 0.f)) {}

  static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& lp) { return cv::makePtr<HardSwishLayer>(lp); }

  bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, const int, std::vector<cv::dnn::MatShape>& outputs,
                       std::vector<cv::dnn::MatShape>&) const override {
    if (inputs.size() != 1) CV_Error(cv::Error::StsBadArg, "hardswish layer " + name + ": one input expected");
    outputs.assign(1, inputs[0]);
    return true;  // may work in place
  }

  void forward(cv::InputArrayOfArrays inputs_arr, cv::OutputArrayOfArrays outputs_arr,
               cv::OutputArrayOfArrays) override {
    auto [x, y] = single_blobs(inputs_arr, outputs_arr);
    CV_Assert(x.total() == y.total());
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(x.total());
    constexpr std::ptrdiff_t kChunk = 16384;
    run_stripes(int((n + kChunk - 1) / kChunk), [&](const cv::Range& range) {
      for (int c = range.start; c < range.end; ++c) {
        const std::ptrdiff_t from = c * kChunk, count = std::min(kChunk, n - from);
        if (y.data != x.data) std::copy_n(x.ptr<float>() + from, count, y.ptr<float>() + from);
        hardswish(y.ptr<float>() + from, count, scale_, shift_);
      }
    });
  }

 private:
  float scale_, shift_;
};

}  // namespace

std::pair<cv::Mat, cv::Mat> single_blobs(cv::InputArrayOfArrays inputs_arr, cv::OutputArrayOfArrays outputs_arr) {
  std::vector<cv::Mat> inputs, outputs;
  inputs_arr.getMatVector(inputs);
  outputs_arr.getMatVector(outputs);
  CV_Assert(inputs.size() == 1 && outputs.size() == 1);
  CV_Assert(inputs[0].type() == CV_32F && inputs[0].isContinuous() && outputs[0].isContinuous());
  return {inputs[0], outputs[0]};
}

void limit_layer_instructions(LayerInstructions widest) {
  instruction_limit.store(int(widest), std::memory_order_relaxed);
}

LayerInstructions layer_instructions() { return instructions(); }

LayerHelp::LayerHelp(Workers* helpers, bool share) : previous_(t_helpers) {
  if (helpers) busy_.emplace(*helpers);
  t_helpers = share ? helpers : nullptr;
}

LayerHelp::~LayerHelp() { t_helpers = previous_; }

void register_ocr_layers() {
  static std::once_flag once;
  std::call_once(once, [] {
    cv::dnn::LayerFactory::registerLayer(kDepthwiseLayerType, DepthwiseLayer::create);
    cv::dnn::LayerFactory::registerLayer(kHardSwishLayerType, HardSwishLayer::create);
    cv::dnn::LayerFactory::registerLayer(kConvLayerType, ConvLayer::create);
    cv::dnn::LayerFactory::registerLayer(kChannelScaleLayerType, ChannelScaleLayer::create);
    register_onednn_layers();
  });
}

}  // namespace lq::ocr
