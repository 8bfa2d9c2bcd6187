// The registry seam and the scan against Wine's real registry.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "inventory/registry_value.h"
#include "inventory/scan.h"
#include "platform/win32/registry_win32.h"
#include "platform/win32/wide.h"

namespace tw {
namespace {

using platform::RootKey;
using platform::win32::widen;

// Creates keys under a fresh test key and deletes the whole tree afterwards.
class RealKeys {
  public:
    RealKeys(HKEY root, std::wstring base) : root_(root), base_(std::move(base)) {}
    // Deletes only the keys made through `create`, each with whatever lies below it. `base_`
    // itself stays, and it has to: the scan test passes the real Uninstall keys as the base.
    ~RealKeys() {
        for (const auto& path : created_) RegDeleteTreeW(root_, path.c_str());
    }
    // The caller owns the returned handle and must close it; the path is kept only for deletion. A
    // failed creation is reported by EXPECT_EQ and hands back null, so the test runs on.
    HKEY create(const std::wstring& path) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(root_, (base_ + L"\\" + path).c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        created_.push_back(base_ + L"\\" + path);
        return key;
    }
    // `size` counts bytes, not characters. ASSERT_EQ leaves only this function, so a failed write
    // marks the test as failed but does not stop it.
    static void set(HKEY key, const wchar_t* name, DWORD type, const void* data, size_t size) {
        ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data),
                                 static_cast<DWORD>(size)),
                  ERROR_SUCCESS);
    }
    // The added 1 stores the terminating null as well: "1.0" is written as 4 units, 8 bytes.
    static void set_text(HKEY key, const wchar_t* name, const std::wstring& text,
                         DWORD type = REG_SZ) {
        set(key, name, type, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    }

  private:
    HKEY root_;
    std::wstring base_;
    std::vector<std::wstring> created_;
};

// The process id and tick count keep runs apart. Two calls with the same stem can differ, so a
// name needed again must be kept, as `leaf` and `sub` are.
std::wstring unique_name(const wchar_t* stem) {
    return std::wstring(stem) + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(GetTickCount64());
}

TEST(Win32Registry, ReadsEveryValueTypeThroughTheSeam) {
    const std::wstring base = L"Software\\TidewickTests\\" + unique_name(L"values");
    RealKeys keys(HKEY_CURRENT_USER, L"Software\\TidewickTests");
    HKEY k = keys.create(unique_name(L"values"));
    (void)base;
    // The emoji takes two UTF-16 units, so this also checks that a surrogate pair becomes one
    // four-byte UTF-8 character.
    RealKeys::set_text(k, L"sz", L"Caf\u00e9 \U0001F600");
    RealKeys::set_text(k, L"expand", L"%ProgramFiles%\\X", REG_EXPAND_SZ);
    // The literal's own terminator is the second closing null that ends the list: 9 units, 18
    // bytes.
    const wchar_t multi[] = L"one\0two\0";
    RealKeys::set(k, L"multi", REG_MULTI_SZ, multi, sizeof(multi));
    const DWORD dword = 0x01020304;
    RealKeys::set(k, L"dword", REG_DWORD, &dword, 4);
    // Read in big-endian order this is 256; read the usual way round it would be 65536.
    const BYTE big_endian[] = {0, 0, 1, 0};
    RealKeys::set(k, L"be", REG_DWORD_BIG_ENDIAN, big_endian, 4);
    const unsigned long long qword = 5;
    RealKeys::set(k, L"qword", REG_QWORD, &qword, 8);
    // These bytes would read as "hi" in UTF-16, yet no text may come back: the value's type
    // decides, not its content.
    const BYTE binary[] = {'h', 0, 'i', 0};
    RealKeys::set(k, L"binary", REG_BINARY, binary, sizeof(binary));
    const std::wstring long_text(5000, L'z');
    RealKeys::set_text(k, L"long", long_text);
    // Three bytes without a terminator: one whole unit and half of another. The half must be
    // dropped, leaving "a".
    const BYTE odd[] = {'a', 0, 'b'};
    RealKeys::set(k, L"odd", REG_SZ, odd, sizeof(odd));
    RegCloseKey(k);

    platform::win32::Win32Registry reg;
    platform::UniqueRegKey parent(reg);
    ASSERT_EQ(parent.open(RootKey::CurrentUser, "Software\\TidewickTests"), platform::kRegOk);
    std::u16string name;
    // Takes subkey 0 for the key just filled, so no other key under TidewickTests may come before
    // it.
    ASSERT_EQ(reg.enum_subkey(parent.get(), 0, name), platform::kRegOk);
    platform::UniqueRegKey owned_key(reg);
    ASSERT_EQ(owned_key.open_subkey(parent.get(), name), platform::kRegOk);
    const platform::RegKey key = owned_key.get();

    // A value that cannot be read and one whose type is not text both end as nullopt here.
    auto text = [&](const char* value) {
        auto raw = inventory::read_raw_value(reg, key, value);
        return raw ? inventory::decode_text(*raw) : std::nullopt;
    };
    auto number = [&](const char* value) {
        auto raw = inventory::read_raw_value(reg, key, value);
        return raw ? inventory::decode_number(*raw) : std::nullopt;
    };
    EXPECT_EQ(text("sz"), "Caf\xC3\xA9 \xF0\x9F\x98\x80");
    // The variable stays unexpanded.
    EXPECT_EQ(text("expand"), "%ProgramFiles%\\X");
    EXPECT_EQ(text("multi"), "one\ntwo");
    EXPECT_EQ(text("long"), std::string(5000, 'z'));
    EXPECT_EQ(text("odd"), "a");
    EXPECT_EQ(text("binary"), std::nullopt);
    EXPECT_EQ(text("dword"), std::nullopt);
    EXPECT_EQ(number("dword"), 0x01020304u);
    EXPECT_EQ(number("be"), 256u);
    // 5 would fit in 32 bits, but a QWORD still gives no number.
    EXPECT_EQ(number("qword"), std::nullopt);
    EXPECT_EQ(number("sz"), std::nullopt);
    EXPECT_EQ(text("missing"), std::nullopt);
}

TEST(Win32Registry, MissingKeysAndTheEndOfEnumeration) {
    platform::win32::Win32Registry reg;
    platform::RegKey key = 0;
    EXPECT_EQ(reg.open_key(RootKey::CurrentUser, "Software\\TidewickTests\\NoSuchKey\\Deeper", key),
              ERROR_FILE_NOT_FOUND);

    RealKeys keys(HKEY_CURRENT_USER, L"Software\\TidewickTests");
    const std::wstring leaf = unique_name(L"empty");
    // Only the handle is closed; the empty key stays until `keys` goes out of scope.
    RegCloseKey(keys.create(leaf));
    ASSERT_EQ(reg.open_key(RootKey::CurrentUser,
                           "Software\\TidewickTests\\" + platform::win32::narrow(leaf), key),
              platform::kRegOk);
    std::u16string name;
    // With no subkeys, index 0 is already past the end.
    EXPECT_EQ(reg.enum_subkey(key, 0, name), platform::kErrorNoMoreItems);
    reg.close_key(key);
}

// Writes entries into three of the real Uninstall keys and checks what the scan makes of them.
TEST(Win32Registry, ScanSeesBothMachineViewsAndTheUser) {
    const wchar_t* uninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    const wchar_t* uninstall32 =
        L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    // The space, braces and dot must reach the program's id unchanged.
    const std::wstring sub = unique_name(L"TidewickScanTest {A.B} ");
    RealKeys machine(HKEY_LOCAL_MACHINE, uninstall);
    RealKeys machine32(HKEY_LOCAL_MACHINE, uninstall32);
    RealKeys user(HKEY_CURRENT_USER, uninstall);

    // Closes the handle it is given, so the result of `create` can be passed straight in.
    auto fill = [&](HKEY k, const std::wstring& name, const std::wstring& version) {
        RealKeys::set_text(k, L"DisplayName", name);
        RealKeys::set_text(k, L"Publisher", L"Scan Test Co");
        RealKeys::set_text(k, L"DisplayVersion", version);
        const DWORD size = 42;
        RealKeys::set(k, L"EstimatedSize", REG_DWORD, &size, 4);
        RegCloseKey(k);
    };
    const std::wstring name = L"Zz Tidewick Scan Probe " + sub;
    fill(machine.create(sub), name, L"1.0");
    fill(machine32.create(sub), name, L"1.0");          // duplicate of the 64-bit entry
    fill(machine32.create(sub + L"32"), name, L"2.0");  // only in the 32-bit view
    // The outer spaces must be trimmed by the scan. Otherwise the prefix test below, which matches
    // only at position 0, would miss this entry.
    fill(user.create(sub), L"  " + name + L" user  ", L"1.0");

    platform::win32::Win32Registry reg;
    auto programs = inventory::scan_programs(reg, inventory::ShowSystem::No);
    // These point into `programs`, which must stay unchanged while they are used.
    std::vector<const inventory::Program*> ours;
    for (const auto& p : programs) {
        if (p.display_name.rfind("Zz Tidewick Scan Probe", 0) == 0) ours.push_back(&p);
    }
    const std::string narrow_sub = platform::win32::narrow(sub);
    // Four entries were written and the duplicate is folded away. The indexes below rely on this
    // count, hence ASSERT.
    ASSERT_EQ(ours.size(), 3u);
    // Of the two equal entries the 64-bit one must survive, as the id shows.
    EXPECT_EQ(ours[0]->id,
              "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + narrow_sub);
    EXPECT_EQ(ours[0]->display_version, "1.0");
    EXPECT_EQ(ours[1]->id,
              "HKLM-WOW64\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" +
                  narrow_sub + "32");
    EXPECT_EQ(ours[1]->hive, "HKLM-WOW64");
    EXPECT_EQ(ours[1]->display_version, "2.0");
    EXPECT_EQ(ours[2]->hive, "HKCU");
    EXPECT_EQ(ours[2]->display_name, platform::win32::narrow(name) + " user");
    EXPECT_EQ(ours[2]->estimated_size_kb, 42u);
}

}  // namespace
}  // namespace tw
