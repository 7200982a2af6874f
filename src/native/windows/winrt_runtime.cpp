/*
 * Looks up the runtime's functions in combase by name, so nothing here links against them, and
 * builds strings, factories and blocking waits on top. Failures travel as HRESULTs: the loader's
 * error is stored once and returned by string creation and factory lookup before they touch a
 * function pointer. A factory request goes through a process-wide cache guarded by a mutex, then
 * to the runtime. Waiting hands the operation a reference-counted handler, blocks on its event,
 * then reads the outcome from the operation itself.
 */
#include "native/windows/winrt_runtime.h"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

#include "native/windows/ocr_portable.h"

namespace lq::win {

namespace {

using RoGetActivationFactoryFn = HRESULT(WINAPI*)(HSTRING, REFIID, void**);
using WindowsCreateStringFn = HRESULT(WINAPI*)(LPCWSTR, UINT32, HSTRING*);
using WindowsDeleteStringFn = HRESULT(WINAPI*)(HSTRING);
using WindowsGetStringRawBufferFn = PCWSTR(WINAPI*)(HSTRING, UINT32*);
using CoIncrementMTAUsageFn = HRESULT(WINAPI*)(CO_MTA_USAGE_COOKIE*);

// The runtime's entry points. Older systems (and wine) may lack some; a missing one
// makes the calls that need it fail with the loader's error.
struct RuntimeApi {
  HRESULT load_error = S_OK;
  RoGetActivationFactoryFn get_factory = nullptr;
  WindowsCreateStringFn create_string = nullptr;
  WindowsDeleteStringFn delete_string = nullptr;
  WindowsGetStringRawBufferFn raw_buffer = nullptr;
  CoIncrementMTAUsageFn increment_mta = nullptr;
};

// A missing export stays null through both casts, so callers can test the result.
template <class F>
F proc(HMODULE m, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

// The static's initialiser runs once even when several threads arrive together; a failed load is
// kept too and not tried again.
const RuntimeApi& api() {
  static const RuntimeApi a = [] {
    RuntimeApi r;
    HMODULE m = LoadLibraryExW(L"combase.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!m) m = LoadLibraryW(L"combase.dll");
    if (!m) {
      r.load_error = HRESULT_FROM_WIN32(GetLastError());
      // A last error of 0 would convert to S_OK and pass for a successful load with null function
      // pointers.
      if (SUCCEEDED(r.load_error)) r.load_error = E_NOTIMPL;
      return r;
    }
    r.get_factory = proc<RoGetActivationFactoryFn>(m, "RoGetActivationFactory");
    r.create_string = proc<WindowsCreateStringFn>(m, "WindowsCreateString");
    r.delete_string = proc<WindowsDeleteStringFn>(m, "WindowsDeleteString");
    r.raw_buffer = proc<WindowsGetStringRawBufferFn>(m, "WindowsGetStringRawBuffer");
    r.increment_mta = proc<CoIncrementMTAUsageFn>(m, "CoIncrementMTAUsage");
    // increment_mta is left out of this check because only keep_mta_alive needs it, and that tests
    // it itself.
    if (!r.get_factory || !r.create_string || !r.delete_string || !r.raw_buffer)
      r.load_error = HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    return r;
  }();
  return a;
}

// Implements AsyncOperationCompletedHandler<T>: signals an event when the operation ends.
class CompletionWaiter final : public rt::AsyncOperationCompletedHandler {
 public:
  // The event is manual-reset and starts unsignalled: once set it stays set, so a completion that
  // arrives before wait() is not lost.
  explicit CompletionWaiter(const GUID& iid) : iid_(iid), done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  CompletionWaiter(const CompletionWaiter&) = delete;
  CompletionWaiter& operator=(const CompletionWaiter&) = delete;

  bool valid() const { return done_ != nullptr; }
  void wait() const { WaitForSingleObject(done_, INFINITE); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    // Answering to IID_AgileObject tells COM that the handler may be called directly from any
    // apartment, without marshalling to the thread that is blocked in wait().
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, iid_) || IsEqualGUID(riid, rt::IID_AgileObject)) {
      *out = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  // The status argument is ignored; await_operation asks the operation for it after waking.
  HRESULT STDMETHODCALLTYPE Invoke(IInspectable*, rt::AsyncStatus) override {
    SetEvent(done_);
    return S_OK;
  }

 private:
  ~CompletionWaiter() {
    if (done_) CloseHandle(done_);
  }

  GUID iid_;
  HANDLE done_;
  // Starts at 1 for the creator, who must call Release once.
  std::atomic<ULONG> refs_{1};
};

// The mutex guards the map. Each entry owns one reference, and callers get their own on top.
struct FactoryCache {
  std::mutex mutex;
  std::map<std::pair<std::wstring, std::string>, IUnknown*> factories;  // kept for the process
};

FactoryCache& factory_cache() {
  static FactoryCache cache;
  return cache;
}

// The length is given explicitly because a GUID's bytes may include zeros, which would otherwise
// end the string early.
std::string guid_key(const GUID& g) { return std::string(reinterpret_cast<const char*>(&g), sizeof g); }

}  // namespace

std::string windows_error_text(HRESULT hr) {
  if (hr == S_OK) return kNoObjectText;
  wchar_t* buffer = nullptr;
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message;
  // When the system has no text for the code, message stays empty and hresult_text works from the
  // code alone.
  if (n && buffer) message = utf16_to_utf8(reinterpret_cast<const char16_t*>(buffer), n);
  if (buffer) LocalFree(buffer);
  return hresult_text(static_cast<std::uint32_t>(hr), message);
}

// Reads the bytes in written order, highest first, whatever the machine's byte order: 94 EA 2B 94
// becomes Data1 0x94EA2B94.
GUID to_guid(const GuidBytes& b) {
  GUID g;
  g.Data1 = (static_cast<unsigned long>(b[0]) << 24) | (static_cast<unsigned long>(b[1]) << 16) |
            (static_cast<unsigned long>(b[2]) << 8) | b[3];
  g.Data2 = static_cast<unsigned short>((b[4] << 8) | b[5]);
  g.Data3 = static_cast<unsigned short>((b[6] << 8) | b[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = b[static_cast<std::size_t>(8 + i)];
  return g;
}

HString::HString(HString&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}

HString& HString::operator=(HString&& o) noexcept {
  // Without this test a self-move would delete the string and then keep its dead handle.
  if (this != &o) {
    if (h_ && api().delete_string) api().delete_string(h_);
    h_ = std::exchange(o.h_, nullptr);
  }
  return *this;
}

HString::~HString() {
  if (h_ && api().delete_string) api().delete_string(h_);
}

// `out` is replaced only on success; on failure it keeps its former string.
HRESULT HString::create(std::u16string_view text, HString& out) {
  if (FAILED(api().load_error)) return api().load_error;
  HString s;
  const HRESULT hr =
      api().create_string(reinterpret_cast<const wchar_t*>(text.data()), static_cast<UINT32>(text.size()), &s.h_);
  if (FAILED(hr)) return hr;
  out = std::move(s);
  return S_OK;
}

// Frees the held string first, since the callee overwrites the handle without looking at it.
HSTRING* HString::put() {
  if (h_ && api().delete_string) api().delete_string(h_);
  h_ = nullptr;
  return &h_;
}

std::string HString::utf8() const {
  // A null handle is how the runtime represents the empty string.
  if (!h_ || !api().raw_buffer) return {};
  UINT32 n = 0;
  const wchar_t* p = api().raw_buffer(h_, &n);
  return p ? utf16_to_utf8(reinterpret_cast<const char16_t*>(p), n) : std::string();
}

HRESULT keep_mta_alive() {
  static const HRESULT result = [] {
    auto fn = api().increment_mta;
    if (!fn) return CO_E_NOTINITIALIZED;
    CO_MTA_USAGE_COOKIE cookie{};
    return fn(&cookie);  // never released: the apartment lives as long as the process
  }();
  return result;
}

HRESULT activation_factory(const wchar_t* class_name, const GUID& iid, void** out) {
  *out = nullptr;
  if (FAILED(api().load_error)) return api().load_error;
  FactoryCache& cache = factory_cache();
  const auto key = std::make_pair(std::wstring(class_name), guid_key(iid));
  {
    // The lock covers only the lookup and is dropped before the runtime is called, so a slow
    // activation does not hold up other threads. Two threads may therefore both create the same
    // factory; the emplace below settles which one is kept.
    std::lock_guard lock(cache.mutex);
    auto it = cache.factories.find(key);
    if (it != cache.factories.end()) {
      it->second->AddRef();
      *out = it->second;
      return S_OK;
    }
  }
  HString name;
  HRESULT hr =
      HString::create(std::u16string_view(reinterpret_cast<const char16_t*>(class_name), wcslen(class_name)), name);
  if (FAILED(hr)) return hr;
  void* factory = nullptr;
  hr = api().get_factory(name.get(), iid, &factory);
  // One retry only: a second failure is returned as it is.
  if (hr == CO_E_NOTINITIALIZED) {
    hr = keep_mta_alive();
    if (SUCCEEDED(hr)) hr = api().get_factory(name.get(), iid, &factory);
  }
  if (FAILED(hr)) return hr;
  if (!factory) return E_NOINTERFACE;
  auto* unknown = static_cast<IUnknown*>(factory);
  std::lock_guard lock(cache.mutex);
  // The map takes over the reference that get_factory returned; the AddRef below makes the
  // caller's.
  auto [it, inserted] = cache.factories.emplace(key, unknown);
  if (!inserted) {
    unknown->Release();  // another thread was first
    unknown = it->second;
  }
  unknown->AddRef();
  *out = unknown;
  return S_OK;
}

HRESULT await_operation(rt::AsyncOperation* operation, const std::string& result_signature, IInspectable** result) {
  *result = nullptr;
  // No operation counts as success with a null result.
  if (!operation) return S_OK;
  const GUID handler_iid = to_guid(parameterized_iid(async_completed_handler_signature(result_signature)));
  auto* waiter = new CompletionWaiter(handler_iid);
  if (!waiter->valid()) {
    waiter->Release();
    return HRESULT_FROM_WIN32(GetLastError());
  }
  HRESULT hr = operation->put_Completed(waiter);
  if (FAILED(hr)) {
    waiter->Release();
    return hr;
  }
  waiter->wait();
  // Gives up only the creator's reference. The operation may still hold its own, even with Invoke
  // not yet returned, and the event stays open until the last one goes.
  waiter->Release();

  ComPtr<rt::AsyncInfo> info;
  hr = operation->QueryInterface(rt::IID_AsyncInfo, info.put_void());
  if (FAILED(hr)) return hr;
  rt::AsyncStatus status = rt::AsyncStarted;
  hr = info->get_Status(&status);
  if (FAILED(hr)) return hr;
  if (status == rt::AsyncCompleted) {
    hr = operation->GetResults(result);
  } else if (status == rt::AsyncError) {
    HRESULT code = E_FAIL;
    // An error status with a success code, or with none to be had, must still come out as a
    // failure.
    if (FAILED(info->get_ErrorCode(&code)) || SUCCEEDED(code)) code = E_FAIL;
    hr = code;
  } else {
    hr = HRESULT_FROM_WIN32(ERROR_CANCELLED);
  }
  // Comes after GetResults because a closed operation no longer hands out its result.
  info->Close();
  return hr;
}

}  // namespace lq::win
