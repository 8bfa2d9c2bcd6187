// The operating-system seams the program's commands use, together: the real ones in the
// program, doubles in tests.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace tw::platform {

struct Seams {
    Registry& registry;
    FileSystem& files;
    Launcher& launcher;
};

// The real seams of this system, owned together; both executables start from one of these.
class SystemSeams {
  public:
    SystemSeams();
    ~SystemSeams();
    SystemSeams(const SystemSeams&) = delete;
    SystemSeams& operator=(const SystemSeams&) = delete;

    Seams& seams() { return seams_; }

  private:
    struct Owned;
    std::unique_ptr<Owned> owned_;
    Seams seams_;
};

// The program's arguments after its own name, as UTF-8, read the way the C runtime splits a
// command line. Nothing when the command line cannot be read.
std::optional<std::vector<std::string>> program_arguments();

// Makes every later DLL load by name look in the system folder only: never in the program's own
// folder, the current folder or the folders of PATH, which a user without administrator rights
// may be able to write to. Called first thing by both programs, before anything loads a DLL.
// Also applies to the libraries a DLL loads for itself; a load by full path is unaffected. The
// error, when the system refuses, is a line for the diagnostics; the program goes on.
std::optional<std::string> restrict_dll_search();

// Standard output and error take bytes as they are: UTF-8 text with bare line feeds, whatever
// the console's code page.
void use_binary_standard_streams();

}  // namespace tw::platform
