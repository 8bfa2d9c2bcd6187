// The one state an update's installation and the application's long work share: work runs, or
// an installation is under way, never both. Deciding and marking happen under one lock, so a
// piece of work and an installation that start at the same instant cannot both get in.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "core/work_gate.h"

namespace tw::sillwork {

inline constexpr const char* kUpdateInstallingRefusal =
    "An update is being installed; try again in a moment";

class InstallGate final : public WorkGate {
  public:
    // Refused, with kUpdateInstallingRefusal, from the moment an installation begins until it
    // ends without having replaced the program.
    std::optional<Error> begin_work() override;
    void end_work() override;

    // Marks an installation as under way when no work runs. False while work runs, and once the
    // gate is closed.
    bool try_begin_install();
    // As try_begin_install, waiting up to `period` for the running work to end first.
    bool begin_install_within(std::chrono::milliseconds period);
    // The installation did not happen: work may start again.
    void end_install();

    bool installing() const;
    int running_work() const;

    // The application is ending: a wait for the work to end returns at once, and no
    // installation begins any more.
    void close();
    bool closed() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    int work_ = 0;
    bool installing_ = false;
    bool closed_ = false;
};

}  // namespace tw::sillwork
