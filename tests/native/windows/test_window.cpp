/*
 * Paints a window in four known colours, decodes PNG bytes to RGBA pixels, and gives tests scratch
 * folders and file lists. The window procedure and colour_at split the area by the same halves, so
 * the two must change together. The constructor pumps messages itself, because the window is
 * painted only while its own thread dispatches them. Failures are not thrown by the window or the
 * decoder: a window that could not be made keeps a null handle, and a failed decode fills the
 * error text.
 */
#include "test_window.h"

#include <objbase.h>
#include <wincodec.h>

#include <atomic>

namespace lq::test {

namespace {

constexpr const wchar_t* kClassName = L"LanternquillTestColours";

LRESULT CALLBACK colour_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT rc;
    GetClientRect(hwnd, &rc);
    // Halves round down: at a width of 5, mx is 2 and the right part covers columns 2 to 4.
    const int mx = rc.right / 2, my = rc.bottom / 2;
    const struct {
      RECT r;
      COLORREF c;
    } parts[] = {
        {{0, 0, mx, my}, ColourWindow::kTopLeft},
        {{mx, 0, rc.right, my}, ColourWindow::kTopRight},
        {{0, my, mx, rc.bottom}, ColourWindow::kBottomLeft},
        {{mx, my, rc.right, rc.bottom}, ColourWindow::kBottomRight},
    };
    for (const auto& p : parts) {
      HBRUSH b = CreateSolidBrush(p.c);
      FillRect(dc, &p.r, b);
      DeleteObject(b);
    }
    EndPaint(hwnd, &ps);
    return 0;
  }
  // The quadrants cover the whole client area, so erasing first would only add a flicker.
  if (msg == WM_ERASEBKGND) return 1;
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

ColourWindow::ColourWindow(int x, int y, int width, int height) : width_(width), height_(height) {
  // Runs once per process, since registering the same class name again would fail. A failed
  // registration is remembered too, and leaves later windows without a handle.
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = colour_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClassName;
    return RegisterClassW(&wc) != 0;
  }();
  if (!registered) return;
  // A popup without border styles has a client area as large as the window, so offsets from the
  // window's corner are also client offsets.
  hwnd_ = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kClassName, L"colours", WS_POPUP, x, y, width, height,
                          nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!hwnd_) return;
  ShowWindow(hwnd_, SW_SHOWNOACTIVATE);
  UpdateWindow(hwnd_);
  pump_messages(300);
}

ColourWindow::~ColourWindow() {
  if (hwnd_) DestroyWindow(hwnd_);
  pump_messages(50);
}

COLORREF ColourWindow::colour_at(int dx, int dy) const {
  const bool right = dx >= width_ / 2, bottom = dy >= height_ / 2;
  if (!bottom) return right ? kTopRight : kTopLeft;
  return right ? kBottomRight : kBottomLeft;
}

void pump_messages(int ms) {
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(ms);
  // The body runs before the time is checked, so even 0 ms empties the queue once.
  do {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    Sleep(10);
  } while (GetTickCount64() < end);
}

DecodedPng decode_png(const std::vector<std::uint8_t>& png) {
  DecodedPng out;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IWICImagingFactory* factory = nullptr;
  IWICStream* stream = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICFormatConverter* converter = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(&factory));
  // Each step runs only if the ones before it succeeded: hr keeps the first failure, and pointers
  // not reached stay null.
  if (SUCCEEDED(hr)) hr = factory->CreateStream(&stream);
  // The stream reads the caller's bytes in place, so it has to be released before png goes away.
  if (SUCCEEDED(hr)) hr = stream->InitializeFromMemory(const_cast<BYTE*>(png.data()), static_cast<DWORD>(png.size()));
  if (SUCCEEDED(hr)) hr = factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder);
  if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, &frame);
  if (SUCCEEDED(hr)) hr = factory->CreateFormatConverter(&converter);
  if (SUCCEEDED(hr))
    hr = converter->Initialize(frame, GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr, 0,
                               WICBitmapPaletteTypeCustom);
  UINT w = 0, h = 0;
  if (SUCCEEDED(hr)) hr = converter->GetSize(&w, &h);
  if (SUCCEEDED(hr)) {
    out.width = w;
    out.height = h;
    out.rgba.resize(static_cast<std::size_t>(w) * h * 4);
    hr = converter->CopyPixels(nullptr, w * 4, static_cast<UINT>(out.rgba.size()), out.rgba.data());
  }
  // The code is printed in decimal: E_FAIL, 0x80004005, reads 2147500037. Width and height may
  // already be set when the copy fails, so callers must look at the error.
  if (FAILED(hr)) out.error = "WIC decode failed: " + std::to_string(static_cast<unsigned long>(hr));
  for (IUnknown* p : {static_cast<IUnknown*>(converter), static_cast<IUnknown*>(frame), static_cast<IUnknown*>(decoder),
                      static_cast<IUnknown*>(stream), static_cast<IUnknown*>(factory)})
    if (p) p->Release();
  return out;
}

std::vector<std::string> file_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // With ec, a folder that cannot be opened gives an empty list. The order of the names is
  // unspecified.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  return names;
}

ScratchDir::ScratchDir() {
  // The process id keeps test processes running side by side apart, the counter the folders within
  // one process.
  static std::atomic<int> counter{0};
  path_ = std::filesystem::temp_directory_path() /
          ("lq-win-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace lq::test
