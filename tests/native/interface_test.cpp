#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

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

// A backend whose pointer is scripted and whose input calls are recorded.
class InputBackend : public NullBackend {
 public:
  std::optional<PointerState> pointer;  // none: it cannot be read
  mutable std::vector<std::string> calls;
  Status move_cursor(double x, double y) const override {
    calls.push_back("move " + std::to_string(static_cast<int>(x)) + "," + std::to_string(static_cast<int>(y)));
    return {};
  }
  Status scroll_wheel(std::int64_t notches) const override {
    calls.push_back("wheel " + std::to_string(notches));
    return {};
  }
  Result<PointerState> pointer_state() const override {
    if (!pointer) return err("no pointer");
    return *pointer;
  }
};

// The default lending of the pointer, which the Windows backend uses: to the region's
// rounded centre and back where the person had it, not moved when it lies over the
// region already, nothing at all while it is held, and left over the region when it
// cannot be read.
TEST(NativeBackend, TheDefaultWheelOverARegionLendsThePointerAndGivesItBack) {
  const Region region{10, 20, 101, 51, std::nullopt};  // centre 60.5, 45.5: 61, 46
  struct Case {
    const char* name;
    std::optional<PointerState> pointer;
    bool sent;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"away", PointerState{500, 400, false}, true, {"move 61,46", "wheel -3", "move 500,400"}},
      {"over the region", PointerState{12, 22, false}, true, {"wheel -3"}},
      {"on its far edge, outside", PointerState{111, 30, false}, true, {"move 61,46", "wheel -3", "move 111,30"}},
      {"held", PointerState{500, 400, true}, false, {}},
      {"unreadable", std::nullopt, true, {"move 61,46", "wheel -3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InputBackend b;
    b.pointer = c.pointer;
    auto sent = b.scroll_wheel_over(region, -3);
    ASSERT_TRUE(sent.ok()) << sent.error();
    EXPECT_EQ(*sent, c.sent);
    EXPECT_EQ(b.calls, c.calls);
  }
  // And the desktop's defaults: nothing is known, nothing holds, the claim always given.
  InputBackend b;
  EXPECT_EQ(*b.window_under(region), 0u);
  EXPECT_TRUE(*b.window_still_there(7));
  EXPECT_FALSE(*b.other_instance_over(region, 7));
  EXPECT_TRUE(*b.claim_run());
}

}  // namespace
}  // namespace lq
