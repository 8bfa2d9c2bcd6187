// The page's files, built into the executable compressed, and how a request path on the
// app-local origin finds one of them.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "shell/diagnostic_log.h"

namespace tw::shell {

struct EmbeddedAsset {
    std::string_view key;             // an absolute path on the app origin: "/index.html"
    const unsigned char* compressed;  // zlib stream
    std::size_t compressed_size;
    std::size_t size;  // of the file itself
};

// The page's files, generated at build time from page/.
std::span<const EmbeddedAsset> embedded_assets();

struct AssetResponse {
    std::string key;  // the asset that answered
    std::string content_type;
    std::string body;
};

// "%41" becomes "A"; a "%" without two hex digits after it stays as it is.
std::string percent_decode(std::string_view path);

// By the file's extension: text/html, text/css, text/javascript; anything else is served as
// application/octet-stream.
std::string_view content_type_for(std::string_view key);

// Answers a request path (the URI's path, without query or fragment). One trailing "/" goes and
// the rest is percent-decoded; an empty path asks for "index.html". A path that names no asset
// is tried with ".html" added, then with "/index.html" added, then as "index.html", each try
// logged, so that every unknown path shows the page. Only a set without "/index.html" can fail.
Result<AssetResponse> lookup_asset(std::span<const EmbeddedAsset> assets,
                                   std::string_view request_path, DiagnosticLog& log);

// What the page may load and run: its own scripts and style sheets from the app origin, and
// nothing else (no inline script or style markup, no connection, no plug-in, no form target, no
// other base). The page states it again in its own <meta> (which covers a view that cannot set
// response headers); a <meta> cannot carry frame-ancestors, so the header has it too.
inline constexpr std::string_view kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'none'; "
    "object-src 'none'; base-uri 'none'; form-action 'none'";
inline constexpr std::string_view kPagePolicyHeader =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'none'; "
    "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The page's script interface (window.__SHELL__), which every view injects at document start.
std::string_view shell_interface_script();

// Inflates one asset; fails on a damaged stream or a size other than the recorded one.
Result<std::string> decompress_asset(const EmbeddedAsset& asset);

}  // namespace tw::shell
