#include "text/frames.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "text/unicode.h"

namespace lq {
namespace {

constexpr std::uint32_t kFingerprintSide = 32;
constexpr std::uint32_t kMinOverlapRows = 20;
constexpr double kGoodEnoughScore = 3.0;

// Weights of a triangle filter for resampling `in` samples to `out` samples: for each
// output sample the first input index and its normalised weights.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<float> weights;  // count[i] weights per output, packed
  std::vector<std::size_t> offset;
};

Taps triangle_taps(std::uint32_t in, std::uint32_t out) {
  Taps t;
  const double ratio = static_cast<double>(in) / out;
  const double scale = std::max(ratio, 1.0);
  const double support = scale;  // the triangle reaches one input sample per unit of scale
  for (std::uint32_t o = 0; o < out; ++o) {
    const double centre = (o + 0.5) * ratio;
    auto left = static_cast<std::int64_t>(std::floor(centre - support));
    auto right = static_cast<std::int64_t>(std::ceil(centre + support));
    left = std::clamp<std::int64_t>(left, 0, in - 1);
    right = std::clamp<std::int64_t>(right, left + 1, in);
    std::vector<double> w;
    double sum = 0.0;
    for (std::int64_t i = left; i < right; ++i) {
      const double dist = std::abs((static_cast<double>(i) + 0.5 - centre) / scale);
      const double v = std::max(0.0, 1.0 - dist);
      w.push_back(v);
      sum += v;
    }
    t.first.push_back(static_cast<std::uint32_t>(left));
    t.count.push_back(static_cast<std::uint32_t>(w.size()));
    t.offset.push_back(t.weights.size());
    for (double v : w) t.weights.push_back(static_cast<float>(sum > 0.0 ? v / sum : 1.0 / w.size()));
  }
  return t;
}

// Not under the thread sanitizer: the clones' resolver runs while the program is being
// loaded, before that sanitizer's runtime is set up, and its instrumentation crashes.
#if defined(__x86_64__) && defined(__linux__) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(__SANITIZE_THREAD__)
#define LQ_WIDE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define LQ_WIDE_CLONES
#endif

// Grey value of each of `n` RGBA pixels.
LQ_WIDE_CLONES
void grey_row(const std::uint8_t* __restrict rgba, std::uint8_t* __restrict grey, std::uint32_t n) {
  for (std::uint32_t x = 0; x < n; ++x, rgba += 4) {
    grey[x] = static_cast<std::uint8_t>((2126u * rgba[0] + 7152u * rgba[1] + 722u * rgba[2]) / 10000u);
  }
}

constexpr std::uint32_t kFilterLanes = 8;

// Interleaves eight rows of `width` bytes: pixel x of row i goes to x * 8 + i.
LQ_WIDE_CLONES
void interleave(const std::uint8_t* __restrict rows, std::size_t width, std::uint8_t* __restrict lanes) {
  for (std::size_t x = 0; x < width; ++x) {
    for (std::uint32_t i = 0; i < kFilterLanes; ++i) lanes[x * kFilterLanes + i] = rows[i * width + x];
  }
}

// Eight sums of w[k] * src[k * 8 + i] over k in order, one per row i.
LQ_WIDE_CLONES
void accumulate_across(const float* __restrict w, std::uint32_t count, const std::uint8_t* __restrict src,
                       float* __restrict acc) {
  float sum[kFilterLanes] = {};
  for (std::uint32_t k = 0; k < count; ++k) {
    const float wk = w[k];
    for (std::uint32_t i = 0; i < kFilterLanes; ++i) sum[i] += wk * src[k * kFilterLanes + i];
  }
  for (std::uint32_t i = 0; i < kFilterLanes; ++i) acc[i] = sum[i];
}

// acc[x] += w * src[x], for the 32 columns x.
LQ_WIDE_CLONES
void add_weighted_row(float w, const float* __restrict src, float* __restrict acc) {
  for (std::uint32_t x = 0; x < kFingerprintSide; ++x) acc[x] += w * src[x];
}

// The fingerprint's reduction, fed one decoded row at a time: a triangle filter across
// each row, then down the columns. Each output is the sum of weight times sample over
// the filter's taps in order, in single precision; rows are filtered eight at a time
// (one per vector lane) so that every sum keeps that order and the result does not
// depend on how the loops are vectorised. Each filtered row is added to the output
// rows whose taps cover it as soon as it is made, so the memory used grows with the
// width and height but not with their product.
class FingerprintReducer final : public PngRowSink {
 public:
  void begin(std::uint32_t width, std::uint32_t height) override {
    width_ = width;
    height_ = height;
    try {
      across_ = triangle_taps(width, kFingerprintSide);
      down_ = triangle_taps(height, kFingerprintSide);
      rows_.assign(static_cast<std::size_t>(width) * kFilterLanes, 0);
      lanes_.assign(static_cast<std::size_t>(width) * kFilterLanes, 0);
    } catch (const std::bad_alloc&) {
      failed_ = true;
    }
  }

  void row(const std::uint8_t* rgba) override {
    if (failed_) return;
    std::uint8_t* grey = rows_.data() + static_cast<std::size_t>(filled_) * width_;
    grey_row(rgba, grey, width_);
    last_grey_ = grey;
    if (++filled_ == kFilterLanes || next_row_ + filled_ == height_) filter_across();
  }

  // The grey values of the row given last (valid until the next row).
  const std::uint8_t* last_grey() const { return last_grey_; }

  // True when there was no memory for the reduction.
  bool failed() const { return failed_; }

  // The 1024 bytes of the reduced image.
  std::vector<std::uint8_t> finish() const {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(kFingerprintSide) * kFingerprintSide);
    for (std::uint32_t o = 0; o < kFingerprintSide; ++o) {
      for (std::uint32_t x = 0; x < kFingerprintSide; ++x) {
        out[static_cast<std::size_t>(o) * kFingerprintSide + x] =
            static_cast<std::uint8_t>(std::clamp(std::lround(out_[o][x]), 0L, 255L));
      }
    }
    return out;
  }

 private:
  // Interleaves the buffered rows (pixel x of row i at x * 8 + i), filters them and
  // adds each to the output rows it reaches, in the order of the rows.
  void filter_across() {
    interleave(rows_.data(), width_, lanes_.data());
    float mid[kFilterLanes][kFingerprintSide];
    for (std::uint32_t o = 0; o < kFingerprintSide; ++o) {
      float acc[kFilterLanes];
      accumulate_across(across_.weights.data() + across_.offset[o], across_.count[o],
                        lanes_.data() + static_cast<std::size_t>(across_.first[o]) * kFilterLanes, acc);
      for (std::uint32_t i = 0; i < filled_; ++i) mid[i][o] = acc[i];
    }
    for (std::uint32_t i = 0; i < filled_; ++i) {
      const std::uint32_t y = next_row_ + i;
      // The taps' ranges only move down with the output row.
      while (first_open_ < kFingerprintSide && down_.first[first_open_] + down_.count[first_open_] <= y) {
        ++first_open_;
      }
      for (std::uint32_t o = first_open_; o < kFingerprintSide && down_.first[o] <= y; ++o) {
        add_weighted_row(down_.weights[down_.offset[o] + (y - down_.first[o])], mid[i], out_[o]);
      }
    }
    next_row_ += filled_;
    filled_ = 0;
  }

  std::uint32_t width_ = 0, height_ = 0;
  Taps across_, down_;
  float out_[kFingerprintSide][kFingerprintSide] = {};  // the output rows, summed so far
  std::vector<std::uint8_t> rows_;                      // up to eight grey rows waiting
  std::vector<std::uint8_t> lanes_;                     // the same, interleaved
  std::uint32_t filled_ = 0;                            // rows waiting
  std::uint32_t next_row_ = 0;                          // first row waiting
  std::uint32_t first_open_ = 0;                        // first output row whose taps reach the next row
  const std::uint8_t* last_grey_ = nullptr;
  bool failed_ = false;
};

// The fingerprint's reduction and the rows of the shift search, from one decoding.
class LookSink final : public PngRowSink {
 public:
  explicit LookSink(FrameRows& rows) : rows_(rows) {}
  void begin(std::uint32_t width, std::uint32_t height) override {
    reducer_.begin(width, height);
    try {
      rows_.begin(width, height);
    } catch (const std::bad_alloc&) {
      failed_ = true;
    }
  }
  void row(const std::uint8_t* rgba) override {
    reducer_.row(rgba);
    if (failed_ || reducer_.failed()) return;
    try {
      rows_.add_row(reducer_.last_grey());
    } catch (const std::bad_alloc&) {
      failed_ = true;
    }
  }
  bool failed() const { return failed_ || reducer_.failed(); }
  const FingerprintReducer& reducer() const { return reducer_; }

 private:
  FingerprintReducer reducer_;
  FrameRows& rows_;
  bool failed_ = false;
};

// Turns each decoded row grey as it arrives, so the whole RGBA image is never held.
class GreySink final : public PngRowSink {
 public:
  explicit GreySink(GreyImage& grey) : grey_(grey) {}
  void begin(std::uint32_t width, std::uint32_t height) override {
    grey_.width = width;
    grey_.height = height;
    try {
      grey_.pixels.resize(static_cast<std::size_t>(width) * height);
    } catch (const std::bad_alloc&) {
      failed_ = true;
    }
  }
  void row(const std::uint8_t* rgba) override {
    if (failed_) return;
    grey_row(rgba, grey_.pixels.data() + next_row_ * grey_.width, grey_.width);
    ++next_row_;
  }
  bool failed() const { return failed_; }

 private:
  GreyImage& grey_;
  std::size_t next_row_ = 0;
  bool failed_ = false;
};

// The grey image of a frame, decoded exactly as the fingerprint decodes it.
Result<GreyImage> decode_grey(std::span<const std::uint8_t> png) {
  GreyImage grey;
  GreySink sink(grey);
  LQ_RETURN_IF_ERROR(read_png_rows(png, sink));
  if (sink.failed()) return err("could not decode the PNG image: out of memory");
  return grey;
}

// Sums of |a[x] - b[x]| and of |c[x] - e[x]| over one row each: a loop the compiler
// turns into packed sum-of-absolute-differences instructions (this file is built with
// -O3; on x86-64 Linux a wider version is picked at load time where the CPU has it).
LQ_WIDE_CLONES
void row_sad_pair(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b, const std::uint8_t* __restrict c,
                  const std::uint8_t* __restrict e, std::uint32_t w, std::uint64_t& sum_ab, std::uint64_t& sum_ce) {
  std::uint32_t s1 = 0, s2 = 0;
  for (std::uint32_t x = 0; x < w; ++x) {
    s1 += static_cast<std::uint32_t>(std::abs(int{a[x]} - int{b[x]}));
    s2 += static_cast<std::uint32_t>(std::abs(int{c[x]} - int{e[x]}));
  }
  sum_ab += s1;
  sum_ce += s2;
}

// Candidates are searched in groups, and rows in tiles, so that the rows one group
// needs stay in the cache while every candidate of the group uses them.
constexpr std::uint32_t kCandidateGroup = 32;
constexpr std::uint32_t kRowTile = 32;

}  // namespace

GreyImage grey_from_rgba(const RgbaImage& img) {
  GreyImage g{img.width, img.height, std::vector<std::uint8_t>(static_cast<std::size_t>(img.width) * img.height)};
  for (std::uint32_t y = 0; y < img.height; ++y) {
    grey_row(img.pixels.data() + static_cast<std::size_t>(y) * img.width * 4,
             g.pixels.data() + static_cast<std::size_t>(y) * img.width, img.width);
  }
  return g;
}

Result<std::string> frame_fingerprint(std::span<const std::uint8_t> png) {
  FingerprintReducer reducer;
  LQ_RETURN_IF_ERROR(read_png_rows(png, reducer));
  if (reducer.failed()) return err("could not decode the PNG image: out of memory");
  const std::vector<std::uint8_t> small = reducer.finish();
  return md5_hex(small.data(), small.size());
}

Result<FrameLook> look_at_frame(std::span<const std::uint8_t> png) {
  FrameLook look;
  LookSink sink(look.rows);
  LQ_RETURN_IF_ERROR(read_png_rows(png, sink));
  if (sink.failed()) return err("could not decode the PNG image: out of memory");
  const std::vector<std::uint8_t> small = sink.reducer().finish();
  look.fingerprint = md5_hex(small.data(), small.size());
  return look;
}

Result<std::int64_t> estimate_scroll_offset_grey(const GreyImage& a, const GreyImage& b) {
  if (a.width != b.width || a.height != b.height) return err("两张截图尺寸不同，无法计算滚动位移");
  if (a.pixels == b.pixels) return std::int64_t{0};
  const std::uint32_t w = a.width;
  const std::uint32_t h = a.height;
  if (h <= kMinOverlapRows || w == 0) return std::int64_t{0};

  const std::uint8_t* pa = a.pixels.data();
  const std::uint8_t* pb = b.pixels.data();
  const std::size_t stride = w;
  const std::uint32_t last = h - kMinOverlapRows;
  double best_score = std::numeric_limits<double>::infinity();
  std::int64_t best_offset = 0;

  std::uint64_t s1[kCandidateGroup];  // content moved up by d rows from A to B
  std::uint64_t s2[kCandidateGroup];  // content moved down by d rows
  bool live[kCandidateGroup];
  for (std::uint32_t d0 = 1; d0 <= last; d0 += kCandidateGroup) {
    const std::uint32_t count = std::min(kCandidateGroup, last - d0 + 1);
    std::uint32_t live_count = count;
    for (std::uint32_t k = 0; k < count; ++k) {
      s1[k] = s2[k] = 0;
      live[k] = true;
    }
    for (std::uint32_t j0 = 0; j0 < h - d0 && live_count > 0; j0 += kRowTile) {
      for (std::uint32_t k = 0; k < count; ++k) {
        if (!live[k]) continue;
        const std::uint32_t d = d0 + k;
        const std::uint32_t j_end = std::min(j0 + kRowTile, h - d);
        for (std::uint32_t j = j0; j < j_end; ++j) {
          row_sad_pair(pa + (d + j) * stride, pb + j * stride, pb + (d + j) * stride, pa + j * stride, w, s1[k], s2[k]);
        }
      }
      // Partial sums only grow, and so does their mean: once both means reach the best
      // score so far, the candidate cannot beat it (the best score only falls).
      if (std::isinf(best_score)) continue;
      for (std::uint32_t k = 0; k < count; ++k) {
        if (!live[k]) continue;
        const double pixels = static_cast<double>(w) * (h - d0 - k);
        if (static_cast<double>(s1[k]) / pixels >= best_score && static_cast<double>(s2[k]) / pixels >= best_score) {
          live[k] = false;
          --live_count;
        }
      }
    }
    for (std::uint32_t k = 0; k < count; ++k) {
      if (!live[k]) continue;
      const std::uint32_t d = d0 + k;
      const double score = static_cast<double>(std::min(s1[k], s2[k])) / (static_cast<double>(w) * (h - d));
      if (score < best_score) {
        best_offset = d;
        if (score < kGoodEnoughScore) return best_offset;
        best_score = score;
      }
    }
  }
  return best_offset;
}

Result<bool> same_grey_frames(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
  LQ_ASSIGN_OR_RETURN(auto a, decode_grey(first));
  LQ_ASSIGN_OR_RETURN(auto b, decode_grey(second));
  return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

Result<std::int64_t> estimate_scroll_offset(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
  LQ_ASSIGN_OR_RETURN(auto a, decode_grey(first));
  LQ_ASSIGN_OR_RETURN(auto b, decode_grey(second));
  return estimate_scroll_offset_grey(a, b);
}

}  // namespace lq
