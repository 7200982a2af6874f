// Two layers of our own for OpenCV's DNN module, used by the converted recognition model
// (convert_ocr_models.py), which names them by `kDepthwiseLayerType` and
// `kHardSwishLayerType`.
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
// A model whose parameters or blobs do not fit fails to load with OpenCV's error.
#pragma once

namespace lq::ocr {

inline constexpr const char* kDepthwiseLayerType = "LanternquillDepthwise";
inline constexpr const char* kHardSwishLayerType = "LanternquillHardSwish";

// Registers both layers with OpenCV's layer factory; any thread, any number of times.
// Call before reading a recognition model.
void register_ocr_layers();

}  // namespace lq::ocr
