/*
 * Turns a request path into one of the embedded files, inflated and labelled with a content type.
 * lookup_asset does the work in order: it trims and percent-decodes the path, searches the span by
 * key, works through the fallbacks, then has decompress_asset inflate the match. There is no
 * cache, so a file is inflated again on each request. Nothing here keeps state between calls; the
 * response owns copies of its key, type and body.
 */
#include "shell/assets.h"

#include <zlib.h>

#include <array>

namespace tw::shell {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

const EmbeddedAsset* find(std::span<const EmbeddedAsset> assets, std::string_view name) {
    // Keys are absolute; a name from the fallbacks ("index.html") is taken from the root.
    std::string key;
    if (!name.starts_with('/')) key.push_back('/');
    key.append(name);
    for (const EmbeddedAsset& asset : assets) {
        if (asset.key == key) return &asset;
    }
    return nullptr;
}

}  // namespace

std::string percent_decode(std::string_view path) {
    std::string decoded;
    decoded.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        // Both digits must lie inside the path: in "a%4" the percent sign is at 1 and 1 + 2 is not
        // below 3, so it is copied as it stands.
        if (path[i] == '%' && i + 2 < path.size()) {
            int high = hex_value(path[i + 1]);
            int low = hex_value(path[i + 2]);
            if (high >= 0 && low >= 0) {
                decoded.push_back(static_cast<char>(high * 16 + low));
                // Skips the two digits just used. Decoded text is not looked at again, so "%2541"
                // gives "%41" and not "A".
                i += 2;
                continue;
            }
        }
        decoded.push_back(path[i]);
    }
    return decoded;
}

std::string_view content_type_for(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kTypes{{
        {".html", "text/html"},
        {".css", "text/css"},
        {".js", "text/javascript"},
    }};
    for (const auto& [extension, type] : kTypes) {
        if (ends_with(key, extension)) return type;
    }
    return "application/octet-stream";
}

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
    std::string body(asset.size, '\0');
    uLongf length = static_cast<uLongf>(body.size());
    int status = uncompress(reinterpret_cast<Bytef*>(body.data()), &length, asset.compressed,
                            static_cast<uLong>(asset.compressed_size));
    // uncompress takes the room in length and leaves the number of bytes written there. A stream
    // that ends short still returns Z_OK, so only the length comparison catches it.
    if (status != Z_OK || length != asset.size) {
        return Error{"asset " + std::string(asset.key) + " cannot be decompressed (zlib status " +
                     std::to_string(status) + ")"};
    }
    return body;
}

Result<AssetResponse> lookup_asset(std::span<const EmbeddedAsset> assets,
                                   std::string_view request_path, DiagnosticLog& log) {
    std::string_view trimmed = request_path;
    if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
    std::string path = percent_decode(trimmed);
    if (path.empty()) path = "index.html";

    const EmbeddedAsset* asset = find(assets, path);
    // For "/about" the tries are "/about.html", "/about/index.html" and "/index.html"; a hit ends
    // the loop before the next try is logged.
    for (const std::string& fallback :
         {path + ".html", path + "/index.html", std::string("index.html")}) {
        if (asset != nullptr) break;
        log.info("asset " + path + " not found; trying " + fallback);
        asset = find(assets, fallback);
    }
    if (asset == nullptr) {
        log.error("asset " + path + " not found");
        return Error{"asset " + path + " not found"};
    }
    Result<std::string> body = decompress_asset(*asset);
    if (!body) {
        log.error(body.error());
        return Error{body.error()};
    }
    return AssetResponse{std::string(asset->key), std::string(content_type_for(asset->key)),
                         std::move(body).value()};
}

}  // namespace tw::shell
