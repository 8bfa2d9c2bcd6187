// A bound for a test's wait on something outside the test binary (a started program, the
// system): the wait fails on its own, naming what it waited for, instead of lasting until the
// test run's timeout stops the whole binary without a word.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace tw::testing {

// Reports a wait that did not end and ends the process: the work still runs on another thread
// with references into the test, so nothing after it could run safely.
[[noreturn]] inline void wait_expired(const std::string& what, std::chrono::seconds limit) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name =
        test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : "(no test)";
    std::fflush(stdout);
    std::fprintf(stderr, "[  FAILED  ] %s: %s did not end within %lld s\n", name.c_str(),
                 what.c_str(), static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(1);
}

// Runs `work` on a thread of its own and gives its result, or fails as above when it has not
// ended within `limit`.
template <class Work>
std::invoke_result_t<Work&> within(std::chrono::seconds limit, const std::string& what, Work work) {
    using Result = std::invoke_result_t<Work&>;
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
    std::future<Result> done = task->get_future();
    std::thread runner([task] { (*task)(); });
    if (done.wait_for(limit) != std::future_status::ready) wait_expired(what, limit);
    runner.join();
    return done.get();
}

// How long one started program may take in these tests, the busiest machine included: far
// above a normal run (a few seconds), far below the test binary's own bound.
inline constexpr std::chrono::seconds kProgramBound{90};

}  // namespace tw::testing
