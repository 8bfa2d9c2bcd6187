// HTTPS through WinHTTP: the system's TLS and certificate store, redirects never down to http.
#include <windows.h>
#include <winhttp.h>

#include "platform/http.h"
#include "platform/os_error.h"
#include "platform/win32/wide.h"

namespace tw::platform {

namespace {

using win32::widen;

class Internet {
  public:
    explicit Internet(HINTERNET handle) : handle_(handle) {}
    ~Internet() {
        if (handle_ != nullptr) WinHttpCloseHandle(handle_);
    }
    Internet(const Internet&) = delete;
    Internet& operator=(const Internet&) = delete;
    HINTERNET get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

  private:
    HINTERNET handle_;
};

Error failed(const char* step) {
    const DWORD code = GetLastError();
    return Error{std::string(step) + " failed (WinHTTP error " + std::to_string(code) + ")"};
}

class WinHttpsClient final : public HttpsClient {
  public:
    Result<std::string> get(std::string_view url, std::size_t max_bytes) override {
        if (!is_https_url(url)) {
            return Error{"refusing a non-HTTPS address: " + std::string(url)};
        }
        std::wstring wide_url = widen(url);
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof parts;
        parts.dwHostNameLength = static_cast<DWORD>(-1);
        parts.dwUrlPathLength = static_cast<DWORD>(-1);
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
        if (!WinHttpCrackUrl(wide_url.c_str(), 0, 0, &parts) ||
            parts.nScheme != INTERNET_SCHEME_HTTPS) {
            return Error{"not a valid https address: " + std::string(url)};
        }
        const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
        std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
        path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        if (path.empty()) path = L"/";

        Internet session(WinHttpOpen(L"Tidewick-Updater/1", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
        if (!session) return failed("opening an HTTP session");
        DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
        WinHttpSetOption(session.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
        Internet connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
        if (!connection) return failed("connecting to the update server");
        Internet request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr,
                                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                            WINHTTP_FLAG_SECURE));
        if (!request) return failed("opening the request");
        if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
            return failed("sending the request");
        }
        if (!WinHttpReceiveResponse(request.get(), nullptr)) return failed("receiving the answer");

        DWORD status = 0;
        DWORD size = sizeof status;
        if (!WinHttpQueryHeaders(
                request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
            return failed("reading the answer's status");
        }
        if (status != 200) {
            return Error{"the server answered " + std::to_string(status) + " for " +
                         std::string(url)};
        }
        std::string body;
        for (;;) {
            DWORD available = 0;
            if (!WinHttpQueryDataAvailable(request.get(), &available)) {
                return failed("reading the answer");
            }
            if (available == 0) break;
            if (body.size() + available > max_bytes) {
                return Error{"the answer from " + std::string(url) + " is too large"};
            }
            const std::size_t at = body.size();
            body.resize(at + available);
            DWORD read = 0;
            if (!WinHttpReadData(request.get(), body.data() + at, available, &read)) {
                return failed("reading the answer");
            }
            body.resize(at + read);
        }
        return body;
    }
};

}  // namespace

HttpsClient& system_https_client() {
    static WinHttpsClient client;
    return client;
}

}  // namespace tw::platform
