/*
 * Parses the arguments of the list and uninstall verbs, picks programs with the resulting
 * selectors, plans what happens to each and builds the JSON lines and exit code that report it.
 * The parsers normalise selector values once, and matches relies on that form: versions are split
 * into numbers without leading zeros and product codes carry braces. make_plan filters with
 * matches and asks the planner about each unprotected match. After a run, the final codes go
 * through summary_line, which takes its exit code from exit_code_for unless it was a dry run. The
 * functions hand on their results by value and keep no state between calls.
 */
#include "app/fleet.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "core/args.h"
#include "core/utc_time.h"
#include "text/text.h"
#include "uninstall/command.h"
#include "uninstall/run_as.h"

namespace tw::app::fleet {

namespace {

// The code points of UTF-8 text; an ill-formed byte stands for itself.
std::u32string code_points(std::string_view utf8) {
    // Decoding first lets "?" consume a whole character rather than one byte of it.
    std::u32string out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        // The lead byte's high bits give the sequence length. Zero marks a byte that cannot start
        // one, such as a stray continuation byte.
        std::size_t length = b < 0x80         ? 1
                             : (b >> 5) == 6  ? 2
                             : (b >> 4) == 14 ? 3
                             : (b >> 3) == 30 ? 4
                                              : 0;
        char32_t cp = length == 1   ? b
                      : length == 2 ? (b & 0x1F)
                      : length == 3 ? (b & 0x0F)
                                    : (b & 0x07);
        // The bounds test must come before the loop, which reads up to length - 1 bytes past i.
        bool ok = length != 0 && i + length <= utf8.size();
        for (std::size_t k = 1; ok && k < length; ++k) {
            const auto c = static_cast<unsigned char>(utf8[i + k]);
            if ((c & 0xC0) != 0x80) ok = false;
            // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29
            // = 0xE9.
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!ok) {
            // Moves on by a single byte, so decoding picks up again at the next valid lead byte
            // instead of swallowing good characters after a bad one.
            out.push_back(b);
            ++i;
            continue;
        }
        // The final form of sigma is the same letter: a pattern's lone sigma must match it.
        out.push_back(cp == U'\u03C2' ? U'\u03C3' : cp);
        i += length;
    }
    return out;
}

// Empty text is refused, which is what makes numeric_version reject "1..2" and a trailing dot.
bool all_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "0019" becomes "19" and "000" becomes "0". compare_versions depends on this form, because it
// takes the longer string for the larger number.
std::string strip_zeros(const std::string& number) {
    const auto first = number.find_first_not_of('0');
    return first == std::string::npos ? "0" : number.substr(first);
}

// An id without a backslash is returned whole.
std::string subkey_of(std::string_view id) {
    const auto cut = id.rfind('\\');
    return std::string(cut == std::string_view::npos ? id : id.substr(cut + 1));
}

// The entry's product code: its key's name when that is one, else the code an msiexec
// uninstall command names.
std::optional<std::string> product_code_of(const inventory::Program& program) {
    // The key's name takes precedence; the uninstall command is looked at only when the name is
    // not a braced code.
    const std::string subkey = text::trim_unicode(subkey_of(program.id));
    if (uninstall::is_braced_product_code(subkey)) return subkey;
    if (program.uninstall_string) {
        return uninstall::msi_product_code_from_command(*program.uninstall_string);
    }
    return std::nullopt;
}

// Reads the arguments one by one: `--flag VALUE`, `--flag=VALUE` or a bare `--switch`.
class ArgReader {
  public:
    // Keeps a reference to the argument vector, which must outlive the reader.
    explicit ArgReader(const std::vector<std::string>& args) : args_(args) {}
    bool done() const { return next_ >= args_.size(); }
    // The next option's name, and its inline value if written `--flag=VALUE`.
    std::string take_flag() {
        // Must not be called once done() is true, since the index is not checked here.
        std::string flag = args_[next_++];
        // Drops an inline value the previous flag left behind, so it cannot be taken for this
        // one's.
        inline_.reset();
        // Splits at the first equals sign only: "--name=a=b" gives the flag "--name" and the value
        // "a=b". An argument without the leading "--" is left whole.
        const auto eq = flag.find('=');
        if (flag.rfind("--", 0) == 0 && eq != std::string::npos) {
            inline_ = flag.substr(eq + 1);
            flag.resize(eq);
        }
        return flag;
    }
    Result<std::string> value(const std::string& flag) {
        // An inline value wins and is cleared as it is taken. Otherwise the next argument is
        // consumed whatever it looks like, so in "--name --csv" the text "--csv" is the name
        // pattern.
        if (inline_) return *std::exchange(inline_, std::nullopt);
        if (done()) return Error{flag + " needs a value"};
        return args_[next_++];
    }
    bool has_inline_value() const { return inline_.has_value(); }

  private:
    const std::vector<std::string>& args_;
    std::size_t next_ = 0;
    std::optional<std::string> inline_;
};

// One selector flag, if `flag` is one: nothing when it is not, else the error or success.
std::optional<Result<bool>> read_selector(const std::string& flag, ArgReader& reader,
                                          Selectors& s) {
    // Shared steps for every selector: refuse a repeat, fetch the value, convert it with make, and
    // fill the slot only when all of that worked. A filled slot is what marks the flag as already
    // given.
    auto once = [&](auto& slot, auto make) -> Result<bool> {
        if (slot) return Error{flag + " given twice"};
        auto value = reader.value(flag);
        if (!value) return Error{value.error()};
        auto made = make(value.value());
        if (!made) return Error{made.error()};
        slot = std::move(made).value();
        return true;
    };
    // Catches "--name=" and an empty quoted argument, both of which reach this point as an empty
    // string.
    auto text = [&](const std::string& v) -> Result<std::string> {
        if (v.empty()) return Error{flag + " needs a pattern that is not empty"};
        return v;
    };
    auto version = [&](const std::string& v) -> Result<std::vector<std::string>> {
        auto parsed = numeric_version(v);
        if (!parsed) return Error{flag + " " + v + ": not a version of numbers and dots"};
        return std::move(*parsed);
    };
    if (flag == "--name") return once(s.name, text);
    if (flag == "--publisher") return once(s.publisher, text);
    if (flag == "--version-below") return once(s.version_below, version);
    if (flag == "--version-at-least") return once(s.version_at_least, version);
    if (flag == "--id") return once(s.id, text);
    if (flag == "--product-code") {
        return once(s.product_code, [&](const std::string& v) -> Result<std::string> {
            std::string code = text::trim_unicode(v);
            // A code typed without braces gets them before the check, so both spellings are stored
            // in the braced form that matches compares against.
            if (!code.empty() && code.front() != '{') code = "{" + code + "}";
            if (!uninstall::is_braced_product_code(code)) {
                return Error{"--product-code " + v + ": not a product code such as {GUID}"};
            }
            return code;
        });
    }
    if (flag == "--scope") {
        return once(s.scope, [&](const std::string& v) -> Result<Scope> {
            if (v == "machine") return Scope::Machine;
            if (v == "user") return Scope::User;
            return Error{"--scope " + v + ": machine or user"};
        });
    }
    // An empty result means the flag is no selector and nothing was consumed, so the calling
    // parser can go on to its own options.
    return std::nullopt;
}

// Bare switches must call this, or "--dry-run=false" would silently switch the dry run on.
Result<bool> no_value(const std::string& flag, const ArgReader& reader) {
    if (reader.has_inline_value()) return Error{flag + " takes no value"};
    return true;
}

}  // namespace

bool wildcard_match(std::string_view pattern_utf8, std::string_view text_utf8) {
    // Both sides go through the same lowercasing and decoding, so they are compared in the same
    // form.
    const std::u32string p = code_points(text::to_lower_unicode(pattern_utf8));
    const std::u32string t = code_points(text::to_lower_unicode(text_utf8));
    // Greedy with one remembered star: linear in practice, never exponential.
    std::size_t pi = 0, ti = 0;
    std::optional<std::size_t> star;
    std::size_t star_t = 0;
    while (ti < t.size()) {
        if (pi < p.size() && (p[pi] == U'?' || p[pi] == t[ti])) {
            ++pi;
            ++ti;
        } else if (pi < p.size() && p[pi] == U'*') {
            star = pi++;
            star_t = ti;
        } else if (star) {
            // On a mismatch the last star takes one more character and matching restarts just
            // after it. With "a*c" against "abcbc", the "c" first matches at index 2, the pattern
            // ends too early, and the star grows until "c" matches at index 4.
            pi = *star + 1;
            ti = ++star_t;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == U'*') ++pi;
    // The text is used up here; what remains of the pattern may only be stars, so "abc" does not
    // match "ab".
    return pi == p.size();
}

std::optional<std::vector<std::string>> numeric_version(std::string_view text) {
    const std::string trimmed = text::trim_unicode(text);
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto dot = trimmed.find('.', start);
        // The last part runs to the end of the text. For "10.0.19041" the loop yields "10", "0"
        // and "19041".
        const std::string part =
            trimmed.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (!all_digits(part)) return std::nullopt;
        parts.push_back(strip_zeros(part));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts;
}

// Numbers stay as digit strings, so a part of any length compares without overflow. Both arguments
// need the form numeric_version produces.
int compare_versions(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    static const std::string zero = "0";
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const std::string& x = i < a.size() ? a[i] : zero;
        const std::string& y = i < b.size() ? b[i] : zero;
        // Without leading zeros, more digits means a larger number: "9" is below "10" although it
        // sorts after it as text. At equal length, text order and numeric order agree.
        if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
        if (const int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
    }
    return 0;
}

// Scope is left out on purpose: parse_uninstall uses this to refuse a command that gives nothing
// but a scope.
bool Selectors::names_programs() const {
    return name || publisher || version_below || version_at_least || product_code || id;
}

bool matches(const Selectors& s, const inventory::Program& program) {
    if (s.name && !wildcard_match(*s.name, program.display_name)) return false;
    // A program without a publisher is matched as empty text, so the pattern "*" still accepts it
    // while "?*" does not.
    if (s.publisher && !wildcard_match(*s.publisher, program.publisher.value_or(""))) return false;
    if (s.version_below || s.version_at_least) {
        const auto version = numeric_version(program.display_version.value_or(""));
        // A missing or non-numeric version fits neither bound, so "2.0.0-beta" is left out by both
        // --version-below and --version-at-least.
        if (!version) return false;
        // The upper bound is exclusive and the lower one inclusive: with --version-below 2.0,
        // version 1.9 matches, while 2 and 2.0.0 do not.
        if (s.version_below && compare_versions(*version, *s.version_below) >= 0) return false;
        if (s.version_at_least && compare_versions(*version, *s.version_at_least) < 0) {
            return false;
        }
    }
    if (s.product_code) {
        const auto code = product_code_of(program);
        if (!code || !text::equals_ignore_ascii_case(*code, *s.product_code)) return false;
    }
    if (s.id && !text::equals_ignore_ascii_case(program.id, *s.id)) return false;
    // Both sides are booleans for "per user", so an inequality means the entry lies in the other
    // scope.
    if (s.scope && (*s.scope == Scope::User) != uninstall::is_per_user_entry(program)) return false;
    return true;
}

std::string describe(const Selectors& s) {
    std::string text;
    auto add = [&](std::string_view flag, const std::string& value) {
        if (!text.empty()) text += ' ';
        text.append(flag).append(" ").append(value);
    };
    // Rebuilds the version from its normalised parts, so "01.2" on the command line is shown as
    // "1.2".
    auto version = [](const std::vector<std::string>& parts) {
        std::string joined;
        for (const auto& part : parts) joined += (joined.empty() ? "" : ".") + part;
        return joined;
    };
    if (s.name) add("--name", *s.name);
    if (s.publisher) add("--publisher", *s.publisher);
    if (s.version_below) add("--version-below", version(*s.version_below));
    if (s.version_at_least) add("--version-at-least", version(*s.version_at_least));
    if (s.product_code) add("--product-code", *s.product_code);
    if (s.id) add("--id", *s.id);
    if (s.scope) add("--scope", *s.scope == Scope::User ? "user" : "machine");
    return text;
}

std::optional<double> timeout_minutes(std::string_view text) {
    // The longest limit taken: a week, far beyond any uninstaller and within every clock.
    constexpr double kMaxTimeoutMinutes = 7 * 24 * 60;
    // strtod also takes signs, exponents, hexadecimal, "inf" and leading blanks; this filter keeps
    // those out.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string_view::npos) {
        return std::nullopt;
    }
    // strtod needs a terminating null, which a string_view does not promise.
    const std::string copy(text);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    // Requires the whole text to be consumed: "1.2.3" stops after "1.2" and is refused, as is a
    // lone dot. The limit works out to 10080 minutes, which is itself still accepted.
    if (end != copy.c_str() + copy.size() || !std::isfinite(value) || value <= 0 ||
        value > kMaxTimeoutMinutes) {
        return std::nullopt;
    }
    return value;
}

Result<ListOptions> parse_list(const std::vector<std::string>& args) {
    ListOptions options;
    std::optional<std::string> format;
    ArgReader reader(args);
    while (!reader.done()) {
        const std::string flag = reader.take_flag();
        // Two levels of result: the outer one says whether the flag was a selector, the inner one
        // whether its value was good.
        if (auto selector = read_selector(flag, reader, options.selectors)) {
            if (!*selector) return Error{selector->error()};
        } else if (flag == "--json" || flag == "--csv") {
            if (auto bare = no_value(flag, reader); !bare) return Error{bare.error()};
            // Repeating the same format is harmless; only a differing second one is an error.
            if (format && *format != flag) return Error{"--json and --csv exclude each other"};
            format = flag;
        } else if (flag == "--all") {
            if (auto bare = no_value(flag, reader); !bare) return Error{bare.error()};
            options.all = true;
        } else {
            return Error{"list: unknown option " + flag};
        }
    }
    // With no format given the comparison is false, so the default and --json leave csv unset
    // alike.
    options.csv = format == "--csv";
    return options;
}

Result<UninstallOptions> parse_uninstall(const std::vector<std::string>& args) {
    UninstallOptions options;
    ArgReader reader(args);
    while (!reader.done()) {
        const std::string flag = reader.take_flag();
        if (auto selector = read_selector(flag, reader, options.selectors)) {
            if (!*selector) return Error{selector->error()};
        } else if (flag == "--dry-run") {
            if (auto bare = no_value(flag, reader); !bare) return Error{bare.error()};
            options.dry_run = true;
        } else if (flag == "--timeout") {
            if (options.timeout_minutes) return Error{"--timeout given twice"};
            auto value = reader.value(flag);
            if (!value) return Error{value.error()};
            options.timeout_minutes = timeout_minutes(value.value());
            if (!options.timeout_minutes) {
                return Error{"--timeout " + value.value() +
                             ": not a number of minutes above 0 (at most a week)"};
            }
        } else if (flag == "--log") {
            if (options.log) return Error{"--log given twice"};
            auto value = reader.value(flag);
            if (!value) return Error{value.error()};
            if (value.value().empty()) return Error{"--log needs a file name"};
            options.log = value.value();
        } else if (flag == "--installer-wait") {
            if (options.installer_wait_seconds) return Error{"--installer-wait given twice"};
            auto value = reader.value(flag);
            if (!value) return Error{value.error()};
            const std::string& v = value.value();
            // The order matters: std::stoi throws on text that is not a number or does not fit an
            // int, so digits and length are checked first. The length limit also refuses "0060".
            if (!all_digits(v) || v.size() > 3 || std::stoi(v) > 600) {
                return Error{"--installer-wait " + v + ": a number of seconds from 0 to 600"};
            }
            options.installer_wait_seconds = std::stoi(v);
        } else if (flag == "--leftovers") {
            if (options.leftovers_certain) return Error{"--leftovers given twice"};
            auto value = reader.value(flag);
            if (!value) return Error{value.error()};
            // Only what the scan is certain of is ever removed without someone looking at it.
            if (value.value() != "certain") {
                return Error{"--leftovers " + value.value() + ": only \"certain\" is taken"};
            }
            options.leftovers_certain = true;
        } else {
            return Error{"uninstall: unknown option " + flag};
        }
    }
    // Without a selector that names programs, an uninstall would take everything (in a scope).
    if (!options.selectors.names_programs()) {
        return Error{
            "uninstall needs a selector: --name, --publisher, --version-below, "
            "--version-at-least, --product-code or --id"};
    }
    return options;
}

std::vector<PlanEntry> make_plan(const std::vector<inventory::Program>& programs,
                                 const Selectors& selectors, const Planner& planner) {
    std::vector<PlanEntry> plan;
    for (const auto& program : programs) {
        if (!matches(selectors, program)) continue;
        PlanEntry entry;
        entry.program = program;
        // Comes before the planner call, so no removal is ever planned for a protected program.
        // The entry keeps its default action, Skip.
        if (program.is_protected) {
            entry.code = "skipped_protected";
            entry.message = program.system_component
                                ? "System component \u2014 never removed by Tidewick"
                                : "Protected entry \u2014 never removed by Tidewick";
            plan.push_back(std::move(entry));
            continue;
        }
        const uninstall::PlannedRemoval planned = planner(program);
        if (const auto* run = std::get_if<uninstall::PlannedRun>(&planned)) {
            entry.action = PlanEntry::Action::Run;
            entry.command = run->command_line;
            entry.message = "Would run its uninstaller";
        } else if (const auto* missing = std::get_if<uninstall::UninstallerMissing>(&planned)) {
            entry.action = PlanEntry::Action::RemoveEntry;
            entry.message = "Uninstaller missing (" + missing->program +
                            ") \u2014 its leftover registry entry would be removed";
        } else {
            entry.code = "failed";
            // Failed must be the only alternative left at this point; std::get throws on any
            // other, so a new kind of PlannedRemoval needs its own branch above.
            entry.message = std::get<uninstall::Failed>(planned).message;
        }
        plan.push_back(std::move(entry));
    }
    return plan;
}

int exit_code_for(const std::vector<std::string>& codes) {
    auto any = [&](std::initializer_list<std::string_view> these) {
        return std::any_of(codes.begin(), codes.end(), [&](const std::string& code) {
            return std::find(these.begin(), these.end(), code) != these.end();
        });
    };
    // Anything not listed as done counts against the run: a code added later fails safe.
    const bool all_known = std::all_of(codes.begin(), codes.end(), [](const std::string& c) {
        return c == "removed" || c == "already_absent" || c == "skipped_protected" ||
               c == "reboot_required" || c == "busy";
    });
    // The checks run from worst to mildest, and the first that applies decides. "removed", "busy"
    // and "reboot_required" together give 1618; adding one "failed" gives 1. An empty list gives
    // 0, as nothing was left undone.
    if (!all_known) return kExitFailed;
    if (any({"busy"})) return kExitInstallerBusy;
    if (any({"reboot_required"})) return kExitRebootRequired;
    return kExitDone;
}

nlohmann::ordered_json plan_line(const PlanEntry& entry) {
    // An ordered_json keeps keys in the order they are set, so the order of these assignments is
    // the order in the printed line.
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    line["schema"] = kSchema;
    line["type"] = "plan";
    line["id"] = entry.program.id;
    line["displayName"] = entry.program.display_name;
    line["publisher"] = text_or_null(entry.program.publisher);
    line["displayVersion"] = text_or_null(entry.program.display_version);
    switch (entry.action) {
        case PlanEntry::Action::Run:
            line["action"] = "uninstall";
            break;
        case PlanEntry::Action::RemoveEntry:
            line["action"] = "remove_entry";
            break;
        case PlanEntry::Action::Skip:
            line["action"] = "skip";
            break;
    }
    line["command"] = text_or_null(entry.command);
    // An entry that will be acted on has no code yet and is written as null rather than as an
    // empty string.
    line["code"] =
        entry.code.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(entry.code);
    line["message"] = entry.message;
    return line;
}

nlohmann::ordered_json result_line(std::string_view id, std::string_view display_name,
                                   std::string_view code, std::string_view message,
                                   std::optional<std::int32_t> exit_code) {
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    line["schema"] = kSchema;
    line["type"] = "result";
    line["id"] = id;
    line["displayName"] = display_name;
    line["code"] = code;
    line["message"] = message;
    // A default-constructed value is JSON null, which tells "no exit code" apart from an exit code
    // of 0.
    line["exitCode"] = exit_code ? nlohmann::ordered_json(*exit_code) : nlohmann::ordered_json();
    return line;
}

nlohmann::ordered_json summary_line(const std::vector<std::string>& codes, bool dry_run) {
    std::map<std::string, int> counts;
    for (const auto& code : codes) ++counts[code];
    // A dry run reports 0 even when some entries were planned as failed; those still show up in
    // the counts.
    const int exit_code = dry_run ? kExitDone : exit_code_for(codes);
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    line["schema"] = kSchema;
    line["type"] = "summary";
    line["dryRun"] = dry_run;
    line["exitCode"] = exit_code;
    // Whether this run changed the computer: something was removed.
    line["changed"] =
        !dry_run && (counts.count("removed") > 0 || counts.count("reboot_required") > 0);
    nlohmann::ordered_json by_code = nlohmann::ordered_json::object();
    // The map is sorted, so the codes appear alphabetically whatever order the programs were
    // handled in.
    for (const auto& [code, count] : counts) by_code[code] = count;
    line["counts"] = by_code;
    return line;
}

nlohmann::ordered_json log_line(const nlohmann::ordered_json& line, std::int64_t unix_seconds,
                                std::string_view computer) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    // Set before the copy so that these two keys lead the line; the original keys follow in their
    // own order.
    out["time"] = iso_utc_time(unix_seconds);
    out["computer"] = computer;
    for (const auto& [key, value] : line.items()) out[key] = value;
    return out;
}

}  // namespace tw::app::fleet
