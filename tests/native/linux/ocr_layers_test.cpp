// Our layers against what they stand for: the depthwise layer against OpenCV's own
// convolution on the same weights, every output value, at the borders too, for the
// kernels, strides and shapes the recognition model uses and for inputs smaller than
// the kernel; the HardSwish layer against its formula.
#include "native/linux/ocr_layers.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <algorithm>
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

TEST(OcrLayers, DepthwiseMatchesOpenCvsConvolutionAtEveryPixel) {
  lq::ocr::register_ocr_layers();
  lq::ocr::register_ocr_layers();  // a second registration changes nothing
  const Case cases[] = {
      {3, 12, 256, 5, 1, 1, true},   // the common block
      {4, 6, 37, 5, 2, 1, true},     // stride in height, odd width
      {3, 9, 33, 5, 1, 2, false},    // stride in width
      {2, 3, 7, 7, 1, 1, true},      // kernel taller than the input
      {5, 1, 1, 5, 1, 1, false},     // one pixel
      {2, 2, 3, 5, 2, 2, true},      // strides on an input smaller than the kernel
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
      expected.forEach<float>([&](float& v, const int*) {
        v = v * std::clamp(v + 3.f, 0.f, 6.f) / 6.f * scale + shift;
      });
    }
    const cv::Mat actual = run(ours(c, weights, bias, scale, shift), input);
    ASSERT_EQ(actual.dims, 4);
    for (int d = 0; d < 4; ++d) ASSERT_EQ(actual.size[d], expected.size[d]) << "dimension " << d;
    EXPECT_LE(cv::norm(actual, expected, cv::NORM_INF), 1e-4);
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
