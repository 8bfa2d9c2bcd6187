// Where the system web view's runtime lives, and whether a place found is one we can use. Pure
// logic over what the Win32 side read (the environment and the registry) and a file probe, so
// that every rule is unit-tested natively; platform/win32/web_view_loader_win32.h does the reading
// and the loading.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tw::platform {

// Where a user without the runtime is sent to get it.
inline constexpr char kRuntimeDownloadPage[] =
    "https://developer.microsoft.com/microsoft-edge/webview2/";

// The environment variable that, when set, names the one runtime folder to use.
inline constexpr char kRuntimeFolderVariable[] = "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
// Where the runtime's installer records its folder, per machine (read in the 32-bit view) and
// per user, as the value kRuntimeFolderValue.
inline constexpr char kRuntimeClientStateKey[] =
    "SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr char kRuntimeFolderValue[] = "EBWebView";
// The library inside a runtime folder, for our 64-bit process.
inline constexpr char kRuntimeLibraryRelativePath[] = "EBWebView\\x64\\EmbeddedBrowserWebView.dll";

// A runtime version: four numbers, compared from the first.
struct RuntimeVersion {
    std::array<std::uint32_t, 4> parts{};
    friend auto operator<=>(const RuntimeVersion&, const RuntimeVersion&) = default;
};

// The oldest runtime whose interfaces include everything Tidewick calls.
inline constexpr RuntimeVersion kMinimumRuntimeVersion{{86, 0, 616, 0}};

// "120.0.2210.91": exactly four dot-separated decimal numbers, each at most 65535 (a Windows
// version has four 16-bit parts). Nothing else is accepted: no sign, space or empty part.
std::optional<RuntimeVersion> parse_runtime_version(std::string_view text);
std::string format_runtime_version(const RuntimeVersion& version);

// The version a runtime folder's name carries. An installed runtime's folder is named after its
// version ("120.0.2210.91"); a fixed-version copy, which the environment variable may name,
// carries it between words ("Runtime.120.0.2210.91.x64"). Among the name's dot-separated parts,
// a run of exactly four numbers is the version; no such run, or two, and there is none.
std::optional<RuntimeVersion> runtime_folder_version(std::string_view folder_name);

// What was read, in the order the places are tried. Empty text counts as absent.
struct RuntimeSources {
    std::optional<std::string> environment_folder;  // WEBVIEW2_BROWSER_EXECUTABLE_FOLDER
    std::optional<std::string> machine_folder;      // HKLM (32-bit view) ClientState EBWebView
    std::optional<std::string> user_folder;         // HKCU ClientState EBWebView
};

struct RuntimeLocation {
    std::string folder;   // as read, without trailing separators
    std::string version;  // "120.0.2210.91"
    std::string library;  // folder + "\EBWebView\x64\EmbeddedBrowserWebView.dll"
    std::string source;   // where it was found, in a few words
};

// Answers whether a path names an existing file (not a folder), or an existing folder.
using PathProbe = std::function<bool(const std::string& path)>;

// The runtime to load. When the environment variable is set it is the only place looked at;
// otherwise the per-machine folder, then the per-user one: the first that is a full path to an
// existing folder named with a version not below kMinimumRuntimeVersion and holding the library
// wins. When none does, the error is a message for a normal user: what is missing, every place
// tried and what was wrong with it, and where to get the runtime.
// `is_folder` may be empty: a missing folder is then reported as a missing library.
//
// A process with administrator rights passes MachineOnly: the variable and the per-user value
// can be set by any program the user runs, and the library they name would run with our rights,
// so only the per-machine registration (which only administrators can change) is used. When
// that fails while one of the others was set, the message says why it was not used.
enum class RuntimePlaces { All, MachineOnly };
Result<RuntimeLocation> choose_web_view_runtime(const RuntimeSources& sources,
                                                const PathProbe& is_file,
                                                const PathProbe& is_folder = {},
                                                RuntimePlaces places = RuntimePlaces::All);

// Whether this process runs under Wine, where the runtime cannot work (the POSIX build: never).
bool running_under_wine();

}  // namespace tw::platform
