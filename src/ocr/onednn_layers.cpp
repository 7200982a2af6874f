// The layers that run on oneDNN primitives (layers.h): the dense products, the
// attention's products and softmax, the mean, and the convolutions where the processor
// has no bfloat16 products. Each layer makes its primitives,
// and reorders its weights, at its first forward at an input shape (a net's shapes are
// fixed once it has run), and runs them on the calling thread.
#include <oneapi/dnnl/dnnl.hpp>
#include <omp.h>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "ocr/layers.h"

namespace lq::ocr {

namespace {

using dnnl::memory;
using Dims = memory::dims;
using Tag = memory::format_tag;
using Type = memory::data_type;

dnnl::engine& cpu() {
  static dnnl::engine engine(dnnl::engine::kind::cpu, 0);
  return engine;
}

// The stream of the calling thread. A forward runs on its own thread, as the engine's
// workers run one net each: oneDNN's OpenMP runtime is told so once per thread, before
// the thread makes a primitive (which is laid out for the threads it may use).
dnnl::stream& this_thread() {
  thread_local const bool one_thread = (omp_set_num_threads(1), true);
  thread_local dnnl::stream stream(cpu());
  (void)one_thread;
  return stream;
}

// The products read their inputs and weights in bfloat16 where the processor has its
// instructions, summing in float (the same text on every page measured, in two thirds
// of the time); elsewhere in float.
Type product_type() {
  static const Type type = dnnl::get_effective_cpu_isa() >= dnnl::cpu_isa::avx512_core_bf16 ? Type::bf16 : Type::f32;
  return type;
}

memory wrap(const memory::desc& desc, const cv::Mat& m) { return memory(desc, cpu(), const_cast<uchar*>(m.data)); }

class DenseLayer : public cv::dnn::Layer {
 public:
  explicit DenseLayer(const cv::dnn::LayerParams& lp) : cv::dnn::Layer(lp) {
    if (blobs.size() != 2 || blobs[0].type() != CV_32F || blobs[1].type() != CV_32F || blobs[0].dims != 2 ||
        blobs[1].total() != std::size_t(blobs[0].size[1])) {
      CV_Error(cv::Error::StsBadArg, "dense layer " + name + ": weights must be [K, N] and bias [N]");
    }
    k_ = blobs[0].size[0];
    n_ = blobs[0].size[1];
    weights_ = blobs[0].isContinuous() ? blobs[0] : blobs[0].clone();
    bias_ = blobs[1].isContinuous() ? blobs[1] : blobs[1].clone();
  }

  static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& lp) { return cv::makePtr<DenseLayer>(lp); }

  bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, const int, std::vector<cv::dnn::MatShape>& outputs,
                       std::vector<cv::dnn::MatShape>&) const override {
    if (inputs.size() != 1 || inputs[0].empty() || (inputs[0].back() > 0 && inputs[0].back() != k_)) {
      CV_Error(cv::Error::StsBadArg, "dense layer " + name + ": one [..., K] input expected");
    }
    cv::dnn::MatShape s = inputs[0];
    s.back() = n_;
    outputs.assign(1, s);
    return false;
  }

  // y[t, n] = Σ_k x[t, k] · w[k, n] + b[n] for every row t of the input.
  void forward(cv::InputArrayOfArrays inputs_arr, cv::OutputArrayOfArrays outputs_arr,
               cv::OutputArrayOfArrays) override {
    auto [x, y] = single_blobs(inputs_arr, outputs_arr);
    const int rows = int(x.total() / std::size_t(k_));
    dnnl::stream& s = this_thread();  // before the primitive, which is made for this thread's count
    if (!plan_ || plan_->rows != rows) plan_.emplace(make_plan(rows));
    memory src = wrap(plan_->x_f32, x);
    if (plan_->x) {
      dnnl::reorder(src, *plan_->x).execute(s, src, *plan_->x);
      src = *plan_->x;
    }
    plan_->product.execute(s, {{DNNL_ARG_SRC, src},
                               {DNNL_ARG_WEIGHTS, plan_->weights},
                               {DNNL_ARG_BIAS, plan_->bias},
                               {DNNL_ARG_DST, wrap(plan_->y, y)}});
    s.wait();
  }

 private:
  struct Plan {
    int rows = 0;
    memory::desc x_f32, y;
    std::optional<memory> x;  // the input in the products' type, when that is not float
    memory weights, bias;
    dnnl::matmul product;
  };

  Plan make_plan(int rows) {
    const Type type = product_type();
    Plan p;
    p.rows = rows;
    p.x_f32 = memory::desc({rows, k_}, Type::f32, Tag::ab);
    p.y = memory::desc({rows, n_}, Type::f32, Tag::ab);
    const memory::desc x({rows, k_}, type, Tag::ab), w({k_, n_}, type, Tag::any), b({1, n_}, Type::f32, Tag::ab);
    const dnnl::matmul::primitive_desc pd(dnnl::matmul::desc(x, w, b, p.y), cpu());
    if (type != Type::f32) p.x = memory(x, cpu());
    p.weights = memory(pd.weights_desc(), cpu());
    memory plain_weights = wrap(memory::desc({k_, n_}, Type::f32, Tag::ab), weights_);
    dnnl::reorder(plain_weights, p.weights).execute(this_thread(), plain_weights, p.weights);
    p.bias = wrap(b, bias_);
    p.product = dnnl::matmul(pd);
    return p;
  }

  int k_ = 0, n_ = 0;
  cv::Mat weights_, bias_;
  std::optional<Plan> plan_;
};

class AttentionLayer : public cv::dnn::Layer {
 public:
  explicit AttentionLayer(const cv::dnn::LayerParams& lp) : cv::dnn::Layer(lp) {
    heads_ = lp.get<int>("heads", 0);
    scale_ = lp.get<float>("scale", 0.f);
    if (heads_ < 1 || !(scale_ > 0.f))
      CV_Error(cv::Error::StsBadArg, "attention layer " + name + ": heads or scale out of range");
  }

  static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& lp) { return cv::makePtr<AttentionLayer>(lp); }

  bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, const int, std::vector<cv::dnn::MatShape>& outputs,
                       std::vector<cv::dnn::MatShape>&) const override {
    if (inputs.size() != 1 || inputs[0].size() != 3 || inputs[0][0] != 1 || inputs[0][2] % (3 * heads_) != 0) {
      CV_Error(cv::Error::StsBadArg, "attention layer " + name + ": one [1, T, 3·heads·D] input expected");
    }
    outputs.assign(1, cv::dnn::MatShape{1, inputs[0][1], inputs[0][2] / 3});
    return false;
  }

  // The queries, keys and values of every head gathered apart ([3, H, T, D]), then for
  // all heads at once the scaled scores Q·Kᵀ, their softmax by row, and their product by
  // the values, written to each step's columns of its head.
  void forward(cv::InputArrayOfArrays inputs_arr, cv::OutputArrayOfArrays outputs_arr,
               cv::OutputArrayOfArrays) override {
    auto [x, y] = single_blobs(inputs_arr, outputs_arr);
    const int steps = x.size[1];
    dnnl::stream& s = this_thread();
    if (!plan_ || plan_->steps != steps) plan_.emplace(make_plan(steps, x.size[2] / (3 * heads_)));
    memory in = wrap(plan_->x, x);
    dnnl::reorder(in, plan_->qkv).execute(s, in, plan_->qkv);
    plan_->scores.execute(s, {{DNNL_ARG_SRC, plan_->q}, {DNNL_ARG_WEIGHTS, plan_->k}, {DNNL_ARG_DST, plan_->p}});
    plan_->softmax.execute(s, {{DNNL_ARG_SRC, plan_->p}, {DNNL_ARG_DST, plan_->p}});
    plan_->weigh.execute(s,
                         {{DNNL_ARG_SRC, plan_->p}, {DNNL_ARG_WEIGHTS, plan_->v}, {DNNL_ARG_DST, wrap(plan_->y, y)}});
    s.wait();
  }

 private:
  struct Plan {
    int steps = 0;
    memory::desc x, y;
    memory qkv, q, k, v, p;
    dnnl::matmul scores, weigh;
    dnnl::softmax_forward softmax;
  };

  Plan make_plan(int T, int D) {
    const int H = heads_, HD = H * D;
    Plan p;
    p.steps = T;
    // Query h of step t at t·3HD + h·D, its key HD further, its value 2HD further.
    p.x = memory::desc({3, H, T, D}, Type::f32, Dims{HD, D, 3 * HD, 1});
    p.y = memory::desc({H, T, D}, Type::f32, Dims{D, HD, 1});
    p.qkv = memory(memory::desc({3, H, T, D}, Type::f32, Tag::abcd), cpu());
    auto* base = static_cast<float*>(p.qkv.get_data_handle());
    const std::ptrdiff_t part = std::ptrdiff_t(H) * T * D;
    const memory::desc q({H, T, D}, Type::f32, Tag::abc), k_transposed({H, D, T}, Type::f32, Tag::acb);
    const memory::desc scores({H, T, T}, Type::f32, Tag::abc);
    p.q = memory(q, cpu(), base);
    p.k = memory(k_transposed, cpu(), base + part);
    p.v = memory(q, cpu(), base + 2 * part);
    p.p = memory(scores, cpu());
    dnnl::primitive_attr scaled;
    scaled.set_output_scales(0, {scale_});
    p.scores = dnnl::matmul(dnnl::matmul::primitive_desc(dnnl::matmul::desc(q, k_transposed, scores), scaled, cpu()));
    p.softmax = dnnl::softmax_forward(dnnl::softmax_forward::primitive_desc(
        dnnl::softmax_forward::desc(dnnl::prop_kind::forward_inference, scores, 2), cpu()));
    p.weigh = dnnl::matmul(dnnl::matmul::primitive_desc(dnnl::matmul::desc(scores, q, p.y), cpu()));
    return p;
  }

  int heads_ = 0;
  float scale_ = 0.f;
  std::optional<Plan> plan_;
};

class MeanLayer : public cv::dnn::Layer {
 public:
  explicit MeanLayer(const cv::dnn::LayerParams& lp) : cv::dnn::Layer(lp) {}

  static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& lp) { return cv::makePtr<MeanLayer>(lp); }

  bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, const int, std::vector<cv::dnn::MatShape>& outputs,
                       std::vector<cv::dnn::MatShape>&) const override {
    if (inputs.size() != 1 || inputs[0].size() != 4)
      CV_Error(cv::Error::StsBadArg, "mean layer " + name + ": one [N, C, H, W] input expected");
    outputs.assign(1, cv::dnn::MatShape{inputs[0][0], inputs[0][1], 1, 1});
    return false;
  }

  void forward(cv::InputArrayOfArrays inputs_arr, cv::OutputArrayOfArrays outputs_arr,
               cv::OutputArrayOfArrays) override {
    auto [x, y] = single_blobs(inputs_arr, outputs_arr);
    if (x.size[2] * x.size[3] == 1) {  // planes of one value, which oneDNN does not reduce
      std::copy_n(x.ptr<float>(), x.total(), y.ptr<float>());
      return;
    }
    const Dims in{x.size[0], x.size[1], x.size[2], x.size[3]};
    dnnl::stream& s = this_thread();
    if (!plan_ || plan_->in != in) {
      Plan p;
      p.in = in;
      p.x = memory::desc(in, Type::f32, Tag::nchw);
      p.y = memory::desc({in[0], in[1], 1, 1}, Type::f32, Tag::nchw);
      p.mean = dnnl::reduction(dnnl::reduction::primitive_desc(
          dnnl::reduction::desc(dnnl::algorithm::reduction_mean, p.x, p.y, 0.f, 0.f), cpu()));
      plan_.emplace(std::move(p));
    }
    plan_->mean.execute(s, {{DNNL_ARG_SRC, wrap(plan_->x, x)}, {DNNL_ARG_DST, wrap(plan_->y, y)}});
    s.wait();
  }

 private:
  struct Plan {
    Dims in;
    memory::desc x, y;
    dnnl::reduction mean;
  };
  std::optional<Plan> plan_;
};

}  // namespace

struct OneDnnConvolution::Plan {
  Dims in;
  memory::desc x, y, staged;  // staged: the convolution's plain output when the layer doubles it
  std::optional<memory> x_inner, y_inner, stage;
  memory weights, bias;
  dnnl::convolution_forward conv;
  std::optional<dnnl::reorder> to_inner, from_inner;
};

OneDnnConvolution::OneDnnConvolution(cv::Mat weights, cv::Mat bias, int activation, float post_scale, float post_shift,
                                     int upscale)
    : weights_(std::move(weights)),
      bias_(std::move(bias)),
      activation_(activation),
      post_scale_(post_scale),
      post_shift_(post_shift),
      upscale_(upscale) {}

OneDnnConvolution::~OneDnnConvolution() = default;

void OneDnnConvolution::forward(const cv::Mat& x, cv::Mat& y) {
  const Dims in{x.size[0], x.size[1], x.size[2], x.size[3]};
  dnnl::stream& s = this_thread();
  if (!plan_ || plan_->in != in) plan_ = make_plan(in);
  Plan& p = *plan_;
  memory src = wrap(p.x, x), dst = wrap(p.y, y);
  memory conv_src = p.x_inner ? *p.x_inner : src;
  memory conv_dst = p.y_inner ? *p.y_inner : (p.stage ? *p.stage : dst);
  if (p.to_inner) p.to_inner->execute(s, src, conv_src);
  p.conv.execute(
      s, {{DNNL_ARG_SRC, conv_src}, {DNNL_ARG_WEIGHTS, p.weights}, {DNNL_ARG_BIAS, p.bias}, {DNNL_ARG_DST, conv_dst}});
  if (p.from_inner) {
    memory plain = p.stage ? *p.stage : dst;
    p.from_inner->execute(s, conv_dst, plain);
  }
  if (p.stage) {
    // Row (c·2 + i)·2 + j of the staged output at (y, x) is pixel (2y + i, 2x + j) of
    // channel c.
    const memory::dim c = in[0] * weights_.size[0] / 4, h = in[2], w = in[3];
    const memory::desc from({c, 2, 2, h, w}, Type::f32, Tag::abcde);
    const memory::desc to({c, 2, 2, h, w}, Type::f32, Dims{4 * h * w, 2 * w, 1, 4 * w, 2});
    memory staged(from, cpu(), p.stage->get_data_handle()), spread(to, cpu(), y.data);
    dnnl::reorder(staged, spread).execute(s, staged, spread);
  }
  s.wait();
}

std::unique_ptr<OneDnnConvolution::Plan> OneDnnConvolution::make_plan(const Dims& in) {
  const int cout = weights_.size[0], cin = weights_.size[1], kh = weights_.size[2], kw = weights_.size[3];
  auto p = std::make_unique<Plan>();
  p->in = in;
  const Dims out{in[0], cout, in[2], in[3]};
  const Dims final_out = upscale_ == 2 ? Dims{in[0], cout / 4, 2 * in[2], 2 * in[3]} : out;
  p->x = memory::desc(in, Type::f32, Tag::nchw);
  p->y = memory::desc(final_out, Type::f32, Tag::nchw);
  const memory::desc any_x(in, Type::f32, Tag::any), any_y(out, Type::f32, Tag::any);
  const memory::desc w({cout, cin, kh, kw}, Type::f32, Tag::any), b({cout}, Type::f32, Tag::a);
  dnnl::post_ops ops;
  if (activation_ == 1) ops.append_eltwise(1.f, dnnl::algorithm::eltwise_relu, 0.f, 0.f);
  if (activation_ == 2) ops.append_eltwise(1.f, dnnl::algorithm::eltwise_hardswish, 0.f, 0.f);
  if (post_scale_ != 1.f || post_shift_ != 0.f) {
    ops.append_eltwise(1.f, dnnl::algorithm::eltwise_linear, post_scale_, post_shift_);
  }
  dnnl::primitive_attr attr;
  attr.set_post_ops(ops);
  const dnnl::convolution_forward::primitive_desc pd(
      dnnl::convolution_forward::desc(dnnl::prop_kind::forward_inference, dnnl::algorithm::convolution_direct, any_x, w,
                                      b, any_y, {1, 1}, {kh / 2, kw / 2}, {kh / 2, kw / 2}),
      attr, cpu());
  if (pd.src_desc() != p->x) {
    p->x_inner = memory(pd.src_desc(), cpu());
    p->to_inner = dnnl::reorder(memory(p->x, cpu(), nullptr), *p->x_inner);
  }
  const memory::desc plain_out(out, Type::f32, Tag::nchw);
  if (upscale_ == 2) p->stage = memory(plain_out, cpu());
  if (pd.dst_desc() != plain_out) {
    p->y_inner = memory(pd.dst_desc(), cpu());
    p->from_inner = dnnl::reorder(*p->y_inner, memory(plain_out, cpu(), nullptr));
  }
  p->weights = memory(pd.weights_desc(), cpu());
  memory plain_weights = wrap(memory::desc({cout, cin, kh, kw}, Type::f32, Tag::oihw), weights_);
  dnnl::reorder(plain_weights, p->weights).execute(this_thread(), plain_weights, p->weights);
  p->bias = wrap(b, bias_);
  p->conv = dnnl::convolution_forward(pd);
  return p;
}

void set_up_onednn() {
  (void)cpu();
  (void)product_type();
}

void register_onednn_layers() {
  cv::dnn::LayerFactory::registerLayer(kDenseLayerType, DenseLayer::create);
  cv::dnn::LayerFactory::registerLayer(kAttentionLayerType, AttentionLayer::create);
  cv::dnn::LayerFactory::registerLayer(kMeanLayerType, MeanLayer::create);
}

}  // namespace lq::ocr
