/*
 * Turns folder texts read elsewhere into one location the runtime can be loaded from, or into a
 * message for the user. Each folder that is set becomes a candidate, and one check takes it
 * through path form, existence, version in the name, minimum version and library file, stopping at
 * the first fault. The chooser sets the order of the candidates and wraps their fault sentences in
 * advice. No state is kept between calls, and the disk is reached only through the two probes the
 * caller passes in.
 */
#include "platform/web_view_runtime.h"

#include <vector>

#include "text/windows_path.h"

namespace tw::platform {

namespace {

constexpr std::uint32_t kMaxVersionPart = 65535;

std::optional<std::uint32_t> parse_version_part(std::string_view text) {
    // Five digits are enough for 65535 and keep the sum at 99999 or less, so it cannot overflow.
    // Leading zeros count towards the length: "00091" is 91, but "000091" is refused.
    if (text.empty() || text.size() > 5) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value > kMaxVersionPart) return std::nullopt;
    return value;
}

// Empty parts are kept, so that "1..2" or a trailing dot fails later as a part that is not a
// number. Even empty text gives one (empty) part. The parts are views into `text` and must not
// outlive it.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        text.remove_prefix(dot + 1);
    }
}

// A folder path we may build a library path on: a drive or network path (a relative one would
// be resolved against whatever the working folder is), with no control characters.
bool is_full_folder_path(std::string_view path) {
    // The cast matters where char is signed: the bytes of a non-ASCII UTF-8 folder name would be
    // negative and pass for control characters.
    for (char c : path) {
        if (static_cast<unsigned char>(c) < 0x20) return false;
    }
    return text::is_drive_absolute(path) || text::starts_with_double_separator(path);
}

// Stops at three characters so that "C:\" keeps its separator; "C:" alone would mean the current
// folder of that drive.
std::string_view without_trailing_separators(std::string_view path) {
    while (path.size() > 3 && text::is_path_separator(path.back())) path.remove_suffix(1);
    return path;
}

// Empty when the path ends in a separator, as the root "C:\" does; such a name then yields no
// version.
std::string_view last_name(std::string_view path) {
    std::size_t start = path.size();
    while (start > 0 && !text::is_path_separator(path[start - 1])) --start;
    return path.substr(start);
}

// One place the runtime may be: what it is called in messages and in the location.
struct Candidate {
    // All three pointers are borrowed: what they point to must live until examine() returns, which
    // copies what it keeps.
    const std::optional<std::string>* folder;
    const char* holder;  // the subject of a fault sentence
    const char* source;  // RuntimeLocation::source
};

// A path as a message shows it: in quotes, and cut short (on a character boundary) when it is
// longer than any real folder, so a hostile value cannot flood the message box.
std::string quoted(std::string_view text) {
    constexpr std::size_t kShown = 300;
    std::size_t cut = text.size();
    if (cut > kShown) {
        // `cut` is the first byte left out. If that is a UTF-8 continuation byte, the loop steps
        // back to the character's lead byte: a three-byte character starting at 299 moves the cut
        // from 300 to 299 and is dropped whole.
        cut = kShown;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    }
    std::string out = "\"";
    out.append(text.substr(0, cut));
    if (cut < text.size()) out += "\u2026";
    out += '"';
    return out;
}

// The candidate as a location, or the sentence saying why it cannot be used.
Result<RuntimeLocation> examine(const Candidate& candidate, const PathProbe& is_file,
                                const PathProbe& is_folder) {
    // Dereferences the pointer and then the optional, so callers must have checked the folder with
    // present() first.
    const std::string& raw = **candidate.folder;
    const std::string holder = candidate.holder;
    if (!is_full_folder_path(raw)) {
        return Error{holder + " names " + quoted(raw) + ", which is not a full folder path."};
    }
    const std::string folder(without_trailing_separators(raw));
    if (is_folder && !is_folder(folder)) {
        return Error{holder + " names the folder " + quoted(folder) + ", which does not exist."};
    }
    const std::optional<RuntimeVersion> version = runtime_folder_version(last_name(folder));
    if (!version) {
        return Error{holder + " names the folder " + quoted(folder) +
                     ", whose name is not a runtime version."};
    }
    if (*version < kMinimumRuntimeVersion) {
        return Error{holder + " names version " + format_runtime_version(*version) + " in " +
                     quoted(folder) + ", which is too old: Tidewick needs version " +
                     format_runtime_version(kMinimumRuntimeVersion) + " or later."};
    }
    std::string library = folder;
    if (!text::is_path_separator(library.back())) library += '\\';
    library += kRuntimeLibraryRelativePath;
    if (!is_file(library)) {
        return Error{holder + " names the folder " + quoted(folder) + ", which lacks " +
                     kRuntimeLibraryRelativePath + "."};
    }
    // The version is written anew from its numbers, so leading zeros in the folder's name do not
    // reach it.
    return RuntimeLocation{folder, format_runtime_version(*version), std::move(library),
                           candidate.source};
}

bool present(const std::optional<std::string>& value) {
    return value.has_value() && !value->empty();
}

// Has no full stop because each message continues the sentence with ", but" or ", and".
const char kNeed[] = "Tidewick needs the Microsoft Edge WebView2 Runtime to show its window";

}  // namespace

std::optional<RuntimeVersion> parse_runtime_version(std::string_view text) {
    const std::vector<std::string_view> parts = split_dots(text);
    if (parts.size() != 4) return std::nullopt;
    RuntimeVersion version;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::optional<std::uint32_t> part = parse_version_part(parts[i]);
        if (!part) return std::nullopt;
        version.parts[i] = *part;
    }
    return version;
}

std::string format_runtime_version(const RuntimeVersion& version) {
    std::string out;
    for (std::size_t i = 0; i < version.parts.size(); ++i) {
        if (i > 0) out += '.';
        out += std::to_string(version.parts[i]);
    }
    return out;
}

std::optional<RuntimeVersion> runtime_folder_version(std::string_view folder_name) {
    const std::vector<std::string_view> parts = split_dots(folder_name);
    std::optional<RuntimeVersion> found;
    std::size_t i = 0;
    while (i < parts.size()) {
        std::size_t end = i;
        while (end < parts.size() && parse_version_part(parts[end])) ++end;
        // The run was taken as far as it goes, so "1.2.3.4.5" is a run of five and gives no
        // version, not its first four numbers. In "Runtime.120.0.2210.91.x64" the run is parts 1
        // to 4.
        if (end - i == 4) {
            if (found) return std::nullopt;  // two versions in one name: neither is trusted
            RuntimeVersion version;
            for (std::size_t k = 0; k < 4; ++k)
                version.parts[k] = *parse_version_part(parts[i + k]);
            found = version;
        }
        // When part `i` is not a number the run is empty and `end` equals `i`; without the extra
        // step the loop would not end.
        i = end == i ? i + 1 : end;
    }
    return found;
}

Result<RuntimeLocation> choose_web_view_runtime(const RuntimeSources& read,
                                                const PathProbe& is_file,
                                                const PathProbe& is_folder, RuntimePlaces places) {
    const std::string page = kRuntimeDownloadPage;
    // When neither of the other places is set there is nothing to explain, and the ordinary path
    // below can find only the per-machine folder.
    if (places == RuntimePlaces::MachineOnly &&
        (present(read.environment_folder) || present(read.user_folder))) {
        std::string ignored;
        if (present(read.environment_folder)) {
            ignored = std::string("the ") + kRuntimeFolderVariable + " environment variable";
        }
        if (present(read.user_folder)) {
            ignored += std::string(ignored.empty() ? "" : " and ") +
                       "the runtime registered for the current user only";
        }
        // The other two places are blanked, so the inner call can pass All without considering
        // them, and it does not come back into this branch.
        const RuntimeSources machine{std::nullopt, read.machine_folder, std::nullopt};
        Result<RuntimeLocation> chosen =
            choose_web_view_runtime(machine, is_file, is_folder, RuntimePlaces::All);
        if (chosen) return chosen;
        return Error{chosen.error() + "\n\nTidewick runs as administrator, so it does not use " +
                     ignored +
                     ": any program started by this user could change what they point to. "
                     "Install the runtime for all users from " +
                     page + "."};
    }
    const RuntimeSources& sources = read;

    // The variable overrides the installed runtime entirely, as the platform's own loader does:
    // when it names something unusable we say so rather than quietly use another copy.
    if (present(sources.environment_folder)) {
        // Named locals, because the candidate holds only their character pointers while examine()
        // runs.
        const std::string holder =
            std::string("The ") + kRuntimeFolderVariable + " environment variable";
        const std::string source = std::string("environment variable ") + kRuntimeFolderVariable;
        Result<RuntimeLocation> chosen = examine(
            {&sources.environment_folder, holder.c_str(), source.c_str()}, is_file, is_folder);
        if (chosen) return chosen;
        return Error{std::string(kNeed) + ", but cannot use the one it was pointed to.\n\n" +
                     chosen.error() +
                     "\n\nCorrect or remove that environment variable, or install the runtime "
                     "from " +
                     page + ", and start Tidewick again."};
    }

    // Array order is priority: a usable per-machine runtime wins even if the per-user one is
    // newer.
    const Candidate installed[] = {
        {&sources.machine_folder, "The runtime registered for all users",
         "installed for all users"},
        {&sources.user_folder, "The runtime registered for the current user",
         "installed for the current user"},
    };
    std::string faults;
    for (const Candidate& candidate : installed) {
        if (!present(*candidate.folder)) continue;
        Result<RuntimeLocation> chosen = examine(candidate, is_file, is_folder);
        if (chosen) return chosen;
        // A fault does not end the search, and it is dropped if the next candidate works. The
        // leading line break puts each fault on its own line.
        faults += "\n" + chosen.error();
    }
    // Absent places were skipped without a fault, so empty text here means that neither folder was
    // registered, not that one was unusable.
    if (faults.empty()) {
        return Error{std::string(kNeed) + ", and it is not installed on this computer.\n\n" +
                     "Install it from " + page + " and start Tidewick again."};
    }
    return Error{std::string(kNeed) + ", but the runtime on this computer cannot be used.\n" +
                 faults + "\n\nInstall the current runtime from " + page +
                 " and start Tidewick again."};
}

}  // namespace tw::platform
