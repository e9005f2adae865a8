/*
 * Checks where the settings file is read from and written to, and where the shipped instruction
 * set files are found. The first two tests feed plain paths and flags to the deciding functions
 * and touch no disk. The fixture's tests build a small tree under the temp folder, with bin as the
 * executable's folder, and let the code look at real files. There the choice of files comes first,
 * then loading from the read path, then saving to the write path, and an installed layout is
 * recognized by its shipped files.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "link/SettingsLocation.h"

namespace veltrane {

// Read and write paths in a failure's message, not bytes.
static void PrintTo(const SettingsFiles& files, std::ostream* out) {
  *out << "read " << files.read << ", write " << files.write;
}

namespace {

namespace fs = std::filesystem;

// The environment's folder counts only when it is an absolute path. An empty value and
// "relative/cfg" both fall back to .config under the home folder.
TEST(UserSettingsPath, InTheConfigFolderOfTheEnvironmentElseUnderHome) {
  const struct {
    const char* xdg;
    const char* want;
  } cases[] = {
      {"/home/ann/.cfg", "/home/ann/.cfg/veltrane/Veltrane.ini"},
      {"", "/home/ann/.config/veltrane/Veltrane.ini"},
      {"relative/cfg", "/home/ann/.config/veltrane/Veltrane.ini"},
  };
  for (const auto& c : cases) EXPECT_EQ(UserSettingsPath(c.xdg, "/home/ann"), c.want) << c.xdg;
}

// Which file is read and which one written, for every state of the two places.
TEST(ChooseSettingsFiles, AnExistingFileIsReadAndWritesGoWhereTheyCan) {
  const std::string user = "/home/ann/.config/veltrane/Veltrane.ini";
  const std::string beside = "/opt/veltrane/Veltrane.ini";
  const struct Case {
    const char* what;
    bool userExists, besideExists, besideWritable, installed;
    std::string read, write;
  } cases[] = {
      {"the user's file wins over one beside", true, true, true, false, user, user},
      {"a portable copy keeps its file", false, true, true, false, beside, beside},
      {"a file in a folder the user cannot write is read, then copied", false, true, false, false, beside,
       user},
      {"an installed tool never writes beside itself", false, true, true, true, beside, user},
      {"a new file goes beside a writable build", false, false, true, false, beside, beside},
      {"a new file goes to the user's folder", false, false, false, false, user, user},
      {"an installed tool's new file too", false, false, true, true, user, user},
  };
  // The user's place is passed as writable in every row, so only the other four flags vary.
  // Reading and writing are decided apart: a file beside an unwritable or installed executable is
  // still read, but writes go to the user's path. With no file at all, both paths name the place
  // where the new file will be made.
  for (const Case& c : cases) {
    const SettingsFiles files = ChooseSettingsFiles({user, c.userExists, true},
                                                    {beside, c.besideExists, c.besideWritable}, c.installed);
    EXPECT_EQ(files, (SettingsFiles{c.read, c.write})) << c.what;
  }
}

class ShippedIsaTest : public ::testing::Test {
 protected:
  // The test's name is part of the folder's name, so tests of this fixture do not share a tree.
  // Only bin is made here; each test adds the share, isa or cfg folders it needs, since their
  // absence is itself a case.
  ShippedIsaTest() {
    root = fs::temp_directory_path() /
           ("veltrane-isa-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root / "bin");
  }
  ~ShippedIsaTest() override { fs::remove_all(root); }

  void Ship(const fs::path& dir, std::initializer_list<const char*> names) {
    fs::create_directories(dir);
    // The stream is a temporary that closes at the end of the statement, so each file is complete
    // on disk before the code under test looks for it.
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

// Binary mode keeps line endings as they are on disk, so the comparisons are byte for byte.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// On disk: an installed layout with a file beside the executable. The first
// write makes the user's file from it, every key and comment kept, and from
// then on that file is the one read.
TEST_F(ShippedIsaTest, AnInstalledToolCopiesTheFileBesideItIntoTheUsersFolderOnTheFirstWrite) {
  // Both mode files under share make this an installed layout. Without them the writable file
  // beside the executable would be chosen for writing too.
  Ship(root / "share" / "veltrane" / "isa", {"x16.txt", "x32.txt"});
  const std::string bin = (root / "bin").string();
  const fs::path beside = root / "bin" / kSettingsFileName;
  std::ofstream(beside) << "; lab bench 3\n[USB section]\nDevice=FT-LAB3\n[Mine]\nkeep=1\n";
  const std::string xdg = (root / "cfg").string();
  const fs::path user = root / "cfg" / "veltrane" / kSettingsFileName;

  // The cfg folder does not exist yet, and since its path is absolute the home argument "/nowhere"
  // plays no part.
  const SettingsFiles files = FindSettingsFiles(bin, xdg, "/nowhere");
  ASSERT_EQ(files, (SettingsFiles{beside.string(), user.string()}));
  EXPECT_EQ(SettingsFilesText(files), beside.string() + ", saved to " + user.string())
      << "as About names them";
  IniFile file(files.write);
  // The object is bound to the user's path but filled from the file beside the executable. Setting
  // a value before this load would leave nothing of the old file to carry over.
  ASSERT_TRUE(LoadForWriting(file, files).ok());
  EXPECT_EQ(file.GetText("USB section", "Device", ""), "FT-LAB3");
  file.SetText("USB section", "Device", "FT-NEW");
  ASSERT_TRUE(file.Save()) << "the user's folder is made";
  EXPECT_EQ(ReadText(user), "; lab bench 3\n[USB section]\nDevice=FT-NEW\n[Mine]\nkeep=1\n");
  EXPECT_EQ(ReadText(beside), "; lab bench 3\n[USB section]\nDevice=FT-LAB3\n[Mine]\nkeep=1\n")
      << "the file beside an installed tool stays as it was";
  // Now that the user's file exists it wins for reading as well, so later edits beside the
  // executable are not seen.
  EXPECT_EQ(FindSettingsFiles(bin, xdg, "/nowhere"), (SettingsFiles{user.string(), user.string()}));
}

// The same through the file system's own answer, for a file installed with
// its folder by another user. Root may write in any folder and any file, so
// there the modes say nothing and this half is skipped.
TEST_F(ShippedIsaTest, AFileBesideTheExecutableThatTheUserCannotWriteIsRead) {
  const fs::path beside = root / "bin" / kSettingsFileName;
  std::ofstream(beside) << "[USB section]\nDevice=FT-RO\n";
  const std::string user = (root / "cfg" / "veltrane" / kSettingsFileName).string();
  // While bin and the file are still writable, and nothing is shipped under share, the file beside
  // the executable serves both purposes. This shows that the changed answer below comes from the
  // modes alone.
  EXPECT_EQ(FindSettingsFiles((root / "bin").string(), (root / "cfg").string(), "/nowhere"),
            (SettingsFiles{beside.string(), beside.string()}));
  if (::geteuid() == 0) GTEST_SKIP() << "run as root: every folder is writable";
  for (const fs::path& path : {beside, root / "bin"})
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::remove);
  const SettingsFiles files = FindSettingsFiles((root / "bin").string(), (root / "cfg").string(), "/nowhere");
  // Write permission on bin is given back before the check, because the fixture's destructor must
  // delete the file in it. Deleting needs write permission on the folder, not on the file.
  fs::permissions(root / "bin", fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(files, (SettingsFiles{beside.string(), user}));
}

TEST_F(ShippedIsaTest, FoundInTheBuildFolderOrTheInstalledShareFolder) {
  EXPECT_EQ(FindShippedIsaDir((root / "bin").string()), "") << "nothing shipped";
  EXPECT_FALSE(IsInstalledLayout((root / "bin").string()));
  Ship(root / "share" / "veltrane" / "isa", {"x16.txt"});
  // Both x16.txt and x32.txt must be present for a folder to count, so a half-filled one is
  // treated as if nothing were shipped.
  EXPECT_EQ(FindShippedIsaDir((root / "bin").string()), "") << "one mode missing";
  Ship(root / "share" / "veltrane" / "isa", {"x32.txt"});
  EXPECT_EQ(FindShippedIsaDir((root / "bin").string()), (root / "share" / "veltrane" / "isa").string());
  EXPECT_TRUE(IsInstalledLayout((root / "bin").string())) << "settings go to the user's folder";
  // From here both places are complete. The isa folder inside bin takes precedence and also turns
  // the layout back into a build folder, although the share folder is still there.
  Ship(root / "bin" / "isa", {"x16.txt", "x32.txt"});
  EXPECT_FALSE(IsInstalledLayout((root / "bin").string())) << "a build folder keeps its settings";
  EXPECT_EQ(FindShippedIsaDir((root / "bin").string()), (root / "bin" / "isa").string())
      << "a build folder's own copy comes first";
}

TEST_F(ShippedIsaTest, FirstStartListsTheShippedModesUntilTheToolHasWrittenTheList) {
  const std::string isa = "/usr/share/veltrane/isa";
  // The x32 file is expected twice: the first-start list has three entries made from two files.
  const std::vector<std::string> shipped = {isa + "/x16.txt", isa + "/x32.txt", isa + "/x32.txt"};
  struct Case {
    const char* file;  // nullptr: no settings file at all
    std::vector<std::string> want;
  };
  // What decides is whether SET keys are in the file, not whether they hold anything. Empty SET0
  // and SET1 mean the user cleared the list, so it stays empty; a file with only a device still
  // gets the shipped list.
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
    // Reading comes before ApplyFirstStart, which fills in the list only if the file has none and
    // otherwise leaves what was read.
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
