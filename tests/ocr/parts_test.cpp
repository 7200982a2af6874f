// The engine's steps on small made-up inputs: box extraction from a probability map,
// the split of wide lines, CTC decoding, reading order and the ink of a line. No model
// needed.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "ocr/detect.h"
#include "ocr/line_memory.h"
#include "ocr/order.h"
#include "ocr/recognize.h"

namespace lq::ocr {
namespace {

TEST(OcrTextBoxes, RegionsBecomeGrownRectanglesAndSpecksAreLeftOut) {
  cv::Mat prob(200, 400, CV_32F, cv::Scalar(0));
  prob(cv::Rect(20, 30, 200, 10)).setTo(0.9);  // a line
  prob(cv::Rect(20, 80, 200, 10)).setTo(0.5);  // above the threshold, below the box score
  prob(cv::Rect(300, 150, 2, 2)).setTo(0.95);  // a speck
  prob(cv::Rect(100, 24, 5, 4)).setTo(0.95);   // its box lies inside the line's
  prob(cv::Rect(20, 120, 60, 20)).setTo(0.8);  // a short word
  const DetectionInput input;                  // frame pixels = map pixels
  std::vector<cv::Rect> boxes = text_boxes(prob, input, cv::Size(400, 200));
  std::sort(boxes.begin(), boxes.end(), [](const cv::Rect& a, const cv::Rect& b) { return a.y < b.y; });
  ASSERT_EQ(boxes.size(), 2u);
  // Grown by area * 1.5 / perimeter: 200 * 10 * 1.5 / 420 = 7.14, rounded outwards.
  EXPECT_EQ(boxes[0], cv::Rect(12, 22, 216, 26));
  // 60 * 20 * 1.5 / 160 = 11.25
  EXPECT_EQ(boxes[1], cv::Rect(8, 108, 84, 44));
}

TEST(OcrTextBoxes, BoxesOfAScaledInputComeBackInFramePixelsInsideTheFrame) {
  cv::Mat prob(100, 100, CV_32F, cv::Scalar(0));
  prob(cv::Rect(0, 40, 80, 10)).setTo(0.9);
  DetectionInput input;
  input.scale_x = 2.0;
  input.scale_y = 2.0;
  const std::vector<cv::Rect> boxes = text_boxes(prob, input, cv::Size(150, 140));
  ASSERT_EQ(boxes.size(), 1u);
  // d = 80 * 10 * 1.5 / 180 = 6.67: x from -13.3 (clipped to 0) to 173.3 (clipped to
  // 150), y from 66.7 to 113.3, rounded outwards.
  EXPECT_EQ(boxes[0], cv::Rect(0, 66, 150, 48));
}

TEST(OcrDetectionInput, PadsToMultiplesOf32OrScalesTheLongerSideDown) {
  const cv::Mat frame(600, 801, CV_8UC3, cv::Scalar(255, 255, 255));
  const DetectionInput padded = detection_input(frame, 0);
  const cv::Mat blob = detection_rows(padded, 0, padded.size.height);
  EXPECT_EQ(padded.size, cv::Size(832, 608));
  EXPECT_EQ(blob.size[2], 608);
  EXPECT_EQ(blob.size[3], 832);
  EXPECT_EQ(padded.scale_x, 1.0);
  // White normalised per channel: (1 - mean) / std, blue first.
  EXPECT_NEAR(blob.ptr<float>(0, 0, 0)[0], (1 - 0.485) / 0.229, 1e-5);
  EXPECT_NEAR(blob.ptr<float>(0, 2, 0)[0], (1 - 0.406) / 0.225, 1e-5);

  const DetectionInput scaled = detection_input(cv::Mat(1000, 2000, CV_8UC3, cv::Scalar::all(0)), 736);
  EXPECT_EQ(scaled.size, cv::Size(736, 384));
  EXPECT_EQ(detection_rows(scaled, 0, scaled.size.height).size[3], 736);
  EXPECT_NEAR(scaled.scale_x, 2000.0 / 736, 1e-9);
}

// Every pixel of a frame of noise, whatever its channel and place, reads exactly as the
// whole image normalised by OpenCV's float operations (the model's inputs of old), and
// the padding as white.
TEST(OcrDetectionInput, EveryValueIsTheModelsNormalisationOfItsPixel) {
  cv::Mat frame(45, 77, CV_8UC3);
  cv::randu(frame, 0, 256);
  const cv::Mat blob = detection_rows(detection_input(frame, 0), 0, 64);
  cv::Mat canvas(64, 96, CV_8UC3, cv::Scalar::all(255)), f;
  frame.copyTo(canvas(cv::Rect(0, 0, frame.cols, frame.rows)));
  canvas.convertTo(f, CV_32FC3, 1.0 / 255.0);
  cv::subtract(f, cv::Scalar(0.485, 0.456, 0.406), f);
  cv::divide(f, cv::Scalar(0.229, 0.224, 0.225), f);
  ASSERT_EQ(blob.size[2], 64);
  ASSERT_EQ(blob.size[3], 96);
  int differ = 0;
  for (int c = 0; c < 3; ++c) {
    for (int y = 0; y < 64; ++y) {
      for (int x = 0; x < 96; ++x) differ += blob.ptr<float>(0, c, y)[x] != f.at<cv::Vec3f>(y, x)[c];
    }
  }
  EXPECT_EQ(differ, 0);
}

// Each band holds the rows of the whole input that it reads, white beyond the input;
// bands that answer their own first channel put back together give the input's first
// channel: every row comes from the band that owns it, with its neighbours' rows around.
TEST(OcrDetectionBands, EveryRowComesBackFromTheBandThatOwnsIt) {
  cv::Mat frame(340, 64, CV_8UC3);
  cv::randu(frame, 0, 256);
  const DetectionInput input = detection_input(frame, 0);
  ASSERT_EQ(input.size, cv::Size(64, 352));
  const cv::Mat blob = detection_rows(input, 0, 352);
  ASSERT_EQ(band_count(352, 160), 3);
  ASSERT_EQ(band_count(320, 160), 2);
  std::vector<cv::Mat> answers;
  for (int k = 0; k < 3; ++k) {
    const cv::Mat band = detection_band(input, k, 160, 32);
    ASSERT_EQ(band.size[2], 224);
    ASSERT_EQ(band.size[3], 64);
    // Band 0 reads from row -32 (white), band 1 rows 128 to 351, band 2 from row 288 on,
    // then white.
    for (int c = 0; c < 3; ++c) {
      const float white = float((1.0 - std::array{0.485, 0.456, 0.406}[std::size_t(c)]) /
                                std::array{0.229, 0.224, 0.225}[std::size_t(c)]);
      for (int r = 0; r < 224; ++r) {
        const int y = k * 160 - 32 + r;
        const float* row = band.ptr<float>(0, c, r);
        if (y < 0 || y >= 352) {
          ASSERT_TRUE(std::all_of(row, row + 64, [&](float v) { return v == white; })) << k << " " << r;
        } else {
          ASSERT_TRUE(std::equal(row, row + 64, blob.ptr<float>(0, c, y))) << k << " " << r;
        }
      }
    }
    const int one[] = {1, 1, 224, 64};
    cv::Mat answer(4, one, CV_32F);
    std::copy_n(band.ptr<float>(0, 0, 0), 224 * 64, answer.ptr<float>());
    answers.push_back(answer);
  }
  const cv::Mat map = join_bands(answers, 352, 160, 32);
  ASSERT_EQ(map.rows, 352);
  for (int y = 0; y < 352; ++y) {
    ASSERT_TRUE(std::equal(map.ptr<float>(y), map.ptr<float>(y) + 64, blob.ptr<float>(0, 0, y))) << "row " << y;
  }
}

TEST(OcrRecognitionInput, KeepsTheAspectRatioAndPadsWithZero) {
  EXPECT_EQ(scaled_width(cv::Size(100, 24)), 200);
  EXPECT_EQ(scaled_width(cv::Size(1, 96)), 1);
  const int widths[] = {128, 256, 384};
  EXPECT_EQ(bucket_for(128, widths), 128);
  EXPECT_EQ(bucket_for(129, widths), 256);
  EXPECT_EQ(bucket_for(385, widths), std::nullopt);

  const cv::Mat crop(24, 100, CV_8UC3, cv::Scalar::all(255));
  const RecognitionInput input = recognition_input(crop, 256);
  EXPECT_EQ(input.used, 200);
  ASSERT_EQ(input.blob.size[3], 256);
  EXPECT_EQ(input.blob.size[2], 48);
  EXPECT_FLOAT_EQ(input.blob.ptr<float>(0, 1, 10)[150], 1.0f);  // 255 / 127.5 - 1
  EXPECT_FLOAT_EQ(input.blob.ptr<float>(0, 1, 10)[220], 0.0f);  // padding
  EXPECT_EQ(used_steps(200, 256, 32), 26);
  EXPECT_EQ(used_steps(256, 256, 32), 32);
}

// A line of dark blocks ("characters") with one-column gaps and a wider gap at 700.
cv::Mat ink_line(int width, int height) {
  cv::Mat crop(height, width, CV_8UC3, cv::Scalar::all(240));
  for (int x = 4; x + 10 < width; x += 12) {
    if (x > 690 && x < 712) continue;
    crop(cv::Rect(x, 4, 10, height - 8)).setTo(cv::Scalar::all(20));
  }
  return crop;
}

TEST(OcrSplitWideLine, PiecesFitOverlapAroundEachCutAndEndInGaps) {
  const cv::Mat narrow = ink_line(300, 24);
  const std::vector<Piece> one = split_wide_line(narrow, 1024);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].width, 300);

  const int height = 24, max_width = 1024;  // at most 512 columns of this crop a piece
  const cv::Mat wide = ink_line(1800, height);
  const std::vector<Piece> pieces = split_wide_line(wide, max_width);
  ASSERT_GE(pieces.size(), 4u);
  const auto blank = [&](int x) { return cv::mean(wide(cv::Rect(x, 0, 1, height)))[0] > 200; };
  EXPECT_EQ(pieces.front().x, 0);
  EXPECT_EQ(pieces.back().x + pieces.back().width, 1800);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Piece& p = pieces[i];
    EXPECT_LE(scaled_width(cv::Size(p.width, height)), max_width) << i;
    if (i == 0) continue;
    const Piece& before = pieces[i - 1];
    // The cut runs through a gap, and both pieces reach at least half the line height
    // past it; where they end, they end in a gap too.
    EXPECT_TRUE(blank(p.cut_before)) << "cut " << i << " at " << p.cut_before;
    EXPECT_LE(p.x, p.cut_before - height / 2) << i;
    EXPECT_GE(before.x + before.width, p.cut_before + height / 2) << i;
    EXPECT_TRUE(blank(p.x)) << "piece " << i << " starts at " << p.x;
    EXPECT_TRUE(blank(before.x + before.width - 1)) << "piece " << i - 1 << " ends at " << before.x + before.width;
  }
}

// A line a little wider than the limit is cut about in half, never into a full line and
// a remnant of a few columns (a lone full stop reads as nothing); a line that leaves too
// little room for the overlap takes one piece more.
TEST(OcrSplitWideLine, PiecesShareTheLineAboutEqually) {
  const int height = 24, max_width = 1024, limit = 512;  // columns of this crop a piece holds
  const struct {
    int width;
    std::size_t pieces;
  } cases[] = {{530, 2}, {1020, 3}, {1030, 3}, {1540, 4}, {1800, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    const cv::Mat line = ink_line(c.width, height);
    const std::vector<Piece> pieces = split_wide_line(line, max_width);
    EXPECT_EQ(pieces.size(), c.pieces);
    for (const Piece& p : pieces) {
      EXPECT_LE(p.width, limit) << "piece at " << p.x;
      EXPECT_GE(p.width, limit / 3) << "piece at " << p.x;
    }
  }
}

// Logits of a step whose best class is `best` with probability about `p`.
void set_step(std::vector<float>& logits, int classes, int t, int best, double p) {
  const double rest = (1 - p) / (classes - 1);
  for (int c = 0; c < classes; ++c) logits[std::size_t(t * classes + c)] = float(std::log(c == best ? p : rest));
}

TEST(OcrCtcGreedy, CollapsesRepeatsDropsBlanksAndAveragesTheCharacters) {
  const std::vector<std::string> keys = {"", "a", "b", " "};
  const int classes = 4;
  struct Case {
    std::vector<int> best;
    int used;
    std::string text;
    std::string places;  // each character in the middle of the steps it held
  };
  const Case cases[] = {
      {{1, 1, 0, 1, 2, 2, 0}, 7, "aab", "a@1.000000 a@3.500000 b@5.000000 "},
      {{0, 0, 0}, 3, "", ""},
      {{2, 3, 1, 1}, 4, "b a", "b@0.500000  @1.500000 a@3.000000 "},
      {{1, 0, 2, 2}, 2, "a", "a@0.500000 "},  // steps beyond the crop are padding
  };
  for (const Case& c : cases) {
    std::vector<float> logits(c.best.size() * classes);
    for (std::size_t t = 0; t < c.best.size(); ++t) set_step(logits, classes, int(t), c.best[t], t == 0 ? 0.6 : 0.9);
    const Decoded d = ctc_greedy(logits.data(), int(c.best.size()), classes, c.used, keys);
    EXPECT_EQ(d.text, c.text);
    EXPECT_EQ(d.characters, int(c.text.size()));
    std::string placed;
    for (const DecodedChar& ch : d.chars) placed += ch.text + "@" + std::to_string(ch.x) + " ";
    EXPECT_EQ(placed, c.places) << c.text;
    if (!c.text.empty()) {
      // The first character has probability 0.6, the others 0.9.
      const double want = c.best[0] != 0 ? (0.6 + 0.9 * (d.characters - 1)) / d.characters : 0.9;
      EXPECT_NEAR(d.confidence, want, 1e-5) << c.text;
    } else {
      EXPECT_EQ(d.confidence, 0.0);
    }
  }
  // A class the key list does not have is left out.
  std::vector<float> logits(classes);
  set_step(logits, classes, 0, 3, 0.9);
  EXPECT_EQ(ctc_greedy(logits.data(), 1, classes, 1, std::vector<std::string>{"", "a", "b"}).text, "");
}

// Over as many classes as the model's lines have (not a multiple of those compared at
// once): the best class wherever it lies, the first of two equal ones, and each
// character's probability as a softmax in double precision gives it.
TEST(OcrCtcGreedy, TheFirstBestClassOfManyAndItsSoftmaxProbability) {
  const int classes = 6625;
  std::vector<std::string> keys(classes);
  for (int c = 1; c < classes; ++c) keys[std::size_t(c)] = std::to_string(c) + ",";
  const int best[] = {5, 17, 6620, 6624, 300};
  std::vector<float> logits(std::size(best) * classes);
  cv::RNG rng(7);
  for (float& v : logits) v = float(rng.uniform(-4.0, 4.0));
  double want = 0;
  for (std::size_t t = 0; t < std::size(best); ++t) {
    float* row = logits.data() + t * classes;
    row[best[t]] = 9.f;
    if (t == 4) row[4000] = 9.f;  // a tie: the first one is the best
    double total = 0;
    for (int c = 0; c < classes; ++c) total += std::exp(double(row[c]) - 9.0);
    want += 1 / total;
  }
  const Decoded d = ctc_greedy(logits.data(), int(std::size(best)), classes, int(std::size(best)), keys);
  EXPECT_EQ(d.text, "5,17,6620,6624,300,");
  EXPECT_NEAR(d.confidence, want / 5, 1e-6);
}
// A piece's reading: each character at its column of the line, with probability 0.9.
Decoded read_as(const std::vector<std::pair<std::string, double>>& chars) {
  Decoded d;
  for (const auto& [text, x] : chars) {
    d.text += text;
    d.chars.push_back(DecodedChar{text, 0.9, x});
  }
  d.characters = int(d.chars.size());
  d.confidence = d.chars.empty() ? 0 : 0.9;
  return d;
}

// Two pieces of a line 26 rows high, cut at column 101, each reaching 26 columns past
// the cut; what a piece reads at its far edge is a glyph it sees only in part. The two
// pieces place a character they both read a column or two apart.
TEST(OcrJoinPieces, EachCharacterOnceWhereverTheCutRuns) {
  const std::vector<Piece> two = {{0, 127, 0, 0}, {75, 127, 101, 0}};
  const struct {
    const char* what;
    Decoded left, right;
    std::string text;
  } cases[] = {
      {"a character the cut runs through, read by both",
       read_as({{"审", 46}, {"核", 64}, {"可", 82}, {"能", 100}, {"ム", 122}}),
       read_as({{"匕", 78}, {"能", 102}, {"会", 118}, {"被", 136}}), "审核可能会被"},
      {"the cut between the two l of a word",
       read_as({{"c", 86}, {"a", 91}, {"l", 96}, {"l", 101}, {" ", 105}, {"t", 110}, {"h", 116}, {"e", 122}}),
       read_as({{"I", 77}, {"l", 94}, {"l", 99}, {" ", 104}, {"t", 109}, {"h", 115}, {"e", 121}, {"!", 128}}),
       "call the!"},
      {"a space only the right piece read", read_as({{"t", 86}, {"w", 92}, {"o", 98}, {"h", 110}, {"o", 116}}),
       read_as({{"t", 86}, {"w", 92}, {"o", 98}, {" ", 104}, {"h", 110}, {"o", 116}, {"u", 122}}), "two hou"},
      {"a space each piece read on its side of the border", read_as({{"n", 90}, {"o", 96}, {" ", 101}, {"w", 108}}),
       read_as({{"o", 96}, {" ", 103}, {"w", 108}, {"a", 114}, {"y", 120}}), "no way"},
  };
  for (const auto& c : cases) {
    const Decoded d = join_pieces({c.left, c.right}, two, 26);
    EXPECT_EQ(d.text, c.text) << c.what;
    EXPECT_NEAR(d.confidence, 0.9, 1e-9) << c.what;
  }
}

// Where no characters stand near a cut (a wide blank), the border is the cut: a space
// only between Latin words across a gap of at least a fifth of the line height.
TEST(OcrJoinPieces, SpaceOnlyBetweenLatinWordsAcrossAWideBlankCut) {
  const std::vector<Piece> pieces = {{0, 140, 0, 0}, {80, 160, 110, 12}, {190, 110, 220, 2}};
  const std::vector<Decoded> latin = {read_as({{"h", 20}, {"i", 60}}), read_as({{"y", 150}, {"o", 170}}),
                                      read_as({{"u", 240}})};
  EXPECT_EQ(join_pieces(latin, pieces, 40).text, "hi you");
  const std::vector<Decoded> chinese = {read_as({{"今", 20}, {"天", 60}}), read_as({{"下", 150}, {"午", 170}}),
                                        read_as({})};
  EXPECT_EQ(join_pieces(chinese, pieces, 40).text, "今天下午");
}

// Two lines of made-up strokes 10 rows apart on a grey page, the lower one below a
// neighbour's descender that reaches within 4 rows of it.
cv::Mat two_lines() {
  cv::Mat page(80, 200, CV_8UC3, cv::Scalar(240, 240, 240));
  for (int x = 20; x < 180; x += 7) page(cv::Rect(x, 10, 3, 16)).setTo(cv::Scalar(30, 30, 30));
  page(cv::Rect(20, 26, 3, 16)).setTo(cv::Scalar(30, 30, 30));  // the descender
  for (int x = 20; x < 150; x += 5) page(cv::Rect(x, 46, 2, 14)).setTo(cv::Scalar(30, 30, 30));
  page.at<cv::Vec3b>(50, 60) = cv::Vec3b(200, 200, 200);  // a faint edge of a stroke
  return page;
}

TEST(OcrLineInk, TheSameLineInABoxAPixelOrTwoOffGivesTheSameInk) {
  const cv::Mat page = two_lines();
  const auto ink = line_ink(page, cv::Rect(18, 45, 134, 16));
  ASSERT_TRUE(ink);
  EXPECT_EQ(ink->pixels.size(), cv::Size(127, 14));
  // Boxes that cut the strokes' edges, or reach into the neighbour's descender.
  for (const cv::Rect box : {cv::Rect(21, 47, 127, 12), cv::Rect(16, 43, 138, 20), cv::Rect(20, 44, 130, 17)}) {
    SCOPED_TRACE(box.y);
    const auto again = line_ink(page, box);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->same_as(*ink));
  }
  // Elsewhere on the page, on another background colour.
  cv::Mat moved(120, 260, CV_8UC3, cv::Scalar(240, 240, 240));
  page(cv::Rect(0, 40, 200, 30)).copyTo(moved(cv::Rect(30, 70, 200, 30)));
  const auto there = line_ink(moved, cv::Rect(48, 75, 134, 16));
  ASSERT_TRUE(there);
  EXPECT_TRUE(there->same_as(*ink));

  LineMemory memory;
  memory.remember({{*ink, Decoded{"第一行", 0.9, 3}}});
  const auto found = memory.find(*there);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->text, "第一行");
}

TEST(OcrLineInk, OtherInkIsAnotherLine) {
  const cv::Mat page = two_lines();
  const auto ink = line_ink(page, cv::Rect(18, 45, 134, 16));
  ASSERT_TRUE(ink);
  cv::Mat changed = page.clone();
  changed.at<cv::Vec3b>(52, 93) = cv::Vec3b(30, 30, 30);  // one pixel more of a stroke
  const auto other = line_ink(changed, cv::Rect(18, 45, 134, 16));
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->same_as(*ink));
  const auto upper = line_ink(page, cv::Rect(18, 8, 164, 20));
  ASSERT_TRUE(upper);
  EXPECT_FALSE(upper->same_as(*ink));
  EXPECT_FALSE(line_ink(page, cv::Rect(185, 60, 10, 10)));  // no ink

  LineMemory memory;
  memory.remember({{*ink, Decoded{"第一行", 0.9, 3}}});
  EXPECT_FALSE(memory.find(*other));
  memory.remember({});
  EXPECT_FALSE(memory.find(*ink));
}

TEST(OcrReadingOrder, RowsTopToBottomAndEachRowLeftToRight) {
  struct Case {
    const char* what;
    std::vector<LineBox> boxes;
    std::vector<std::size_t> order;
  };
  const Case cases[] = {
      {"one column", {{10, 50, 100, 20}, {10, 10, 100, 20}, {10, 90, 100, 20}}, {1, 0, 2}},
      {"tab gaps: three boxes on one row",
       {{300, 12, 50, 18}, {10, 10, 100, 20}, {150, 11, 80, 20}, {10, 40, 90, 20}},
       {1, 2, 0, 3}},
      {"chat: the right bubble sits lower", {{500, 30, 200, 24}, {20, 10, 200, 24}}, {1, 0}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(reading_order(c.boxes), c.order) << c.what;
}

}  // namespace
}  // namespace lq::ocr
