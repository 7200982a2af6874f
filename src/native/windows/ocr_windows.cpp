/*
 * Recognises the text of a PNG with the Windows Runtime OCR engine. recognize_png_file creates the
 * engine, load_frame puts the bytes in a temporary file and decodes that into a software bitmap,
 * and recognize_frame runs the engine and turns its lines into records. The runtime calls are
 * asynchronous, so each operation is waited for with await_operation before the next step uses its
 * result. Failures travel as Result errors whose prefix tells the step. The temporary file lives
 * only from the write until decoding ends, and no state is kept between calls.
 */
#include "native/windows/ocr_windows.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <utility>

#include "native/windows/winrt_runtime.h"

namespace lq::win {

namespace {

constexpr const wchar_t* kOcrEngineClass = L"Windows.Media.Ocr.OcrEngine";
constexpr const wchar_t* kStorageFileClass = L"Windows.Storage.StorageFile";
constexpr const wchar_t* kBitmapDecoderClass = L"Windows.Graphics.Imaging.BitmapDecoder";

// The prefix tells which step failed; the system's text for hr follows it.
Error fail(const char* prefix, HRESULT hr) { return err(prefix + windows_error_text(hr)); }

// Win32 codes are mapped into the HRESULT range first, so both kinds of error read alike: code 5
// becomes 0x80070005.
std::string win32_error_text(DWORD code) { return windows_error_text(HRESULT_FROM_WIN32(code)); }

// Keeps a tag beside its language object, so that an index from ocr_candidate_order picks both.
struct Candidate {
  std::string tag;
  ComPtr<rt::Language> language;
};

Result<std::string> new_uuid() {
  std::array<std::uint8_t, 16> bytes{};
  // A null algorithm handle is accepted only together with BCRYPT_USE_SYSTEM_PREFERRED_RNG.
  const NTSTATUS st =
      BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  // An NTSTATUS is signed and its error codes are negative; HRESULT_FROM_NT makes it fit the
  // common error text.
  if (st < 0) return err("Windows OCR 临时文件写入失败：" + windows_error_text(HRESULT_FROM_NT(st)));
  return uuid_v4_text(bytes);
}

// Gives WriteFile the shape of a ChunkWriter; the null last argument means no overlapped
// structure, so the call returns when the write is done.
BOOL write_chunk(HANDLE file, const void* data, DWORD size, DWORD* written) {
  return WriteFile(file, data, size, written, nullptr);
}

// Removes the temporary file when it goes out of scope, once the file exists.
class TempFile {
 public:
  explicit TempFile(std::filesystem::path path) : path_(std::move(path)) {}
  // Not copyable, since two copies would each delete the same path.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { remove(); }

  const std::filesystem::path& path() const { return path_; }

  Status write(const PngBytes& bytes) {
    auto written = write_new_file(path_, bytes);
    // On failure this stays false, because write_new_file has then removed its partial file
    // itself.
    created_ = written.ok();
    return written;
  }

  void remove() {
    if (created_) {
      DeleteFileW(path_.c_str());  // a failure to delete is ignored
      // Cleared so that the destructor does nothing after an explicit remove, even if another file
      // has taken the name since.
      created_ = false;
    }
  }

 private:
  std::filesystem::path path_;
  // True from a successful write until remove; the path alone does not mean that there is a file
  // to delete.
  bool created_ = false;
};

// The canonical absolute path of an existing file, as the system resolves it.
Result<std::wstring> canonical_path(const std::filesystem::path& p) {
  // Asks for attributes only and shares everything, so the open does not get in the way of other
  // users of the file.
  HANDLE h = CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return err("Windows OCR 临时文件读取失败：" + win32_error_text(GetLastError()));
  std::wstring out(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED);
  // On success the returned length leaves out the terminator; when the buffer is too small it is
  // the size needed, terminator included. A path of 300 characters therefore gives 301 at first,
  // the buffer grows to 302, and the second call gives 300.
  if (n >= out.size()) {
    out.assign(n + 1, L'\0');
    n = GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED);
  }
  // The error is read before CloseHandle, which could overwrite it. A second answer that still
  // does not fit counts as a failure too.
  const DWORD failure = n == 0 || n >= out.size() ? GetLastError() : ERROR_SUCCESS;
  CloseHandle(h);
  if (failure != ERROR_SUCCESS || n == 0) return err("Windows OCR 临时文件读取失败：" + win32_error_text(failure));
  out.resize(n);
  return out;
}

// Steps from the file on disk to a software bitmap. Every runtime object of the way is
// released when this returns.
Result<ComPtr<rt::SoftwareBitmap>> load_bitmap(const std::filesystem::path& file_path) {
  LQ_ASSIGN_OR_RETURN(auto canonical, canonical_path(file_path));
  // wchar_t is 16 bits on Windows, so the cast only renames the code units.
  // GetFinalPathNameByHandleW answers with the extended-length prefix, which is taken off before
  // the path goes to StorageFile.
  const std::string text =
      strip_extended_path_prefix(utf16_to_utf8(reinterpret_cast<const char16_t*>(canonical.data()), canonical.size()));

  HString path;
  ComPtr<rt::StorageFile> file;
  {
    // The steps below share one hr: after a failure the later calls are skipped and the first
    // error is the one reported.
    ComPtr<rt::StorageFileStatics> statics;
    HRESULT hr = activation_factory(kStorageFileClass, rt::IID_StorageFileStatics, statics.put_void());
    if (SUCCEEDED(hr)) hr = HString::create(utf8_to_utf16(text), path);
    ComPtr<rt::AsyncOperation> op;
    if (SUCCEEDED(hr)) hr = statics->GetFileFromPathAsync(path.get(), op.put());
    if (FAILED(hr) || !op) return fail("Windows OCR 打开图片失败：", hr);
    hr = await_operation(op.get(), runtime_class_signature("Windows.Storage.StorageFile", rt::kStorageFileDefault),
                         file.put_as<IInspectable>());
    // S_OK here stands for a call that succeeded but handed back no object; the same form is used
    // in the steps below.
    if (FAILED(hr) || !file) return fail("Windows OCR 打开图片失败：", FAILED(hr) ? hr : S_OK);
  }

  ComPtr<IInspectable> stream;
  {
    ComPtr<rt::AsyncOperation> op;
    HRESULT hr = file->OpenAsync(rt::FileAccessRead, op.put());
    // The result type is an interface, not a runtime class, so its signature is the bare
    // identifier in braces, without the "rc(...)" wrapper.
    if (SUCCEEDED(hr) && op)
      hr = await_operation(op.get(), std::string("{") + rt::kRandomAccessStream + "}", stream.put());
    if (FAILED(hr) || !stream) return fail("Windows OCR 图片流打开失败：", FAILED(hr) ? hr : S_OK);
  }

  ComPtr<rt::BitmapDecoderStatics> decoders;
  GUID png_decoder{};
  {
    HRESULT hr = activation_factory(kBitmapDecoderClass, rt::IID_BitmapDecoderStatics, decoders.put_void());
    // The decoder is named explicitly, so the stream is decoded as PNG instead of having its
    // format detected.
    if (SUCCEEDED(hr)) hr = decoders->get_PngDecoderId(&png_decoder);
    if (FAILED(hr)) return fail("Windows OCR PNG 解码器不可用：", hr);
  }

  ComPtr<IInspectable> decoder;
  {
    ComPtr<rt::AsyncOperation> op;
    HRESULT hr = decoders->CreateWithIdAsync(png_decoder, stream.get(), op.put());
    if (SUCCEEDED(hr) && op)
      hr = await_operation(op.get(),
                           runtime_class_signature("Windows.Graphics.Imaging.BitmapDecoder", rt::kBitmapDecoderDefault),
                           decoder.put());
    if (FAILED(hr) || !decoder) return fail("Windows OCR 图片解码失败：", FAILED(hr) ? hr : S_OK);
  }

  ComPtr<rt::SoftwareBitmap> bitmap;
  {
    ComPtr<rt::BitmapFrameWithSoftwareBitmap> frame;
    // The decoder object also offers the frame interface, which gives the bitmap without fetching
    // a frame object first.
    HRESULT hr = decoder->QueryInterface(rt::IID_BitmapFrameWithSoftwareBitmap, frame.put_void());
    ComPtr<rt::AsyncOperation> op;
    if (SUCCEEDED(hr)) hr = frame->GetSoftwareBitmapAsync(op.put());
    if (SUCCEEDED(hr) && op)
      hr = await_operation(
          op.get(), runtime_class_signature("Windows.Graphics.Imaging.SoftwareBitmap", rt::kSoftwareBitmapDefault),
          bitmap.put_as<IInspectable>());
    if (FAILED(hr) || !bitmap) return fail("Windows OCR 位图转换失败：", FAILED(hr) ? hr : S_OK);
  }
  return bitmap;
}

}  // namespace

// Tries the profile languages first, then each installed recogniser language until one gives an
// engine. Errors while reading the language list end the search at once, while a language that
// gives no engine only adds a note, and the notes together make the final error.
Result<ComPtr<rt::OcrEngine>> create_ocr_engine() {
  ComPtr<rt::OcrEngineStatics> statics;
  HRESULT hr = activation_factory(kOcrEngineClass, rt::IID_OcrEngineStatics, statics.put_void());
  ComPtr<rt::OcrEngine> engine;
  if (SUCCEEDED(hr)) hr = statics->TryCreateFromUserProfileLanguages(engine.put());
  if (FAILED(hr)) return fail("Windows OCR 初始化失败：", hr);
  // Success with a null engine means that no profile language has a recogniser; this is not an
  // error, and the search goes on below.
  if (engine) return engine;

  ComPtr<rt::VectorView> languages;
  hr = statics->get_AvailableRecognizerLanguages(languages.put());
  if (FAILED(hr) || !languages) return fail("Windows OCR 语言列表读取失败：", FAILED(hr) ? hr : S_OK);
  UINT32 count = 0;
  hr = languages->get_Size(&count);
  if (FAILED(hr)) return fail("Windows OCR 语言数量读取失败：", hr);
  if (count == 0) return err(kOcrNoLanguageText);

  std::vector<Candidate> candidates;
  candidates.reserve(count);
  for (UINT32 i = 0; i < count; ++i) {
    Candidate c;
    hr = languages->GetAt(i, c.language.put_as<IInspectable>());
    if (FAILED(hr) || !c.language) return fail("Windows OCR 语言读取失败：", FAILED(hr) ? hr : S_OK);
    HString tag;
    hr = c.language->get_LanguageTag(tag.put());
    if (FAILED(hr)) return fail("Windows OCR 语言标识读取失败：", hr);
    c.tag = tag.utf8();
    candidates.push_back(std::move(c));
  }

  std::vector<std::string> tags;
  tags.reserve(candidates.size());
  for (const auto& c : candidates) tags.push_back(c.tag);
  std::vector<std::string> notes;
  // The order holds indexes into candidates, which was filled in step with tags. For en-US, zh-TW,
  // zh-CN the ranks are 2, 1, 0, so the indexes come as 2, 1, 0 and zh-CN is tried first.
  for (std::size_t index : ocr_candidate_order(tags)) {
    Candidate& c = candidates[index];
    hr = statics->TryCreateFromLanguage(c.language.get(), engine.put());
    if (SUCCEEDED(hr) && engine) return engine;
    // A failed call and a success without an engine get different notes, so the final text tells
    // them apart.
    notes.push_back(FAILED(hr) ? ocr_failed_engine_note(c.tag, windows_error_text(hr)) : ocr_null_engine_note(c.tag));
  }
  return err(ocr_no_engine_text(notes));
}

// The engine must not be null; it is used without a check.
std::string ocr_engine_language(rt::OcrEngine* engine) {
  ComPtr<rt::Language> language;
  if (FAILED(engine->get_RecognizerLanguage(language.put())) || !language) return "未知";
  HString tag;
  if (FAILED(language->get_LanguageTag(tag.put()))) return "未知";
  return tag.utf8();
}

std::filesystem::path user_temp_dir() {
  std::wstring buf(MAX_PATH + 1, L'\0');
  DWORD n = GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
  // As with the path above, a result larger than the buffer is the size needed with its
  // terminator, so the second call gets exactly that much room.
  if (n > buf.size()) {
    buf.assign(n, L'\0');
    n = GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
  }
  // Cuts the buffer to the text without its terminator. A failed call gives 0, and so an empty
  // path.
  buf.resize(n <= buf.size() ? n : 0);
  return std::filesystem::path(buf);
}

Result<LoadedFrame> load_frame(const PngBytes& png, const std::filesystem::path& temp_dir) {
  // Checked before anything touches the disk, so bytes without a valid PNG header leave no file
  // behind.
  auto header = read_png_header(png.data(), png.size());
  if (!header) return err("图片数据无效：" + header.error());

  LQ_ASSIGN_OR_RETURN(auto uuid, new_uuid());
  // A fresh UUID in the name keeps simultaneous recognitions from sharing a file.
  TempFile temp(temp_dir / ocr_temp_file_name(uuid));
  LQ_RETURN_IF_ERROR(temp.write(png));

  auto bitmap = load_bitmap(temp.path());
  // Removed before the result is looked at, so a decoding error cleans up as well. By now
  // load_bitmap has released its file and stream objects, which could otherwise keep the file
  // open.
  temp.remove();
  LQ_RETURN_IF_ERROR(bitmap);
  return LoadedFrame{std::move(bitmap.value()), *header};
}

// Starts the engine on the bitmap, waits, and copies out the text of each line. One unreadable
// line fails the whole call, so a partial result is not handed back.
Result<std::vector<RecognizedLine>> recognize_frame(rt::OcrEngine* engine, const LoadedFrame& frame) {
  ComPtr<rt::AsyncOperation> op;
  HRESULT hr = engine->RecognizeAsync(frame.bitmap.get(), op.put());
  if (FAILED(hr) || !op) return fail("Windows OCR 调用失败：", FAILED(hr) ? hr : S_OK);
  ComPtr<rt::OcrResult> result;
  hr = await_operation(op.get(), runtime_class_signature("Windows.Media.Ocr.OcrResult", rt::kOcrResultDefault),
                       result.put_as<IInspectable>());
  if (FAILED(hr) || !result) return fail("Windows OCR 执行失败：", FAILED(hr) ? hr : S_OK);

  ComPtr<rt::VectorView> lines;
  hr = result->get_Lines(lines.put());
  if (FAILED(hr) || !lines) return fail("Windows OCR 结果读取失败：", FAILED(hr) ? hr : S_OK);
  UINT32 n = 0;
  hr = lines->get_Size(&n);
  if (FAILED(hr)) return fail("Windows OCR 行数读取失败：", hr);

  std::vector<std::string> texts;
  texts.reserve(n);
  for (UINT32 i = 0; i < n; ++i) {
    ComPtr<rt::OcrLine> line;
    hr = lines->GetAt(i, line.put_as<IInspectable>());
    if (FAILED(hr) || !line) return fail("Windows OCR 行读取失败：", FAILED(hr) ? hr : S_OK);
    HString text;
    hr = line->get_Text(text.put());
    if (FAILED(hr)) return fail("Windows OCR 文本读取失败：", hr);
    texts.push_back(text.utf8());
  }
  // Blank lines are passed on too, because they count in the division of the height: three lines
  // in a frame 300 high get 100 each, and a blank second line leaves the third at 200. The size is
  // the one from the PNG header.
  return synthetic_lines(texts, frame.size.width, frame.size.height);
}

Status write_new_file(const std::filesystem::path& path, const PngBytes& bytes, ChunkWriter write) {
  if (!write) write = write_chunk;
  // CREATE_ALWAYS replaces an existing file, and the share mode of 0 keeps others from opening it
  // while it is written.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return err("Windows OCR 临时文件写入失败：" + win32_error_text(GetLastError()));
  std::size_t done = 0;
  DWORD failure = ERROR_SUCCESS;
  // Goes on from the bytes really written, so a short write is continued. With no bytes the loop
  // is skipped and an empty file is a success.
  while (done < bytes.size()) {
    // A DWORD cannot hold every size_t, so one call writes at most 1 GiB: 2.5 GiB goes out as 1, 1
    // and 0.5.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!write(h, bytes.data() + done, chunk, &written)) {
      failure = GetLastError();
      // A writer may fail without setting an error code; without this the failure would pass for
      // success below.
      if (failure == ERROR_SUCCESS) failure = ERROR_WRITE_FAULT;
      break;
    }
    // A success that wrote nothing would repeat the loop without end.
    if (written == 0) {
      failure = ERROR_WRITE_FAULT;
      break;
    }
    done += written;
  }
  // Closed before the delete below, which the unshared handle would block. A failing close counts
  // as a write failure, but does not replace an earlier error.
  if (!CloseHandle(h) && failure == ERROR_SUCCESS) failure = GetLastError();
  if (failure != ERROR_SUCCESS) {
    // Part of the file may be on disk already: it goes too.
    DeleteFileW(path.c_str());
    return err("Windows OCR 临时文件写入失败：" + win32_error_text(failure));
  }
  return {};
}

Result<std::vector<RecognizedLine>> recognize_png_file(const PngBytes& png, const std::filesystem::path& temp_dir) {
  // The engine comes first, so a system without a usable language fails before a temporary file is
  // written.
  LQ_ASSIGN_OR_RETURN(auto engine, create_ocr_engine());
  LQ_ASSIGN_OR_RETURN(auto frame, load_frame(png, temp_dir));
  return recognize_frame(engine.get(), frame);
}

}  // namespace lq::win
