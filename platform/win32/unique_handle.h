// Owners for Win32 handles, so that every path out of a scope closes what it opened.
#pragma once

#include <windows.h>

#include <utility>

namespace tw::platform::win32 {

// A handle type together with what "none" looks like and how it is closed.
template <typename Traits>
class UniqueWin32Handle {
  public:
    UniqueWin32Handle() = default;
    explicit UniqueWin32Handle(HANDLE handle) : handle_(handle) {}
    UniqueWin32Handle(UniqueWin32Handle&& other) noexcept
        : handle_(std::exchange(other.handle_, nullptr)) {}
    UniqueWin32Handle& operator=(UniqueWin32Handle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    UniqueWin32Handle(const UniqueWin32Handle&) = delete;
    UniqueWin32Handle& operator=(const UniqueWin32Handle&) = delete;
    ~UniqueWin32Handle() { reset(); }

    HANDLE get() const { return handle_; }
    // Win32 answers failure with null from some calls and INVALID_HANDLE_VALUE from others.
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    void reset() {
        if (valid()) Traits::close(handle_);
        handle_ = nullptr;
    }

  private:
    HANDLE handle_ = nullptr;
};

struct KernelHandleTraits {
    static void close(HANDLE handle) { CloseHandle(handle); }
};
struct FindHandleTraits {
    static void close(HANDLE handle) { FindClose(handle); }
};

// Processes, threads, files, jobs, ports, tokens, snapshots.
using UniqueHandle = UniqueWin32Handle<KernelHandleTraits>;
// Directory listings from FindFirstFileExW.
using UniqueFindHandle = UniqueWin32Handle<FindHandleTraits>;

}  // namespace tw::platform::win32
