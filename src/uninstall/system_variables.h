// The environment references a machine-wide uninstall command may use. Tidewick's environment is
// built partly from the signed-in user's own variables, which any program of that user can set;
// so a command of a per-machine entry is expanded only with the system's folders, each from the
// system's known-folder list, never from the environment.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/process.h"

namespace tw::uninstall {

// `text` with each %NAME% replaced by the system folder it names, the name compared without
// regard to ASCII case: SystemRoot and windir (the Windows folder), SystemDrive (its drive),
// ProgramFiles and ProgramW6432, ProgramFiles(x86), CommonProgramFiles and CommonProgramW6432,
// CommonProgramFiles(x86), ProgramData and ALLUSERSPROFILE. Any other name, or a folder the
// system will not give, is an error that says which. A lone % stays as written.
Result<std::string> expand_system_variables(std::string_view text, platform::Launcher& launcher);

}  // namespace tw::uninstall
