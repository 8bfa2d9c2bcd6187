// The text each end of the view channel proves its knowledge of the secret over (the handshake
// is described in shell/handshake.h). Written once here because the program and its Linux view
// host must build exactly the same bytes: the view host reaches only this layer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tw::channel_proof {

enum class Role { Host, View };

// tidewick-view-channel / ROLE / VIEW-NONCE / HOST-NONCE / HOST-PORT / VIEW-PORT, joined with
// "\n"; the ports in decimal as the proving side's own socket reports them.
inline std::string input(Role role, std::string_view view_nonce, std::string_view host_nonce,
                         std::uint16_t host_port, std::uint16_t view_port) {
    std::string text = "tidewick-view-channel\n";
    text += role == Role::Host ? "host" : "view";
    text += '\n';
    text += view_nonce;
    text += '\n';
    text += host_nonce;
    text += '\n';
    text += std::to_string(host_port);
    text += '\n';
    text += std::to_string(view_port);
    return text;
}

}  // namespace tw::channel_proof
