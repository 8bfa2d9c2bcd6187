// Measures scan_programs on a real registry against a floor: a loop that makes the same registry
// calls (open, enumerate, open each entry, ten value reads with a 2048-byte buffer, close) and
// decodes nothing. Both run in the same process, alternately, several rounds; the medians and
// their ratio are printed. Creates its entries under the per-user Uninstall key and deletes them
// again, so run it in a scratch Wine prefix.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "inventory/scan.h"
#include "platform/win32/registry_win32.h"

namespace {

constexpr const wchar_t* kUninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// create_entries writes seven of these; QuietUninstallString, WindowsInstaller and SystemComponent
// stay absent from its entries, so the floor also pays for lookups that find nothing.
constexpr const wchar_t* kValueNames[] = {
    L"DisplayName",      L"Publisher",       L"DisplayVersion",       L"InstallDate",
    L"InstallLocation",  L"UninstallString", L"QuietUninstallString", L"EstimatedSize",
    L"WindowsInstaller", L"SystemComponent"};
// The hive is kept as text because the predefined HKEY values are pointer casts, which a constexpr
// array can't hold. floor_loop turns it back into a handle.
constexpr const wchar_t* kRoots[][2] = {
    {L"HKLM", L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {L"HKLM", L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {L"HKCU", L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {L"HKCU", L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"}};

void set_text(HKEY key, const wchar_t* name, const std::wstring& text) {
    // The size is in bytes and includes the terminating null: a three-letter text is stored as (3
    // + 1) * 2 = 8 bytes.
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

bool create_entries(int count) {
    for (int i = 0; i < count; ++i) {
        const std::wstring n = std::to_wstring(i);
        HKEY key = nullptr;
        const std::wstring path = std::wstring(kUninstall) + L"\\BenchEntry" + n;
        // Opens the key if it already exists, so entries left from an earlier run are overwritten
        // rather than refused.
        if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr) != ERROR_SUCCESS) {
            return false;
        }
        // The outer spaces and non-ASCII letters give any trimming and decoding in the scan real
        // work, which the floor doesn't do.
        set_text(key, L"DisplayName", L"  Bench Program " + n + L" Ünïcode Édition ");
        // The remainders make values repeat across entries: entry 53 gets publisher 3 and version
        // 1.4.0.
        set_text(key, L"Publisher", L"Bench Publisher " + std::to_wstring(i % 50));
        set_text(key, L"DisplayVersion", L"1." + std::to_wstring(i % 7) + L".0");
        set_text(key, L"InstallDate", L"20240115");
        set_text(key, L"InstallLocation", L"C:\\Program Files\\Bench " + n);
        set_text(key, L"UninstallString", L"\"C:\\Program Files\\Bench " + n + L"\\uninst.exe\"");
        const DWORD size = static_cast<DWORD>(1000 + i);
        RegSetValueExW(key, L"EstimatedSize", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&size),
                       4);
        RegCloseKey(key);
    }
    return true;
}

// Rebuilds the names used by create_entries, so it needs the same count. The result is ignored,
// and a key that is already gone doesn't stop the loop.
void delete_entries(int count) {
    for (int i = 0; i < count; ++i) {
        const std::wstring path = std::wstring(kUninstall) + L"\\BenchEntry" + std::to_wstring(i);
        RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
    }
}

// The same calls the scan makes, with nothing done to what they return.
std::size_t floor_loop() {
    std::size_t entries = 0;
    std::vector<BYTE> buffer;
    for (const auto& row : kRoots) {
        // The third letter tells the hives apart: L in HKLM, C in HKCU.
        HKEY root = row[0][2] == L'L' ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
        HKEY uninstall = nullptr;
        // A root that can't be opened, such as one that doesn't exist in this prefix, is skipped
        // and adds nothing to the count.
        if (RegOpenKeyExW(root, row[1], 0, KEY_READ, &uninstall) != ERROR_SUCCESS) continue;
        wchar_t name[2048];
        for (DWORD index = 0;; ++index) {
            // The call overwrites this with the length of the name it found, so it must be set
            // back to the full buffer size, in characters, for each index.
            DWORD length = 2048;
            const LSTATUS status =
                RegEnumKeyExW(uninstall, index, name, &length, nullptr, nullptr, nullptr, nullptr);
            if (status == ERROR_NO_MORE_ITEMS) break;
            if (status != ERROR_SUCCESS) continue;
            HKEY entry = nullptr;
            if (RegOpenKeyExW(uninstall, name, 0, KEY_READ, &entry) != ERROR_SUCCESS) continue;
            for (const wchar_t* value : kValueNames) {
                // Returns to 2048 bytes after a larger value. Shrinking a vector keeps its
                // capacity, so this allocates only the first time.
                buffer.resize(2048);
                DWORD type = 0;
                DWORD size = 2048;
                LSTATUS q = RegQueryValueExW(entry, value, nullptr, &type, buffer.data(), &size);
                // The failed call has put the needed size into size: a 5000-byte value fails at
                // 2048, the buffer grows to 5000 and the second call reads it.
                if (q == ERROR_MORE_DATA) {
                    buffer.resize(size);
                    RegQueryValueExW(entry, value, nullptr, &type, buffer.data(), &size);
                }
            }
            RegCloseKey(entry);
            ++entries;
        }
        RegCloseKey(uninstall);
    }
    return entries;
}

// Takes a copy, so sorting leaves the caller's order alone. It needs at least one value; with an
// even number it picks the upper of the two middle ones, 3 for {1, 2, 3, 4}.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    if (!create_entries(count)) {
        std::fprintf(stderr, "cannot create the benchmark entries\n");
        return 1;
    }
    tw::platform::win32::Win32Registry registry;
    std::vector<double> scan_ms, floor_ms;
    std::size_t listed = 0, visited = 0;
    using clock = std::chrono::steady_clock;
    // One round more than asked for, because round 0 is thrown away: the default 7 runs eight and
    // records seven.
    for (int round = 0; round < rounds + 1; ++round) {
        // Alternate which goes first so that neither always meets a warmer registry.
        double floor_time = 0, scan_time = 0;
        for (int turn = 0; turn < 2; ++turn) {
            // In even rounds turn 0 is the floor and turn 1 the scan; in odd rounds the two sides
            // of the comparison swap that order.
            const bool floor_turn = (turn == 0) == (round % 2 == 0);
            const auto start = clock::now();
            if (floor_turn) {
                visited = floor_loop();
            } else {
                // The count from the latest round is kept for the report. It can differ from
                // visited, which counts each key that opened, whatever its values.
                listed =
                    tw::inventory::scan_programs(registry, tw::inventory::ShowSystem::Yes).size();
            }
            const double ms =
                std::chrono::duration<double, std::milli>(clock::now() - start).count();
            (floor_turn ? floor_time : scan_time) = ms;
        }
        if (round == 0) continue;  // warm-up
        floor_ms.push_back(floor_time);
        scan_ms.push_back(scan_time);
    }
    // Runs after the last timing, so the deletions aren't measured.
    delete_entries(count);
    const double s = median(scan_ms), f = median(floor_ms);
    std::printf("entries visited %zu, listed %zu, rounds %d\n", visited, listed, rounds);
    std::printf("floor loop      median %8.1f ms\n", f);
    // s is in milliseconds, hence the division: 5000 entries listed in 250 ms are 20000 entries/s.
    std::printf("scan_programs   median %8.1f ms  (%.0f entries/s)\n", s, listed / (s / 1000));
    // A ratio of 1.00 would mean the scan costs no more than the bare registry calls; the part
    // above 1 is its own work.
    std::printf("ratio scan/floor       %8.2f\n", s / f);
    return 0;
}
