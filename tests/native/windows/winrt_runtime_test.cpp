// Waiting for Windows Runtime operations and looking up factories: against a scripted
// operation, and against a runtime class the test system does provide.
#include <windows.h>
#include <activation.h>

#include <thread>

#include <gtest/gtest.h>

#include "native/windows/ocr_portable.h"
#include "native/windows/winrt_runtime.h"

namespace lq::win {

// Windows.Media.SpeechSynthesis.ISpeechSynthesizer, the one method called. Interfaces
// implemented elsewhere need external linkage: of a class in an unnamed namespace the
// compiler assumes it sees every implementation.
struct TestSpeechSynthesizer : IInspectable {
  // Calls go by position in the virtual table: this must stay the first method after the six of
  // IUnknown and IInspectable, or another method of the real object would be called.
  virtual HRESULT STDMETHODCALLTYPE SynthesizeTextToStreamAsync(HSTRING text, rt::AsyncOperation** op) = 0;
};

namespace {

constexpr GUID kInspectableIid = {0xAF86E2E0, 0xB12D, 0x4C6A, {0x9C, 0x5A, 0xD7, 0xAA, 0x65, 0x10, 0x1E, 0x90}};
constexpr GUID kActivationFactoryIid = {0x00000035, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// An operation that completes on another thread with a chosen status.
class ScriptedOperation final : public rt::AsyncOperation, public rt::AsyncInfo {
 public:
  ScriptedOperation(rt::AsyncStatus status, HRESULT error, IInspectable* result)
      : status_(status), error_(error), result_(result) {}

  // IUnknown and IInspectable, shared by both interfaces.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // COM compares objects by their IUnknown pointer, so this query has to give the same base each
    // time. The casts matter because the two interfaces lie at different addresses within the
    // object.
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, kInspectableIid)) {
      *out = static_cast<rt::AsyncOperation*>(this);
    } else if (IsEqualGUID(iid, rt::IID_AsyncInfo)) {
      *out = static_cast<rt::AsyncInfo*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }  // lives on the test's stack
  HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel*) override { return E_NOTIMPL; }

  // Checks at once whether the handler answers to expected_handler_, which must be set before,
  // then invokes it from a second thread as a real operation may.
  HRESULT STDMETHODCALLTYPE put_Completed(IUnknown* handler) override {
    handler_iid_ok_ = false;
    void* typed = nullptr;
    if (SUCCEEDED(handler->QueryInterface(expected_handler_, &typed))) {
      handler_iid_ok_ = true;
      static_cast<IUnknown*>(typed)->Release();
    }
    // The worker holds its own reference, as the waiting side may drop the handler before the
    // delay is over.
    handler->AddRef();
    worker_ = std::thread([this, handler] {
      // The delay normally lets put_Completed return first, so that the caller really has to wait.
      Sleep(20);
      static_cast<rt::AsyncOperationCompletedHandler*>(handler)->Invoke(static_cast<rt::AsyncOperation*>(this),
                                                                        status_);
      handler->Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Completed(IUnknown**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetResults(IInspectable** result) override {
    *result = result_;
    // The caller gets a reference of its own to release. A null result is still a success.
    if (result_) result_->AddRef();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_Id(UINT32* id) override {
    *id = 1;
    return S_OK;
  }
  // Gives the final status from the start, even before the handler is invoked.
  HRESULT STDMETHODCALLTYPE get_Status(rt::AsyncStatus* status) override {
    *status = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* code) override {
    *code = error_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Cancel() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override {
    closed_ = true;
    return S_OK;
  }

  // Has to run before the object is destroyed: the worker uses it, and destroying a thread that is
  // still joinable ends the process. Does nothing if put_Completed was never called.
  void finish() {
    if (worker_.joinable()) worker_.join();
  }

  GUID expected_handler_{};
  bool handler_iid_ok_ = false;
  bool closed_ = false;

 private:
  rt::AsyncStatus status_;
  HRESULT error_;
  IInspectable* result_;
  // Starts at one for the test that owns the object; the count never frees it.
  ULONG refs_ = 1;
  std::thread worker_;
};

TEST(WindowsRuntime, AwaitTakesTheResultOrTheOperationsError) {
  const std::string signature = runtime_class_signature("Windows.Media.Ocr.OcrResult", rt::kOcrResultDefault);
  // The handler's interface id depends on the result type, so it is computed from the signature.
  // await_operation gets the same signature and must arrive at the same id.
  const GUID handler = to_guid(parameterized_iid(async_completed_handler_signature(signature)));

  ScriptedOperation result_holder(rt::AsyncCompleted, S_OK, nullptr);  // any object will do as a result
  struct Case {
    rt::AsyncStatus status;
    HRESULT error;
    IInspectable* result;
    HRESULT want;
  };
  // A completed operation succeeds with or without a result, an error passes on its own code, and
  // a cancelled one becomes 0x800704C7 (Win32 error 1223).
  const Case cases[] = {
      {rt::AsyncCompleted, S_OK, static_cast<rt::AsyncOperation*>(&result_holder), S_OK},
      {rt::AsyncCompleted, S_OK, nullptr, S_OK},
      {rt::AsyncError, E_ACCESSDENIED, nullptr, E_ACCESSDENIED},
      {rt::AsyncError, S_OK, nullptr, E_FAIL},  // an error without a code still fails
      {rt::AsyncCanceled, S_OK, nullptr, HRESULT_FROM_WIN32(ERROR_CANCELLED)},
  };
  for (const auto& c : cases) {
    ScriptedOperation op(c.status, c.error, c.result);
    op.expected_handler_ = handler;
    IInspectable* got = nullptr;
    const HRESULT hr = await_operation(&op, signature, &got);
    // Joins the worker before this round's operation goes out of scope.
    op.finish();
    EXPECT_EQ(hr, c.want) << c.status;
    EXPECT_TRUE(op.handler_iid_ok_) << "the handler does not answer its own interface";
    EXPECT_TRUE(op.closed_);
    EXPECT_EQ(got, c.status == rt::AsyncCompleted ? c.result : nullptr);
    // Gives back the reference that GetResults added.
    if (got) got->Release();
  }
}

constexpr GUID kSpeechSynthesizerIid = {0xCE9F7C76, 0x97F4, 0x4CED, {0xAD, 0x68, 0xD5, 0x1C, 0x45, 0x8E, 0x45, 0xC6}};

TEST(WindowsRuntime, RealOperationFromAThreadWithoutCom) {
  // All start as failures, so a step that is not reached cannot pass for a success. If the call
  // succeeds but yields no operation, await_hr stays E_FAIL and the test fails.
  HRESULT factory_hr = E_FAIL, call_hr = E_FAIL, await_hr = E_FAIL;
  bool cached = false, got_result = false;
  // A new thread has not initialised COM, which is the state under test. The join makes it valid
  // to capture locals by reference and to read them afterwards; the checks stay outside because
  // ASSERT and SKIP only leave the function they stand in.
  std::thread([&] {
    const wchar_t* cls = L"Windows.Media.SpeechSynthesis.SpeechSynthesizer";
    ComPtr<IActivationFactory> factory;
    factory_hr = activation_factory(cls, kActivationFactoryIid, factory.put_void());
    if (FAILED(factory_hr)) return;
    ComPtr<IActivationFactory> again;
    // A second lookup has to return the very same factory pointer, not just an equivalent factory.
    cached =
        SUCCEEDED(activation_factory(cls, kActivationFactoryIid, again.put_void())) && again.get() == factory.get();
    ComPtr<IInspectable> instance;
    ComPtr<TestSpeechSynthesizer> synth;
    call_hr = factory->ActivateInstance(instance.put());
    // The new instance comes as a plain IInspectable, so the speech interface has to be queried
    // before its method can be called.
    if (SUCCEEDED(call_hr)) call_hr = instance->QueryInterface(kSpeechSynthesizerIid, synth.put_void());
    HString text;
    if (SUCCEEDED(call_hr)) call_hr = HString::create(u"你好", text);
    ComPtr<rt::AsyncOperation> op;
    if (SUCCEEDED(call_hr)) call_hr = synth->SynthesizeTextToStreamAsync(text.get(), op.put());
    if (FAILED(call_hr) || !op) return;
    ComPtr<IInspectable> stream;
    // The signature joins the class name with the id of its default interface; the handler's id is
    // derived from both.
    await_hr = await_operation(op.get(),
                               runtime_class_signature("Windows.Media.SpeechSynthesis.SpeechSynthesisStream",
                                                       "83e46e93-244c-4622-ba0b-6229c4d0d65d"),
                               stream.put());
    got_result = static_cast<bool>(stream);
  }).join();
  // A system without this class skips the test; failures after the lookup still count.
  if (FAILED(factory_hr)) GTEST_SKIP() << "no speech synthesis class: " << windows_error_text(factory_hr);
  EXPECT_TRUE(cached);
  ASSERT_EQ(call_hr, S_OK) << windows_error_text(call_hr);
  EXPECT_EQ(await_hr, S_OK) << windows_error_text(await_hr);
  EXPECT_TRUE(got_result);
}

TEST(WindowsRuntime, ErrorTexts) {
  // S_OK carries no system error to describe, so it maps to a fixed text of its own.
  EXPECT_EQ(windows_error_text(S_OK), kNoObjectText);
  const std::string not_found = windows_error_text(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // Win32 error 2 becomes 0x80070002: the failure bit, facility 7 and the code in the low 16 bits.
  EXPECT_TRUE(not_found.ends_with(" (0x80070002)")) << not_found;
  // System messages usually end in a line break, which must not reach the text.
  EXPECT_EQ(not_found.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace lq::win
