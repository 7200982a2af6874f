/*
 * Copies a rectangle of the screen through GDI and returns it as PNG bytes. The screen is copied
 * into a bitmap in memory, the bitmap is read out as 32-bit rows, and those are recoloured and
 * encoded after the GDI handles are gone. A step that fails returns its error text, and the guard
 * object frees whatever had been made by then.
 */
#include <windows.h>

#include "native/windows/backend_portable.h"
#include "native/windows/png_wic.h"
#include "native/windows/windows_backend.h"

namespace lq {

namespace {

// The device contexts and bitmap of one capture, released in the order they must go.
struct GdiCapture {
  HDC screen = nullptr;
  HDC memory = nullptr;
  HBITMAP bitmap = nullptr;
  // What the memory DC held before the capture bitmap; set only once the selection has succeeded.
  HGDIOBJ previous = nullptr;

  GdiCapture() = default;
  GdiCapture(const GdiCapture&) = delete;
  GdiCapture& operator=(const GdiCapture&) = delete;
  ~GdiCapture() { release(); }

  // The old object goes back first, because a bitmap cannot be deleted while it is selected into a
  // DC. Each handle is cleared after its release, so the destructor does nothing after an explicit
  // call.
  void release() {
    if (previous) SelectObject(memory, previous);
    previous = nullptr;
    if (bitmap) DeleteObject(bitmap);
    bitmap = nullptr;
    if (memory) DeleteDC(memory);
    memory = nullptr;
    if (screen) ReleaseDC(nullptr, screen);
    screen = nullptr;
  }
};

}  // namespace

Result<PngBytes> WindowsBackend::capture_region(const Region& region) const {
  const win::CaptureRect r = win::capture_rect(region);
  std::vector<std::uint8_t> pixels;
  {
    GdiCapture gdi;
    gdi.screen = GetDC(nullptr);
    if (!gdi.screen) return err("Windows 截图失败：无法获取屏幕 DC");
    gdi.memory = CreateCompatibleDC(gdi.screen);
    if (!gdi.memory) return err("Windows 截图失败：无法创建内存 DC");
    // Made from the screen DC, because a new memory DC holds a monochrome bitmap and one
    // compatible with it would have no colours.
    gdi.bitmap = CreateCompatibleBitmap(gdi.screen, r.width, r.height);
    if (!gdi.bitmap) return err("Windows 截图失败：无法创建位图");
    HGDIOBJ previous = SelectObject(gdi.memory, gdi.bitmap);
    if (!previous || previous == HGDI_ERROR) return err("Windows 截图失败：无法创建位图");
    gdi.previous = previous;
    // CAPTUREBLT adds layered windows to the copy. Left and top may be negative, for a monitor
    // left of or above the primary one.
    if (!BitBlt(gdi.memory, 0, 0, r.width, r.height, gdi.screen, r.left, r.top, SRCCOPY | CAPTUREBLT))
      return err("Windows 截图失败：BitBlt 未返回图像");

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = r.width;
    info.bmiHeader.biHeight = -r.height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    LQ_ASSIGN_OR_RETURN(auto buffer, win::allocate_pixel_buffer(r.width, r.height));
    pixels = std::move(buffer);

    const int lines =
        GetDIBits(gdi.memory, gdi.bitmap, 0, static_cast<UINT>(r.height), pixels.data(), &info, DIB_RGB_COLORS);
    gdi.release();
    // Rows not delivered would show as a black band: a short read is a failure too.
    if (lines != r.height) return err("Windows 截图失败：无法读取位图像素");
  }
  win::bgra_to_opaque_rgba(pixels.data(), pixels.size() / 4);
  return win::encode_png_rgba(pixels, static_cast<std::uint32_t>(r.width), static_cast<std::uint32_t>(r.height));
}

}  // namespace lq
