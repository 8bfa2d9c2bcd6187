// quarantine_crash.exe PROGRAM KIND=PATH... — moves the items into a new quarantine as
// leftovers_remove does, and ends the process the moment the first item has been moved and its
// state written (exit status 77), as a power cut or a killed process would. Only this test
// program passes that hook; the next run of tidewick-cmd must roll the removal back.
#include <windows.h>

#include <chrono>
#include <iostream>

#include "app/product.h"
#include "app/quarantine_commands.h"
#include "leftovers/quarantine.h"
#include "platform/file_moves.h"
#include "platform/folder_security.h"
#include "platform/held_file.h"
#include "platform/seams.h"

int main() {
    using namespace tw;
    const auto args = platform::program_arguments();
    if (!args || args->size() < 2) return 125;
    std::vector<leftovers::LeftoverItem> items;
    for (std::size_t i = 1; i < args->size(); ++i) {
        const std::string& arg = (*args)[i];
        const auto cut = arg.find('=');
        const auto kind = leftovers::item_kind_from(arg.substr(0, cut));
        if (cut == std::string::npos || !kind) return 125;
        items.push_back({arg.substr(cut + 1), *kind, "", leftovers::Confidence::Certain, {}});
    }
    platform::SystemSeams system;
    app::BaseDenyCheck deny;
    leftovers::QuarantineSeams seams = app::system_quarantine_seams(
        system.seams().registry, deny,
        [](const std::string& line) { std::cerr << line << std::endl; });
    auto removed = leftovers::quarantine_items(seams, args->front(), items,
                                               [] { TerminateProcess(GetCurrentProcess(), 77); });
    if (!removed) std::cerr << removed.error() << std::endl;
    return removed ? 0 : 1;
}
