// Our layers against what they stand for: the depthwise and the convolution layers
// against OpenCV's own convolution (and transposed convolution) on the same weights,
// every output value, at the borders too, for the kernels, strides and shapes the models
// use and for inputs smaller than the kernel, on every vector path of the machine (the
// convolution's: its bfloat16 tile and, below it, oneDNN's; on values that bfloat16
// holds, so that both meet the same reference); the dense (on such values too),
// attention, mean, HardSwish and channel scale layers against their formulas. The cases
// share the reference convolution and the check over every vector path, which is why
// they stand in one file of a little over 600 lines.
#include "ocr/layers.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

namespace {

struct Case {
  int channels, height, width, kernel, stride_h, stride_w;
  bool hardswish;
};

cv::Mat random(std::vector<int> shape, unsigned seed) {
  cv::Mat m(int(shape.size()), shape.data(), CV_32F);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, -2.0, 2.0);
  return m;
}

// `v` rounded to the nearest bfloat16 (8 bits of mantissa), ties to even.
float to_bf16(float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  bits = (bits + 0x7fffu + ((bits >> 16) & 1u)) & 0xffff0000u;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// Random values that bfloat16 holds exactly: the convolution's bfloat16 path then
// computes the same products as the float paths, and every path meets one reference.
cv::Mat random_bf16(std::vector<int> shape, unsigned seed) {
  cv::Mat m = random(std::move(shape), seed);
  m.forEach<float>([](float& v, const int*) { v = to_bf16(v); });
  return m;
}

cv::Mat run(cv::dnn::LayerParams lp, const cv::Mat& input) {
  cv::dnn::Net net;
  net.addLayerToPrev("layer", lp.type, lp);
  net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  net.setInput(input);
  return net.forward().clone();
}

cv::dnn::LayerParams ours(const Case& c, const cv::Mat& weights, const cv::Mat& bias, float scale, float shift) {
  cv::dnn::LayerParams lp;
  lp.type = lq::ocr::kDepthwiseLayerType;
  lp.name = "ours";
  lp.set("kernel", c.kernel);
  lp.set("stride_h", c.stride_h);
  lp.set("stride_w", c.stride_w);
  lp.set("hardswish", int(c.hardswish));
  lp.set("post_scale", scale);
  lp.set("post_shift", shift);
  lp.blobs = {weights, bias};
  return lp;
}

// Every vector path the machine has, the widest last (as the layers run by default).
std::vector<lq::ocr::LayerInstructions> paths() {
  using lq::ocr::LayerInstructions;
  lq::ocr::limit_layer_instructions(LayerInstructions::avx512_bf16);
  std::vector<LayerInstructions> all;
  for (auto p :
       {LayerInstructions::plain, LayerInstructions::avx2, LayerInstructions::avx512, LayerInstructions::avx512_bf16}) {
    if (p <= lq::ocr::layer_instructions()) all.push_back(p);
  }
  return all;
}

TEST(OcrLayers, DepthwiseMatchesOpenCvsConvolutionAtEveryPixelOnEveryVectorPath) {
  lq::ocr::register_ocr_layers();
  lq::ocr::register_ocr_layers();  // a second registration changes nothing
  const Case cases[] = {
      {3, 12, 256, 5, 1, 1, true},  // the common block
      {4, 6, 37, 5, 2, 1, true},    // stride in height, odd width
      {3, 9, 33, 5, 1, 2, false},   // stride in width
      {2, 3, 7, 7, 1, 1, true},     // kernel taller than the input
      {5, 1, 1, 5, 1, 1, false},    // one pixel
      {2, 2, 3, 5, 2, 2, true},     // strides on an input smaller than the kernel
      {4, 6, 45, 5, 1, 1, true},    // rows and columns of no multiple of those read at once
      {2, 5, 20, 3, 1, 1, false},   // a 3x3 kernel, one row past the rows read at once
  };
  unsigned seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "C=" << c.channels << " " << c.height << "x" << c.width << " k=" << c.kernel
                                    << " stride " << c.stride_h << "," << c.stride_w << " hardswish " << c.hardswish);
    const cv::Mat input = random({1, c.channels, c.height, c.width}, seed++);
    const cv::Mat weights = random({c.channels, c.kernel, c.kernel}, seed++);
    const cv::Mat bias = random({c.channels}, seed++);
    const float scale = 0.75f, shift = -0.125f;

    cv::dnn::LayerParams conv;
    conv.type = "Convolution";
    conv.name = "reference";
    conv.set("kernel_h", c.kernel);
    conv.set("kernel_w", c.kernel);
    conv.set("stride_h", c.stride_h);
    conv.set("stride_w", c.stride_w);
    conv.set("pad_h", c.kernel / 2);
    conv.set("pad_w", c.kernel / 2);
    conv.set("group", c.channels);
    conv.set("num_output", c.channels);
    conv.set("bias_term", true);
    conv.blobs = {weights.reshape(1, {c.channels, 1, c.kernel, c.kernel}).clone(), bias.reshape(1, c.channels).clone()};
    cv::Mat expected = run(conv, input);
    if (c.hardswish) {
      expected.forEach<float>(
          [&](float& v, const int*) { v = v * std::clamp(v + 3.f, 0.f, 6.f) / 6.f * scale + shift; });
    }
    std::map<lq::ocr::LayerInstructions, cv::Mat> by_path;
    for (auto path : paths()) {
      SCOPED_TRACE(testing::Message() << "vector path " << int(path));
      lq::ocr::limit_layer_instructions(path);
      const cv::Mat actual = run(ours(c, weights, bias, scale, shift), input);
      ASSERT_EQ(actual.dims, 4);
      for (int d = 0; d < 4; ++d) ASSERT_EQ(actual.size[d], expected.size[d]) << "dimension " << d;
      EXPECT_LE(cv::norm(actual, expected, cv::NORM_INF), 1e-4);
      by_path[path] = actual;
    }
    // The AVX-512 path reads the rows of several outputs at once, summing as the AVX2 path.
    if (by_path.count(lq::ocr::LayerInstructions::avx512) != 0) {
      EXPECT_EQ(cv::norm(by_path[lq::ocr::LayerInstructions::avx512], by_path[lq::ocr::LayerInstructions::avx2],
                         cv::NORM_INF),
                0.0);
    }
  }
}

TEST(OcrLayers, DepthwiseParametersOrWeightsThatDoNotFitFailToBuild) {
  lq::ocr::register_ocr_layers();
  const Case c{2, 4, 8, 5, 1, 1, false};
  const cv::Mat input = random({1, 2, 4, 8}, 7);
  const cv::Mat weights = random({2, 5, 5}, 8), bias = random({2}, 9);
  struct Bad {
    const char* what;
    cv::dnn::LayerParams lp;
  };
  std::vector<Bad> bad;
  bad.push_back({"even kernel", ours(c, weights, bias, 1, 0)});
  bad.back().lp.set("kernel", 4);
  bad.push_back({"zero stride", ours(c, weights, bias, 1, 0)});
  bad.back().lp.set("stride_w", 0);
  bad.push_back({"weights of another kernel", ours(c, random({2, 3, 3}, 10), bias, 1, 0)});
  bad.push_back({"bias of another width", ours(c, weights, random({3}, 11), 1, 0)});
  bad.push_back({"no bias", ours(c, weights, bias, 1, 0)});
  bad.back().lp.blobs.pop_back();
  bad.push_back({"input with other channels", ours(c, random({3, 5, 5}, 12), random({3}, 13), 1, 0)});
  for (auto& b : bad) {
    SCOPED_TRACE(b.what);
    EXPECT_THROW(run(b.lp, input), cv::Exception);
  }
}

struct ConvCase {
  const char* what;
  int cin, cout, height, width, kernel, activation;
  int kernel_w = 0;  // 0: as high as wide
};

cv::dnn::LayerParams our_conv(const cv::Mat& weights, const cv::Mat& bias, int activation, float scale, float shift) {
  cv::dnn::LayerParams lp;
  lp.type = lq::ocr::kConvLayerType;
  lp.name = "ours";
  lp.set("activation", activation);
  lp.set("post_scale", scale);
  lp.set("post_shift", shift);
  lp.blobs = {weights, bias};
  return lp;
}

void activate(cv::Mat& m, int activation, float scale, float shift) {
  m.forEach<float>([&](float& v, const int*) {
    if (activation == 1) v = std::max(v, 0.f);
    if (activation == 2) v = v * std::clamp(v + 3.f, 0.f, 6.f) / 6.f;
    v = v * scale + shift;
  });
}

// OpenCV's own convolution or transposed convolution ("Deconvolution") of `weights`, of
// a kernel of kh x kw at `stride`, with the padding of our layer (half the kernel, none
// when transposed).
cv::Mat opencv_conv(const char* type, int kh, int kw, int stride, int outputs, const cv::Mat& weights,
                    const cv::Mat& bias, const cv::Mat& input) {
  cv::dnn::LayerParams lp;
  lp.type = type;
  lp.name = "reference";
  lp.set("kernel_h", kh);
  lp.set("kernel_w", kw);
  lp.set("stride_h", stride);
  lp.set("stride_w", stride);
  const bool padded = std::string(type) == "Convolution";
  lp.set("pad_h", padded ? kh / 2 : 0);
  lp.set("pad_w", padded ? kw / 2 : 0);
  lp.set("num_output", outputs);
  lp.set("bias_term", true);
  lp.blobs = {weights.clone(), bias.reshape(1, outputs).clone()};
  return run(lp, input);
}

// `layer` on `input` gives `expected`, of its shape, on every vector path.
void expect_on_every_path(const cv::dnn::LayerParams& layer, const cv::Mat& input, const cv::Mat& expected) {
  for (auto path : paths()) {
    SCOPED_TRACE(testing::Message() << "vector path " << int(path));
    lq::ocr::limit_layer_instructions(path);
    const cv::Mat actual = run(layer, input);
    ASSERT_EQ(actual.dims, 4);
    for (int d = 0; d < 4; ++d) ASSERT_EQ(actual.size[d], expected.size[d]) << "dimension " << d;
    EXPECT_LE(cv::norm(actual, expected, cv::NORM_INF), 1e-4);
  }
}

TEST(OcrLayers, ConvolutionMatchesOpenCvsAtEveryPixelOnEveryVectorPath) {
  lq::ocr::register_ocr_layers();
  // Output channels not a multiple of the rows computed at once, positions not a multiple
  // of a panel (of any path) or fewer than one, and for 3x3 panels that cross rows, rows
  // narrower than the kernel's reach and the borders all round.
  const ConvCase cases[] = {
      {"the models' blocks, HardSwish", 24, 40, 6, 37, 1, 2},
      {"one pixel, as in the attention, ReLU", 9, 5, 1, 1, 1, 1},
      {"a panel's positions exactly, no activation", 5, 24, 2, 8, 1, 0},
      {"fewer positions than a panel", 4, 13, 3, 5, 1, 2},
      {"3x3 as in the detection's pyramid", 16, 24, 9, 70, 3, 0},
      {"3x3 with ReLU, rows narrower than a panel", 7, 10, 11, 5, 3, 1},
      {"3x3 on one row", 3, 7, 1, 131, 3, 2},
      {"3x3 on one column", 3, 6, 20, 1, 3, 0},
      {"3x3 on one pixel", 2, 3, 1, 1, 3, 1},
      {"1x3 as in the recognition's neck", 48, 6, 1, 96, 1, 2, 3},
      {"1x3 on rows of several lines", 5, 7, 4, 29, 1, 0, 3},
      {"1x3 on one pixel", 3, 2, 1, 1, 1, 1, 3},
      {"3x1", 4, 5, 7, 9, 3, 2, 1},
  };
  unsigned seed = 31;
  for (const ConvCase& c : cases) {
    SCOPED_TRACE(c.what);
    const cv::Mat input = random_bf16({1, c.cin, c.height, c.width}, seed++);
    const int kw = c.kernel_w ? c.kernel_w : c.kernel;
    const cv::Mat weights = random_bf16({c.cout, c.cin, c.kernel, kw}, seed++);
    const cv::Mat bias = random({c.cout}, seed++);
    const float scale = 1.25f, shift = 0.375f;

    cv::Mat expected = opencv_conv("Convolution", c.kernel, kw, 1, c.cout, weights, bias, input);
    activate(expected, c.activation, scale, shift);
    expect_on_every_path(our_conv(weights, bias, c.activation, scale, shift), input, expected);
  }
}

TEST(OcrLayers, ConvolutionOfUpscaleTwoMatchesOpenCvsTransposedConvolution) {
  lq::ocr::register_ocr_layers();
  // Sizes as in the detection's head, an odd width across panels, one pixel.
  const ConvCase cases[] = {
      {"the head's first step, ReLU", 24, 24, 6, 70, 2, 1},
      {"to one channel, odd sizes", 5, 1, 3, 17, 2, 0},
      {"one pixel", 3, 2, 1, 1, 2, 1},
  };
  unsigned seed = 61;
  for (const ConvCase& c : cases) {
    SCOPED_TRACE(c.what);
    const cv::Mat input = random_bf16({1, c.cin, c.height, c.width}, seed++);
    const cv::Mat weights = random_bf16({c.cin, c.cout, 2, 2}, seed++);  // [Cin, Cout, 2, 2]
    const cv::Mat bias = random({c.cout}, seed++);

    cv::Mat expected = opencv_conv("Deconvolution", 2, 2, 2, c.cout, weights, bias, input);
    activate(expected, c.activation, 1.f, 0.f);

    // Row (o·2 + i)·2 + j takes the weights of output channel o at tap (i, j).
    cv::Mat rows({4 * c.cout, c.cin, 1, 1}, CV_32F), row_bias({4 * c.cout}, CV_32F);
    for (int o = 0; o < c.cout; ++o) {
      for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < c.cin; ++i) {
          const int at[] = {i, o, t / 2, t % 2};
          rows.ptr<float>()[(o * 4 + t) * c.cin + i] = weights.at<float>(at);
        }
        row_bias.ptr<float>()[o * 4 + t] = bias.ptr<float>()[o];
      }
    }
    cv::dnn::LayerParams lp = our_conv(rows, row_bias, c.activation, 1.f, 0.f);
    lp.set("upscale", 2);
    expect_on_every_path(lp, input, expected);
  }
}

// On the bfloat16 path, inputs and weights are rounded to nearest (ties to even), not cut:
// a cut would make every product a little smaller in magnitude, and the sums drift.
TEST(OcrLayers, ConvolutionOnTheBfloat16PathRoundsItsInputsToNearest) {
  lq::ocr::register_ocr_layers();
  lq::ocr::limit_layer_instructions(lq::ocr::LayerInstructions::avx512_bf16);
  if (lq::ocr::layer_instructions() != lq::ocr::LayerInstructions::avx512_bf16) {
    GTEST_SKIP() << "the processor has no bfloat16 products";
  }
  const float ulp = 1.f / 128;  // of bfloat16 at 1
  struct Rounding {
    float input, rounded;
  };
  const Rounding cases[] = {
      {1.f + ulp * 0.75f, 1.f + ulp},        // up
      {1.f + ulp * 0.25f, 1.f},              // down
      {1.f + ulp * 0.5f, 1.f},               // a tie, to the even neighbour below
      {1.f + ulp * 1.5f, 1.f + 2 * ulp},     // a tie, to the even neighbour above
      {-(1.f + ulp * 0.75f), -(1.f + ulp)},  // up in magnitude below zero
  };
  const int n = int(std::size(cases));
  cv::Mat input({1, 1, 1, n}, CV_32F);
  for (int k = 0; k < n; ++k) input.ptr<float>()[k] = cases[k].input;
  const cv::Mat weights({1, 1, 1, 1}, CV_32F, cv::Scalar(1.f + ulp * 0.75f));  // rounds to 1 + ulp
  const cv::Mat bias({1}, CV_32F, cv::Scalar(0.f));
  const cv::Mat actual = run(our_conv(weights, bias, 0, 1.f, 0.f), input);
  for (int k = 0; k < n; ++k) {
    EXPECT_EQ(actual.ptr<float>()[k], cases[k].rounded * (1.f + ulp)) << "input " << cases[k].input;
  }
}

TEST(OcrLayers, ConvolutionParametersOrWeightsThatDoNotFitFailToBuild) {
  lq::ocr::register_ocr_layers();
  const cv::Mat input = random({1, 2, 4, 8}, 7);
  const cv::Mat weights = random({3, 2, 1, 1}, 8), bias = random({3}, 9);
  struct Bad {
    const char* what;
    cv::dnn::LayerParams lp;
  };
  std::vector<Bad> bad;
  bad.push_back({"unknown activation", our_conv(weights, bias, 3, 1, 0)});
  bad.push_back({"weights of a larger kernel", our_conv(random({3, 2, 5, 5}, 10), bias, 0, 1, 0)});
  bad.push_back({"weights of a kernel of an even side", our_conv(random({3, 2, 1, 2}, 14), bias, 0, 1, 0)});
  bad.push_back({"bias of another width", our_conv(weights, random({2}, 11), 0, 1, 0)});
  bad.push_back({"input with other channels", our_conv(random({3, 5, 1, 1}, 12), bias, 0, 1, 0)});
  bad.push_back({"an upscale of 3", our_conv(weights, bias, 0, 1, 0)});
  bad.back().lp.set("upscale", 3);
  bad.push_back({"upscale 2 of rows that are not four to a channel", our_conv(weights, bias, 0, 1, 0)});
  bad.back().lp.set("upscale", 2);
  bad.push_back({"upscale 2 of a 3x3 kernel", our_conv(random({4, 2, 3, 3}, 15), random({4}, 16), 0, 1, 0)});
  bad.back().lp.set("upscale", 2);
  for (auto& b : bad) {
    SCOPED_TRACE(b.what);
    EXPECT_THROW(run(b.lp, input), cv::Exception);
  }
}

TEST(OcrLayers, DenseGivesTheProductAndTheBiasOfEveryRow) {
  lq::ocr::register_ocr_layers();
  struct DenseCase {
    const char* what;
    std::vector<int> input;  // [..., K]
    int outputs;
  };
  // Rows not a multiple of those computed at once, outputs not a multiple of a panel
  // (of any path) or fewer than one, the head's and the neck's shapes.
  const DenseCase cases[] = {
      {"the head", {1, 96, 120}, 6625},
      {"the neck", {1, 16, 120}, 360},
      {"rows and outputs of no multiple", {1, 7, 5}, 67},
      {"one row, one output", {1, 1, 3}, 1},
  };
  unsigned seed = 81;
  for (const DenseCase& c : cases) {
    SCOPED_TRACE(c.what);
    const int k = c.input.back();
    // Values that bfloat16 holds, so that the products are those of float; the bias as
    // it comes (it is added in float).
    const cv::Mat input = random_bf16(c.input, seed++);
    const cv::Mat weights = random_bf16({k, c.outputs}, seed++);
    const cv::Mat bias = random({c.outputs}, seed++);
    const int rows = int(input.total()) / k;
    cv::Mat expected = input.reshape(1, rows) * weights + cv::repeat(bias.reshape(1, 1), rows, 1);
    cv::dnn::LayerParams lp;
    lp.type = lq::ocr::kDenseLayerType;
    lp.name = "ours";
    lp.blobs = {weights, bias};
    const cv::Mat actual = run(lp, input);
    ASSERT_EQ(actual.dims, int(c.input.size()));
    for (int d = 0; d + 1 < actual.dims; ++d) ASSERT_EQ(actual.size[d], c.input[std::size_t(d)]) << "dimension " << d;
    ASSERT_EQ(actual.size[actual.dims - 1], c.outputs);
    EXPECT_LE(cv::norm(actual.reshape(1, rows), expected, cv::NORM_INF), 1e-4);
  }
  // Weights that do not fit.
  const cv::Mat input = random({1, 4, 3}, 91);
  struct Bad {
    const char* what;
    cv::Mat weights, bias;
  };
  const Bad bad[] = {
      {"bias of another width", random({3, 5}, 92), random({4}, 93)},
      {"weights of another depth than the input", random({2, 5}, 94), random({5}, 95)},
      {"weights of three dimensions", random({3, 5, 1}, 96), random({5}, 97)},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    cv::dnn::LayerParams lp;
    lp.type = lq::ocr::kDenseLayerType;
    lp.name = "ours";
    lp.blobs = {b.weights, b.bias};
    EXPECT_THROW(run(lp, input), cv::Exception);
  }
}

// Each head's softmax of its scaled query against every key, weighing the values, in
// double precision.
cv::Mat attention_reference(const cv::Mat& x, int heads, double scale) {
  const int steps = x.size[1], width = x.size[2], d = width / (3 * heads), hd = heads * d;
  const int shape[] = {1, steps, hd};
  cv::Mat y(3, shape, CV_32F);
  const float* in = x.ptr<float>();
  for (int h = 0; h < heads; ++h) {
    for (int t = 0; t < steps; ++t) {
      std::vector<double> score(std::size_t(steps), 0.0);
      for (int u = 0; u < steps; ++u) {
        double s = 0;
        for (int k = 0; k < d; ++k) s += scale * in[t * width + h * d + k] * in[u * width + hd + h * d + k];
        score[std::size_t(u)] = s;
      }
      const double top = *std::max_element(score.begin(), score.end());
      double total = 0;
      for (double& s : score) total += (s = std::exp(s - top));
      for (int k = 0; k < d; ++k) {
        double v = 0;
        for (int u = 0; u < steps; ++u) v += score[std::size_t(u)] / total * in[u * width + 2 * hd + h * d + k];
        y.ptr<float>()[t * hd + h * d + k] = float(v);
      }
    }
  }
  return y;
}

TEST(OcrLayers, AttentionGivesEachHeadsSoftmaxWeighingOfTheValues) {
  lq::ocr::register_ocr_layers();
  struct AttentionCase {
    const char* what;
    int steps, heads, d;
    float scale;
  };
  // The neck's shape at the widest input, heads of a width that is no multiple of a
  // vector, one step (every weight 1), sharp scores (a scale that makes one key win).
  const AttentionCase cases[] = {
      {"the neck", 96, 8, 15, 0.2581989f},
      {"heads of odd width", 33, 3, 17, 0.25f},
      {"one step", 1, 2, 4, 0.5f},
      {"sharp scores", 20, 2, 8, 12.f},
  };
  unsigned seed = 121;
  for (const AttentionCase& c : cases) {
    SCOPED_TRACE(c.what);
    const cv::Mat input = random({1, c.steps, 3 * c.heads * c.d}, seed++);
    cv::dnn::LayerParams lp;
    lp.type = lq::ocr::kAttentionLayerType;
    lp.name = "ours";
    lp.set("heads", c.heads);
    lp.set("scale", c.scale);
    const cv::Mat actual = run(lp, input);
    ASSERT_EQ(actual.dims, 3);
    ASSERT_EQ(actual.size[1], c.steps);
    ASSERT_EQ(actual.size[2], c.heads * c.d);
    EXPECT_LE(cv::norm(actual, attention_reference(input, c.heads, c.scale), cv::NORM_INF), 1e-5);
  }
  // Parameters or an input that do not fit.
  struct Bad {
    const char* what;
    int heads;
    float scale;
    std::vector<int> input;
  };
  const Bad bad[] = {
      {"no head", 0, 0.5f, {1, 4, 24}},
      {"no scale", 2, 0.f, {1, 4, 24}},
      {"a width that is no multiple of three heads", 3, 0.5f, {1, 4, 24}},
      {"an input of two dimensions", 2, 0.5f, {4, 24}},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    cv::dnn::LayerParams lp;
    lp.type = lq::ocr::kAttentionLayerType;
    lp.name = "ours";
    lp.set("heads", b.heads);
    lp.set("scale", b.scale);
    EXPECT_THROW(run(lp, random(b.input, 131)), cv::Exception);
  }
}

TEST(OcrLayers, MeanGivesTheMeanOfEveryPlane) {
  lq::ocr::register_ocr_layers();
  cv::dnn::LayerParams lp;
  lp.type = lq::ocr::kMeanLayerType;
  lp.name = "ours";
  // The recognition model's planes, planes of fewer values than are summed at once, of
  // no multiple of them, one value, two images.
  const std::vector<int> shapes[] = {{1, 480, 6, 192}, {1, 3, 3, 5}, {1, 4, 7, 11}, {1, 2, 1, 1}, {2, 3, 4, 8}};
  unsigned seed = 141;
  for (const auto& shape : shapes) {
    SCOPED_TRACE(testing::Message() << shape[0] << "x" << shape[1] << "x" << shape[2] << "x" << shape[3]);
    const cv::Mat input = random(shape, seed++);
    const cv::Mat actual = run(lp, input);
    ASSERT_EQ(actual.dims, 4);
    ASSERT_EQ(actual.size[0], shape[0]);
    ASSERT_EQ(actual.size[1], shape[1]);
    ASSERT_EQ(actual.total(), std::size_t(shape[0] * shape[1]));
    const int area = shape[2] * shape[3];
    for (int plane = 0; plane < shape[0] * shape[1]; ++plane) {
      const double want = cv::mean(cv::Mat(1, area, CV_32F, const_cast<float*>(input.ptr<float>()) + plane * area))[0];
      EXPECT_NEAR(actual.ptr<float>()[plane], want, 1e-5) << "plane " << plane;
    }
  }
  EXPECT_THROW(run(lp, random({4, 24}, 151)), cv::Exception);
}

// The engine runs its forwards on one OpenCV thread each, with helpers lent for the
// cores left idle: the layers' work shared with them gives every value as on one thread.
TEST(OcrLayers, WorkSharedWithHelpersGivesTheValuesOfOneThread) {
  lq::ocr::register_ocr_layers();
  const int threads = cv::getNumThreads();
  cv::setNumThreads(1);
  lq::ocr::Workers helpers(3, 4);
  cv::dnn::LayerParams depthwise =
      ours({48, 12, 96, 5, 1, 1, true}, random({48, 5, 5}, 101), random({48}, 102), 1.f, 0.f);
  cv::dnn::LayerParams dense;
  dense.type = lq::ocr::kDenseLayerType;
  dense.name = "ours";
  dense.blobs = {random({120, 6625}, 103), random({6625}, 104)};
  cv::dnn::LayerParams hardswish;
  hardswish.type = lq::ocr::kHardSwishLayerType;
  hardswish.name = "ours";
  cv::dnn::LayerParams attention;
  attention.type = lq::ocr::kAttentionLayerType;
  attention.name = "ours";
  attention.set("heads", 8);
  attention.set("scale", 0.2581989f);
  cv::dnn::LayerParams mean;
  mean.type = lq::ocr::kMeanLayerType;
  mean.name = "ours";
  struct Shared {
    const char* what;
    cv::dnn::LayerParams layer;
    cv::Mat input;
  };
  const Shared cases[] = {
      {"1x1 convolution", our_conv(random({40, 24, 1, 1}, 105), random({40}, 106), 2, 1.f, 0.f),
       random({1, 24, 12, 200}, 107)},
      {"3x3 convolution", our_conv(random({16, 24, 3, 3}, 108), random({16}, 109), 1, 1.f, 0.f),
       random({1, 24, 40, 70}, 110)},
      {"depthwise", depthwise, random({1, 48, 12, 96}, 111)},
      {"dense", dense, random({1, 96, 120}, 112)},
      {"hardswish", hardswish, random({1, 240, 12, 64}, 113)},
      {"attention", attention, random({1, 96, 360}, 114)},
      {"mean", mean, random({1, 480, 6, 192}, 115)},
  };
  for (const Shared& c : cases) {
    SCOPED_TRACE(c.what);
    const cv::Mat alone = run(c.layer, c.input);
    cv::Mat shared;
    {
      const lq::ocr::LayerHelp help(&helpers);
      shared = run(c.layer, c.input);
    }
    EXPECT_EQ(cv::norm(alone, shared, cv::NORM_INF), 0.0);
  }
  cv::setNumThreads(threads);
}

TEST(OcrLayers, ChannelScaleMultipliesEachPlaneByItsValueOrItsValuePlusOne) {
  lq::ocr::register_ocr_layers();
  const cv::Mat x = random({1, 3, 5, 7}, 41);
  const cv::Mat s = random({1, 3, 1, 1}, 42);
  for (int plus_one : {0, 1}) {
    SCOPED_TRACE(plus_one);
    cv::dnn::Net net;
    cv::dnn::LayerParams lp;
    lp.type = lq::ocr::kChannelScaleLayerType;
    lp.name = "scale";
    lp.set("plus_one", plus_one);
    const int id = net.addLayer(lp.name, lp.type, lp);
    net.setInputsNames({"x", "s"});
    net.connect(0, 0, id, 0);
    net.connect(0, 1, id, 1);
    net.setInput(x, "x");
    net.setInput(s, "s");
    const cv::Mat y = net.forward().clone();
    cv::Mat expected = x.clone();
    for (int c = 0; c < 3; ++c) {
      const float k = s.ptr<float>()[c] + float(plus_one);
      for (int i = 0; i < 35; ++i) expected.ptr<float>()[c * 35 + i] *= k;
    }
    EXPECT_LE(cv::norm(y, expected, cv::NORM_INF), 1e-6);
  }
}

TEST(OcrLayers, HardSwishFollowsItsFormulaOnEveryValueAlsoAfterAnotherLayer) {
  lq::ocr::register_ocr_layers();
  // Values around the bends at -3 and 3, and a tensor larger than one chunk of work.
  for (const std::vector<int>& shape : {std::vector<int>{1, 2, 3, 5}, std::vector<int>{1, 240, 12, 64}}) {
    cv::Mat input = random(shape, 21) * 3.0;
    input.ptr<float>()[0] = -3.f;
    input.ptr<float>()[1] = 3.f;
    input.ptr<float>()[2] = -3.0001f;
    cv::Mat expected = input.clone();
    expected.forEach<float>([](float& v, const int*) { v = v * std::clamp(v + 3.f, 0.f, 6.f) / 6.f * 0.5f + 0.25f; });
    cv::dnn::LayerParams lp;
    lp.type = lq::ocr::kHardSwishLayerType;
    lp.name = "hardswish";
    lp.set("post_scale", 0.5f);
    lp.set("post_shift", 0.25f);
    EXPECT_LE(cv::norm(run(lp, input), expected, cv::NORM_INF), 1e-5);

    // Behind another layer, where OpenCV may hand it its input's memory to work in.
    cv::dnn::Net net;
    cv::dnn::LayerParams identity;
    identity.type = "Identity";
    identity.name = "before";
    net.addLayerToPrev(identity.name, identity.type, identity);
    net.addLayerToPrev(lp.name, lp.type, lp);
    net.setInput(input);
    EXPECT_LE(cv::norm(net.forward(), expected, cv::NORM_INF), 1e-5);
  }
}

}  // namespace
