// Which operations a page may call. A page call is a program command ("list_programs") or one of
// the shell's own operations, named "{group}:{operation}" ("window:minimize"). Anything not
// allowed for the page's window is refused before it reaches native code.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tw::shell {

struct PagePermissions {
    std::string_view window;  // the label of the window whose page this applies to
    std::span<const std::string_view> operations;  // exact names; there are no wildcards
};

// This program's permissions: the main window's page only.
std::span<const PagePermissions> builtin_permissions();

bool page_may_call(std::span<const PagePermissions> permissions, std::string_view window,
                   std::string_view operation);

// The error a refused call answers with; the page writes it into its log.
std::string refusal_message(std::string_view window, std::string_view operation);

}  // namespace tw::shell
