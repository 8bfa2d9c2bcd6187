// Moving whole files and folders into the quarantine and back: what a path is without following
// links, folder listings, renames that never replace anything, copies that can be verified by a
// hash, and removal one entry at a time. Paths cross the seam as UTF-8 text in the platform's own
// spelling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tw::platform {

// What a path names, the path itself and never what a link leads to.
enum class NodeKind { Missing, File, Folder, Link };

struct Node {
    std::string name;  // in a listing: the entry's name; from node(): empty
    NodeKind kind = NodeKind::Missing;
    std::uint64_t size = 0;  // bytes, for files
};

struct RenameResult {
    bool moved = false;
    // `from` and `to` lie on different volumes: nothing was done, a copy is needed.
    bool other_volume = false;
    std::string error;  // when neither
};

class FileMoves {
  public:
    virtual ~FileMoves() = default;

    // What `path` is, without following a link; an error when the system will not say.
    virtual Result<Node> node(std::string_view path) = 0;
    // The entries of `folder` (never . and ..), links listed as links and never entered.
    virtual Result<std::vector<Node>> list(std::string_view folder) = 0;
    // Gives `from` (a file or a whole folder) the name `to` in one step. Never replaces anything
    // standing at `to`, and never copies: another volume is reported as such.
    virtual RenameResult rename(std::string_view from, std::string_view to) = 0;
    // Makes the folder `path`, whose parent exists; fails when anything stands there.
    virtual std::optional<Error> make_folder(std::string_view path) = 0;
    // The same, owned by Administrators with a protected access list from its first moment:
    // Administrators and SYSTEM full control, Users read and execute.
    virtual std::optional<Error> make_private_folder(std::string_view path) = 0;
    // Copies the file `from` to the new file `to` (fails when anything stands there), with its
    // attributes and times.
    virtual std::optional<Error> copy_file(std::string_view from, std::string_view to) = 0;
    // The SHA-256 of the file's bytes, in lower-case hex.
    virtual Result<std::string> file_hash(std::string_view path) = 0;
    // Deletes the file `path` (read-only or not); never a folder.
    virtual std::optional<Error> delete_file(std::string_view path) = 0;
    // Removes the folder `path` if it is empty.
    virtual std::optional<Error> remove_folder(std::string_view path) = 0;
    // Whole-file text, for the manifests: read (failing beyond `max_bytes`), and replaced in one
    // step through a temporary file of an unpredictable name in the same folder.
    virtual Result<std::string> read_text(std::string_view path, std::size_t max_bytes) = 0;
    virtual std::optional<Error> replace_text(std::string_view path, std::string_view bytes) = 0;
};

// The system's own; in the native build every call fails.
FileMoves& system_file_moves();

}  // namespace tw::platform
