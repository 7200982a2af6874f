/*
 * Two custom layers for OpenCV's DNN module run here on the CPU: a depthwise convolution with an
 * optional built-in hard-swish, and a hard-swish on its own. OpenCV builds them through the create
 * functions that register_ocr_layers puts in its layer factory, so registration has to come before
 * loading a network that names these types. getMemoryShapes then settles the output sizes, and
 * forward fills the output blob, splitting the work by plane or by chunk over OpenCV's threads.
 * Both layers end in the same hardswish loop. Forward passes only read the parameters and weights
 * set at construction.
 */
#include "native/linux/ocr_layers.h"

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/dnn/layer.details.hpp>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace lq::ocr {

namespace {

// post_scale and post_shift take effect only when hardswish is true; otherwise convolve_row leaves
// the plain convolution result.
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

// Works in place: y becomes scale * y * clamp(y + 3, 0, 6) / 6 + shift. With scale 1 and shift 0,
// an input of 1 gives 1 * 4 / 6, about 0.667; inputs of -3 or less give just the shift, and from 3
// upwards the value passes through linearly.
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
void convolve_row(const Params& p, const float* x, int h, int w, const float* weights, float bias, int oy,
                  float* y, int ow) {
  const int pad = p.kernel / 2;
  // Every tap below adds to y, so the row must first be overwritten with the bias; whatever the
  // output memory held before is lost.
  for (int ox = 0; ox < ow; ++ox) y[ox] = bias;
  for (int ky = 0; ky < p.kernel; ++ky) {
    // The kernel is centred on input row oy * stride_h. With kernel 3, stride 2 and oy 0 the taps
    // fall on rows -1, 0 and 1, and row -1 is skipped, which equals zero padding.
    const int iy = oy * p.stride_h - pad + ky;
    if (iy < 0 || iy >= h) continue;
    const float* row = x + static_cast<std::ptrdiff_t>(iy) * w;
    for (int kx = 0; kx < p.kernel; ++kx) {
      const float k = weights[ky * p.kernel + kx];
      const int shift = kx - pad;
      if (p.stride_w == 1) {
        // Clipping the column range up front keeps bounds tests out of the inner loop. With kernel
        // 5 and kx 0, shift is -2, so columns 0 and 1 are left out; with kx 4, shift is 2 and the
        // loop stops at w - 2. An input narrower than the shift gives an empty range.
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

// The one input and the one output of a layer, float and continuous; the output's
// header shares the memory OpenCV gave it.
std::pair<cv::Mat, cv::Mat> single_blobs(cv::InputArrayOfArrays inputs_arr, cv::OutputArrayOfArrays outputs_arr) {
  std::vector<cv::Mat> inputs, outputs;
  inputs_arr.getMatVector(inputs);
  outputs_arr.getMatVector(outputs);
  CV_Assert(inputs.size() == 1 && outputs.size() == 1);
  CV_Assert(inputs[0].type() == CV_32F && inputs[0].isContinuous() && outputs[0].isContinuous());
  return {inputs[0], outputs[0]};
}

// For the odd kernels accepted here this is the input size divided by the stride, rounded up: 48
// with kernel 3 and stride 2 gives 47 / 2 + 1 = 24. Sizes of zero or below pass through unchanged.
int out_size(int in, int kernel, int stride) { return in <= 0 ? in : (in + 2 * (kernel / 2) - kernel) / stride + 1; }

class DepthwiseLayer : public cv::dnn::Layer {
 public:
  explicit DepthwiseLayer(const cv::dnn::LayerParams& lp) : cv::dnn::Layer(lp) {
    p_.kernel = lp.get<int>("kernel", 0);
    p_.stride_h = lp.get<int>("stride_h", 1);
    p_.stride_w = lp.get<int>("stride_w", 1);
    p_.hardswish = lp.get<int>("hardswish", 0) != 0;
    p_.post_scale = lp.get<float>("post_scale", 1.f);
    p_.post_shift = lp.get<float>("post_shift", 0.f);
    // An odd kernel makes the padding of kernel / 2 equal on both sides. A missing kernel entry
    // reads as 0 and is rejected here too, and a zero stride would divide by zero in out_size.
    if (p_.kernel < 1 || p_.kernel % 2 == 0 || p_.stride_h < 1 || p_.stride_w < 1) {
      CV_Error(cv::Error::StsBadArg, "depthwise layer " + name + ": kernel or stride out of range");
    }
    if (blobs.size() != 2 || blobs[0].type() != CV_32F || blobs[1].type() != CV_32F || blobs[0].dims != 3 ||
        blobs[0].size[1] != p_.kernel || blobs[0].size[2] != p_.kernel || blobs[1].total() != std::size_t(blobs[0].size[0])) {
      CV_Error(cv::Error::StsBadArg, "depthwise layer " + name + ": weights must be [C, k, k] and bias [C]");
    }
    // forward reaches a channel's weights by plain pointer offsets, so both blobs have to be
    // continuous; a copy is made only when they aren't.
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
    // A channel count of zero or below isn't compared with the weights.
    if (s[1] > 0 && s[1] != weights_.size[0]) {
      CV_Error(cv::Error::StsBadArg, "depthwise layer " + name + ": input channels differ from the weights");
    }
    s[2] = out_size(s[2], p_.kernel, p_.stride_h);
    s[3] = out_size(s[3], p_.kernel, p_.stride_w);
    outputs.assign(1, s);
    // No in-place work: later output rows still read input rows around them, which earlier output
    // rows would have overwritten.
    return false;
  }

  void forward(cv::InputArrayOfArrays inputs_arr, cv::OutputArrayOfArrays outputs_arr, cv::OutputArrayOfArrays) override {
    auto [x, y] = single_blobs(inputs_arr, outputs_arr);
    const int n = x.size[0], c = x.size[1], h = x.size[2], w = x.size[3];
    const int oh = y.size[2], ow = y.size[3];
    // Batch and channel are flattened into one index, so plane 10 with 8 channels is image 1,
    // channel 2. Each plane writes only its own part of the output, so the threads need no lock.
    cv::parallel_for_(cv::Range(0, n * c), [&](const cv::Range& range) {
      for (int plane = range.start; plane < range.end; ++plane) {
        const int channel = plane % c;
        const float* src = x.ptr<float>() + static_cast<std::ptrdiff_t>(plane) * h * w;
        float* dst = y.ptr<float>() + static_cast<std::ptrdiff_t>(plane) * oh * ow;
        const float* k = weights_.ptr<float>() + static_cast<std::ptrdiff_t>(channel) * p_.kernel * p_.kernel;
        const float b = bias_.ptr<float>()[channel];
        for (int oy = 0; oy < oh; ++oy) convolve_row(p_, src, h, w, k, b, oy, dst + static_cast<std::ptrdiff_t>(oy) * ow, ow);
      }
    });
  }

 private:
  Params p_;
  cv::Mat weights_, bias_;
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

  void forward(cv::InputArrayOfArrays inputs_arr, cv::OutputArrayOfArrays outputs_arr, cv::OutputArrayOfArrays) override {
    auto [x, y] = single_blobs(inputs_arr, outputs_arr);
    CV_Assert(x.total() == y.total());
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(x.total());
    constexpr std::ptrdiff_t kChunk = 16384;
    // The chunk count rounds up: 40000 values make 3 chunks, the last starting at 32768 with 7232
    // values. An empty blob gives none.
    cv::parallel_for_(cv::Range(0, int((n + kChunk - 1) / kChunk)), [&](const cv::Range& range) {
      for (int c = range.start; c < range.end; ++c) {
        const std::ptrdiff_t from = c * kChunk, count = std::min(kChunk, n - from);
        // When OpenCV hands over one buffer for both blobs the values are already in place;
        // otherwise they're copied first, because hardswish overwrites what it reads.
        if (y.data != x.data) std::copy_n(x.ptr<float>() + from, count, y.ptr<float>() + from);
        hardswish(y.ptr<float>() + from, count, scale_, shift_);
      }
    });
  }

 private:
  float scale_, shift_;
};

}  // namespace

void register_ocr_layers() {
  static std::once_flag once;
  // Repeated or concurrent calls register the types once, and a concurrent caller waits until that
  // has finished.
  std::call_once(once, [] {
    cv::dnn::LayerFactory::registerLayer(kDepthwiseLayerType, DepthwiseLayer::create);
    cv::dnn::LayerFactory::registerLayer(kHardSwishLayerType, HardSwishLayer::create);
  });
}

}  // namespace lq::ocr
