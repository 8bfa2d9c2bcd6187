/*
 * Decides from a program's name and publisher whether it is protected and which category it gets.
 * Both functions are pure text matching against the constant tables below, but they prepare the
 * text differently. Protection lowercases it and keeps spaces and punctuation, so its markers must
 * be written in lowercase with them; classification strips everything but ASCII letters and digits
 * from text and keywords alike.
 */
#include "inventory/rules.h"

#include <array>
#include <string>

#include "text/text.h"

namespace tw::inventory {

namespace {

// This program's own names, past and present.
constexpr std::array<std::string_view, 5> kSelfNames{"Tidewick", "Corvane", "Pellister", "Brimvale",
                                                     "Quorlith"};

// Compared with the start of the lowercased name, and only when the name also contains "kb".
constexpr std::array<std::string_view, 3> kUpdatePrefixes{"update for", "security update",
                                                          "hotfix for"};

// Looked for anywhere in the lowercased name, but only when the publisher contains "microsoft".
constexpr std::array<std::string_view, 4> kRuntimeMarkers{"visual c++", ".net", "windows sdk",
                                                          "microsoft edge update"};

struct CategoryRow {
    std::string_view category;
    // Folded before matching, so capitals, spaces and punctuation make no difference: "cpu-z" and
    // "cpuz" are the same keyword.
    std::initializer_list<std::string_view> keywords;
};

// Tried in order; within a row, keywords in order. The first row with any match wins, so a broad
// keyword early in the table beats a precise one later.
// clang-format off: keywords are laid out as a table.
const std::array<CategoryRow, 12> kCategoryTable{{
    {"Browsers",
     {"chrome", "firefox", "edge", "brave", "opera", "torbrowser", "vivaldi", "waterfox"}},
    {"Compression", {"7zip", "winrar", "peazip", "everything", "treesize", "bandizip"}},
    {"Media",
     {"vlc", "spotify", "itunes", "audacity", "obsstudio", "obs studio", "handbrake", "mpchc",
      "foobar2000", "kodi", "plex", "aimp", "potplayer"}},
    {"Imaging",
     {"paintdotnet", "paintnet", "gimp", "inkscape", "sharex", "lightshot", "greenshot",
      "irfanview", "xnview", "blender"}},
    {"Documents",
     {"acrobat", "adobereader", "sumatrapdf", "libreoffice", "openoffice", "onlyoffice", "foxit",
      "cutepdf"}},
    {"Communication",
     {"discord", "slack", "zoom", "teams", "telegram", "whatsapp", "signal", "skype", "thunderbird",
      "mailspring"}},
    {"Gaming",
     {"steam", "epicgames", "goggalaxy", "origin", "eaapp", "ubisoft", "battle", "minecraft"}},
    {"Development",
     {"git",
      "github",
      "vscode",
      "visualstudiocode",
      "visual studio code",
      "notepadplusplus",
      "sublime",
      "jetbrains",
      "nodejs",
      "python",
      "rustup",
      "golang",
      "docker",
      "postman",
      "insomnia",
      "windowsterminal",
      "windows terminal",
      "powershell",
      "pwsh",
      "powertoys",
      "wsl",
      "ohmyposh",
      "winscp",
      "putty",
      "filezilla",
      "wireshark",
      "sysinternals",
      "cmake",
      "ninja",
      "yarn",
      "pnpm",
      "neovim",
      "vim",
      "emacs",
      "androidstudio",
      "intellij",
      "pycharm",
      "webstorm",
      "cursor"}},
    {"Security",
     {"malwarebytes", "bitwarden", "1password", "keepass", "lastpass", "nordvpn", "expressvpn",
      "authy", "verity", "clamav"}},
    {"Cloud",
     {"dropbox", "googledrive", "onedrive", "notion", "obsidian", "onenote", "evernote", "megasync",
      "nextcloud"}},
    {"Runtimes", {"dotnet", "temurin", "openjdk", "jre", "jdk", "vcredist", "visualc", "directx"}},
    {"Utilities",
     {"cpu-z", "cpuz", "hwmonitor", "crystaldisk", "qbittorrent", "etcher", "rufus", "ccleaner",
      "revo", "speccy", "hwinfo"}},
}};
// clang-format on

bool is_ascii_alnum(char c) {
    // Spelled out as ranges because the standard isalnum depends on the locale and must not be
    // given a negative char, which a UTF-8 byte can be.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// ASCII-lowercases `s` onto `out`, keeping only ASCII letters and digits; everything else,
// non-ASCII bytes included, is dropped.
void append_folded_alnum(std::string& out, std::string_view s) {
    for (char c : s) {
        if (is_ascii_alnum(c)) out.push_back(text::to_lower_ascii(c));
    }
}

// substr stops at the end of the text, so a text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

// The checks run from the cheapest to those that need lowercased copies, and the first hit
// decides. The publisher matters only to the last group; the checks before it protect an entry
// whoever published it.
bool is_protected_entry(std::string_view display_name, std::optional<std::string_view> publisher,
                        bool system_component) {
    if (system_component) return true;
    for (std::string_view self : kSelfNames) {
        // The whole name must match: "TIDEWICK" is protected by this line, "Tidewick Tools" is
        // not.
        if (text::equals_ignore_ascii_case(display_name, self)) return true;
    }
    const std::string name = text::to_lower_unicode(display_name);
    // Both conditions are needed: "Security Update for X (KB123)" is protected here, while "Update
    // for X" from another publisher goes on and ends as unprotected.
    if (name.find("kb") != std::string::npos) {
        for (std::string_view prefix : kUpdatePrefixes) {
            if (starts_with(name, prefix)) return true;
        }
    }
    // A missing publisher becomes an empty text, which cannot contain "microsoft", so the runtime
    // checks are skipped.
    const std::string pub = publisher ? text::to_lower_unicode(*publisher) : std::string();
    if (pub.find("microsoft") != std::string::npos) {
        // Compared as a whole name, unlike the markers below, so a longer name that begins this
        // way needs a marker to be protected.
        if (name == "microsoft edge") return true;
        for (std::string_view marker : kRuntimeMarkers) {
            if (name.find(marker) != std::string::npos) return true;
        }
    }
    return false;
}

// "7-Zip" by "Igor Pavlov" becomes "7zipigorpavlov"; no Browsers keyword occurs in it, then "7zip"
// does, so the answer is "Compression". The returned view points at a string literal and stays
// valid after the call.
std::string_view classify_category(std::string_view display_name,
                                   std::optional<std::string_view> publisher) {
    // Name and publisher run together with no separator, so a keyword may span the seam.
    std::string haystack;
    // Folding only drops bytes, so this is an upper bound and the appends below need no further
    // allocation.
    haystack.reserve(display_name.size() + (publisher ? publisher->size() : 0));
    append_folded_alnum(haystack, display_name);
    if (publisher) append_folded_alnum(haystack, *publisher);

    std::string keyword;
    for (const CategoryRow& row : kCategoryTable) {
        for (std::string_view raw : row.keywords) {
            // The buffer is reused for each keyword, and append_folded_alnum adds to what is
            // there.
            keyword.clear();
            append_folded_alnum(keyword, raw);
            // An empty text is found in every haystack, so a keyword made only of punctuation
            // would otherwise claim every program that reaches its row.
            if (!keyword.empty() && haystack.find(keyword) != std::string::npos) {
                return row.category;
            }
        }
    }
    return "Other";
}

}  // namespace tw::inventory
