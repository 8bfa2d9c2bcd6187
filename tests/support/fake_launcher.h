// A launcher double: answers path probes from a table and records what it is asked to start.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/process.h"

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

    platform::PathKind probe_path(const std::string& path) override {
        probes.push_back(path);
        auto it = paths.find(path);
        return it == paths.end() ? platform::PathKind::NotFound : it->second;
    }
    platform::LaunchResult run_and_wait(const platform::LaunchRequest& request) override {
        launches.push_back(request);
        return on_launch ? on_launch(request) : exited(0);
    }

    std::vector<std::string> probes;
};

}  // namespace tw::testing
