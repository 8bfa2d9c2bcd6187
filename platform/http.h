// Fetching a document over HTTPS. Nothing else is accepted: an address that is not https: is
// refused before any connection is made.
#pragma once

#include <cstddef>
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
};

// WinHTTP; the native build has none and fails every call.
HttpsClient& system_https_client();

// Whether `url` begins with the scheme https: (letters in any case) followed by "//".
bool is_https_url(std::string_view url);

}  // namespace tw::platform
