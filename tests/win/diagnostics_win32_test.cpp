// The diagnostic sinks for real: which handles count as a standard error to write to, and the
// rolling log file (its folders made, lines stamped, rolled at its bound, one older file kept,
// nothing written through a name planted in its place).
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/win32/diagnostics_win32.h"
#include "platform/win32/wide.h"
#include "temp_folder.h"
#include "win_files.h"

namespace tw {
namespace {

using platform::win32::RollingLogFile;
using platform::win32::widen;
namespace fs = std::filesystem;

// The lines of a log file, each checked for its time stamp, which is then taken off.
std::vector<std::string> logged_lines(const fs::path& file) {
    static const std::regex stamped(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z (.*)\r$)");
    std::vector<std::string> lines;
    const std::string text = testing::read_file(platform::win32::narrow(file.wstring()));
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        std::smatch match;
        if (std::regex_match(line, match, stamped)) {
            lines.push_back(match[1]);
        } else {
            lines.push_back("NOT STAMPED: " + line);
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

TEST(DiagnosticsWin32, StandardErrorIsAFilePipeOrConsole) {
    using platform::win32::is_attached_stream;
    testing::TempFolder dir;
    HANDLE file = CreateFileW((dir.path() / L"err.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);

    EXPECT_TRUE(is_attached_stream(file));
    EXPECT_TRUE(is_attached_stream(write_end));
    EXPECT_TRUE(is_attached_stream(nul));  // a character device, as a console is
    EXPECT_FALSE(is_attached_stream(nullptr));
    EXPECT_FALSE(is_attached_stream(INVALID_HANDLE_VALUE));
    EXPECT_FALSE(is_attached_stream(event));

    // The stream sink writes each line with a bare line feed, as it is.
    {
        platform::win32::StreamSink sink(write_end);
        sink.write_line("[shell] one");
        sink.write_line("[updater] two \xE2\x80\x94 three");
    }
    CloseHandle(write_end);
    std::string got;
    char buffer[256];
    DWORD read = 0;
    while (ReadFile(read_end, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        got.append(buffer, read);
    }
    EXPECT_EQ(got, "[shell] one\n[updater] two \xE2\x80\x94 three\n");
    for (HANDLE h : {file, read_end, event, nul}) CloseHandle(h);
}

TEST(DiagnosticsWin32, LogFileIsMadeStampedAndRolledKeepingOneOlderFile) {
    testing::TempFolder dir;
    const fs::path logs = dir.path() / "Tidewick" / "logs";
    const fs::path current = logs / "tidewick.log";
    const fs::path older = logs / "tidewick.1.log";
    // A stamp of 24 characters, a space, the line and CRLF: 40 bytes for the first line, 86 for
    // each numbered one.
    const std::string line(58, 'x');
    constexpr std::uint64_t kBound = 300;
    {
        RollingLogFile log(dir.text(), "Tidewick\\logs", "tidewick", kBound);
        EXPECT_FALSE(fs::exists(dir.path() / "Tidewick")) << "nothing is made before a line";
        log.write_line("[shell] first");
        ASSERT_TRUE(fs::is_regular_file(current));
        EXPECT_EQ(logged_lines(current), std::vector<std::string>{"[shell] first"});

        for (int i = 0; i < 3; ++i) log.write_line(std::to_string(i) + line);
        // 40 + 3 * 86 = 298 bytes: still within the bound, still one file.
        EXPECT_EQ(fs::file_size(current), 298u);
        EXPECT_FALSE(fs::exists(older));

        log.write_line("3" + line);  // would pass the bound: the file rolls first
        EXPECT_EQ(logged_lines(older),
                  (std::vector<std::string>{"[shell] first", "0" + line, "1" + line, "2" + line}));
        EXPECT_EQ(logged_lines(current), std::vector<std::string>{"3" + line});

        for (int i = 4; i < 8; ++i) log.write_line(std::to_string(i) + line);
        // Rolled once more: the older file now holds 3..5; 0..2 are gone for good.
        EXPECT_EQ(logged_lines(older),
                  (std::vector<std::string>{"3" + line, "4" + line, "5" + line}));
        EXPECT_EQ(logged_lines(current), (std::vector<std::string>{"6" + line, "7" + line}));
        EXPECT_LE(fs::file_size(current), kBound);

        // A line longer than the bound is written whole, in a file of its own.
        const std::string huge(500, 'h');
        log.write_line(huge);
        EXPECT_EQ(logged_lines(current), std::vector<std::string>{huge});
        log.write_line("after");
        EXPECT_EQ(logged_lines(current), std::vector<std::string>{"after"});
        EXPECT_EQ(logged_lines(older), std::vector<std::string>{huge});
    }
    // A later start appends to what is there.
    RollingLogFile later(dir.text(), "Tidewick\\logs", "tidewick", kBound);
    later.write_line("later");
    EXPECT_EQ(logged_lines(current), (std::vector<std::string>{"after", "later"}));

    // An older file that cannot be replaced (a folder holds its name): the current file starts
    // afresh, so the bound holds all the same.
    fs::remove(older);
    fs::create_directory(older);
    later.write_line(std::string(250, 'y'));
    EXPECT_EQ(logged_lines(current), std::vector<std::string>{std::string(250, 'y')});
    EXPECT_TRUE(fs::is_directory(older));
}

TEST(DiagnosticsWin32, NothingIsWrittenThroughANamePlantedInTheLogsPlace) {
    testing::TempFolder dir;
    const fs::path logs = dir.path() / "Tidewick" / "logs";
    fs::create_directories(logs);
    const fs::path victim = dir.path() / "victim.txt";
    testing::write_file(dir.sub("victim.txt"), "precious");

    // A second name of another file: the name is taken away, the other file keeps its bytes.
    ASSERT_TRUE(CreateHardLinkW((logs / "tidewick.log").c_str(), victim.c_str(), nullptr));
    {
        RollingLogFile log(dir.text(), "Tidewick\\logs", "tidewick", 1 << 20);
        log.write_line("[shell] line");
    }
    EXPECT_EQ(testing::read_file(dir.sub("victim.txt")), "precious");
    EXPECT_EQ(logged_lines(logs / "tidewick.log"), std::vector<std::string>{"[shell] line"});

    // A folder in the file's place is left alone; the line has nowhere to go.
    fs::remove(logs / "tidewick.log");
    fs::create_directory(logs / "tidewick.log");
    {
        RollingLogFile log(dir.text(), "Tidewick\\logs", "tidewick", 1 << 20);
        log.write_line("[shell] dropped");
    }
    EXPECT_TRUE(fs::is_directory(logs / "tidewick.log"));
    EXPECT_TRUE(fs::is_empty(logs / "tidewick.log"));

    // The file's folder given as a plain file: nothing can be written, and nothing breaks.
    fs::remove_all(dir.path() / "Tidewick");
    testing::write_file(dir.sub("Tidewick"), "not a folder");
    {
        RollingLogFile log(dir.text(), "Tidewick\\logs", "tidewick", 1 << 20);
        log.write_line("[shell] dropped");
    }
    EXPECT_EQ(testing::read_file(dir.sub("Tidewick")), "not a folder");
    EXPECT_EQ(testing::read_file(dir.sub("victim.txt")), "precious");
}

}  // namespace
}  // namespace tw
