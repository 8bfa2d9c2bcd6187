/*
 * Carries what both views share: choosing between them, reading a page's call, settling who
 * answers it, and building the JSON sent back. A call passes through parse_page_call and then
 * route_page_call, which answers it at once through the function it is given or leaves the answer
 * to on_invoke. invoke_result_message wraps such an answer, emit_message an event. No function
 * here keeps state between calls.
 */
#include "shell/view.h"

namespace tw::shell {

// ViewChannel::window_op sends these names as the "op" field, so renaming one changes what the
// view must understand. With no default case, a compiler can warn about a new WindowOp without a
// name.
std::string_view window_op_name(WindowOp op) {
    switch (op) {
        case WindowOp::Show:
            return "show";
        case WindowOp::Hide:
            return "hide";
        case WindowOp::Minimize:
            return "minimize";
        case WindowOp::Unminimize:
            return "unminimize";
        case WindowOp::Maximize:
            return "maximize";
        case WindowOp::Unmaximize:
            return "unmaximize";
        case WindowOp::Focus:
            return "focus";
        case WindowOp::Close:
            return "close";
        case WindowOp::Destroy:
            return "destroy";
        case WindowOp::SetAlwaysOnTop:
            return "set-always-on-top";
        case WindowOp::SetOpacity:
            return "set-opacity";
        case WindowOp::SetDecorations:
            return "set-decorations";
        case WindowOp::SetTitle:
            return "set-title";
    }
    return "";
}

Result<ViewKind> choose_view(const char* override_value, bool under_wine) {
    // An empty variable counts as unset. The match is exact, so "GTK" is an error, not a fallback.
    if (override_value != nullptr && *override_value != '\0') {
        const std::string_view wanted = override_value;
        if (wanted == "webview") return ViewKind::SystemWebView;
        if (wanted == "gtk") return ViewKind::Gtk;
        return Error{"TIDEWICK_VIEW must be \"webview\" or \"gtk\", not \"" +
                     std::string(wanted.substr(0, 40)) + "\""};
    }
    return under_wine ? ViewKind::Gtk : ViewKind::SystemWebView;
}

std::optional<PageCall> parse_page_call(const nlohmann::json& message, std::string window) {
    const auto callback = message.find("callback");
    const auto command = message.find("command");
    // A callback of -1 or 1.5 is refused, since neither parses as an unsigned integer. For a
    // message that is not an object, find() gives end(), which lands here too.
    if (callback == message.end() || !callback->is_number_unsigned() || command == message.end() ||
        !command->is_string()) {
        return std::nullopt;
    }
    PageCall call{std::move(window), callback->get<std::uint64_t>(), command->get<std::string>(),
                  nlohmann::json::object()};
    // Leaving "args" out means an empty object; "args": null is refused.
    if (const auto args = message.find("args"); args != message.end()) {
        if (!args->is_object()) return std::nullopt;
        call.args = *args;
    }
    return call;
}

void route_page_call(const PageCall& call, std::span<const PagePermissions> permissions,
                     const ViewHandlers& handlers, DiagnosticLog& log,
                     const std::function<void(const Answer&)>& answer) {
    // Checked first, so that a refused "event:listen" or an unknown command gets the refusal as
    // well.
    if (!page_may_call(permissions, call.window, call.command)) {
        log.info("refused " + call.command + " from window " + call.window);
        answer(Error{refusal_message(call.window, call.command)});
    } else if (call.command == "event:listen" || call.command == "event:unlisten") {
        // Listeners live in the page and every event goes to every page, so a registration
        // needs nothing of the host beyond the permission check.
        answer(nlohmann::ordered_json());
    } else if (handlers.on_invoke) {
        // From here the handler owes the page its answer; `answer` goes unused on this path.
        handlers.on_invoke(call);
    } else {
        answer(Error{CommandChain::command_not_found(call.command)});
    }
}

nlohmann::ordered_json invoke_result_message(std::string_view window, std::uint64_t callback,
                                             const Answer& answer) {
    // Ordered, so that a value keeps its members in the order its command gave them.
    nlohmann::ordered_json message{
        {"type", "invoke-result"}, {"window", window}, {"callback", callback}};
    message["ok"] = answer.ok();
    if (answer.ok()) {
        message["value"] = answer.value();
    } else {
        message["error"] = answer.error();
    }
    return message;
}

nlohmann::ordered_json emit_message(std::string_view window, std::string_view event,
                                    const nlohmann::ordered_json& payload) {
    nlohmann::ordered_json message{{"type", "emit"}, {"event", event}, {"payload", payload}};
    // An empty name becomes JSON null, meaning every page.
    message["window"] = window.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(window);
    return message;
}

}  // namespace tw::shell
