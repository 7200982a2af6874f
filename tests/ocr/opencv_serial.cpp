// Linked into the tests under the thread sanitizer only: OpenCV runs its parallel loops
// on the calling thread, as it does in the program, whose OCR engine turns OpenCV's own
// threads off. OpenCV's pool hands work to its threads inside oneTBB, which is not
// instrumented, so the sanitizer would take every loop body's reads for races.
#include <opencv2/core/utility.hpp>

namespace {

[[maybe_unused]] const bool serial = (cv::setNumThreads(1), true);

}  // namespace
