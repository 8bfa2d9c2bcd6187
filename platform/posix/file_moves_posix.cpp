// The native build moves nothing: the quarantine is a Windows affair, tested here on doubles.
#include "platform/file_moves.h"

namespace tw::platform {

namespace {

// The one refusal shared by the methods below, so the wording is the same whichever call fails.
Error not_here() {
    return Error{"files are not moved in this build"};
}

// Ignores its arguments and touches no file. Even the reading calls return an error and not an
// empty result, so a caller cannot mistake this build for an empty folder or file.
class NoFileMoves final : public FileMoves {
  public:
    Result<Node> node(std::string_view) override { return not_here(); }
    Result<std::vector<Node>> list(std::string_view) override { return not_here(); }
    RenameResult rename(std::string_view, std::string_view) override {
        // This result is not an Error, so the refusal travels as its text, next to two false
        // flags.
        return {false, false, not_here().message};
    }
    std::optional<Error> make_folder(std::string_view) override { return not_here(); }
    std::optional<Error> make_private_folder(std::string_view) override { return not_here(); }
    std::optional<Error> copy_file(std::string_view, std::string_view) override {
        return not_here();
    }
    Result<std::string> file_hash(std::string_view) override { return not_here(); }
    std::optional<Error> delete_file(std::string_view) override { return not_here(); }
    std::optional<Error> remove_folder(std::string_view) override { return not_here(); }
    Result<std::string> read_text(std::string_view, std::size_t) override { return not_here(); }
    std::optional<Error> replace_text(std::string_view, std::string_view) override {
        return not_here();
    }
};

}  // namespace

FileMoves& system_file_moves() {
    // One object is enough for all callers, as it holds no state.
    static NoFileMoves moves;
    return moves;
}

}  // namespace tw::platform
