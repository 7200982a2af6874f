// Reaching the Windows Runtime without its language projection: the runtime's entry
// points (loaded from combase at first use), strings, activation factories and waiting
// for asynchronous operations.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "native/windows/com_ptr.h"
#include "native/windows/winrt_iid_portable.h"
#include "native/windows/winrt_ocr.h"

namespace lq::win {

// The text of a failed call: the system's message and the code, "message (0x80040154)".
// S_OK stands for a call that succeeded but handed back no object.
std::string windows_error_text(HRESULT hr);

GUID to_guid(const GuidBytes& bytes);

// An owned runtime string.
class HString {
 public:
  HString() = default;
  HString(const HString&) = delete;
  HString& operator=(const HString&) = delete;
  HString(HString&& o) noexcept;
  HString& operator=(HString&& o) noexcept;
  ~HString();

  static HRESULT create(std::u16string_view text, HString& out);
  HSTRING get() const { return h_; }
  HSTRING* put();
  std::string utf8() const;  // invalid units become U+FFFD

 private:
  HSTRING h_ = nullptr;
};

// The activation factory of a runtime class, asked for the interface `iid`. Factories
// are looked up once per class and kept. When COM is not initialised on the calling
// thread, the process's multithreaded apartment is kept alive and the lookup repeated.
HRESULT activation_factory(const wchar_t* class_name, const GUID& iid, void** out);

// Keeps the multithreaded apartment alive for the rest of the process (at most once).
HRESULT keep_mta_alive();

// Blocks until the operation completes and takes its result (which may be null).
// `result_signature` names the result type, e.g. runtime_class_signature(...).
HRESULT await_operation(rt::AsyncOperation* operation, const std::string& result_signature, IInspectable** result);

}  // namespace lq::win
