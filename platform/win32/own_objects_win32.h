// Named objects no other user can squat. Tidewick runs as administrator, and any program of any
// user may create an object under a name in the ordinary namespaces first: a mutex we merely
// opened by name could be someone else's, holding off our batches or our start. So our objects
// live in a private namespace whose boundary is the Administrators group, where only
// administrators can create or open anything.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/win32/unique_handle.h"

namespace tw::platform::win32 {

struct OwnMutex {
    enum class Kind {
        // Made by this call (and owned by the calling thread when asked for).
        Created,
        // Made earlier by a Tidewick process with administrator rights.
        Existing,
        // Not usable as ours: `problem` says why (the name is held by an object another user's
        // program made, or the object cannot be made at all).
        Unusable,
    };
    Kind kind = Kind::Unusable;
    UniqueHandle handle;
    std::string problem;
};

// Creates or opens our mutex `name`. In the private namespace when the system provides it (for
// the process's lifetime, made or opened on first use). Without one (Wine has none), under
// `fallback_name` in the ordinary namespace, made with Administrators as its owner; an existing
// object there counts as ours only when its owner is Administrators or SYSTEM, which a program
// without administrator rights cannot set. Both are made with access for Administrators and
// SYSTEM only.
OwnMutex open_own_mutex(std::wstring_view name, std::wstring_view fallback_name,
                        bool initially_owned);

// Whether a kernel object's owner is Administrators or SYSTEM, which only a program with
// administrator rights can set. The handle needs READ_CONTROL.
bool owned_by_administrators(HANDLE object);

// Why the private namespace cannot be used, or empty when it is in use. A line for the
// diagnostics is written once per process when it is first found missing.
const std::string& private_namespace_problem();

}  // namespace tw::platform::win32
