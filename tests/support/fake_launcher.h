// A launcher double: records what it is asked to start, and answers the engine's path probes
// from a table through `files`.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "platform/process.h"
#include "uninstall/uninstall.h"

namespace tw::testing {

class FakeLauncher final : public platform::Launcher {
  public:
    // Paths not in the table do not exist.
    std::map<std::string, platform::PathKind> paths;
    std::vector<platform::LaunchRequest> launches;
    // What a launch returns; by default the program runs and exits with 0.
    std::function<platform::LaunchResult(const platform::LaunchRequest&)> on_launch;

    void add_file(const std::string& path) { paths[path] = platform::PathKind::RegularFile; }

    static platform::LaunchResult exited(std::uint32_t code) {
        platform::LaunchResult r;
        r.kind = platform::LaunchResult::Kind::Exited;
        r.exit_code = code;
        return r;
    }
    static platform::LaunchResult os_error(std::uint32_t code) {
        platform::LaunchResult r;
        r.kind = platform::LaunchResult::Kind::OsError;
        r.os_error = code;
        return r;
    }

    // Answers probes instead of the table when set.
    std::function<platform::PathKind(std::string_view)> on_probe;

    platform::PathKind probe_path(std::string_view path) {
        probes.emplace_back(path);
        if (on_probe) return on_probe(path);
        auto it = paths.find(std::string(path));
        return it == paths.end() ? platform::PathKind::NotFound : it->second;
    }
    platform::LaunchResult run_and_wait(const platform::LaunchRequest& request) override {
        launches.push_back(request);
        return on_launch ? on_launch(request) : exited(0);
    }

    // The system folders; by default those of a plain 64-bit Windows on drive C.
    std::map<platform::SystemFolder, std::string> system_folders{
        {platform::SystemFolder::Windows, "C:\\Windows"},
        {platform::SystemFolder::ProgramFiles, "C:\\Program Files"},
        {platform::SystemFolder::ProgramFilesX86, "C:\\Program Files (x86)"},
        {platform::SystemFolder::ProgramFilesCommon, "C:\\Program Files\\Common Files"},
        {platform::SystemFolder::ProgramFilesCommonX86, "C:\\Program Files (x86)\\Common Files"},
        {platform::SystemFolder::ProgramData, "C:\\ProgramData"},
    };
    std::optional<std::string> system_folder(platform::SystemFolder which) override {
        auto it = system_folders.find(which);
        if (it == system_folders.end()) return std::nullopt;
        return it->second;
    }

    // The signed-in user's %NAME% references expand from this table (names compared as
    // written); unknown ones stay.
    std::map<std::string, std::string> environment;
    std::optional<std::string> expand_user_environment(std::string_view text) override {
        std::string out;
        std::size_t i = 0;
        while (i < text.size()) {
            const auto open = text.find('%', i);
            const auto close = open == std::string_view::npos ? open : text.find('%', open + 1);
            if (close == std::string_view::npos) break;
            out.append(text.substr(i, open - i));
            const auto it = environment.find(std::string(text.substr(open + 1, close - open - 1)));
            if (it != environment.end()) {
                out += it->second;
                i = close + 1;
            } else {
                out.push_back('%');
                i = open + 1;
            }
        }
        out.append(text.substr(i));
        return out;
    }

    // The machine-wide claim: refused while `claim_held_elsewhere` is set.
    bool claim_held_elsewhere = false;
    int claims = 0;
    std::unique_ptr<platform::BatchClaim> claim_batch(std::string& why) override {
        if (claim_held_elsewhere) {
            why = std::string(platform::kAnotherBatch);
            return nullptr;
        }
        ++claims;
        return std::make_unique<platform::BatchClaim>();
    }

    // The Windows Installer: free unless `on_installer_wait` says otherwise. Every wait asked
    // for is recorded, in milliseconds.
    std::function<platform::InstallerState(std::chrono::milliseconds)> on_installer_wait;
    std::vector<long long> installer_waits;
    platform::InstallerState wait_for_installer(std::chrono::milliseconds wait) override {
        installer_waits.push_back(wait.count());
        return on_installer_wait ? on_installer_wait(wait) : platform::InstallerState::Free;
    }

    std::vector<std::string> probes;

    static platform::FolderSecurity administrators_only() {
        platform::FolderSecurity s;
        s.owner = platform::sids::kAdministrators;
        s.entries = {{platform::sids::kAdministrators, true, platform::rights::kFullControl, false},
                     {platform::sids::kSystem, true, platform::rights::kFullControl, false},
                     {platform::sids::kUsers, true, platform::rights::kReadAndExecute, false}};
        return s;
    }
    // Where a path really leads, links followed; a path not here cannot be told.
    std::map<std::string, std::string> final_paths;
    // Answers to permission questions, by path; see Files::security.
    std::map<std::string, Result<platform::FolderSecurity>> security;

    // The file-system side of the double: only path probes, which go to the table above.
    class Files final : public platform::FileSystem {
      public:
        explicit Files(FakeLauncher& owner) : owner_(owner) {}
        platform::PathKind probe_path(std::string_view path) override {
            return owner_.probe_path(path);
        }
        // Whom each path lets change it; a path not in `owner_.security` is as Windows keeps
        // its own folders: the Administrators' own, everyone else reading only.
        Result<platform::FolderSecurity> security(std::string_view path) override {
            auto it = owner_.security.find(std::string(path));
            if (it != owner_.security.end()) return it->second;
            return administrators_only();
        }
        bool is_directory(std::string_view) override { return false; }
        std::optional<std::string> final_path(std::string_view path) override {
            auto it = owner_.final_paths.find(std::string(path));
            if (it == owner_.final_paths.end()) return std::nullopt;
            return it->second;
        }
        std::optional<platform::DirectoryId> directory_id(std::string_view) override {
            return std::nullopt;
        }
        bool list_directory(std::string_view, platform::DirectoryVisitor&) override {
            return false;
        }

      private:
        FakeLauncher& owner_;
    };
    Files files{*this};
    uninstall::UninstallSeams os{files, *this};
};

}  // namespace tw::testing
