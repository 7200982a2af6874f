#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "native/native_backend.h"

namespace lq {
namespace {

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
  Result<PointerState> pointer_state() const override { return err("x"); }
};

TEST(NativeBackend, DefaultShutdownSucceedsAndLeavesBackendUsable) {
  NullBackend b;
  EXPECT_TRUE(b.shutdown().ok());
  auto r = b.capture_region(Region{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "x");
}

}  // namespace
}  // namespace lq
