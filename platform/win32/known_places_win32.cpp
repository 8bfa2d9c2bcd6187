/*
 * Gathers the paths of the machine's and the signed-in user's standard folders, reads where a
 * shortcut points, and gives the current time as a file time. Folder lookups go through folder_of,
 * and one that fails leaves just its own field empty. The machine's folders are asked for without
 * a token, the user's with the signed-in user's token when there is one.
 */
#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <chrono>

#include "platform/filesystem.h"
#include "platform/known_places.h"
#include "platform/win32/com_ptr.h"
#include "platform/win32/known_folder.h"
#include "platform/win32/user_token.h"
#include "platform/win32/wide.h"

namespace tw::platform {

namespace {

// The folder as the system names it for `token`'s user (null: this process's own user), without
// creating it.
std::optional<std::string> folder_of(const KNOWNFOLDERID& id, HANDLE token) {
    // With this flag the path is returned even if the folder is not there, so a result does not
    // prove that it exists.
    return win32::known_folder(id, token, KF_FLAG_DONT_VERIFY);
}

// Passes a missing parent on as missing, so no path such as "\Temp" is ever built from nothing.
std::optional<std::string> below(const std::optional<std::string>& folder, const char* name) {
    if (!folder) return std::nullopt;
    return *folder + "\\" + name;
}

}  // namespace

KnownPlaces known_places() {
    KnownPlaces places;
    places.windows = folder_of(FOLDERID_Windows, nullptr);
    places.program_files = folder_of(FOLDERID_ProgramFilesX64, nullptr);
    // The 64-bit identifier is not available everywhere, for instance on 32-bit Windows, hence the
    // second try.
    if (!places.program_files) places.program_files = folder_of(FOLDERID_ProgramFiles, nullptr);
    places.program_files_x86 = folder_of(FOLDERID_ProgramFilesX86, nullptr);
    places.program_data = folder_of(FOLDERID_ProgramData, nullptr);
    places.users = folder_of(FOLDERID_UserProfiles, nullptr);
    places.public_profile = folder_of(FOLDERID_Public, nullptr);
    places.common_start_menu = folder_of(FOLDERID_CommonStartMenu, nullptr);
    places.common_programs = folder_of(FOLDERID_CommonPrograms, nullptr);
    places.common_desktop = folder_of(FOLDERID_PublicDesktop, nullptr);
    places.common_documents = folder_of(FOLDERID_PublicDocuments, nullptr);
    places.system_temp = below(places.windows, "Temp");

    // The signed-in user's folders: when this process runs elevated under another account, its
    // own profile is not the one the uninstalled program wrote to.
    std::string why;
    // `user` owns the token, so it must live until the last lookup below. Without a valid token,
    // null selects this process's own user, and the reason in `why` is not passed on.
    const win32::UniqueHandle user = win32::signed_in_user_token(why);
    const HANDLE token = user.valid() ? user.get() : nullptr;
    places.profile = folder_of(FOLDERID_Profile, token);
    places.roaming_app_data = folder_of(FOLDERID_RoamingAppData, token);
    places.local_app_data = folder_of(FOLDERID_LocalAppData, token);
    places.local_low_app_data = folder_of(FOLDERID_LocalAppDataLow, token);
    places.start_menu = folder_of(FOLDERID_StartMenu, token);
    places.programs = folder_of(FOLDERID_Programs, token);
    places.desktop = folder_of(FOLDERID_Desktop, token);
    places.documents = folder_of(FOLDERID_Documents, token);
    places.downloads = folder_of(FOLDERID_Downloads, token);
    places.pictures = folder_of(FOLDERID_Pictures, token);
    places.music = folder_of(FOLDERID_Music, token);
    places.videos = folder_of(FOLDERID_Videos, token);
    places.temp = below(places.local_app_data, "Temp");
    return places;
}

// Gives the path stored in the shortcut file, or nothing if it cannot be loaded or holds no file
// path; GetPath then answers S_FALSE, hence the exact test for S_OK.
std::optional<std::string> shortcut_target(std::string_view shortcut) {
    const std::wstring path = win32::widen(shortcut);
    if (path.empty()) return std::nullopt;
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::optional<std::string> target;
    {
        // The inner block releases both COM pointers before CoUninitialize runs.
        win32::Com<IShellLinkW> link;
        win32::Com<IPersistFile> file;
        wchar_t buffer[MAX_PATH + 1] = {};
        // Loaded only: never resolved, which could search the disk or change the file.
        if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_IShellLinkW, link.put_void())) &&
            SUCCEEDED(link->QueryInterface(IID_IPersistFile, file.put_void())) &&
            SUCCEEDED(file->Load(path.c_str(), STGM_READ)) &&
            link->GetPath(buffer, MAX_PATH, nullptr, 0) == S_OK && buffer[0] != L'\0') {
            target = win32::narrow(buffer);
        }
    }
    // Initialization fails if the thread already uses COM in another mode; COM still works then,
    // but there is no call of ours to balance.
    if (SUCCEEDED(init)) CoUninitialize();
    return target;
}

std::uint64_t file_time_now() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    // Widened before the shift, as a 32-bit value cannot be shifted by 32. High 1 and low 5 give
    // 4294967301.
    return (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

}  // namespace tw::platform
