// The layers that run on oneDNN primitives (layers.h): the dense products, the
// attention's products and softmax, and the mean. Each layer makes its primitives,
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
// workers run one net each: oneDNN's OpenMP runtime is told so once per thread.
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
  void forward(cv::InputArrayOfArrays inputs_arr, cv::OutputArrayOfArrays outputs_arr, cv::OutputArrayOfArrays) override {
    auto [x, y] = single_blobs(inputs_arr, outputs_arr);
    const int rows = int(x.total() / std::size_t(k_));
    if (!plan_ || plan_->rows != rows) plan_.emplace(make_plan(rows));
    dnnl::stream& s = this_thread();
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
    if (heads_ < 1 || !(scale_ > 0.f)) CV_Error(cv::Error::StsBadArg, "attention layer " + name + ": heads or scale out of range");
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
  void forward(cv::InputArrayOfArrays inputs_arr, cv::OutputArrayOfArrays outputs_arr, cv::OutputArrayOfArrays) override {
    auto [x, y] = single_blobs(inputs_arr, outputs_arr);
    const int steps = x.size[1];
    if (!plan_ || plan_->steps != steps) plan_.emplace(make_plan(steps, x.size[2] / (3 * heads_)));
    dnnl::stream& s = this_thread();
    memory in = wrap(plan_->x, x);
    dnnl::reorder(in, plan_->qkv).execute(s, in, plan_->qkv);
    plan_->scores.execute(s, {{DNNL_ARG_SRC, plan_->q}, {DNNL_ARG_WEIGHTS, plan_->k}, {DNNL_ARG_DST, plan_->p}});
    plan_->softmax.execute(s, {{DNNL_ARG_SRC, plan_->p}, {DNNL_ARG_DST, plan_->p}});
    plan_->weigh.execute(s, {{DNNL_ARG_SRC, plan_->p}, {DNNL_ARG_WEIGHTS, plan_->v}, {DNNL_ARG_DST, wrap(plan_->y, y)}});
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
    if (inputs.size() != 1 || inputs[0].size() != 4) CV_Error(cv::Error::StsBadArg, "mean layer " + name + ": one [N, C, H, W] input expected");
    outputs.assign(1, cv::dnn::MatShape{inputs[0][0], inputs[0][1], 1, 1});
    return false;
  }

  void forward(cv::InputArrayOfArrays inputs_arr, cv::OutputArrayOfArrays outputs_arr, cv::OutputArrayOfArrays) override {
    auto [x, y] = single_blobs(inputs_arr, outputs_arr);
    if (x.size[2] * x.size[3] == 1) {  // planes of one value, which oneDNN does not reduce
      std::copy_n(x.ptr<float>(), x.total(), y.ptr<float>());
      return;
    }
    const Dims in{x.size[0], x.size[1], x.size[2], x.size[3]};
    if (!plan_ || plan_->in != in) {
      Plan p;
      p.in = in;
      p.x = memory::desc(in, Type::f32, Tag::nchw);
      p.y = memory::desc({in[0], in[1], 1, 1}, Type::f32, Tag::nchw);
      p.mean = dnnl::reduction(
          dnnl::reduction::primitive_desc(dnnl::reduction::desc(dnnl::algorithm::reduction_mean, p.x, p.y, 0.f, 0.f), cpu()));
      plan_.emplace(std::move(p));
    }
    dnnl::stream& s = this_thread();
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

void register_onednn_layers() {
  cv::dnn::LayerFactory::registerLayer(kDenseLayerType, DenseLayer::create);
  cv::dnn::LayerFactory::registerLayer(kAttentionLayerType, AttentionLayer::create);
  cv::dnn::LayerFactory::registerLayer(kMeanLayerType, MeanLayer::create);
}

}  // namespace lq::ocr
