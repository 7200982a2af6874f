// The OCR engine, the one public header of the library: PP-OCRv4 DB text detection and
// SVTR/CTC line recognition on OpenCV's DNN module (some of its layers on oneDNN, see
// layers.h), with the models of one folder (its lookup below; the files are those of
// models.h).
//
// Lifetime: `shared` answers one engine per model folder for the life of the process,
// so every backend and every run of the program use the same one. `start_loading`
// loads it on a thread of its own and returns at once; the engine is ready once the
// detection net, the character list and the first recognition net are loaded (the
// other warm widths follow in the background, any other width on first use).
// `state` never waits. `recognize` waits for a load under way (and starts one that has
// not started), never loads the detection model itself.
//
// Scrolling: a line that the last frame read shows the same pixels when the content
// moved within the region; it is not recognised again (line_memory.h).
//
// Threads: OpenCV runs each forward on its calling thread (set once for the process);
// every frame is read on the engine's frame thread, whoever asks for it (frames asked
// for at once are read one after the other): it is detected in bands on up to four nets
// at once and its lines are recognised on `workers` threads at once, each with a net of
// its own.
//
// Memory: a recognition net serves one input width and one thread at a time, and its
// memory grows with the width, so lines wider than the widest input are read in pieces
// and most pieces share the widest nets. Nets are kept in a pool per width, at most
// `nets_per_width` for a width and `max_nets` in all, within `recognition_mb`. A piece always runs on a net of
// its own width (so that a frame reads the same whichever nets are free): when all of
// them are busy it waits for one while, if the pool has room, a further one is loaded
// in the background; a recognition loads a net itself only for a width that has none
// (replacing the net idle longest when the pool is full). After `idle_release` without
// a recognition, and `prepared_hold` after the last `prepare`, every net beyond the warm
// ones is released.
//
// Errors, all complete messages on one line: the missing-model and damaged-model texts
// of models.h (the load checks every file against the manifest first, so a damaged
// file is named as the load ends), "Linux OCR 执行失败：…" when a net fails (OpenCV's own
// account goes to the log only), and the exit's text once the program exits. Nothing
// throws. Stopping (at exit, or when the engine goes) ends every wait and lets no load
// start a further step; a parse or a first forward under way ends on its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/records.h"
#include "base/result.h"
#include "text/png.h"

namespace lq::ocr {

struct EngineOptions {
  // Threads that recognise the lines of one frame at once (the frame thread is one of
  // them); 0: the machine's cores, at most 8.
  int workers = 0;
  // Nets of one width; 0: as many as workers.
  int nets_per_width = 0;
  int max_nets = 28;
  // The memory of the recognition nets held, megabytes (a net of width w takes about
  // 20 MB + 42 kB per column once it has run); 0: bounded by count only. Measured at
  // 800x600: 640 MB left pieces waiting and took 2.4 times as long as no bound; 960 MB
  // takes about a tenth longer and keeps a 3840x2160 frame under 1.5 GB.
  int recognition_mb = 960;
  // The detection input's longer side; larger frames are scaled down to it, which
  // bounds the time and memory of a region of a whole large screen. 0: never.
  int detection_max_side = 2048;
  // Detection in bands on several nets at once (see detect.h); else one net reads
  // the whole frame.
  bool detection_in_bands = true;
  // Recognition nets loaded at start and kept while idle, one per entry (a width may
  // come several times). Empty: four of the widest width and one of every other.
  std::vector<int> warm_widths;
  std::chrono::milliseconds idle_release{5000};
  // After a `prepare` has ended, the nets stay this long at least: a person looks at
  // the region's preview and counts down before the run's first frame.
  std::chrono::milliseconds prepared_hold{60000};
  // A line whose ink the last frame (or an earlier line of the frame) showed takes the
  // text read then (line_memory.h); else every line is recognised.
  bool remember_lines = true;
};

class Engine {
 public:
  enum class Phase { NotStarted, Loading, Ready, Failed };
  struct State {
    Phase phase = Phase::NotStarted;
    std::string error;  // for Failed
  };
  struct Stats {
    std::size_t nets = 0;   // recognition nets held now
    std::size_t loads = 0;  // recognition nets loaded so far
    bool warm = false;      // the warm nets are all loaded (or their load failed)
    // Time spent so far in detection and in recognising the lines, milliseconds.
    double detect_ms = 0, recognise_ms = 0;
    std::size_t lines_reused = 0;    // lines read from the last frame's (line_memory.h)
    bool preparing = false;          // a `prepare` is under way
    std::size_t detection_nets = 0;  // detection nets that have run at their size
  };

  // The process's engine for `dir`, with the default options.
  static std::shared_ptr<Engine> shared(const std::filesystem::path& dir);
  // A separate engine (benchmarks compare set-ups with it).
  static std::shared_ptr<Engine> create(const std::filesystem::path& dir, EngineOptions options);

  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  const std::filesystem::path& dir() const;
  void start_loading();
  State state() const;

  // The text lines of `image` in reading order, boxes in its pixels; each with the
  // mean probability of its characters as confidence. Lines that read as nothing or
  // only white space are left out, and so are boxes too small to hold a character.
  Result<std::vector<RecognizedLine>> recognize(const RgbaImage& image);

  // Makes the engine ready, in the background, for frames of `width` x `height`: the
  // detection nets of that size have run once and the recognition width of a line
  // across the frame has as many nets as the pool allows, so that the first frame of a
  // run at a new size reads as fast as the next. Returns at once; the work waits on a
  // thread of its own for the load, which this does not start. A size already prepared
  // costs a look-up.
  void prepare(int width, int height);
  // As above for frames of the image's size, and then, still in the background, reads
  // the image as a frame: the recognition widths of its lines get as many nets as the
  // frame's lines of that width could use at once (within the pool's limits), and its
  // lines are left as those of the last frame read (line_memory.h), so that a first
  // frame that shows what the region showed when it was chosen reads them from there.
  // `time_left` is how long the preparation may take: the time until the run's first
  // frame (a person's countdown). When it leaves room, the image is read a second time
  // late in it, so that the first frame follows a read as a later frame does. A frame
  // of a size being prepared waits for the preparation to end.
  void prepare(const RgbaImage& image, std::chrono::milliseconds time_left);

  // Releases the idle nets beyond one per warm width now.
  void release_idle_nets();
  Stats stats() const;

  struct Impl;

 private:
  explicit Engine(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The lines of the PNG `png` in reading order with their boxes in its pixels, each
// line's text cleaned for the transcript (line_text.h). Bytes that are no PNG fail with
// "图片数据无效：{decoder's text}"; the engine's own errors come unchanged.
Result<std::vector<RecognizedLine>> recognize_png(Engine& engine, const PngBytes& png);

// The OpenCV version the engine runs on, e.g. "4.6.0".
std::string opencv_version();

// The model folder, looked up in this order:
//   1. `configured`, when given,
//   2. the environment variable LQ_OCR_MODELS when it is set and not empty,
//   3. <folder of the executable>/../share/lanternquill/ocr-models when it exists
//      (an installed program),
//   4. the build tree's folder, fixed when the program was compiled.
std::filesystem::path model_dir(const std::optional<std::filesystem::path>& configured);

// The names of the model files that are missing or empty in `dir`.
std::vector<std::string> missing_model_files(const std::filesystem::path& dir);

// "Linux OCR 不可用：缺少 OCR 模型文件 {names joined with "、"}（模型目录：{dir}）。{how to install}"
// With more than three names, the first three and "等 {n} 个文件".
std::string missing_models_text(const std::filesystem::path& dir, const std::vector<std::string>& missing);

}  // namespace lq::ocr
