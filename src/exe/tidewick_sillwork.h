// The tray library's settings commands as tidewick-cmd offers them.
#pragma once

#include <memory>

#include "app/cmd_tool.h"
#include "sillwork/app.h"

namespace tw::exe {

// The settings commands for tidewick-cmd, over the real settings file and logon entry. The
// library is initialised (which may write the settings file) only when one of its commands is
// called, so other commands leave the file alone.
class CommandToolSettings {
  public:
    CommandToolSettings();
    ~CommandToolSettings();
    CommandToolSettings(const CommandToolSettings&) = delete;
    CommandToolSettings& operator=(const CommandToolSettings&) = delete;

    app::ExtraCommands extra_commands();

  private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace tw::exe
