// Owning one COM interface pointer, released on every path.
#pragma once

#include <windows.h>

namespace tw::platform::win32 {

template <typename T>
class Com {
  public:
    Com() = default;
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com() {
        if (p_ != nullptr) p_->Release();
    }
    T** put() { return &p_; }
    // For the calls that hand an interface back through a void** (QueryInterface, QueryService).
    void** put_void() { return reinterpret_cast<void**>(&p_); }
    T* operator->() const { return p_; }
    T* get() const { return p_; }

  private:
    T* p_ = nullptr;
};

}  // namespace tw::platform::win32
