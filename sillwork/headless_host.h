// A host with no windows and no tray, for command-line tools that run the settings commands:
// events go to a sink, main-thread work runs where it is asked for.
#pragma once

#include <string>

#include "core/event_sink.h"
#include "sillwork/host.h"

namespace tw::sillwork {

class HeadlessHost final : public Host {
  public:
    HeadlessHost(std::string product_name, std::string version, std::string identifier)
        : product_(std::move(product_name)),
          version_(std::move(version)),
          identifier_(std::move(identifier)) {}

    // Where broadcasts go; none drops them. Set before any command runs.
    void set_events(EventSink* events) { events_ = events; }

    std::shared_ptr<Window> window(std::string_view) override { return nullptr; }
    std::vector<std::shared_ptr<Window>> windows() override { return {}; }
    void broadcast(std::string_view event, const nlohmann::ordered_json& payload) override {
        if (events_ != nullptr) events_->emit(event, payload);
    }
    // There is no loop: callers run the work themselves.
    bool post_to_main(std::function<void()>) override { return false; }
    std::string version() const override { return version_; }
    std::string product_name() const override { return product_; }
    std::string identifier() const override { return identifier_; }
    std::optional<platform::IconImage> default_icon() const override { return std::nullopt; }
    platform::TrayFacility& tray() override { return tray_; }
    void exit(int) override {}

  private:
    class NoTray final : public platform::TrayFacility {
      public:
        Result<std::shared_ptr<platform::TrayIcon>> create(platform::TrayIconSpec) override {
            return Error{"there is no tray here"};
        }
        std::shared_ptr<platform::TrayIcon> find(std::string_view) override { return nullptr; }
    };

    std::string product_;
    std::string version_;
    std::string identifier_;
    EventSink* events_ = nullptr;
    NoTray tray_;
};

}  // namespace tw::sillwork
