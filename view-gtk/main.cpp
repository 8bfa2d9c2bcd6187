// tidewick-view: renders Tidewick's windows for a host that runs elsewhere. It finds the host's
// channel in its environment (never on its command line, which any local user can read),
// connects to it on loopback, and once host and view have each proven that they know the secret
// (which never travels) does what the host says until the host quits it or the channel closes.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "channel.h"
#include "view_host.h"

int main(int argc, char** argv) {
    const char* port_text = std::getenv("TIDEWICK_VIEW_PORT");
    const char* secret_text = std::getenv("TIDEWICK_VIEW_SECRET");
    if (port_text == nullptr || secret_text == nullptr) {
        std::fputs("tidewick-view: started without a channel; it is started by tidewick\n", stderr);
        return 2;
    }
    std::string secret = secret_text;
    // Not handed on to anything the web engine starts.
    unsetenv("TIDEWICK_VIEW_SECRET");
    int port = std::atoi(port_text);
    if (port <= 0 || port > 65535) {
        std::fputs("tidewick-view: bad channel port\n", stderr);
        return 2;
    }

    gtk_init(&argc, &argv);
    view::Channel channel;
    std::string error;
    if (!channel.open(port, secret, error)) {
        std::fprintf(stderr, "tidewick-view: the channel to the host did not open: %s\n",
                     error.c_str());
        return 1;
    }
    view::ViewHost host(channel);
    int status = 0;
    channel.watch([&host](const nlohmann::json& message) { host.handle(message); },
                  [&status](const std::string& reason) {
                      if (reason != "the host closed the channel") {
                          std::fprintf(stderr, "tidewick-view: %s\n", reason.c_str());
                          status = 1;
                      }
                      gtk_main_quit();
                  });
    gtk_main();
    return status;
}
