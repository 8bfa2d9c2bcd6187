// HTTPS through WinHTTP: the system's TLS and certificate store, redirects never down to http.
#include <windows.h>
#include <winhttp.h>

#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/http.h"
#include "platform/os_error.h"
#include "platform/win32/wide.h"

namespace tw::platform {

namespace {

using win32::widen;

// Bounds of each step of a request, in milliseconds: without them a name lookup has no limit
// and a server that accepts but never answers holds the request for a minute or more.
constexpr int kResolveTimeoutMs = 10'000;
constexpr int kConnectTimeoutMs = 10'000;
constexpr int kSendTimeoutMs = 20'000;
constexpr int kReceiveTimeoutMs = 20'000;

// The handles of one request. They are closed by whoever comes first: the request when it ends,
// or cancel() from another thread, which makes the call the request is blocked in fail at once.
// After a cancel, every step refuses to go on.
class Request {
  public:
    Request() = default;
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
    ~Request() { cancel(); }

    // Keeps `handle` as the next handle of the request; false (the handle closed) when it is
    // null or the request was cancelled.
    bool keep(HINTERNET handle) {
        std::lock_guard lock(mutex_);
        if (handle == nullptr) return false;
        if (cancelled_) {
            WinHttpCloseHandle(handle);
            return false;
        }
        handles_.push_back(handle);
        return true;
    }
    // The last handle kept; null once cancelled.
    HINTERNET last() {
        std::lock_guard lock(mutex_);
        return cancelled_ || handles_.empty() ? nullptr : handles_.back();
    }
    bool cancelled() {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }
    // Closes the handles, the newest first.
    void cancel() {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        while (!handles_.empty()) {
            WinHttpCloseHandle(handles_.back());
            handles_.pop_back();
        }
    }

  private:
    std::mutex mutex_;
    bool cancelled_ = false;
    std::vector<HINTERNET> handles_;
};

class WinHttpsClient final : public HttpsClient {
  public:
    Result<std::string> get(std::string_view url, std::size_t max_bytes) override {
        if (!is_https_url(url)) {
            return Error{"refusing a non-HTTPS address: " + std::string(url)};
        }
        auto request = std::make_shared<Request>();
        {
            std::lock_guard lock(mutex_);
            if (cancelled_) return Error{kCancelled};
            in_flight_.insert(request);
        }
        Result<std::string> answer = run(*request, url, max_bytes);
        {
            std::lock_guard lock(mutex_);
            in_flight_.erase(request);
        }
        if (!answer && request->cancelled()) return Error{kCancelled};
        return answer;
    }

    void cancel_all() override {
        std::set<std::shared_ptr<Request>> cancelling;
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
            cancelling = in_flight_;
        }
        for (const auto& request : cancelling) request->cancel();
    }

  private:
    static constexpr const char* kCancelled = "the request was cancelled: the program is quitting";

    // The errors that mean no connection to the server could be made: no network, a name that
    // does not resolve, a server that refuses, drops or never answers the connection.
    static bool unreachable(DWORD code) {
        switch (code) {
            case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            case ERROR_WINHTTP_CANNOT_CONNECT:
            case ERROR_WINHTTP_CONNECTION_ERROR:
            case ERROR_WINHTTP_TIMEOUT:
            case ERROR_WINHTTP_AUTODETECTION_FAILED:
                return true;
            default:
                return false;
        }
    }

    static Error failed(Request& request, const char* step) {
        const DWORD code = GetLastError();
        if (request.cancelled()) return Error{kCancelled};
        std::string text =
            std::string(step) + " failed (WinHTTP error " + std::to_string(code) + ")";
        if (unreachable(code)) text.insert(0, kUnreachablePrefix);
        return Error{std::move(text)};
    }

    static Result<std::string> run(Request& request, std::string_view url, std::size_t max_bytes) {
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

        if (!request.keep(WinHttpOpen(L"Tidewick-Updater/1", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                      WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0))) {
            return failed(request, "opening an HTTP session");
        }
        HINTERNET session = request.last();
        DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
        WinHttpSetOption(session, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
        // The answer's headers have a limit of their own, which WinHttpSetTimeouts leaves alone
        // (and which also bounds the secure connection's opening where the system counts that
        // as waiting for the answer).
        DWORD answer_timeout = kReceiveTimeoutMs;
        if (!WinHttpSetTimeouts(session, kResolveTimeoutMs, kConnectTimeoutMs, kSendTimeoutMs,
                                kReceiveTimeoutMs) ||
            !WinHttpSetOption(session, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &answer_timeout,
                              sizeof answer_timeout)) {
            return failed(request, "setting the request's time limits");
        }
        if (!request.keep(WinHttpConnect(session, host.c_str(), parts.nPort, 0))) {
            return failed(request, "connecting to the update server");
        }
        if (!request.keep(WinHttpOpenRequest(request.last(), L"GET", path.c_str(), nullptr,
                                             WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                             WINHTTP_FLAG_SECURE))) {
            return failed(request, "opening the request");
        }
        HINTERNET handle = request.last();
        if (!WinHttpSendRequest(handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                                0, 0, 0)) {
            return failed(request, "sending the request");
        }
        if (!WinHttpReceiveResponse(handle, nullptr)) {
            return failed(request, "receiving the answer");
        }

        DWORD status = 0;
        DWORD size = sizeof status;
        if (!WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                                 WINHTTP_NO_HEADER_INDEX)) {
            return failed(request, "reading the answer's status");
        }
        if (status != 200) {
            return Error{"the server answered " + std::to_string(status) + " for " +
                         std::string(url)};
        }
        std::string body;
        for (;;) {
            if (request.cancelled()) return Error{kCancelled};
            DWORD available = 0;
            if (!WinHttpQueryDataAvailable(handle, &available)) {
                return failed(request, "reading the answer");
            }
            if (available == 0) break;
            if (body.size() + available > max_bytes) {
                return Error{"the answer from " + std::string(url) + " is too large"};
            }
            const std::size_t at = body.size();
            body.resize(at + available);
            DWORD read = 0;
            if (!WinHttpReadData(handle, body.data() + at, available, &read)) {
                return failed(request, "reading the answer");
            }
            body.resize(at + read);
        }
        return body;
    }

    std::mutex mutex_;
    bool cancelled_ = false;
    std::set<std::shared_ptr<Request>> in_flight_;
};

}  // namespace

HttpsClient& system_https_client() {
    static WinHttpsClient client;
    return client;
}

std::unique_ptr<HttpsClient> make_https_client() {
    return std::make_unique<WinHttpsClient>();
}

}  // namespace tw::platform
