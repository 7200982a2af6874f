// Layers of our own for OpenCV's DNN module, used by the converted models
// (convert_models.py), which name them by the types below.
//
// OpenCV 4.6 runs depthwise convolutions with kernels larger than 3x3 on a generic path
// that cost about 40 % of a recognition forward, and runs the model's HardSwish, written
// out as x * Clip(x + 3, 0, 6) / 6 with a scale and a shift after it, as five or six
// passes over the tensor. These layers do each in one pass.
//
// Depthwise: input [N, C, H, W] float; blobs weights [C, k, k] and bias [C]; parameters
// "kernel" (k, odd), "stride_h", "stride_w" (≥ 1), "hardswish" (0 or 1), "post_scale",
// "post_shift". Padding is k/2 on each side. Output
//   y = conv(x) + bias; with hardswish: y = post_scale · y·clamp(y + 3, 0, 6)/6 + post_shift.
// HardSwish: any float input; parameters "post_scale", "post_shift"; output of the same
// shape, y = post_scale · x·clamp(x + 3, 0, 6)/6 + post_shift.
// Convolution: the models follow most plain convolutions by a scalar scale and shift, a
// HardSwish and another scale and shift, which OpenCV 4.6 runs as passes of their own
// over the tensor; this layer runs a 1x1, 1x3 or 3x3 convolution (stride 1, padding
// half the kernel on each side) as one matrix product on bfloat16 products (see
// LayerInstructions) or as oneDNN's convolution with them as post-ops, and applies all
// of them as each value is stored.
// Input [N, Cin, H, W] float; blobs weights [Cout, Cin, kh, kw] (kh and kw 1 or 3) and
// bias [Cout];
// parameters "activation" (0 none, 1 ReLU, 2 HardSwish), "post_scale", "post_shift".
// Output y = post_scale · act(conv(x) + bias) + post_shift, of the input's size.
// Channel scale: inputs x [N, C, H, W] and s [N, C, 1, 1]; parameter "plus_one" (0 or 1);
// output y = x · (s + plus_one), the attention of the detection model's pyramid in one
// pass (OpenCV 4.6 broadcasts s slowly, in two passes with the sum after it).
// Dense: input [..., K] float; blobs weights [K, N] and bias [N]; output [..., N],
// y = x · weights + bias for every row of K values: the recognition model's products by
// constant weights on oneDNN's matrix product (OpenCV 4.6 runs the head's at a quarter
// of the speed).
// Attention: input [1, T, 3·H·D] float, each step's queries, keys and values of H heads
// of D values (q of head h at h·D, k at (H + h)·D, v at (2H + h)·D); parameters "heads"
// (H) and "scale"; output [1, T, H·D], for every head and step t
//   y[t, h·D ..] = Σ_u softmax_u((scale · q_t) · k_u) · v_u,
// the neck's self-attention in one layer on oneDNN's products and softmax (OpenCV 4.6
// ran its transposes, products and softmax as six layers at a tenth of a forward).
// Mean: input [N, C, H, W] float; output [N, C, 1, 1], the mean of each plane on oneDNN's
// reduction (OpenCV 4.6's global average pooling reads a plane at a fifth of the speed).
// A model whose parameters or blobs do not fit fails to load with OpenCV's error.
#pragma once

#include <opencv2/core.hpp>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ocr/workers.h"

namespace lq::ocr {

inline constexpr const char* kDepthwiseLayerType = "LanternquillDepthwise";
inline constexpr const char* kHardSwishLayerType = "LanternquillHardSwish";
inline constexpr const char* kConvLayerType = "LanternquillConv";
inline constexpr const char* kChannelScaleLayerType = "LanternquillChannelScale";
inline constexpr const char* kDenseLayerType = "LanternquillDense";
inline constexpr const char* kAttentionLayerType = "LanternquillAttention";
inline constexpr const char* kMeanLayerType = "LanternquillMean";

// The vector instructions our layers use: the widest the processor has, unless limited
// (tests and benchmarks run each path on one machine). The depthwise layer runs on AVX2
// or AVX-512 (rows of stride 1 on AVX-512) or plain loops, each giving the same values.
// The convolution runs on our bfloat16 tile only with avx512_bf16: its products read the
// inputs and weights rounded to bfloat16 (8 bits of mantissa, to nearest) and sum them in
// float, at twice the speed of float (a recognition forward in two thirds of the time,
// the same text on the rendered pages measured); below that, on oneDNN's convolution.
enum class LayerInstructions { plain = 0, avx2 = 1, avx512 = 2, avx512_bf16 = 3 };
void limit_layer_instructions(LayerInstructions widest);
LayerInstructions layer_instructions();

// While one lives, the calling thread counts as busy among `helpers` (made with a limit,
// workers.h), and with `share`, our layers on it, when OpenCV runs on one thread,
// share their work with the helpers that find a core idle: the engine's forwards run one
// a thread, and when fewer of them run than there are cores (a frame's detection bands,
// its last lines), the others help. With no helpers, the layers run as without it.
class LayerHelp {
 public:
  explicit LayerHelp(Workers* helpers, bool share = true);
  ~LayerHelp();
  LayerHelp(const LayerHelp&) = delete;
  LayerHelp& operator=(const LayerHelp&) = delete;

 private:
  std::optional<Workers::Busy> busy_;
  Workers* previous_;
};

// The one input and the one output of a layer, float and continuous; the output's
// header shares the memory OpenCV gave it.
std::pair<cv::Mat, cv::Mat> single_blobs(cv::InputArrayOfArrays inputs_arr, cv::OutputArrayOfArrays outputs_arr);

// y = post_scale · act(conv(x) + bias) + post_shift on oneDNN, x and y [N, C, H, W]:
// the convolution layer's product where the processor has no bfloat16 products (see
// the convolution layer above for the parameters). Its primitive, and its weights
// reordered, are made at the first forward at an input shape; one thread at a time.
class OneDnnConvolution {
 public:
  OneDnnConvolution(cv::Mat weights, cv::Mat bias, int activation, float post_scale, float post_shift, int upscale);
  ~OneDnnConvolution();
  OneDnnConvolution(const OneDnnConvolution&) = delete;
  OneDnnConvolution& operator=(const OneDnnConvolution&) = delete;
  void forward(const cv::Mat& x, cv::Mat& y);

 private:
  struct Plan;
  std::unique_ptr<Plan> make_plan(const std::vector<long>& in);

  cv::Mat weights_, bias_;
  int activation_;
  float post_scale_, post_shift_;
  int upscale_;
  std::unique_ptr<Plan> plan_;
};

// Registers the layers with OpenCV's layer factory; any thread, any number of times.
// Call before reading a model.
void register_ocr_layers();
// Makes what oneDNN's layers share for the process (its CPU engine, the choice of the
// products' type): objects destroyed at exit in the reverse order of their creation, so
// made before an exit handler that stops the threads that run forwards.
void set_up_onednn();
// The dense, attention and mean layers, which run on oneDNN (onednn_layers.cpp); called
// by the above.
void register_onednn_layers();

}  // namespace lq::ocr
