// The page's export writes exactly what `tidewick-cmd list --csv` prints for the rows the page
// names, in the page's order; JSON when that type is chosen; nothing when the dialog is cancelled.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/export_list.h"
#include "app/fleet_cmd.h"
#include "command_call.h"
#include "fake_launcher.h"
#include "memory_files.h"
#include "memory_registry.h"

namespace tw::app {
namespace {

using testing::MemoryRegistry;

constexpr const char* kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Plays the save dialog without showing one. Each request is kept as "title|default name|first
// extension,second extension", and the preset choice is returned; an empty choice stands for a
// cancelled dialog.
class StandInDialog final : public platform::SaveDialog {
  public:
    std::optional<platform::SaveChoice> ask(
        const std::string& title, const std::string& default_name,
        const std::vector<platform::SaveFileType>& types) override {
        // at() throws when fewer than two file types are offered, so a shortened list fails the
        // test instead of being read past its end.
        asked.push_back(title + "|" + default_name + "|" + types.at(0).extension + "," +
                        types.at(1).extension);
        return choice;
    }
    std::optional<platform::SaveChoice> choice;
    std::vector<std::string> asked;
};

// Runs the export command against a registry held in memory and a file in the temp directory.
// Members are built in declaration order, so the registry, launcher and dialog exist before the
// commands that take them. The constructor body then fills the registry, before a test calls a
// command.
class ExportList : public ::testing::Test {
  protected:
    ExportList() {
        // The name holds a comma and quotes and the publisher starts with "=", so this one row
        // needs quoting, quote doubling and the formula guard.
        add("A", "Alder, \"the\" editor", "=1+1");
        add("B", "Birch", std::nullopt);
        add("C", "Cedar Café", "Ünïcode Ltd");
        // The file name depends on the run's seed and not on the test, so tests with the same seed
        // share one path and each has to leave it empty.
        path = (std::filesystem::temp_directory_path() /
                ("tidewick-export-test-" +
                 std::to_string(::testing::UnitTest::GetInstance()->random_seed())))
                   .string();
    }
    // remove() on a path that does not exist just returns false, so a test that ended without a
    // file is fine here.
    ~ExportList() override { std::filesystem::remove(path); }
    void add(const std::string& key, const std::string& name,
             std::optional<std::string> publisher) {
        auto& k = reg.key(platform::RootKey::LocalMachine, std::string(kUninstall) + "\\" + key);
        k.values["DisplayName"] = MemoryRegistry::sz(name);
        // Without a publisher the value is left out of the key, not written as empty text; the
        // JSON test expects null for it.
        if (publisher) k.values["Publisher"] = MemoryRegistry::sz(*publisher);
    }
    std::string id(const std::string& key) const {
        return std::string("HKLM\\") + kUninstall + "\\" + key;
    }
    std::string file() const {
        // Binary mode keeps "\r\n" as it was written, which the byte for byte comparison depends
        // on.
        std::ifstream in(path, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    std::string list_csv() {
        std::ostringstream out, err;
        EXPECT_EQ(run_list_verb({"--csv"}, os, out, err), 0);
        return out.str();
    }

    MemoryRegistry reg;
    testing::FakeLauncher launcher;
    platform::Seams os{reg, testing::empty_file_system(), launcher};
    StandInDialog dialog;
    // The computer name and date are fixed so the suggested file name can be predicted. The slash
    // cannot stay in a file name: "PC/0042" is expected back as "PC_0042".
    ExportCommands commands{os, dialog, [] { return "PC/0042"; }, [] { return "2026-12-14"; }};
    std::string path;
};

TEST_F(ExportList, CsvIsTheListsRowsInThePagesOrder) {
    dialog.choice = platform::SaveChoice{path, 0};
    // "Gone" has no registry key. It must be dropped without an error, which is why three ids give
    // a count of 2.
    const std::string ids = nlohmann::json({id("C"), id("A"), id("Gone")}).dump();
    auto c = testing::call_command(commands, "export_programs",
                                   R"({"showSystem": false, "ids": )" + ids + "}");
    ASSERT_TRUE(c.ok) << c.error.value_or("");
    // Comparing the dumped text also fixes the order of the members: path, format, count.
    EXPECT_EQ(c.ok->dump(),
              R"({"path":)" + nlohmann::json(path).dump() + R"(,"format":"csv","count":2})");
    EXPECT_EQ(dialog.asked,
              std::vector<std::string>{
                  "Export program list|tidewick-programs-PC_0042-2026-12-14.csv|csv,json"});
    // The list prints A, B, C (one line each here): the export holds C then A, byte for byte.
    const std::string listed = list_csv();
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < listed.size();) {
        const auto end = listed.find("\r\n", at);
        // The line break stays on each piece, so pieces can be joined again without adding bytes.
        // This needs the last line to end in "\r\n" too.
        lines.push_back(listed.substr(at, end + 2 - at));
        at = end + 2;
    }
    ASSERT_EQ(lines.size(), 4u);
    // Piece 0 is the header, 3 is Cedar and 1 is Alder, matching the order C, A that was asked
    // for.
    EXPECT_EQ(file(), lines[0] + lines[3] + lines[1]);
    EXPECT_NE(lines[1].find("\"Alder, \"\"the\"\" editor\",'=1+1"), std::string::npos) << lines[1];
}

TEST_F(ExportList, JsonCancelAndBadArguments) {
    // The second number is the index of the chosen file type: 0 was csv, 1 is json.
    dialog.choice = platform::SaveChoice{path, 1};
    auto c = testing::call_command(
        commands, "export_programs",
        R"({"showSystem": true, "ids": )" + nlohmann::json({id("B")}).dump() + "}");
    ASSERT_TRUE(c.ok) << c.error.value_or("");
    EXPECT_EQ((*c.ok)["format"], "json");
    const auto written = nlohmann::json::parse(file());
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0]["displayName"], "Birch");
    EXPECT_EQ(written[0]["publisher"], nullptr);
    // The same 15 fields as the CSV columns; a field without a value is still present.
    EXPECT_EQ(written[0].size(), 15u);

    // The file from the JSON export has to go first, or its presence would hide whether the
    // cancelled export wrote one.
    std::filesystem::remove(path);
    dialog.choice.reset();
    c = testing::call_command(commands, "export_programs", R"({"showSystem": true, "ids": []})");
    ASSERT_TRUE(c.ok);
    // Cancelling is a success with a null value, not an error.
    EXPECT_TRUE(c.ok->is_null());
    EXPECT_FALSE(std::filesystem::exists(path));

    c = testing::call_command(commands, "export_programs", R"({"ids": []})");
    EXPECT_EQ(c.error, "command export_programs missing required key showSystem");
    // An unknown command name is reported as not handled, which differs from a known command that
    // fails.
    EXPECT_FALSE(testing::call_command(commands, "export_program", "{}").handled);
}

}  // namespace
}  // namespace tw::app
