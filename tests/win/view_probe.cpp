// view_probe.exe: the host side of the view channel for real under Wine. Starts tidewick-view
// from beside itself (CreateProcessW on a Linux program, the port and secret in its
// environment), opens the main window on the embedded page and waits until the page has called
// check_elevated and list_programs through the injected interface. Exit 0 when all of it
// happened within a minute.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "shell/app_config.h"
#include "shell/view_channel.h"

using namespace tw;
using namespace tw::shell;

int main() {
    StderrLog log;
    auto program = ProcessViewLauncher::program_beside_executable();
    if (!program) {
        std::fprintf(stderr, "view_probe: %s\n", program.error().c_str());
        return 1;
    }
    ProcessViewLauncher launcher(program.value());

    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::string> seen;
    std::string failure;
    ViewChannel* channel = nullptr;
    auto note = [&](const std::string& what) {
        std::lock_guard lock(mutex);
        seen.insert(what);
        changed.notify_all();
    };

    ViewHandlers handlers;
    handlers.on_connected = [&] {
        note("connected");
        channel->create_window(*find_window(builtin_app_config(), "main"));
    };
    handlers.on_invoke = [&](const PageCall& call) {
        note(call.command);
        if (call.command == "check_elevated") {
            channel->answer_invoke(call.window, call.callback, nlohmann::ordered_json(true));
        } else if (call.command == "list_programs") {
            channel->answer_invoke(call.window, call.callback, nlohmann::ordered_json::array());
        } else if (call.command == "event:listen") {
            channel->answer_invoke(call.window, call.callback, nlohmann::ordered_json());
        } else {
            channel->answer_invoke(call.window, call.callback, Error{"not in this probe"});
        }
    };
    handlers.on_page_load = [&](const PageLoad& load) {
        if (load.phase == LoadPhase::Finished) note("page-finished");
    };
    handlers.on_disconnect = [&](const std::string& reason) {
        std::lock_guard lock(mutex);
        failure = reason;
        changed.notify_all();
    };
    ViewChannel view(launcher, handlers, log);
    channel = &view;
    if (auto started = view.start(); !started) {
        std::fprintf(stderr, "view_probe: %s\n", started.error().c_str());
        return 1;
    }

    const std::set<std::string> wanted{"connected", "page-finished", "check_elevated",
                                       "list_programs"};
    std::unique_lock lock(mutex);
    bool done = changed.wait_for(lock, std::chrono::seconds(60), [&] {
        if (!failure.empty()) return true;
        for (const auto& what : wanted) {
            if (!seen.count(what)) return false;
        }
        return true;
    });
    std::string missing;
    for (const auto& what : wanted) {
        if (!seen.count(what)) missing += " " + what;
    }
    lock.unlock();
    view.stop();
    if (!done || !failure.empty() || !missing.empty()) {
        std::fprintf(stderr, "view_probe: failed (%s); missing:%s\n", failure.c_str(),
                     missing.c_str());
        return 1;
    }
    std::puts("view_probe: ok");
    return 0;
}
