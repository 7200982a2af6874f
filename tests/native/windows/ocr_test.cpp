// The OCR path and the diagnostics report on a system whose Windows Runtime may lack
// the OCR, storage and imaging classes: the failure texts must reach the caller whole
// and no temporary file may stay behind.
#include <windows.h>
#include <inspectable.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "native/windows/ocr_windows.h"
#include "native/windows/windows_backend.h"
#include "native/windows/winrt_runtime.h"
#include "test_window.h"

namespace lq {
namespace {

// What the system answers for a runtime class's factory, asked directly.
HRESULT factory_lookup(const wchar_t* class_name, const GUID& iid) {
  // The three functions are looked up by name at run time, so a system without them yields an
  // error code here instead of a test program that cannot start.
  HMODULE combase = LoadLibraryW(L"combase.dll");
  if (!combase) return HRESULT_FROM_WIN32(GetLastError());
  using GetFactory = HRESULT(WINAPI*)(HSTRING, REFIID, void**);
  using CreateString = HRESULT(WINAPI*)(LPCWSTR, UINT32, HSTRING*);
  using DeleteString = HRESULT(WINAPI*)(HSTRING);
  auto get = reinterpret_cast<GetFactory>(reinterpret_cast<void*>(GetProcAddress(combase, "RoGetActivationFactory")));
  auto create = reinterpret_cast<CreateString>(reinterpret_cast<void*>(GetProcAddress(combase, "WindowsCreateString")));
  auto del = reinterpret_cast<DeleteString>(reinterpret_cast<void*>(GetProcAddress(combase, "WindowsDeleteString")));
  if (!get || !create || !del) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  HSTRING name = nullptr;
  HRESULT hr = create(class_name, static_cast<UINT32>(wcslen(class_name)), &name);
  void* factory = nullptr;
  if (SUCCEEDED(hr)) hr = get(name, iid, &factory);
  // The thread has not entered a COM apartment yet, so it joins the multithreaded one for a second
  // try and leaves it again, with the calls paired.
  if (hr == CO_E_NOTINITIALIZED) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    hr = get(name, iid, &factory);
    CoUninitialize();
  }
  if (factory) static_cast<IUnknown*>(factory)->Release();
  del(name);
  return hr;
}

bool runtime_has(const wchar_t* class_name, const GUID& iid) { return SUCCEEDED(factory_lookup(class_name, iid)); }

std::vector<std::string> ocr_temp_files(const std::filesystem::path& dir) {
  auto names = test::file_names(dir);
  // The user's temporary folder is shared with other programs, whose files may come and go during
  // a test, so names without the OCR prefix are dropped.
  std::erase_if(names, [](const std::string& n) { return !n.starts_with(win::kOcrTempFilePrefix); });
  return names;
}

PngBytes captured_png() {
  const WindowsBackend backend;
  auto png = backend.capture_region(Region{0, 0, 32, 16, std::nullopt});
  // A failed capture becomes an empty buffer, which callers must rule out before using it as an
  // image.
  return png.ok() ? *png : PngBytes{};
}

TEST(WindowsOcr, MissingEngineTextReachesTheCallerWithNoFileLeft) {
  if (runtime_has(L"Windows.Media.Ocr.OcrEngine", win::rt::IID_OcrEngineStatics))
    GTEST_SKIP() << "this system has the OCR engine";
  // The expected text is built from the code this system returns, so the test does not depend on
  // one particular HRESULT or message language.
  const HRESULT hr = factory_lookup(L"Windows.Media.Ocr.OcrEngine", win::rt::IID_OcrEngineStatics);
  const std::string want = "Windows OCR 初始化失败：" + win::windows_error_text(hr);

  const PngBytes png = captured_png();
  ASSERT_FALSE(png.empty());
  const auto temp = win::user_temp_dir();
  // Compared with a second listing at the end, so files left by earlier runs do not count against
  // this one.
  const auto before = ocr_temp_files(temp);
  const WindowsBackend backend;
  // A real image, three stray bytes and an empty buffer give the same text: the missing engine is
  // reported ahead of any complaint about the data.
  for (const PngBytes& bytes : {png, PngBytes{1, 2, 3}, PngBytes{}}) {
    auto lines = backend.recognize_png(bytes);
    ASSERT_FALSE(lines.ok());
    EXPECT_EQ(lines.error(), want);
  }
  EXPECT_EQ(ocr_temp_files(temp), before);

  auto engine = win::create_ocr_engine();
  ASSERT_FALSE(engine.ok());
  EXPECT_EQ(engine.error(), want);
}

TEST(WindowsOcr, FileLoadingRemovesTheTemporaryFileOnEveryPath) {
  // The failure under test needs the storage class to be absent; where it exists, the test is
  // skipped.
  if (runtime_has(L"Windows.Storage.StorageFile", win::rt::IID_StorageFileStatics))
    GTEST_SKIP() << "this system has the storage classes";
  const HRESULT hr = factory_lookup(L"Windows.Storage.StorageFile", win::rt::IID_StorageFileStatics);
  const PngBytes png = captured_png();
  ASSERT_FALSE(png.empty());

  test::ScratchDir dir;
  auto loaded = win::load_frame(png, dir.path());
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), "Windows OCR 打开图片失败：" + win::windows_error_text(hr));
  // The folder was made for this test, so it must be entirely empty, whatever name the temporary
  // file had.
  EXPECT_TRUE(test::file_names(dir.path()).empty());
}

TEST(WindowsOcr, BadBytesAndUnwritableFolderCreateNoFile) {
  test::ScratchDir dir;
  // Bytes without a PNG signature are refused with a message about the image data, not one about
  // writing the file.
  auto garbage = win::load_frame(PngBytes{'n', 'o', 't', ' ', 'p', 'n', 'g'}, dir.path());
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.error(), "图片数据无效：not a PNG file: invalid signature");
  EXPECT_TRUE(test::file_names(dir.path()).empty());

  const PngBytes png = captured_png();
  ASSERT_FALSE(png.empty());
  // The folder "missing" was not created, so a valid image fails at the writing step.
  auto missing = win::load_frame(png, dir.path() / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().starts_with("Windows OCR 临时文件写入失败：")) << missing.error();
  // The prefix must be followed by a reason; its wording comes from the system and is left open.
  EXPECT_GT(missing.error().size(), std::string("Windows OCR 临时文件写入失败：").size());
  EXPECT_TRUE(test::file_names(dir.path()).empty());
}

// Writes a few bytes, then reports a full disk.
BOOL fail_part_way(HANDLE file, const void* data, DWORD size, DWORD* written) {
  // Counts the calls across one write: the first two pass and the third fails. It returns to 0 on
  // failure, so a later use starts afresh.
  static thread_local int calls = 0;
  if (++calls > 2) {
    calls = 0;
    *written = 0;
    // Set right before returning, because the caller learns the reason from GetLastError.
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
  }
  // Takes 10 bytes at most and still reports success, so the writer has to go on with the rest. Of
  // the 4096 bytes in the test, 20 are on disk when the failure comes.
  return WriteFile(file, data, std::min<DWORD>(size, 10), written, nullptr);
}

TEST(WindowsOcr, FileWrittenPartWayIsRemoved) {
  test::ScratchDir dir;
  const auto path = dir.path() / "lanternquill-ocr-partial.png";
  const PngBytes bytes(4096, 0xAB);
  auto written = win::write_new_file(path, bytes, fail_part_way);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(),
            "Windows OCR 临时文件写入失败：" + win::windows_error_text(HRESULT_FROM_WIN32(ERROR_DISK_FULL)));
  EXPECT_TRUE(test::file_names(dir.path()).empty());

  // The same path works again with the default write function, and the size shows that the whole
  // buffer arrived.
  ASSERT_TRUE(win::write_new_file(path, bytes).ok());
  EXPECT_EQ(std::filesystem::file_size(path), bytes.size());
}

TEST(WindowsDiagnostics, FourChecksInOrder) {
  const WindowsBackend backend;
  test::ScratchDir dir;
  const NativeDiagnostics report = backend.diagnostics(dir.path());
  EXPECT_EQ(report.platform, "windows");
  EXPECT_EQ(report.appDataDir, dir.path().string());
  ASSERT_EQ(report.checks.size(), 4u);

  auto displays = backend.list_displays();
  ASSERT_TRUE(displays.ok());
  EXPECT_EQ(report.displayCount, displays->size());
  const DiagnosticCheck& first = report.checks[0];
  EXPECT_EQ(first.name, "Windows 显示器");
  EXPECT_EQ(first.status, "ok");
  // The detail describes the first display, as its id, origin and size.
  EXPECT_EQ(first.detail, "monitor-1: 0,0 " + std::to_string(GetSystemMetrics(SM_CXSCREEN)) + "x" +
                              std::to_string(GetSystemMetrics(SM_CYSCREEN)));

  const DiagnosticCheck& ocr = report.checks[1];
  EXPECT_EQ(ocr.name, "Windows OCR");
  auto engine = win::create_ocr_engine();
  // Either outcome is accepted, but the report must agree with what creating an engine directly
  // gives, down to the error text.
  if (engine.ok()) {
    EXPECT_EQ(ocr.status, "ok");
  } else {
    EXPECT_EQ(ocr.status, "error");
    EXPECT_EQ(ocr.detail, engine.error());
  }
  EXPECT_EQ(report.checks[2], (DiagnosticCheck{"应用数据目录", "ok", dir.path().string()}));
  EXPECT_EQ(report.checks[3].name, "截图方式");
  EXPECT_EQ(report.checks[3].status, "warning");

  const auto missing = dir.path() / "does-not-exist";
  // A folder that does not exist turns the third check into a warning and leaves the display and
  // capture checks as they were.
  const NativeDiagnostics no_dir = backend.diagnostics(missing);
  ASSERT_EQ(no_dir.checks.size(), 4u);
  EXPECT_EQ(no_dir.checks[2], (DiagnosticCheck{"应用数据目录", "warning", missing.string()}));
  EXPECT_EQ(no_dir.checks[0], first);
  EXPECT_EQ(no_dir.checks[3], report.checks[3]);
}

}  // namespace
}  // namespace lq
