// A stand-in for the web view runtime's library in the loader's Wine tests: a DLL that exports
// the environment-creation entry point (or, built with TIDEWICK_PROBE_WITHOUT_EXPORT, does not).
// Its answer depends on every argument, so a call that arrives through the wrong declaration or
// the wrong function cannot pass for a right one.
#include <windows.h>

#include <cwchar>
#include <type_traits>

#include "platform/win32/webview2_abi.h"

namespace {

HRESULT answer(bool check_running_instance, int runtime_kind, LPCWSTR user_data_folder,
               IUnknown* options, void* done) {
    const bool expected = !check_running_instance && runtime_kind == 0 &&
                          user_data_folder != nullptr &&
                          std::wcscmp(user_data_folder, L"loader-probe") == 0 &&
                          options == nullptr && done == nullptr;
    return expected ? S_FALSE : E_INVALIDARG;
}

}  // namespace

#ifndef TIDEWICK_PROBE_WITHOUT_EXPORT
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(
        bool check_running_instance, int runtime_kind, LPCWSTR user_data_folder, IUnknown* options,
        tw::webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    return answer(check_running_instance, runtime_kind, user_data_folder, options, done);
}
static_assert(std::is_same_v<decltype(&CreateWebViewEnvironmentWithOptionsInternal),
                             tw::webview2::CreateEnvironmentFunction>);
#else
// Some other export, so the file is a well-formed DLL that merely lacks the entry point.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE LoaderProbeSomethingElse() {
    return answer(true, -1, nullptr, nullptr, nullptr);
}
#endif
