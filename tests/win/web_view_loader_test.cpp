// The web view runtime's loader for real: runtime states built in the prefix's registry,
// environment and file system, each loaded or refused as a user would need.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/os_error.h"
#include "platform/win32/web_view_loader_win32.h"
#include "platform/win32/wide.h"
#include "temp_folder.h"
#include "win_files.h"

namespace tw {
namespace {

using platform::win32::load_web_view_library;
using platform::win32::LoadedWebViewLibrary;
using platform::win32::narrow;
using platform::win32::widen;

// The runtime's ClientState key, its parents below SOFTWARE\Microsoft first: the ones a test
// creates are deleted again.
const std::wstring kClientStateParts[] = {
    L"SOFTWARE\\Microsoft\\EdgeUpdate",
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState",
    widen(platform::kRuntimeClientStateKey),
};
// Wide once for all, as the registry calls below take wide names; reading, writing and deleting in
// RegistryPlace all go by this one name.
const std::wstring kFolderValue = widen(platform::kRuntimeFolderValue);

// Each failure to open counts as absent, not only a missing key. The view flag is part of the
// question: the same path can exist in the 32-bit view and be missing in the 64-bit one.
bool key_exists(HKEY root, REGSAM view, const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// Sets or clears the EBWebView value in one root and view for one case, and puts back what was
// there before: the old value, or no value, or no keys at all.
class RegistryPlace {
  public:
    // Walks from the outermost key inwards and stops at the first one missing, since nothing below
    // it can exist and there is no value to save. With EdgeUpdate present but ClientState not,
    // first_created_ becomes SOFTWARE\Microsoft\EdgeUpdate\ClientState, so the destructor later
    // deletes that subtree and leaves EdgeUpdate alone.
    RegistryPlace(HKEY root, REGSAM view) : root_(root), view_(view) {
        for (const std::wstring& part : kClientStateParts) {
            if (!key_exists(root_, view_, part)) {
                first_created_ = part;
                return;
            }
        }
        HKEY key = open(KEY_QUERY_VALUE);
        DWORD size = 0;
        // Asked twice: without a buffer for the type and size, then for the data. The bytes are
        // kept raw, so a value of whatever type goes back as it was.
        if (RegQueryValueExW(key, kFolderValue.c_str(), nullptr, &old_type_, nullptr, &size) ==
            ERROR_SUCCESS) {
            old_data_.emplace(size, '\0');
            RegQueryValueExW(key, kFolderValue.c_str(), nullptr, &old_type_,
                             reinterpret_cast<BYTE*>(old_data_->data()), &size);
            // The second query sets size to the bytes it really delivered, so the buffer is cut to
            // that.
            old_data_->resize(size);
        }
        RegCloseKey(key);
    }
    RegistryPlace(const RegistryPlace&) = delete;
    RegistryPlace& operator=(const RegistryPlace&) = delete;
    ~RegistryPlace() {
        if (!first_created_.empty()) {
            // RegDeleteTreeW takes a subkey of an open key, so the path is split at its last
            // backslash into parent and leaf. The parent is opened with view_, so that the
            // deletion happens in the view the key was created in.
            const std::size_t cut = first_created_.find_last_of(L'\\');
            HKEY parent = nullptr;
            if (RegOpenKeyExW(root_, first_created_.substr(0, cut).c_str(), 0,
                              KEY_ALL_ACCESS | view_, &parent) == ERROR_SUCCESS) {
                RegDeleteTreeW(parent, first_created_.substr(cut + 1).c_str());
                RegCloseKey(parent);
            }
            // Holds as well when set was never called, as the key was then never created. A key
            // left behind would change what later cases find.
            EXPECT_FALSE(key_exists(root_, view_, first_created_)) << narrow(first_created_);
            return;
        }
        HKEY key = open(KEY_SET_VALUE);
        // The optional tells a value of zero bytes, which is written back, from no value at all,
        // which is deleted.
        if (old_data_) {
            RegSetValueExW(key, kFolderValue.c_str(), 0, old_type_,
                           reinterpret_cast<const BYTE*>(old_data_->data()),
                           static_cast<DWORD>(old_data_->size()));
        } else {
            // The result is not checked: after a case that only cleared the value there is nothing
            // left to delete.
            RegDeleteValueW(key, kFolderValue.c_str());
        }
        RegCloseKey(key);
    }

    // RegCreateKeyExW also creates the missing parents, which is why the constructor records the
    // outermost missing key and not just the last one. A failed assertion leaves only this method,
    // not the calling test.
    void set(DWORD type, const std::wstring& text) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(root_, kClientStateParts[2].c_str(), 0, nullptr, 0,
                                  KEY_SET_VALUE | view_, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The size is in bytes and includes the terminating null: with the two-byte wchar_t of
        // Windows, a text of 10 characters is stored as 22 bytes.
        EXPECT_EQ(RegSetValueExW(key, kFolderValue.c_str(), 0, type,
                                 reinterpret_cast<const BYTE*>(text.c_str()),
                                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    // Meant as the alternative to set, not as its undo: where a key was missing at the start it
    // returns at once, even if set has created the key since.
    void clear() {
        if (!first_created_.empty()) return;  // nothing there to begin with
        HKEY key = open(KEY_SET_VALUE);
        RegDeleteValueW(key, kFolderValue.c_str());
        RegCloseKey(key);
    }

  private:
    // Needs the whole ClientState path to exist, so callers first rule out a non-empty
    // first_created_. A failure is recorded against the test and gives a null key; the caller
    // closes the key.
    HKEY open(REGSAM access) const {
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExW(root_, kClientStateParts[2].c_str(), 0, access | view_, &key),
                  ERROR_SUCCESS);
        return key;
    }

    HKEY root_;
    // Combined into the access mask of each open or create, so that saving, setting and restoring
    // all reach the same registry view.
    REGSAM view_;
    std::wstring first_created_;  // empty: every key was there
    DWORD old_type_ = 0;
    std::optional<std::string> old_data_;
};

// Sets or clears the runtime folder variable for one case and puts back the old value.
class EnvironmentPlace {
  public:
    EnvironmentPlace() {
        wchar_t buffer[32768];
        // The call returns the length without the null, or the size needed if the buffer is too
        // small. It gives 0 for a variable that is absent or empty; old_ then stays unset and the
        // destructor removes the variable.
        const DWORD n = GetEnvironmentVariableW(name_.c_str(), buffer, 32768);
        if (n > 0 && n < 32768) old_.emplace(buffer, n);
    }
    EnvironmentPlace(const EnvironmentPlace&) = delete;
    EnvironmentPlace& operator=(const EnvironmentPlace&) = delete;
    // A null value makes SetEnvironmentVariableW delete the variable, which is also how clear
    // works.
    ~EnvironmentPlace() { SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }
    void set(const std::wstring& text) { SetEnvironmentVariableW(name_.c_str(), text.c_str()); }
    void clear() { SetEnvironmentVariableW(name_.c_str(), nullptr); }

  private:
    const std::wstring name_ = widen(platform::kRuntimeFolderVariable);
    std::optional<std::wstring> old_;
};

// What make_runtime puts at the library's path: no file, a DLL whose entry point answers S_FALSE,
// a DLL without that entry point, or plain text.
enum class Library { None, Probe, WithoutExport, NotADll };

// One place's runtime: the folder it names (<root>\<place>\<version>) and what is there.
struct Place {
    const char* version = nullptr;  // null: the place names nothing
    // None still gets its folders and lacks only the file; with exists false, not even the folder
    // is made. The loader has to word these two refusals differently.
    Library library = Library::Probe;
    bool exists = true;  // false: the folder named is missing
    // Used for the two registry places only; the environment variable has no type.
    DWORD type = REG_SZ;
};

// Makes the folder layout <folder>\EBWebView\x64\EmbeddedBrowserWebView.dll.
void make_runtime(const std::string& folder, Library library) {
    // The folders are made before the switch, so that Library::None fails for the missing file
    // alone.
    const std::filesystem::path x64 = std::filesystem::path(widen(folder)) / L"EBWebView" / L"x64";
    std::filesystem::create_directories(x64);
    const std::filesystem::path target = x64 / L"EmbeddedBrowserWebView.dll";
    // Each place gets its own copy of the probe, so the path of the loaded module tells which
    // place was chosen. copy_file throws if the target exists, so the folder has to be a fresh
    // one.
    const std::string bin = testing::module_folder();
    switch (library) {
        case Library::None:
            break;
        case Library::Probe:
            std::filesystem::copy_file(widen(bin + "\\loader_probe_dll.dll"), target);
            break;
        case Library::WithoutExport:
            std::filesystem::copy_file(widen(bin + "\\loader_probe_noexport_dll.dll"), target);
            break;
        case Library::NotADll:
            testing::write_file(narrow(target.wstring()), "not a library, only text\r\n");
            break;
    }
}

std::string module_path(HMODULE module) {
    wchar_t path[MAX_PATH * 4];
    // n is the length without the null, and 0 on failure, which makes the result an empty string
    // that matches no library path.
    const DWORD n = GetModuleFileNameW(module, path, MAX_PATH * 4);
    return narrow(std::wstring(path, n));
}

// Compares spellings without regard to case and does not look at the files, so a short and a long
// form of one path count as different.
bool same_file(const std::string& a, const std::string& b) {
    return CompareStringOrdinal(widen(a).c_str(), -1, widen(b).c_str(), -1, TRUE) == CSTR_EQUAL;
}

TEST(WebViewLoader, EachRuntimeStateLoadsTheRightCopyOrSaysWhatIsWrong) {
    struct Case {
        const char* name;
        Place env, machine, user;
        // Says only where the machine value is written; the place the loader looks stays the same.
        REGSAM machine_view = KEY_WOW64_32KEY;
        const char* loads = nullptr;  // "env", "machine" or "user"; null: refused
        // Texts the refusal contains; "{env}", "{machine}", "{user}" stand for that place's
        // library path.
        std::vector<std::string> message;
    };
    // Windows's own text for the error, as far as it goes before a file name would be put in.
    const auto windows_text = [](DWORD code) {
        const std::string text = platform::system_error_message(code);
        // A text without %1 is kept whole: find then gives npos, which substr takes as up to the
        // end.
        return text.substr(0, text.find("%1"));
    };
    const std::string bad_exe = windows_text(ERROR_BAD_EXE_FORMAT);
    const std::string no_proc = windows_text(ERROR_PROC_NOT_FOUND);
    // An empty Place names nothing. The versions differ by place, 119 for the environment, 120 or
    // 85 for the machine and 121 for the user, so the version found also shows the place. As the
    // user's copy is the newest, "machine before user" proves that the place decides and not the
    // higher version.
    const Case cases[] = {
        {"nothing registered", {}, {}, {}, KEY_WOW64_32KEY, nullptr, {"not installed"}},
        {"machine", {}, {"120.0.2210.91"}, {}, KEY_WOW64_32KEY, "machine", {}},
        {"machine folder missing",
         {},
         {"120.0.2210.91", Library::Probe, false},
         {},
         KEY_WOW64_32KEY,
         nullptr,
         {"registered for all users", "does not exist"}},
        {"version below the minimum",
         {},
         {"85.0.564.40"},
         {},
         KEY_WOW64_32KEY,
         nullptr,
         {"version 85.0.564.40", "86.0.616.0 or later"}},
        {"folder without the library",
         {},
         {"120.0.2210.91", Library::None},
         {},
         KEY_WOW64_32KEY,
         nullptr,
         {"lacks EBWebView\\x64\\EmbeddedBrowserWebView.dll"}},
        {"a file that is not a library",
         {},
         {"120.0.2210.91", Library::NotADll},
         {},
         KEY_WOW64_32KEY,
         nullptr,
         {"could not load", "\"{machine}\"", bad_exe, "(os error 193)"}},
        {"a library without the entry point",
         {},
         {"120.0.2210.91", Library::WithoutExport},
         {},
         KEY_WOW64_32KEY,
         nullptr,
         {"\"{machine}\"", "lacks the entry point CreateWebViewEnvironmentWithOptionsInternal",
          no_proc, "(os error 127)"}},
        {"user only", {}, {}, {"121.0.2277.83"}, KEY_WOW64_32KEY, "user", {}},
        {"machine before user",
         {},
         {"120.0.2210.91"},
         {"121.0.2277.83"},
         KEY_WOW64_32KEY,
         "machine",
         {}},
        {"user when the machine copy is too old",
         {},
         {"85.0.564.40"},
         {"121.0.2277.83"},
         KEY_WOW64_32KEY,
         "user",
         {}},
        // The installer writes the 32-bit view; the 64-bit one is not where we look.
        {"machine in the 64-bit view only",
         {},
         {"120.0.2210.91"},
         {"121.0.2277.83"},
         KEY_WOW64_64KEY,
         "user",
         {}},
        {"machine value not a plain string",
         {},
         {"120.0.2210.91", Library::Probe, true, REG_EXPAND_SZ},
         {"121.0.2277.83"},
         KEY_WOW64_32KEY,
         "user",
         {}},
        {"environment variable", {"119.0.2151.58"}, {}, {}, KEY_WOW64_32KEY, "env", {}},
        {"environment variable over the registry",
         {"119.0.2151.58"},
         {"120.0.2210.91"},
         {"121.0.2277.83"},
         KEY_WOW64_32KEY,
         "env",
         {}},
        {"environment variable is the only place looked at",
         {"119.0.2151.58", Library::Probe, false},
         {"120.0.2210.91"},
         {},
         KEY_WOW64_32KEY,
         nullptr,
         {"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "does not exist", "Correct or remove"}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared first so that it is destroyed last, after the entries that point into it are
        // put back and the library is unloaded; Windows does not delete a DLL that is still
        // loaded.
        testing::TempFolder root("tidewick-loader-");
        RegistryPlace machine_place(HKEY_LOCAL_MACHINE, c.machine_view);
        // The 32-bit view is cleared in every case, so a case written to the 64-bit one alone
        // really has nothing where we look.
        std::optional<RegistryPlace> machine32;
        if (c.machine_view != KEY_WOW64_32KEY) {
            machine32.emplace(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY);
            machine32->clear();
        }
        RegistryPlace user_place(HKEY_CURRENT_USER, 0);
        EnvironmentPlace env_place;

        struct Named {
            const char* name;
            const Place& place;
            std::string library;
        };
        // The order matters: the set-up below takes env, machine and user as elements 0, 1 and 2.
        std::vector<Named> named = {
            {"env", c.env, ""}, {"machine", c.machine, ""}, {"user", c.user, ""}};
        for (Named& n : named) {
            if (n.place.version == nullptr) continue;
            // For the machine this gives <root>\machine\120.0.2210.91. The library path is worked
            // out even if the folder is not made, since only make_runtime depends on exists.
            const std::string folder = root.sub(n.name) + "\\" + n.place.version;
            n.library = folder + "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
            if (n.place.exists) make_runtime(folder, n.place.library);
        }
        const auto folder_of = [&](const Named& n) {
            return widen(root.sub(n.name) + "\\" + n.place.version);
        };
        // All three places are either set or cleared, so a runtime really registered on the
        // machine, or a variable already set, cannot decide a case.
        if (c.env.version)
            env_place.set(folder_of(named[0]));
        else
            env_place.clear();
        if (c.machine.version)
            machine_place.set(c.machine.type, folder_of(named[1]));
        else
            machine_place.clear();
        if (c.user.version)
            user_place.set(c.user.type, folder_of(named[2]));
        else
            user_place.clear();

        Result<LoadedWebViewLibrary> loaded = load_web_view_library();
        if (c.loads != nullptr) {
            // Failures are added and the loop goes on, so one bad case does not hide the rest;
            // leaving the round still runs the destructors that restore the registry and
            // environment.
            if (!loaded.ok()) {
                ADD_FAILURE() << loaded.error();
                continue;
            }
            // The result is dereferenced without a check, so loads has to be one of the three
            // names.
            const Named& expected = *std::find_if(named.begin(), named.end(), [&](const Named& n) {
                return std::string(n.name) == c.loads;
            });
            const LoadedWebViewLibrary& library = loaded.value();
            EXPECT_TRUE(same_file(library.location().library, expected.library))
                << library.location().library;
            EXPECT_EQ(library.location().version, expected.place.version);
            // The location is what the loader reports; this asks Windows which file the module
            // really came from.
            EXPECT_TRUE(same_file(module_path(library.module()), expected.library))
                << module_path(library.module());
            // Calling a null entry point would end the whole test run, so it becomes a failure of
            // this case instead.
            if (library.create_environment() != nullptr) {
                EXPECT_EQ(library.create_environment()(false, 0, L"loader-probe", nullptr, nullptr),
                          S_FALSE);
            } else {
                ADD_FAILURE() << "no entry point";
            }
            continue;
        }
        if (loaded.ok()) {
            ADD_FAILURE() << "loaded " << loaded.value().location().library;
            continue;
        }
        const std::string& error = loaded.error();
        // Each refusal, whatever its cause, has to tell the user where to get the runtime.
        EXPECT_NE(error.find(platform::kRuntimeDownloadPage), std::string::npos) << error;
        // Taken by value because the placeholders are replaced in it. "{machine}" in quotes turns
        // into the quoted path ending in
        // \machine\120.0.2210.91\EBWebView\x64\EmbeddedBrowserWebView.dll.
        for (std::string part : c.message) {
            for (const Named& n : named) {
                const std::string token = std::string("{") + n.name + "}";
                if (const auto at = part.find(token); at != std::string::npos) {
                    part.replace(at, token.size(), n.library);
                }
            }
            EXPECT_NE(error.find(part), std::string::npos) << "missing \"" << part << "\" in:\n"
                                                           << error;
        }
    }
}

TEST(WebViewLoader, TheLibraryStaysLoadedAsLongAsItsOwnerAndNoLonger) {
    testing::TempFolder root("tidewick-loader-");
    // The folder's name has to be a version, as that is where the version is read from. The folder
    // is handed over directly, so this test touches neither registry nor environment.
    const std::string folder = root.sub("120.0.2210.91");
    make_runtime(folder, Library::Probe);
    const Result<platform::RuntimeLocation> chosen = platform::choose_web_view_runtime(
        {{}, folder, {}}, platform::win32::path_is_file, platform::win32::path_is_folder);
    ASSERT_TRUE(chosen.ok()) << chosen.error();
    // The full path is kept for GetModuleHandleW, so a module of the same file name from another
    // folder would not count. That call adds no reference and so does not itself keep the library
    // loaded.
    const std::wstring path = widen(chosen.value().library);

    {
        Result<LoadedWebViewLibrary> loaded =
            platform::win32::load_web_view_library(chosen.value());
        ASSERT_TRUE(loaded.ok()) << loaded.error();
        LoadedWebViewLibrary first = std::move(loaded).value();
        LoadedWebViewLibrary second = std::move(first);
        // A moved-from holder must be empty, or its destructor would release the module a second
        // time.
        EXPECT_EQ(first.module(), nullptr);
        EXPECT_EQ(first.create_environment(), nullptr);
        EXPECT_NE(GetModuleHandleW(path.c_str()), nullptr);
        // Assigning over a holder frees what it held before.
        Result<LoadedWebViewLibrary> again = platform::win32::load_web_view_library(chosen.value());
        ASSERT_TRUE(again.ok()) << again.error();
        second = std::move(again).value();
        EXPECT_NE(GetModuleHandleW(path.c_str()), nullptr);
        EXPECT_EQ(second.create_environment()(false, 0, L"loader-probe", nullptr, nullptr),
                  S_FALSE);
    }
    EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr) << "still loaded after its owner ended";
}

// Ties this test program to Wine: on Windows itself the expectation is not meant to hold.
TEST(WebViewLoader, KnowsItRunsUnderWine) {
    EXPECT_TRUE(platform::running_under_wine());
}

}  // namespace
}  // namespace tw
