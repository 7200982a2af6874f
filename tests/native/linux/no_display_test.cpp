// Every operation that needs the X server answers a clear error when there is none.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "native/linux/linux_backend.h"

namespace lq {
namespace {

// Passing 0 as the start position lets rfind match only at the very beginning, so the rest of a
// long message is not searched.
bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// `why` has to continue the capture error right after its opening bracket, so callers pass the
// closing bracket and the advice behind it too. A failed ASSERT returns from this helper only; the
// calling test carries on.
void expect_unreachable(const LinuxBackend& backend, const std::string& why) {
  SCOPED_TRACE(why);
  auto capture = backend.capture_region(Region{0, 0, 10, 10});
  ASSERT_FALSE(capture.ok());
  EXPECT_TRUE(starts_with(capture.error(), "Linux 截图失败：无法连接 X 显示服务器（" + why)) << capture.error();

  auto displays = backend.list_displays();
  ASSERT_FALSE(displays.ok());
  EXPECT_TRUE(starts_with(displays.error(), "Linux 显示器枚举失败：无法连接 X 显示服务器")) << displays.error();

  auto move = backend.move_cursor(5, 5);
  ASSERT_FALSE(move.ok());
  EXPECT_TRUE(starts_with(move.error(), "Linux 鼠标移动失败：无法连接 X 显示服务器")) << move.error();

  auto wheel = backend.scroll_wheel(-3);
  ASSERT_FALSE(wheel.ok());
  EXPECT_TRUE(starts_with(wheel.error(), "Linux 滚轮事件发送失败：无法连接 X 显示服务器")) << wheel.error();
  // Nothing to send: no connection needed.
  EXPECT_TRUE(backend.scroll_wheel(0).ok());

  // Permission queries succeed without a server and report "denied", unlike the operations above,
  // which fail.
  auto permissions = backend.permission_status();
  ASSERT_TRUE(permissions.ok());
  EXPECT_EQ(*permissions, (PermissionStatus{"denied", "denied"}));
  EXPECT_EQ(*backend.refresh_permission_status(), *permissions);
  EXPECT_EQ(backend.refresh_and_request_permission("screenRecording"), (nlohmann::json{{"granted", false}}));

  const NativeDiagnostics report = backend.diagnostics("/nonexistent/lanternquill");
  ASSERT_EQ(report.checks.size(), 4u);
  EXPECT_EQ(report.checks[0].status, "error");
  // The display check carries the same text as list_displays(), so a change to one wording must
  // reach the other.
  EXPECT_EQ(report.checks[0].detail, displays.error());
  EXPECT_EQ(report.displayCount, 0u);
}

TEST(LinuxBackendWithoutDisplay, BogusDisplayName) {
  LinuxBackendOptions options;
  // The name comes back inside the error, which is why the expected text below starts with it.
  options.display = ":65011";
  expect_unreachable(LinuxBackend(options), ":65011），请确认它正在运行并允许本用户连接");
}

TEST(LinuxBackendWithoutDisplay, DisplayVariableUnset) {
  const char* saved = std::getenv("DISPLAY");
  // Copied before unsetenv, which may invalidate the pointer from getenv; afterwards `saved` is
  // only compared with null.
  const std::string keep = saved != nullptr ? saved : "";
  unsetenv("DISPLAY");
  expect_unreachable(LinuxBackend(), "未设置 DISPLAY 环境变量），请在 X11 图形桌面中启动本程序");
  // A variable that was unset at the start stays unset instead of becoming empty.
  if (saved != nullptr) setenv("DISPLAY", keep.c_str(), 1);
}

// ocr_backend_test.cpp starts this test by name in a child process, so a rename must be made in
// its filter too.
TEST(LinuxBackendWithoutDisplay, PingAndDiagnosticsShape) {
  LinuxBackendOptions options;
  options.display = ":65011";
  const LinuxBackend backend(options);
  EXPECT_EQ(backend.ping(), (nlohmann::json{{"platform", "linux"}, {"version", "0.1.0-native"}}));

  const NativeDiagnostics report = backend.diagnostics("/nonexistent/lanternquill");
  EXPECT_EQ(report.platform, "linux");
  EXPECT_EQ(report.appDataDir, "/nonexistent/lanternquill");
  // Stops here on another count, since the lines below index up to checks[3].
  ASSERT_EQ(report.checks.size(), 4u);
  EXPECT_EQ(report.checks[0].name, "Linux 显示器");
  EXPECT_EQ(report.checks[1].name, "Linux OCR");
  // Ready, or still loading: the report does not wait for the engine.
  EXPECT_TRUE(report.checks[1].status == "ok" || report.checks[1].status == "warning") << report.checks[1].detail;
  EXPECT_NE(report.checks[1].detail.find("PP-OCRv4"), std::string::npos) << report.checks[1].detail;
  EXPECT_EQ(report.checks[2].name, "应用数据目录");
  // A missing data directory is a warning, not an error; the existing /tmp below turns the same
  // check to "ok".
  EXPECT_EQ(report.checks[2].status, "warning");
  EXPECT_EQ(report.checks[2].detail, "/nonexistent/lanternquill");
  EXPECT_EQ(report.checks[3].name, "截图方式");
  EXPECT_EQ(report.checks[3].status, "warning");

  LinuxBackendOptions no_models = options;
  no_models.ocr_models = "/nonexistent/ocr-models";
  const NativeDiagnostics bad = LinuxBackend(no_models).diagnostics("/tmp");
  EXPECT_EQ(bad.checks[1].status, "error");
  EXPECT_EQ(bad.checks[1].detail.rfind("Linux OCR 不可用：缺少 OCR 模型文件 ", 0), 0u) << bad.checks[1].detail;
  EXPECT_EQ(bad.checks[2].status, "ok");
}

}  // namespace
}  // namespace lq
