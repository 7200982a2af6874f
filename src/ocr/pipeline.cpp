#include "ocr/pipeline.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <exception>
#include <optional>

#include "ocr/detect.h"
#include "ocr/layers.h"
#include "ocr/models.h"
#include "ocr/order.h"
#include "text/unicode.h"

namespace lq::ocr {

namespace {

using Clock = std::chrono::steady_clock;

// Runs one input (a band or a whole frame) through a detection net; the answer is a
// copy, the net's own buffer serves its next forward. A frame's bands run on fewer nets
// at once than there are cores (each net holds about 90 MB): the layers share their work
// with the helpers on the cores left idle.
Result<cv::Mat> run_detection(const FrameNets& nets, const cv::Mat& blob) {
  LQ_ASSIGN_OR_RETURN(auto lease, nets.detection.acquire(NetKey(blob.size[3], blob.size[2])));
  const LayerHelp help(nets.layer_helpers);
  lease.net().setInput(blob);
  return lease.net().forward().clone();
}

// The pieces of one job, on one net of the job's width; the answers by piece. The jobs
// keep every core busy on their own until the last ones: only those (`last`) share
// their layers' work with the helpers, on the cores the jobs done leave idle (shared
// all along, the work came out a tenth slower). Every job counts as busy, so that no
// helper competes with it.
Status recognise_job(const FrameNets& nets, const cv::Mat& bgr, const FramePieces& pieces, const RecognitionJob& job,
                     bool last, std::vector<std::optional<Decoded>>& decoded) {
  std::vector<RecognitionInput> inputs;
  for (std::size_t p : job.pieces) inputs.push_back(recognition_input(bgr(pieces.all[p].rect), job.bucket));
  LQ_ASSIGN_OR_RETURN(auto lease, nets.recognition.acquire(NetKey(job.bucket, kRecHeight)));
  const LayerHelp help(nets.layer_helpers, last);
  for (std::size_t k = 0; k < job.pieces.size(); ++k) {
    lease.net().setInput(inputs[k].blob);
    // The answer lives in the net's own buffer: decode it before the net is given back.
    const cv::Mat out = lease.net().forward();
    const int steps = out.size[1], classes = out.size[2];
    const LinePiece& piece = pieces.all[job.pieces[k]];
    Decoded d = ctc_greedy(out.ptr<float>(), steps, classes, used_steps(inputs[k].used, job.bucket, steps), nets.keys);
    place_characters(d, pieces.of_box[piece.box][piece.index], job.bucket, steps, inputs[k].used);
    decoded[job.pieces[k]] = std::move(d);
  }
  return {};
}

}  // namespace

Result<std::vector<cv::Rect>> detect(const FrameNets& nets, const cv::Mat& bgr) {
  try {
    const DetectionInput input = detection_input(bgr, nets.detection_max_side);
    const int rows = input.size.height, cols = input.size.width;
    cv::Mat map;
    if (!nets.detection_in_bands || rows <= kBandRows + 2 * kBandOverlap) {
      LQ_ASSIGN_OR_RETURN(auto prob, run_detection(nets, detection_rows(input, 0, rows)));
      map = cv::Mat(rows, cols, CV_32F, const_cast<float*>(prob.ptr<float>())).clone();
    } else {
      // Each band is normalised from the frame on the thread that runs it: the whole
      // input (28 MB at 3840x2160) is never made.
      const std::size_t count = std::size_t(band_count(rows, kBandRows));
      std::vector<std::optional<Result<cv::Mat>>> answers(count);
      nets.workers.run(count, [&](std::size_t k) {
        try {
          answers[k] = run_detection(nets, detection_band(input, int(k), kBandRows, kBandOverlap));
        } catch (const std::exception& e) {
          answers[k] = err(failure_text(e));
        }
      });
      std::vector<cv::Mat> maps;
      for (auto& a : answers) {
        LQ_RETURN_IF_ERROR(*a);
        maps.push_back(std::move(**a));
      }
      map = join_bands(maps, rows, kBandRows, kBandOverlap);
    }
    return text_boxes(map, input, bgr.size());
  } catch (const std::exception& e) {
    return err(failure_text(e));
  }
}

NetKey detection_key(cv::Size frame, const FrameNets& nets) {
  const cv::Size in = detection_input_size(frame, nets.detection_max_side);
  const bool bands = nets.detection_in_bands && in.height > kBandRows + 2 * kBandOverlap;
  return bands ? NetKey(in.width, kBandRows + 2 * kBandOverlap) : in;
}

std::size_t detection_nets_at_once(cv::Size frame, const FrameNets& nets) {
  const cv::Size in = detection_input_size(frame, nets.detection_max_side);
  if (detection_key(frame, nets).height == in.height) return 1;
  const std::size_t bands = std::size_t(band_count(in.height, kBandRows));
  return std::min({kBandNets, bands, nets.workers.size()});
}

FramePieces cut_into_pieces(const cv::Mat& bgr, const std::vector<cv::Rect>& boxes, std::span<const int> widths) {
  FramePieces out;
  out.of_box.resize(boxes.size());
  for (std::size_t b = 0; b < boxes.size(); ++b) {
    const cv::Rect r = boxes[b];
    out.of_box[b] = split_wide_line(bgr(r), widths.back());
    for (std::size_t k = 0; k < out.of_box[b].size(); ++k) {
      const Piece& p = out.of_box[b][k];
      const cv::Rect pr(r.x + p.x, r.y, p.width, r.height);
      const int bucket = bucket_for(scaled_width(pr.size()), widths).value_or(widths.back());
      out.jobs.push_back(RecognitionJob{bucket, {out.all.size()}});
      out.all.push_back(LinePiece{b, k, pr, bucket});
    }
  }
  std::stable_sort(out.jobs.begin(), out.jobs.end(),
                   [](const RecognitionJob& a, const RecognitionJob& b) { return a.bucket > b.bucket; });
  return out;
}

Result<std::vector<RecognizedLine>> read_frame(const FrameNets& nets, const RgbaImage& image, FrameTimes& times) {
  cv::Mat bgr;
  try {
    const cv::Mat rgba(int(image.height), int(image.width), CV_8UC4, const_cast<std::uint8_t*>(image.pixels.data()));
    cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
  } catch (const std::exception& e) {
    return err(failure_text(e));
  }
  const auto t0 = Clock::now();
  LQ_ASSIGN_OR_RETURN(auto boxes, detect(nets, bgr));
  const auto t1 = Clock::now();

  // Lines whose ink the last frame showed, or an earlier box of this frame, take that
  // text; the others are recognised.
  const std::size_t n_boxes = boxes.size();
  std::vector<std::optional<LineInk>> inks(n_boxes);
  std::vector<std::optional<Decoded>> known(n_boxes);
  std::vector<int> same_as(n_boxes, -1);
  std::vector<cv::Rect> to_read;
  std::vector<std::size_t> read_box;  // per box read: its index among all
  for (std::size_t b = 0; b < n_boxes; ++b) {
    if (nets.memory) {
      inks[b] = line_ink(bgr, boxes[b]);
      if (inks[b]) known[b] = nets.memory->find(*inks[b]);
      for (std::size_t e = 0; inks[b] && !known[b] && e < b && same_as[b] < 0; ++e) {
        if (same_as[e] < 0 && !known[e] && inks[e] && inks[e]->same_as(*inks[b])) same_as[b] = int(e);
      }
    }
    if (known[b] || same_as[b] >= 0) {
      ++times.lines_reused;
      continue;
    }
    to_read.push_back(boxes[b]);
    read_box.push_back(b);
  }
  const FramePieces pieces = cut_into_pieces(bgr, to_read, rec_widths());
  std::vector<std::optional<Decoded>> decoded(pieces.all.size());
  std::vector<std::optional<Status>> ran(pieces.jobs.size());
  for (const RecognitionJob& job : pieces.jobs) ++times.jobs_of_width[job.bucket];
  nets.workers.run(pieces.jobs.size(), [&](std::size_t j) {
    try {
      const bool last = j + nets.workers.size() >= pieces.jobs.size();
      ran[j] = recognise_job(nets, bgr, pieces, pieces.jobs[j], last, decoded);
    } catch (const std::exception& e) {
      ran[j] = err(failure_text(e));
    }
  });
  times.detect += t1 - t0;
  times.recognise += Clock::now() - t1;
  for (auto& r : ran) {
    if (!r) return err(failure_text("识别任务未完成"));
    LQ_RETURN_IF_ERROR(*r);
  }

  std::vector<std::vector<Decoded>> parts(to_read.size());
  for (std::size_t b = 0; b < to_read.size(); ++b) parts[b].resize(pieces.of_box[b].size());
  for (std::size_t p = 0; p < pieces.all.size(); ++p) {
    if (!decoded[p]) return err(failure_text("识别任务未完成"));
    parts[pieces.all[p].box][pieces.all[p].index] = std::move(*decoded[p]);
  }
  for (std::size_t k = 0; k < to_read.size(); ++k)
    known[read_box[k]] = join_pieces(parts[k], pieces.of_box[k], to_read[k].height);
  for (std::size_t b = 0; b < n_boxes; ++b) {
    if (same_as[b] >= 0) known[b] = known[std::size_t(same_as[b])];
  }
  if (nets.memory) {
    std::vector<std::pair<LineInk, Decoded>> seen;
    for (std::size_t b = 0; b < n_boxes; ++b) {
      if (inks[b] && same_as[b] < 0) seen.emplace_back(std::move(*inks[b]), *known[b]);
    }
    nets.memory->remember(std::move(seen));
  }

  std::vector<RecognizedLine> lines;
  for (std::size_t b = 0; b < n_boxes; ++b) {
    const cv::Rect r = boxes[b];
    Decoded d = std::move(*known[b]);
    if (trim_unicode_space(d.text).empty()) continue;
    RecognizedLine line;
    line.text = std::move(d.text);
    line.bbox = LineBox{double(r.x), double(r.y), double(r.width), double(r.height)};
    line.confidence = std::clamp(d.confidence, 0.0, 1.0);
    lines.push_back(std::move(line));
  }
  std::vector<LineBox> placed;
  for (const RecognizedLine& l : lines) placed.push_back(l.bbox);
  std::vector<RecognizedLine> ordered;
  for (std::size_t i : reading_order(placed)) ordered.push_back(std::move(lines[i]));
  return ordered;
}

}  // namespace lq::ocr
