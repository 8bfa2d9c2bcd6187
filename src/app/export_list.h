// The page's "Export list…": the programs the table shows, written as CSV or JSON to a file the
// user picks in the system's save dialog. The rows are read afresh from the registry by their
// ids, so the file holds exactly what `tidewick-cmd list --csv` prints for them, never what a
// script in the page might have put in its table.
#pragma once

#include <functional>
#include <string>

#include "core/commands.h"
#include "platform/save_dialog.h"
#include "platform/seams.h"

namespace tw::app {

// export_programs {"ids": [ID, ...], "showSystem": BOOL}: answers {"path", "format", "count"},
// or null when the user cancelled the dialog.
class ExportCommands final : public CommandTable {
  public:
    // `computer` and `today` ("YYYY-MM-DD", local) name the file the dialog suggests.
    ExportCommands(platform::Seams& os, platform::SaveDialog& dialog,
                   std::function<std::string()> computer, std::function<std::string()> today);

    bool dispatch(std::string_view name, const nlohmann::json& args,
                  const Responder& respond) override;

  private:
    platform::Seams& os_;
    platform::SaveDialog& dialog_;
    std::function<std::string()> computer_;
    std::function<std::string()> today_;
};

// "tidewick-programs-PC-0042-2026-12-14.csv": characters a file name cannot hold become "_".
std::string export_file_name(std::string_view computer, std::string_view date);

// Today's local date as "YYYY-MM-DD".
std::string local_date_today();

}  // namespace tw::app
