#include "native/linux/capture.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "base/rounding.h"
#include "native/linux/x_connection.h"

namespace lq::x11 {

namespace {

std::string rect_text(const CaptureRect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.width) + "x" +
         std::to_string(r.height);
}

std::string size_text(const RootSize& s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

struct XImageFree {
  void operator()(XImage* img) const {
    if (img != nullptr) XDestroyImage(img);
  }
};
using XImagePtr = std::unique_ptr<XImage, XImageFree>;

// One colour channel of a pixel value, scaled to 8 bits.
struct Channel {
  unsigned long mask = 0;
  int shift = 0;
  unsigned long max = 0;

  explicit Channel(unsigned long m) : mask(m) {
    if (m == 0) return;
    shift = std::countr_zero(m);
    max = m >> shift;
  }
  std::uint8_t of(unsigned long pixel) const {
    if (max == 0) return 0;
    const unsigned long v = (pixel & mask) >> shift;
    return static_cast<std::uint8_t>(max == 255 ? v : (v * 255 + max / 2) / max);
  }
};

// One 32-bit word per pixel, 0xXXRRGGBB in the image's byte order (`swap` when that is
// not this machine's); RGBA bytes out.
inline std::uint32_t rgba_word(std::uint32_t p) {
  const std::uint32_t q = ((p >> 16) & 0xFFu) | (p & 0xFF00u) | ((p & 0xFFu) << 16) | 0xFF000000u;
  return std::endian::native == std::endian::big ? __builtin_bswap32(q) : q;
}

template <bool swap>
void convert_row(const char* in, std::uint8_t* out, int n) {
  int x = 0;
  if constexpr (!swap && std::endian::native == std::endian::little) {
    // Four pixels at a time in one vector register.
    using V4 = std::uint32_t __attribute__((vector_size(16)));
    for (; x + 4 <= n; x += 4) {
      V4 p;
      std::memcpy(&p, in + std::size_t(x) * 4, 16);
      const V4 q = ((p >> 16) & 0xFFu) | (p & 0xFF00u) | ((p & 0xFFu) << 16) | 0xFF000000u;
      std::memcpy(out + std::size_t(x) * 4, &q, 16);
    }
  }
  for (; x < n; ++x) {
    std::uint32_t p;
    std::memcpy(&p, in + std::size_t(x) * 4, 4);
    if constexpr (swap) p = __builtin_bswap32(p);
    const std::uint32_t q = rgba_word(p);
    std::memcpy(out + std::size_t(x) * 4, &q, 4);
  }
}

// Writes the pixels of `src` (the intersection, `iw` x `ih`) into `dst` at (dx, dy).
bool convert(const XImage& src, int iw, int ih, RgbaImage& dst, int dx, int dy) {
  const std::size_t dst_stride = std::size_t{dst.width} * 4;
  const bool standard =
      src.bits_per_pixel == 32 && src.red_mask == 0xff0000 && src.green_mask == 0xff00 && src.blue_mask == 0xff;
  if (standard) {
    const bool swap = (src.byte_order == LSBFirst) != (std::endian::native == std::endian::little);
    for (int y = 0; y < ih; ++y) {
      const char* in = src.data + std::size_t(y) * src.bytes_per_line;
      std::uint8_t* out = dst.pixels.data() + std::size_t(dy + y) * dst_stride + std::size_t(dx) * 4;
      if (swap) {
        convert_row<true>(in, out, iw);
      } else {
        convert_row<false>(in, out, iw);
      }
    }
    return true;
  }
  if (src.red_mask == 0 || src.green_mask == 0 || src.blue_mask == 0) return false;
  const Channel red(src.red_mask), green(src.green_mask), blue(src.blue_mask);
  auto* img = const_cast<XImage*>(&src);
  for (int y = 0; y < ih; ++y) {
    std::uint8_t* out = dst.pixels.data() + std::size_t(dy + y) * dst_stride + std::size_t(dx) * 4;
    for (int x = 0; x < iw; ++x, out += 4) {
      const unsigned long p = XGetPixel(img, x, y);
      out[0] = red.of(p);
      out[1] = green.of(p);
      out[2] = blue.of(p);
      out[3] = 255;
    }
  }
  return true;
}

bool shm_extension(Display* display) {
  int major = 0, minor = 0;
  Bool pixmaps = False;
  return XShmQueryExtension(display) && XShmQueryVersion(display, &major, &minor, &pixmaps);
}

// Whether captures on this connection go through shared memory: the server has the
// extension (asked once per connection) and has not refused a segment.
bool shm_usable(Display* display) {
  ShmSegment* seg = shm_segment(display);
  if (seg == nullptr) return shm_extension(display);
  if (!seg->extension) seg->extension = shm_extension(display);
  return *seg->extension && !seg->refused;
}

// The part of a capture that lies on the screen: `w` x `h` root pixels from (x, y),
// written to the output image at (dx, dy).
struct Span {
  int x, y, w, h, dx, dy;
};

enum class Read { done, unavailable, bad_format };

// Lets go of the connection's segment: the server detaches, then this process.
void release_segment(Display* display, ShmSegment& seg, ErrorTrap& trap) {
  if (seg.info.shmid < 0) return;
  XShmDetach(display, &seg.info);
  trap.sync();
  shmdt(seg.info.shmaddr);
  seg.info.shmid = -1;
  seg.info.shmaddr = nullptr;
  seg.size = 0;
}

// Makes sure the connection's segment holds at least `bytes` and is attached, making a
// new one when it is smaller. False when no segment could be made or attached.
bool ensure_segment(Display* display, ShmSegment& seg, std::size_t bytes, ErrorTrap& trap) {
  if (seg.info.shmid >= 0 && seg.size >= bytes) return true;
  release_segment(display, seg, trap);
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* mem = shmat(id, nullptr, 0);
  if (mem == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  seg.info.shmid = id;
  seg.info.shmaddr = static_cast<char*>(mem);
  seg.info.readOnly = False;
  trap.sync();
  const bool attached = XShmAttach(display, &seg.info) && trap.sync() == 0;
  // Marked for removal at once: the segment goes away with its last detach, also if
  // this process dies.
  shmctl(id, IPC_RMID, nullptr);
  if (!attached) {
    shmdt(mem);
    seg.info.shmid = -1;
    seg.info.shmaddr = nullptr;
    seg.refused = true;  // the server cannot share memory with us (a remote display)
    return false;
  }
  seg.size = bytes;
  return true;
}

// Reads through the connection's shared-memory segment and converts straight from it.
// Answers `unavailable` when the server cannot attach a segment (a remote display, for
// example), so the caller falls back to XGetImage.
Read read_shm(Display* display, const Span& s, ErrorTrap& trap, RgbaImage& out, int& depth) {
  ShmSegment* seg = shm_segment(display);
  if (seg == nullptr || seg->refused) return Read::unavailable;
  const int screen = DefaultScreen(display);
  // The image only describes the rectangle; its pixels live in the segment.
  XImagePtr img(XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap,
                                nullptr, &seg->info, static_cast<unsigned>(s.w), static_cast<unsigned>(s.h)));
  if (!img) return Read::unavailable;
  depth = img->depth;
  const std::size_t bytes = std::size_t(img->bytes_per_line) * std::size_t(img->height);
  if (!ensure_segment(display, *seg, bytes, trap)) return Read::unavailable;
  img->data = seg->info.shmaddr;
  Read result = Read::unavailable;
  if (XShmGetImage(display, DefaultRootWindow(display), img.get(), s.x, s.y, AllPlanes) && trap.sync() == 0) {
    result = convert(*img, s.w, s.h, out, s.dx, s.dy) ? Read::done : Read::bad_format;
  }
  img->data = nullptr;  // the segment is not XDestroyImage's to free
  return result;
}

}  // namespace

CaptureRect capture_rect(const Region& region) {
  CaptureRect r;
  r.width = std::max(round_saturate_i32(region.width, 1), 1);
  r.height = std::max(round_saturate_i32(region.height, 1), 1);
  r.left = round_saturate_i32(region.x, 0);
  r.top = round_saturate_i32(region.y, 0);
  return r;
}

std::string capture_method(Display* display) { return shm_usable(display) ? "MIT-SHM" : "XGetImage"; }

Result<RgbaImage> capture_root(Display* display, const CaptureRect& rect) {
  const RootSize screen = root_size(display);
  if (rect.width > screen.width || rect.height > screen.height) {
    return err("截图尺寸过大（" + rect_text(rect) + "，屏幕为 " + size_text(screen) + "）");
  }
  const std::int64_t x0 = std::max<std::int64_t>(rect.left, 0);
  const std::int64_t y0 = std::max<std::int64_t>(rect.top, 0);
  const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{rect.left} + rect.width, screen.width);
  const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{rect.top} + rect.height, screen.height);
  if (x0 >= x1 || y0 >= y1) {
    return err("截图区域不在屏幕范围内（" + rect_text(rect) + "，屏幕为 " + size_text(screen) + "）");
  }
  const int iw = static_cast<int>(x1 - x0), ih = static_cast<int>(y1 - y0);

  RgbaImage out;
  out.width = static_cast<std::uint32_t>(rect.width);
  out.height = static_cast<std::uint32_t>(rect.height);
  try {
    out.pixels.resize(std::size_t{out.width} * out.height * 4);
  } catch (const std::bad_alloc&) {
    return err("截图尺寸过大（" + rect_text(rect) + "）：内存不足");
  }
  const bool partial = iw != rect.width || ih != rect.height;
  if (partial) {
    for (std::size_t i = 3; i < out.pixels.size(); i += 4) out.pixels[i] = 255;
  }

  const Span span{int(x0), int(y0), iw, ih, int(x0 - rect.left), int(y0 - rect.top)};
  ErrorTrap trap(display);
  int depth = 0;
  Read read = Read::unavailable;
  if (shm_usable(display)) read = read_shm(display, span, trap, out, depth);
  if (read == Read::unavailable) {
    trap.sync();
    XImagePtr img(
        XGetImage(display, DefaultRootWindow(display), span.x, span.y, unsigned(iw), unsigned(ih), AllPlanes, ZPixmap));
    const int code = trap.sync();
    if (!img) {
      return err(code != 0 ? "XGetImage 未返回图像：" + trap.describe(code) : std::string("XGetImage 未返回图像"));
    }
    depth = img->depth;
    if (img->width < iw || img->height < ih) return err("XGetImage 返回的图像尺寸不符");
    read = convert(*img, iw, ih, out, span.dx, span.dy) ? Read::done : Read::bad_format;
  }
  if (read == Read::bad_format) return err("不支持的像素格式（" + std::to_string(depth) + " 位）");
  return out;
}

}  // namespace lq::x11
