// The thread that runs the message loop, and closures posted to it from any thread.
#pragma once

#include <functional>
#include <memory>

namespace tw::platform {

class MainThread {
  public:
    virtual ~MainThread() = default;
    // Queues `work` to run on the loop's thread. False when it cannot be queued.
    virtual bool post(std::function<void()> work) = 0;
    // Runs the loop on the calling thread (the one that made this object) until quit().
    virtual int run() = 0;
    // Ends run() with `status`; callable from the loop's thread.
    virtual void quit(int status) = 0;
};

// Bound to the calling thread. Not available in the native build (null there).
std::unique_ptr<MainThread> make_main_thread();

}  // namespace tw::platform
