#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "link/SettingsLocation.h"

namespace veltrane {
namespace {

namespace fs = std::filesystem;

TEST(SettingsFilePath, BesideAWritableExecutableElseInTheUsersConfigFolder) {
  struct Case {
    bool writable;
    const char* xdg;
    const char* want;
  };
  const Case cases[] = {
      {true, "/home/ann/.cfg", "/opt/veltrane/Veltrane.ini"},
      {false, "/home/ann/.cfg", "/home/ann/.cfg/veltrane/Veltrane.ini"},
      {false, "", "/home/ann/.config/veltrane/Veltrane.ini"},
      {false, "relative/cfg", "/home/ann/.config/veltrane/Veltrane.ini"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SettingsFilePath("/opt/veltrane", c.writable, c.xdg, "/home/ann"), c.want)
        << "writable " << c.writable << ", XDG_CONFIG_HOME " << c.xdg;
}

class ShippedIsaTest : public ::testing::Test {
 protected:
  ShippedIsaTest() {
    root = fs::temp_directory_path() /
           ("veltrane-isa-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root / "bin");
  }
  ~ShippedIsaTest() override { fs::remove_all(root); }

  void Ship(const fs::path& dir, std::initializer_list<const char*> names) {
    fs::create_directories(dir);
    for (const char* name : names) std::ofstream(dir / name) << "INSTRUCTIONS SIZE=16\n";
  }

  // A file in the layout the tool itself writes: every "SET" key, empty ones included.
  std::string WriteSettings(const std::string& text) {
    const std::string path = (root / kSettingsFileName).string();
    std::ofstream(path) << text;
    return path;
  }

  fs::path root;
};

TEST_F(ShippedIsaTest, FoundInTheBuildFolderOrTheInstalledShareFolder) {
  EXPECT_EQ(FindShippedIsaDir((root / "bin").string()), "") << "nothing shipped";
  EXPECT_FALSE(IsInstalledLayout((root / "bin").string()));
  Ship(root / "share" / "veltrane" / "isa", {"x16.txt"});
  EXPECT_EQ(FindShippedIsaDir((root / "bin").string()), "") << "one mode missing";
  Ship(root / "share" / "veltrane" / "isa", {"x32.txt"});
  EXPECT_EQ(FindShippedIsaDir((root / "bin").string()), (root / "share" / "veltrane" / "isa").string());
  EXPECT_TRUE(IsInstalledLayout((root / "bin").string())) << "settings go to the user's folder";
  Ship(root / "bin" / "isa", {"x16.txt", "x32.txt"});
  EXPECT_FALSE(IsInstalledLayout((root / "bin").string())) << "a build folder keeps its settings";
  EXPECT_EQ(FindShippedIsaDir((root / "bin").string()), (root / "bin" / "isa").string())
      << "a build folder's own copy comes first";
}

TEST_F(ShippedIsaTest, FirstStartListsTheShippedModesUntilTheToolHasWrittenTheList) {
  const std::string isa = "/usr/share/veltrane/isa";
  const std::vector<std::string> shipped = {isa + "/x16.txt", isa + "/x32.txt", isa + "/x32.txt"};
  struct Case {
    const char* file;  // nullptr: no settings file at all
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {nullptr, shipped},
      {"[USB section]\nDevice=VELTRANE-SIM\n", shipped},
      {"[Instruction sets]\nSET0=\nSET1=\n", {}},
      {"[Instruction sets]\nSET0=/mine/a.isa\n", {"/mine/a.isa"}},
  };
  for (const Case& c : cases) {
    const std::string path = c.file ? WriteSettings(c.file) : (root / "absent.ini").string();
    IniFile file(path);
    file.Load();
    MainSettings settings = ReadMainSettings(file, {});
    ApplyFirstStart(file, settings, isa);
    EXPECT_EQ(settings.instructionSets, c.want) << (c.file ? c.file : "no file");
  }
  IniFile none((root / "absent.ini").string());
  MainSettings settings;
  ApplyFirstStart(none, settings, "");
  EXPECT_TRUE(settings.instructionSets.empty()) << "nothing shipped, nothing listed";
}

}  // namespace
}  // namespace veltrane
