/*
 * Lets long work and an installation exclude each other by keeping a counter and two flags under
 * one mutex. Each successful begin needs its matching end, which wakes a thread waiting in
 * begin_install_within. Closing is final, as nothing here clears closed_.
 */
#include "sillwork/install_gate.h"

namespace tw::sillwork {

std::optional<Error> InstallGate::begin_work() {
    std::lock_guard lock(mutex_);
    if (installing_) return Error{kUpdateInstallingRefusal};
    ++work_;
    return std::nullopt;
}

void InstallGate::end_work() {
    {
        std::lock_guard lock(mutex_);
        if (work_ > 0) --work_;
    }
    idle_.notify_all();
}

bool InstallGate::try_begin_install() {
    return begin_install_within(std::chrono::milliseconds(0));
}

bool InstallGate::begin_install_within(std::chrono::milliseconds period) {
    std::unique_lock lock(mutex_);
    // The wait's result is not used: the state is tested again under the same lock, so a timeout
    // and a wake by close() end alike.
    idle_.wait_for(lock, period, [this] { return closed_ || (work_ == 0 && !installing_); });
    if (closed_ || installing_ || work_ > 0) return false;
    installing_ = true;
    return true;
}

void InstallGate::end_install() {
    {
        std::lock_guard lock(mutex_);
        installing_ = false;
    }
    idle_.notify_all();
}

bool InstallGate::installing() const {
    std::lock_guard lock(mutex_);
    return installing_;
}

int InstallGate::running_work() const {
    std::lock_guard lock(mutex_);
    return work_;
}

void InstallGate::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    idle_.notify_all();
}

bool InstallGate::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

}  // namespace tw::sillwork
