// The Windows Runtime interfaces the OCR path calls, declared from their documented
// identifiers and method order (the compiler's Windows headers do not carry them).
// Only the methods called are named; the others hold their place in the table.
// Every interface starts with IInspectable's six methods. They live in a named namespace:
// the compiler must not take the implementations it sees for all there are.
#pragma once

#include <windows.h>
#include <inspectable.h>
#include <hstring.h>

namespace lq::win::rt {

// {00000036-0000-0000-C000-000000000046}
inline constexpr GUID IID_AsyncInfo = {0x00000036, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {94EA2B94-E9CC-49E0-C0FF-EE64CA8F5B90}
inline constexpr GUID IID_AgileObject = {0x94EA2B94, 0xE9CC, 0x49E0, {0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90}};
// Windows.Media.Ocr.IOcrEngineStatics {5BFFA85A-3384-3540-9940-699120D428A8}
inline constexpr GUID IID_OcrEngineStatics = {
    0x5BFFA85A, 0x3384, 0x3540, {0x99, 0x40, 0x69, 0x91, 0x20, 0xD4, 0x28, 0xA8}};
// Windows.Storage.IStorageFileStatics {5984C710-DAF2-43C8-8BB4-A4D3EACFD03F}
inline constexpr GUID IID_StorageFileStatics = {
    0x5984C710, 0xDAF2, 0x43C8, {0x8B, 0xB4, 0xA4, 0xD3, 0xEA, 0xCF, 0xD0, 0x3F}};
// Windows.Graphics.Imaging.IBitmapDecoderStatics {438CCB26-BCEF-4E95-BAD6-23A822E58D01}
inline constexpr GUID IID_BitmapDecoderStatics = {
    0x438CCB26, 0xBCEF, 0x4E95, {0xBA, 0xD6, 0x23, 0xA8, 0x22, 0xE5, 0x8D, 0x01}};
// Windows.Graphics.Imaging.IBitmapFrameWithSoftwareBitmap {FE287C9A-420C-4963-87AD-691436E08383}
inline constexpr GUID IID_BitmapFrameWithSoftwareBitmap = {
    0xFE287C9A, 0x420C, 0x4963, {0x87, 0xAD, 0x69, 0x14, 0x36, 0xE0, 0x83, 0x83}};

// Default interfaces of the runtime classes whose results pass through asynchronous
// operations; the operation and handler identifiers are derived from them.
inline constexpr const char* kStorageFileDefault = "fa3f6186-4214-428c-a64c-14c9ac7315ea";
inline constexpr const char* kRandomAccessStream = "905a0fe1-bc53-11df-8c49-001e4fc686da";
inline constexpr const char* kBitmapDecoderDefault = "acef22ba-1d74-4c91-9dfc-9620745233e6";
inline constexpr const char* kSoftwareBitmapDefault = "689e0708-7eef-483f-963f-da938818e073";
inline constexpr const char* kOcrResultDefault = "9bd235b2-175b-3d6a-92e2-388c206e2f63";

enum AsyncStatus : int { AsyncStarted = 0, AsyncCompleted = 1, AsyncCanceled = 2, AsyncError = 3 };
enum FileAccessMode : int { FileAccessRead = 0, FileAccessReadWrite = 1 };

struct AsyncInfo : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Id(UINT32* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Status(AsyncStatus* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* code) = 0;
  virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

// AsyncOperationCompletedHandler<T> for a T that is an interface (a delegate: IUnknown
// and Invoke). Its identifier depends on T.
struct AsyncOperationCompletedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(IInspectable* operation, AsyncStatus status) = 0;
};

// IAsyncOperation<T> for a T that is an interface: the layout does not depend on T.
struct AsyncOperation : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE put_Completed(IUnknown* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Completed(IUnknown** handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResults(IInspectable** result) = 0;
};

// IVectorView<T> for a T that is an interface.
struct VectorView : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, IInspectable** item) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE IndexOf(IInspectable* item, UINT32* index, boolean* found) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMany(UINT32 start, UINT32 capacity, IInspectable** items, UINT32* actual) = 0;
};

// Windows.Globalization.ILanguage
struct Language : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_LanguageTag(HSTRING* tag) = 0;
};

struct SoftwareBitmap : IInspectable {};

// Windows.Media.Ocr.IOcrLine
struct OcrLine : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Words(IInspectable** words) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Text(HSTRING* text) = 0;
};

// Windows.Media.Ocr.IOcrResult
struct OcrResult : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Lines(VectorView** lines) = 0;
};

// Windows.Media.Ocr.IOcrEngine
struct OcrEngine : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE RecognizeAsync(SoftwareBitmap* bitmap, AsyncOperation** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RecognizerLanguage(Language** language) = 0;
};

// Windows.Media.Ocr.IOcrEngineStatics
struct OcrEngineStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_MaxImageDimension(UINT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AvailableRecognizerLanguages(VectorView** languages) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsLanguageSupported(Language* language, boolean* supported) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryCreateFromLanguage(Language* language, OcrEngine** engine) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryCreateFromUserProfileLanguages(OcrEngine** engine) = 0;
};

// Windows.Storage.IStorageFile
struct StorageFile : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_FileType(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContentType(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenAsync(FileAccessMode mode, AsyncOperation** operation) = 0;
};

// Windows.Storage.IStorageFileStatics
struct StorageFileStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE GetFileFromPathAsync(HSTRING path, AsyncOperation** operation) = 0;
};

// Windows.Graphics.Imaging.IBitmapDecoderStatics
struct BitmapDecoderStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_BmpDecoderId(GUID* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_JpegDecoderId(GUID* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_PngDecoderId(GUID* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_TiffDecoderId(GUID* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_GifDecoderId(GUID* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_JpegXRDecoderId(GUID* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IcoDecoderId(GUID* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDecoderInformationEnumerator(IInspectable** list) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateAsync(IInspectable* stream, AsyncOperation** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateWithIdAsync(GUID decoder_id, IInspectable* stream,
                                                      AsyncOperation** operation) = 0;
};

// Windows.Graphics.Imaging.IBitmapFrameWithSoftwareBitmap
struct BitmapFrameWithSoftwareBitmap : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE GetSoftwareBitmapAsync(AsyncOperation** operation) = 0;
};

}  // namespace lq::win::rt
