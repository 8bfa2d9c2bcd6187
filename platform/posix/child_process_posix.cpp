/*
 * Starts a program with this process's environment plus the caller's changes, and hands back an
 * object that watches and ends it by process id. The id is the object's only state: it is positive
 * while the child may still need reaping and -1 once it is gone.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>

#include "platform/child_process.h"

extern char** environ;

namespace tw::platform {

namespace {

class PosixChild final : public ChildProcess {
  public:
    explicit PosixChild(pid_t pid) : pid_(pid) {}
    ~PosixChild() override {
        // Reap it if it already ended; a running child is left to run, as on Windows.
        if (pid_ > 0) ::waitpid(pid_, nullptr, WNOHANG);
    }

    bool running() override {
        if (pid_ <= 0) return false;
        // Zero means the child has not ended yet. Any other answer means it was just reaped or
        // cannot be waited for.
        if (::waitpid(pid_, nullptr, WNOHANG) == 0) return true;
        // The system may give a reaped id to another process, so it is forgotten and never
        // signalled again.
        pid_ = -1;
        return false;
    }

    void terminate() override {
        // Asking first also reaps a child that has already ended.
        if (!running()) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_;
};

}  // namespace

Result<std::unique_ptr<ChildProcess>> start_child(const ChildRequest& request) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        bool overridden = false;
        for (const auto& [name, value] : request.extra_environment) {
            // The "=" must follow the name directly: overriding "PATH" drops "PATH=/bin" but keeps
            // "PATH_X=1".
            if (text.size() > name.size() && text.substr(0, name.size()) == name &&
                text[name.size()] == '=') {
                overridden = true;
            }
        }
        if (!overridden) environment.emplace_back(text);
    }
    for (const auto& [name, value] : request.extra_environment) {
        environment.push_back(name + "=" + value);
    }

    std::vector<std::string> argv_text{request.program};
    argv_text.insert(argv_text.end(), request.args.begin(), request.args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of `argv_text`, which must not change until the child
    // is started.
    for (auto& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    int status =
        ::posix_spawn(&pid, request.program.c_str(), nullptr, nullptr, argv.data(), envp.data());
    // posix_spawn() returns the error number itself and does not report it through errno.
    if (status != 0) {
        return Error{"cannot start " + request.program + ": " + std::strerror(status)};
    }
    return std::unique_ptr<ChildProcess>(std::make_unique<PosixChild>(pid));
}

}  // namespace tw::platform
