/*
 * Opens a log file for appending, and gives the computer's name. The descriptor belongs to the
 * returned object from the moment it is opened, and the file is checked through that descriptor,
 * not by path, so the checks apply to the very file that will be written.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/log_file.h"

namespace tw::platform {

namespace {

class PosixAppendFile final : public AppendFile {
  public:
    explicit PosixAppendFile(int fd) : fd_(fd) {}
    ~PosixAppendFile() override { ::close(fd_); }
    PosixAppendFile(const PosixAppendFile&) = delete;
    PosixAppendFile& operator=(const PosixAppendFile&) = delete;
    std::optional<Error> append(std::string_view bytes) override {
        const auto written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0 || static_cast<std::size_t>(written) != bytes.size()) {
            return Error{std::strerror(errno)};
        }
        return std::nullopt;
    }

  private:
    int fd_;
};

}  // namespace

std::string computer_name() {
    char name[256] = {};
    // One byte is held back so that a name cut short still ends in a zero.
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

Result<std::unique_ptr<AppendFile>> open_append_file(const std::string& path) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return Error{"Cannot open the log file " + path + ": " + std::strerror(errno)};
    // Ownership comes before the checks, so each error return below closes the descriptor.
    auto file = std::make_unique<PosixAppendFile>(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return Error{"The log file " + path + " is not a plain file; not written"};
    }
    // O_NOFOLLOW turns away a symbolic link but cannot notice a hard link; the link count does.
    if (info.st_nlink > 1) {
        return Error{"The log file " + path + " has other names (hard links); not written"};
    }
    return std::unique_ptr<AppendFile>(std::move(file));
}

}  // namespace tw::platform
