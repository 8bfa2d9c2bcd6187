// Fetching a document over HTTPS. Nothing else is accepted: an address that is not https: is
// refused before any connection is made.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tw::platform {

class HttpsClient {
  public:
    virtual ~HttpsClient() = default;
    // The body of a 200 answer, at most `max_bytes` long; anything else is an error whose text
    // says what went wrong.
    virtual Result<std::string> get(std::string_view url, std::size_t max_bytes) = 0;
    // Ends every request in flight, from any thread: each get() under way returns an error
    // promptly, and every later one fails without connecting. For a program that quits.
    virtual void cancel_all() {}
};

// WinHTTP; the native build has none and fails every call. The program's one client.
HttpsClient& system_https_client();
// Another client of the same kind, with requests and cancellation of its own (for tests).
std::unique_ptr<HttpsClient> make_https_client();

// Whether `url` begins with the scheme https: (letters in any case) followed by "//".
bool is_https_url(std::string_view url);

// What a client puts in front of an error when no connection to the server could be made at all
// (the name did not resolve, the connection was refused, reset or timed out), so that a caller
// can tell the user in plain words and keep the technical detail for the log.
inline constexpr std::string_view kUnreachablePrefix = "the server could not be reached: ";
bool is_unreachable_error(std::string_view message);

}  // namespace tw::platform
