// A machine's folders and held files in memory, for the update folder and the update service:
// folders with their state and permissions, private folders made with the protected list, and
// held files that remember whether they are held.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/folder_security.h"
#include "platform/held_file.h"

namespace tw::testing {

class MemoryPrivateFiles final : public platform::PrivateFiles, public platform::FolderPermissions {
  public:
    static constexpr const char* kAdministrator = "S-1-5-21-1-2-3-1001";

    std::optional<std::string> data_folder = std::string("C:\\ProgramData");
    std::map<std::string, platform::FolderState> states;
    std::map<std::string, platform::FolderSecurity> security;
    std::vector<std::string> made, cleared, removed_if_empty;
    // Private folders come out with this list instead of the protected one.
    std::optional<platform::FolderSecurity> made_insecure;

    // The files: their bytes, which are held, and what a read-back sees instead of the bytes
    // written (a file changed between its write and its hold).
    std::map<std::string, std::string> files;
    std::set<std::string> held;
    std::optional<std::string> read_back_instead;

    static platform::AccessEntry allow(const std::string& sid, std::uint32_t mask,
                                       bool inherit_only = false) {
        return platform::AccessEntry{sid, true, mask, inherit_only};
    }
    static platform::FolderSecurity protected_list() {
        return {platform::sids::kAdministrators,
                true,
                {allow(platform::sids::kAdministrators, platform::rights::kFullControl),
                 allow(platform::sids::kSystem, platform::rights::kFullControl),
                 allow(platform::sids::kUsers, platform::rights::kReadAndExecute)}};
    }
    // ProgramData as Windows sets it up: users may add folders and files, the creator owner gets
    // full control of what it adds.
    static platform::FolderSecurity program_data_list() {
        platform::FolderSecurity s = protected_list();
        s.owner = platform::sids::kSystem;
        s.entries.push_back(allow(platform::sids::kUsers, 0x2 | 0x4 | 0x10 | 0x100));
        s.entries.push_back(
            allow(platform::sids::kCreatorOwner, platform::rights::kFullControl, true));
        return s;
    }

    MemoryPrivateFiles() {
        add("C:\\", protected_list());
        add("C:\\ProgramData", program_data_list());
    }
    void add(const std::string& path, platform::FolderSecurity s) {
        states[path] = platform::FolderState{true, true, false, true, false};
        security[path] = std::move(s);
    }

    // FolderPermissions
    std::optional<std::string> administrator_account() override { return kAdministrator; }
    Result<platform::FolderState> state(const std::string& path) override {
        auto it = states.find(path);
        return it == states.end() ? platform::FolderState{} : it->second;
    }
    Result<platform::FolderSecurity> read(const std::string& path) override {
        auto it = security.find(path);
        if (it == security.end()) return Error{"no such folder"};
        return it->second;
    }
    std::optional<Error> create(const std::string&) override { return Error{"not used"}; }
    void remove_if_empty(const std::string& path) override { removed_if_empty.push_back(path); }
    std::optional<Error> protect(const std::string&) override { return Error{"not used"}; }

    // PrivateFiles
    std::optional<std::string> program_data() override { return data_folder; }
    std::optional<Error> create_private_folder(const std::string& path) override {
        if (states.count(path) != 0)
            return Error{"Cannot create a file when that file already exists."};
        add(path, made_insecure ? *made_insecure : protected_list());
        made.push_back(path);
        return std::nullopt;
    }
    void clear_folder(const std::string& folder) override { cleared.push_back(folder); }
    Result<std::unique_ptr<platform::HeldFile>> hold_new_file(const std::string& path) override {
        if (files.count(path) != 0) return Error{"cannot create " + path + ": it exists"};
        files[path];
        held.insert(path);
        return std::unique_ptr<platform::HeldFile>(std::make_unique<Held>(*this, path));
    }

  private:
    class Held final : public platform::HeldFile {
      public:
        Held(MemoryPrivateFiles& owner, std::string path) : owner_(owner), path_(std::move(path)) {}
        ~Held() override { owner_.held.erase(path_); }
        const std::string& path() const override { return path_; }
        std::optional<Error> write(std::string_view bytes) override {
            if (written_) return Error{path_ + " has been written already"};
            written_ = true;
            owner_.files[path_] = std::string(bytes);
            if (owner_.read_back_instead) owner_.files[path_] = *owner_.read_back_instead;
            return std::nullopt;
        }
        Result<std::string> read_all(std::size_t max_bytes) override {
            if (!written_) return Error{path_ + " is not held for reading"};
            const std::string& bytes = owner_.files[path_];
            if (bytes.size() > max_bytes) return Error{path_ + " is too large"};
            return bytes;
        }

      private:
        MemoryPrivateFiles& owner_;
        std::string path_;
        bool written_ = false;
    };
};

}  // namespace tw::testing
