/*
 * Turns a buffer of RGBA pixels into PNG bytes in memory, using the Windows Imaging Component.
 * encode_png_rgba hands the work to encode, which gets a factory, writes one frame through an
 * encoder into a memory stream and copies the stream's bytes out. The inner functions pass plain
 * HRESULTs back, and only the outermost one turns a failure into text.
 */
#include "native/windows/png_wic.h"

#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

#include <cstring>
#include <new>
#include <utility>

#include "native/windows/com_ptr.h"
#include "native/windows/winrt_runtime.h"

namespace lq::win {

namespace {

HRESULT create_imaging_factory(IWICImagingFactory** out) {
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(out));
  // Only this error is retried, and only once; others go back to the caller unchanged.
  if (hr == CO_E_NOTINITIALIZED) {
    // The calling thread has no apartment of its own: use the process's MTA.
    hr = keep_mta_alive();
    if (SUCCEEDED(hr))
      hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                            reinterpret_cast<void**>(out));
  }
  return hr;
}

// When the encoder wants BGRA, red and blue are swapped in the caller's own buffer and stay
// swapped, so it must not be read as RGBA afterwards.
HRESULT encode(std::vector<std::uint8_t>& rgba, UINT width, UINT height, PngBytes& out) {
  // WIC takes 32-bit sizes. The product is formed in 64 bits, since a width of 1073741824 times 4
  // is 4294967296, which would wrap to a stride of 0.
  if (rgba.size() > 0xFFFFFFFFu || static_cast<std::uint64_t>(width) * 4 > 0xFFFFFFFFu)
    return HRESULT_FROM_WIN32(ERROR_ARITHMETIC_OVERFLOW);
  const UINT stride = width * 4;
  const UINT size = static_cast<UINT>(rgba.size());

  ComPtr<IWICImagingFactory> factory;
  HRESULT hr = create_imaging_factory(factory.put());
  if (FAILED(hr)) return hr;
  ComPtr<IStream> stream;
  // A null handle lets the stream allocate and grow its own memory; TRUE frees that memory with
  // the stream, so the bytes must be copied out before this function returns.
  if (FAILED(hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.put()))) return hr;
  ComPtr<IWICBitmapEncoder> encoder;
  if (FAILED(hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.put()))) return hr;
  if (FAILED(hr = encoder->Initialize(stream.get(), WICBitmapEncoderNoCache))) return hr;
  ComPtr<IWICBitmapFrameEncode> frame;
  ComPtr<IPropertyBag2> options;
  if (FAILED(hr = encoder->CreateNewFrame(frame.put(), options.put()))) return hr;
  if (FAILED(hr = frame->Initialize(options.get()))) return hr;
  if (FAILED(hr = frame->SetSize(width, height))) return hr;
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppRGBA;
  // The argument works both ways: the encoder writes back the format it will really take, which
  // may differ from the one asked for. The branches below go by that answer.
  if (FAILED(hr = frame->SetPixelFormat(&format))) return hr;

  if (IsEqualGUID(format, GUID_WICPixelFormat32bppRGBA)) {
    hr = frame->WritePixels(height, stride, size, rgba.data());
  } else if (IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA)) {
    // The encoder takes blue first; its file still holds red, green, blue, alpha.
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
    hr = frame->WritePixels(height, stride, size, rgba.data());
  } else {
    // For any other format the pixels are wrapped in a bitmap that states its RGBA layout, so that
    // WriteSource can convert them; WritePixels would take the bytes as they are.
    ComPtr<IWICBitmap> bitmap;
    hr = factory->CreateBitmapFromMemory(width, height, GUID_WICPixelFormat32bppRGBA, stride, size, rgba.data(),
                                         bitmap.put());
    if (SUCCEEDED(hr)) hr = frame->WriteSource(bitmap.get(), nullptr);
  }
  if (FAILED(hr)) return hr;
  // The frame is committed before the encoder, and the stream holds the finished file only after
  // both.
  if (FAILED(hr = frame->Commit())) return hr;
  if (FAILED(hr = encoder->Commit())) return hr;

  STATSTG stat{};
  // The length comes from the stream, because the memory block behind it can be larger than the
  // data.
  if (FAILED(hr = stream->Stat(&stat, STATFLAG_NONAME))) return hr;
  HGLOBAL memory = nullptr;
  if (FAILED(hr = GetHGlobalFromStream(stream.get(), &memory))) return hr;
  const void* data = GlobalLock(memory);
  if (!data) return HRESULT_FROM_WIN32(GetLastError());
  // Caught here so that the memory is unlocked and the failure leaves as an HRESULT like the
  // others.
  try {
    out.assign(static_cast<const std::uint8_t*>(data),
               static_cast<const std::uint8_t*>(data) + static_cast<std::size_t>(stat.cbSize.QuadPart));
  } catch (const std::bad_alloc&) {
    GlobalUnlock(memory);
    return E_OUTOFMEMORY;
  }
  GlobalUnlock(memory);
  return S_OK;
}

}  // namespace

Result<PngBytes> encode_png_rgba(std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height) {
  PngBytes out;
  const HRESULT hr = encode(rgba, width, height, out);
  if (FAILED(hr)) return err("PNG 编码失败：" + windows_error_text(hr));
  return out;
}

}  // namespace lq::win
