/*
 * Checks double-to-integer rounding at both widths against one table, then the shutdown that
 * NativeBackend supplies by default. A stub backend with fixed answers stands in for a platform,
 * so nothing here touches a screen or a cursor.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "native/native_backend.h"

namespace lq {
namespace {

TEST(Rounding, HalvesAwayFromZeroAndSaturates) {
  struct Case {
    double in;
    std::int32_t out32;
    std::int64_t out64;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // A half moves away from zero, so -0.5 gives -1. Values outside the range stop at the limit of
  // the result's own width, and NaN gives 0.
  const Case cases[] = {
      {10.5, 11, 11},
      {-10.5, -11, -11},
      {10.4999, 10, 10},
      {-0.5, -1, -1},
      {0.0, 0, 0},
      {1e300, INT32_MAX, INT64_MAX},
      {-1e300, INT32_MIN, INT64_MIN},
      {inf, INT32_MAX, INT64_MAX},
      {-inf, INT32_MIN, INT64_MIN},
      {std::nan(""), 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(round_saturate_i32(c.in), c.out32) << c.in;
    EXPECT_EQ(round_saturate_i64(c.in), c.out64) << c.in;
  }
  // The second argument replaces 0 as the answer for NaN.
  EXPECT_EQ(round_saturate_i32(std::nan(""), -7), -7);
}

// Leaves shutdown() alone so that the base version runs.
class NullBackend : public NativeBackend {
 public:
  nlohmann::json ping() const override { return {}; }
  Result<PermissionStatus> permission_status() const override { return PermissionStatus{}; }
  Result<PermissionStatus> refresh_permission_status() const override { return PermissionStatus{}; }
  nlohmann::json request_permission(const std::string&) const override { return {}; }
  nlohmann::json refresh_and_request_permission(const std::string&) const override { return {}; }
  NativeDiagnostics diagnostics(const std::filesystem::path&) const override { return {}; }
  Result<std::vector<DisplayInfo>> list_displays() const override { return err("x"); }
  Result<PngBytes> capture_region(const Region&) const override { return err("x"); }
  Result<std::vector<RecognizedLine>> recognize_png(const PngBytes&) const override { return err("x"); }
  Status move_cursor(double, double) const override { return {}; }
  Status scroll_wheel(std::int64_t) const override { return {}; }
};

TEST(NativeBackend, DefaultShutdownSucceedsAndLeavesBackendUsable) {
  NullBackend b;
  EXPECT_TRUE(b.shutdown().ok());
  // Getting "x" back shows that the call still reaches the override after shutdown.
  auto r = b.capture_region(Region{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "x");
}

}  // namespace
}  // namespace lq
