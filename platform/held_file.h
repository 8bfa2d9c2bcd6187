// Files that must stay exactly as this process wrote them until it has started them: a
// downloaded installer, kept in a folder only administrators and the system can change, and held
// open so that not even they can write, delete or rename it while the program checks and starts
// it. Paths cross the seam as UTF-8 text in the platform's own spelling.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tw::platform {

// One new file of this process. It is created empty and held: nobody else can open it at all.
// write() gives it its content and then holds it for reading only: from then on anyone may read
// it or start it as a program, but nobody can open it for writing, delete it or rename it until
// the HeldFile is destroyed. A program cannot be started from a file that is open for writing,
// so between the write and the read-only hold there is one moment without a hold; write()
// checks afterwards that the path still names the very file it wrote, and read_all() reads what
// the file holds under the hold, so whatever is checked there is what will be started.
class HeldFile {
  public:
    virtual ~HeldFile() = default;
    virtual const std::string& path() const = 0;
    // Makes `bytes` the file's whole content, flushed to the disk, then holds it for reading.
    // Only once; nothing on success.
    virtual std::optional<Error> write(std::string_view bytes) = 0;
    // The file's whole content, read through the hold from its first byte. Fails when it is
    // longer than `max_bytes` or has not been written.
    virtual Result<std::string> read_all(std::size_t max_bytes) = 0;
};

class PrivateFiles {
  public:
    virtual ~PrivateFiles() = default;
    // The machine-wide application-data folder (ProgramData) as the system names it; never
    // taken from the environment. Nothing when the system will not say.
    virtual std::optional<std::string> program_data() = 0;
    // Makes the folder `path`, whose parent exists, owned by Administrators and with a protected
    // access list from its first moment (nothing inherited from above): Administrators and
    // SYSTEM full control, Users read and execute. Fails when anything is there already.
    virtual std::optional<Error> create_private_folder(const std::string& path) = 0;
    // Removes everything inside `folder`, never following a link out of it; what cannot be
    // removed (an installer still running from there) stays.
    virtual void clear_folder(const std::string& folder) = 0;
    // Creates the new file `path` and holds it (see HeldFile). Fails when anything is there.
    virtual Result<std::unique_ptr<HeldFile>> hold_new_file(const std::string& path) = 0;
};

// The real ones on Windows; the native build has none and fails every call.
PrivateFiles& system_private_files();

}  // namespace tw::platform
