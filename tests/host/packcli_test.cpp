// The project file and the vantrel-pack command, end to end on the host.
#include <gtest/gtest.h>

#include <map>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/packagetest.h"
#include "tools/pack/packlib.h"
#include "tools/pack/project.h"

using namespace vantrel;
using namespace vantrel::pack;
using namespace vantrel_test;
namespace fs = std::filesystem;

namespace {

// Both paths come from environment variables set by the test runner; SetUp asserts they are
// present before any test calls these.
fs::path SourceDir() { return fs::path(std::getenv("VANTREL_SOURCE_DIR")); }
fs::path PackTool() { return fs::path(std::getenv("VANTREL_BINARY_DIR")) / "tools" / "pack" / "vantrel-pack"; }

// status is the tool's exit code, or -1 when the process did not exit normally; out and err hold
// what it wrote to stdout and stderr.
struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

class PackCliTest : public ::testing::Test {
 protected:
  // The minimal PE written as pelwick.exe is the main executable that each build adds with --add.
  void SetUp() override {
    ASSERT_TRUE(std::getenv("VANTREL_SOURCE_DIR") && std::getenv("VANTREL_BINARY_DIR")) << "run through ctest";
    WriteAll(dir_ / "pelwick.exe", MinimalPe());
  }

  // env is pasted in front of the command as shell variable assignments; the default pins
  // SOURCE_DATE_EPOCH so builds do not depend on the clock. Output goes through out.txt and
  // err.txt in the temp folder, and each call overwrites both.
  ToolRun Tool(const std::string& args, const std::string& env = "SOURCE_DATE_EPOCH=1700000000") const {
    const std::string cmd = env + " " + PackTool().string() + " " + args + " >" + (dir_ / "out.txt").string() +
                            " 2>" + (dir_ / "err.txt").string();
    const int raw = std::system(cmd.c_str());
    const Bytes o = ReadAll(dir_ / "out.txt"), e = ReadAll(dir_ / "err.txt");
    // std::system returns a wait status; WIFEXITED and WEXITSTATUS turn it into the exit code, and
    // termination by a signal becomes -1.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, std::string(o.begin(), o.end()), std::string(e.begin(), e.end())};
  }
  // Gives the arguments for a quiet build of the example project, written to out inside the temp
  // folder; extra is appended after the fixed options.
  std::string BuildExample(const std::string& out, const std::string& extra = "") const {
    return "build " + (SourceDir() / "examples/pelwick/pelwick.toml").string() + " --stub " + (dir_ / "stub.exe").string() +
           " --add " + (dir_ / "pelwick.exe").string() + " -o " + (dir_ / out).string() + " -q " + extra;
  }

  // temp_ must stay declared before dir_: members are initialised in declaration order, and dir_
  // reads temp_.path().
  TestFolder temp_{"vantrel-packcli"};
  const fs::path dir_ = temp_.path();
};

}  // namespace

TEST_F(PackCliTest, TheExampleProjectDescribesPelwick) {
  BuildOptions o = LoadProject(SourceDir() / "examples/pelwick/pelwick.toml");
  EXPECT_EQ(o.appname, "Pelwick");
  EXPECT_EQ(o.version, "2.3");
  EXPECT_EQ(o.startmenufolder, "\\Tolvara\\Pelwick");
  EXPECT_EQ(o.installsubfolder, "\\Pelwick");
  ASSERT_EQ(o.shortcuts.size(), 2u);
  EXPECT_EQ(o.shortcuts[0].target, "help.txt");
  EXPECT_EQ(o.shortcuts[0].caption, "Pelwick Help");
  EXPECT_EQ(o.shortcuts[1].caption, "Readme File");
  EXPECT_EQ(o.compression, Compression::Best);
  std::vector<std::string> paths;
  for (const auto& f : o.files) paths.push_back(f.relfolder + "\\" + f.name);
  // Each path is relfolder, a backslash, then the name: a top-level file has an empty relfolder
  // and gives "\help.txt", and one in a subfolder gives "\data\levels\level1.lvl"; the test
  // expects this exact order.
  EXPECT_EQ(paths, (std::vector<std::string>{"\\data\\levels\\level1.lvl", "\\data\\levels\\level2.lvl",
                                             "\\data\\levels\\level3.lvl", "\\docs\\tutorial.txt", "\\help.txt",
                                             "\\readme.txt"}));
}

TEST_F(PackCliTest, ProjectMistakesNameTheKey) {
  // base holds the four keys the cases show are required, so each case adds exactly one mistake to
  // an otherwise complete project.
  const std::string base =
      "appname = \"A\"\nmainexe = \"a.exe\"\ninstallsubfolder = \"A\"\nstartmenufolder = \"A\"\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {base + "colour = \"blue\"\n", "unknown key \"colour\""},
      {base + "compression = \"max\"\n", "not one of store, fast, best"},
      {base + "[[shortcut]]\ntarget = \"a.exe\"\n", "shortcut 1: \"caption\" is missing"},
      {base + "[[file]]\nsource = \"a.exe\"\nattributes = [\"secret\"]\n", "unknown attribute \"secret\""},
      {"appname = \"A\"\nmainexe = \"a.exe\"\ninstallsubfolder = \"A\"\n", "\"startmenufolder\" is missing"},
      {base + "version = 2.3\n", "\"version\" must be a text"},
      {base + "appname = \n", ":5:"},  // a syntax error names its line
  };
  // Each case overwrites p.toml. LoadProject must throw a PackError whose message contains the
  // fragment; returning normally fails the case.
  for (const auto& [text, expect] : cases) {
    SCOPED_TRACE(expect);
    WriteAll(dir_ / "p.toml", BytesOf(text));
    try {
      LoadProject(dir_ / "p.toml");
      ADD_FAILURE() << "accepted";
    } catch (const PackError& e) {
      EXPECT_NE(std::string(e.what()).find(expect), std::string::npos) << e.what();
    }
  }
}

// The manifest as a YAML parser reads it, flattened to "path=value" lines ("Installers.0.Scope=machine").
std::map<std::string, std::string> ParsedYaml(const fs::path& file) {
  // Writes a Python script next to the manifest and runs it with python3 and PyYAML's safe_load.
  // The script walks dicts by key and lists by index, joins the path with dots, and prints one
  // line per scalar. If the script exits non-zero, the map comes back empty, which the caller
  // treats as a manifest that does not parse.
  const fs::path flat = file.parent_path() / "flat.txt";
  const std::string script =
      "import sys, yaml\n"
      "def walk(p, v):\n"
      "    if isinstance(v, dict):\n"
      "        for k, x in v.items(): walk(p + [str(k)], x)\n"
      "    elif isinstance(v, list):\n"
      "        for i, x in enumerate(v): walk(p + [str(i)], x)\n"
      "    else: print('.'.join(p) + '=' + str(v))\n"
      "walk([], yaml.safe_load(open(sys.argv[1], encoding='utf-8')))\n";
  WriteAll(file.parent_path() / "flatten.py", BytesOf(script));
  const std::string cmd = "python3 " + (file.parent_path() / "flatten.py").string() + " " + file.string() + " >" +
                          flat.string();
  std::map<std::string, std::string> values;
  if (std::system(cmd.c_str()) != 0) return values;
  const Bytes text = ReadAll(flat);
  std::istringstream lines(std::string(text.begin(), text.end()));
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    // The split is at the first '=', so a value that itself contains one is kept whole:
    // "InstallerSwitches.InstallLocation=/D=<INSTALLPATH>" gives the value "/D=<INSTALLPATH>".
    values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

TEST_F(PackCliTest, ManifestNamesTheSwitchesCodesAndEntry) {
  // The manifest subcommand reads a built package, so the example is built first.
  ASSERT_EQ(Tool(BuildExample("m.exe")).status, 0);
  const ToolRun run = Tool("manifest " + (dir_ / "m.exe").string() + " --url https://downloads.example/m.exe -o " +
                           (dir_ / "m.yaml").string());
  ASSERT_EQ(run.status, 0) << run.err;
  std::map<std::string, std::string> y = ParsedYaml(dir_ / "m.yaml");
  ASSERT_FALSE(y.empty()) << "the manifest does not parse as YAML";
  // The package's own checksum.
  WriteAll(dir_ / "sum.sh", BytesOf("sha256sum " + (dir_ / "m.exe").string() + " | cut -c1-64 | tr a-f A-F >" +
                                    (dir_ / "sum.txt").string()));
  ASSERT_EQ(std::system(("sh " + (dir_ / "sum.sh").string()).c_str()), 0);
  const Bytes sum = ReadAll(dir_ / "sum.txt");
  const std::map<std::string, std::string> expect = {
      {"PackageIdentifier", "Tolvara.Pelwick"},
      {"PackageVersion", "2.3"},
      {"InstallerType", "exe"},
      {"Scope", "machine"},
      {"InstallerSwitches.Silent", "/S"},
      {"InstallerSwitches.SilentWithProgress", "/S"},
      {"InstallerSwitches.InstallLocation", "/D=<INSTALLPATH>"},
      {"InstallerSwitches.Log", "/LOG=<LOGPATH>"},
      {"AppsAndFeaturesEntries.0.DisplayName", "Pelwick"},
      {"AppsAndFeaturesEntries.0.Publisher", "Tolvara"},
      {"AppsAndFeaturesEntries.0.DisplayVersion", "2.3"},
      {"AppsAndFeaturesEntries.0.ProductCode", "com.tolvara.pelwick"},  // the Uninstall key's name
      {"Installers.0.InstallerUrl", "https://downloads.example/m.exe"},
      {"Installers.0.InstallerSha256", std::string(sum.begin(), sum.begin() + 64)},
      {"ManifestType", "installer"},
  };
  // operator[] adds an empty value for a missing key, so a key absent from the manifest shows up
  // as a mismatch against "".
  for (const auto& [key, value] : expect) EXPECT_EQ(y[key], value) << key;
  std::map<std::string, std::string> codes;
  // Walks the ExpectedReturnCodes list by index until an index has no InstallerReturnCode,
  // collecting code to response into a map so the list order does not matter.
  for (int i = 0; y.count("ExpectedReturnCodes." + std::to_string(i) + ".InstallerReturnCode"); ++i) {
    const std::string at = "ExpectedReturnCodes." + std::to_string(i);
    codes[y[at + ".InstallerReturnCode"]] = y[at + ".ReturnResponse"];
  }
  EXPECT_EQ(codes, (std::map<std::string, std::string>{{"112", "diskFull"},
                                                       {"1602", "cancelledByUser"},
                                                       {"1603", "contactSupport"},
                                                       {"1618", "installInProgress"},
                                                       {"1638", "downgrade"},
                                                       {"3010", "rebootRequiredToFinish"},
                                                       {"20", "custom"},
                                                       {"21", "invalidParameter"},
                                                       {"22", "custom"},
                                                       {"23", "fileInUse"}}));
}

// With no id in the project, the build must make one from publisher and appname, lowercased,
// joined by a dot, with the space turned into a hyphen. It reports that id on stderr even with -q,
// and the package then lists it.
TEST_F(PackCliTest, BuildWithoutAnIdPrintsTheOneItMade) {
  const std::string project = "appname = \"Quick Tool\"\npublisher = \"Tolvara\"\nversion = \"1.0\"\n"
                              "mainexe = \"pelwick.exe\"\ninstallsubfolder = \"Q\"\nstartmenufolder = \"Q\"\n";
  WriteAll(dir_ / "q.toml", BytesOf(project));
  const ToolRun run = Tool("build " + (dir_ / "q.toml").string() + " --stub " + (dir_ / "stub.exe").string() + " --add " +
                           (dir_ / "pelwick.exe").string() + " -o " + (dir_ / "q.exe").string() + " -q");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("\"tolvara.quick-tool\""), std::string::npos) << run.err;
  const ToolRun list = Tool("list " + (dir_ / "q.exe").string());
  // list prints each label padded to a fixed column before its value.
  EXPECT_NE(list.out.find("Product id:        tolvara.quick-tool\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("Publisher:         Tolvara\n"), std::string::npos) << list.out;
}

TEST_F(PackCliTest, BuildListVerifyExtractTheExample) {
  const ToolRun build = Tool(BuildExample("a.exe"));
  ASSERT_EQ(build.status, 0) << build.err;
  const ToolRun again = Tool(BuildExample("b.exe"));
  ASSERT_EQ(again.status, 0) << again.err;
  // Two builds with the same inputs and the same SOURCE_DATE_EPOCH must give byte-identical
  // packages.
  EXPECT_EQ(ReadAll(dir_ / "a.exe"), ReadAll(dir_ / "b.exe"));  // reproducible

  const ToolRun list = Tool("list --json " + (dir_ / "a.exe").string());
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("\"appname\": \"Pelwick\""), std::string::npos) << list.out;
  // The folder's backslashes are doubled by JSON escaping, then doubled again in the C++ literal.
  EXPECT_NE(list.out.find("\"startmenufolder\": \"\\\\Tolvara\\\\Pelwick\""), std::string::npos);
  EXPECT_NE(list.out.find("{\"target\": \"readme.txt\", \"caption\": \"Readme File\"}"), std::string::npos);
  // Paths in the listing have no leading backslash, unlike the project's relfolder values.
  EXPECT_NE(list.out.find("\"path\": \"data\\\\levels\\\\level2.lvl\""), std::string::npos);
  EXPECT_NE(list.out.find("\"haslicense\": true"), std::string::npos);
  const ToolRun human = Tool("list " + (dir_ / "a.exe").string());
  EXPECT_NE(human.out.find("Shortcut:          Pelwick Help -> help.txt"), std::string::npos) << human.out;

  const ToolRun verify = Tool("verify " + (dir_ / "a.exe").string());
  EXPECT_EQ(verify.status, 0) << verify.out;
  // Seven files: the six from the project plus the main executable added with --add.
  EXPECT_NE(verify.out.find("7 of 7 files ok"), std::string::npos) << verify.out;

  const ToolRun extract = Tool("extract " + (dir_ / "a.exe").string() + " -d " + (dir_ / "x").string());
  ASSERT_EQ(extract.status, 0) << extract.out;
  const fs::path files = SourceDir() / "examples/pelwick/files";
  EXPECT_EQ(ReadAll(dir_ / "x/docs/tutorial.txt"), ReadAll(files / "docs/tutorial.txt"));
  EXPECT_EQ(ReadAll(dir_ / "x/data/levels/level3.lvl"), ReadAll(files / "data/levels/level3.lvl"));
  // The extracted main executable must match, byte for byte, what SetUp wrote.
  EXPECT_EQ(ReadAll(dir_ / "x/pelwick.exe"), MinimalPe());

  // A damaged package fails verification with a non-zero exit.
  Bytes pkg = ReadAll(dir_ / "a.exe");
  // ReadPackage gives each entry's data offset. Overwriting the first data byte of the first entry
  // must make verify name that file and the block mark it lacks, and exit with status 1.
  PackageInfo info = ReadPackage(dir_ / "a.exe");
  pkg[info.entries[0].dataStart] = 'Z';
  // The damaged copy goes to bad.exe so a.exe stays intact; the temporary stream is closed at the
  // end of the statement, before verify runs.
  std::ofstream(dir_ / "bad.exe", std::ios::binary).write(reinterpret_cast<const char*>(pkg.data()), pkg.size());
  const ToolRun bad = Tool("verify " + (dir_ / "bad.exe").string());
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.out.find("FAILED data\\levels\\level1.lvl: block 1 has no block mark"), std::string::npos) << bad.out;
}

TEST_F(PackCliTest, EncipheredBuildWithPasswordFromTheEnvironment) {
  // The password reaches the tool only through the PELWICK_PW variable named by --password-env,
  // set in the same environment string as SOURCE_DATE_EPOCH.
  const ToolRun build = Tool(BuildExample("e.exe", "--password-env PELWICK_PW --compression fast"),
                         "SOURCE_DATE_EPOCH=1 PELWICK_PW=tolvara");
  ASSERT_EQ(build.status, 0) << build.err;
  EXPECT_TRUE(ReadPackage(dir_ / "e.exe").enciphered());
  // Without a password the enciphered package does not verify, so the exit status must be 1.
  EXPECT_EQ(Tool("verify " + (dir_ / "e.exe").string()).status, 1);  // no password given
  EXPECT_EQ(Tool("verify --password tolvara " + (dir_ / "e.exe").string()).status, 0);
}

TEST_F(PackCliTest, BadInputExitsNonZeroWithAMessage) {
  WriteAll(dir_ / "notpe.exe", BytesOf("just text"));
  const std::string project = (SourceDir() / "examples/pelwick/pelwick.toml").string();
  struct Case {
    std::string args;
    std::string expect;
  };
  // Every case targets the same o.exe, and the check after each run makes sure a failed command
  // leaves no output file behind.
  const std::vector<Case> cases = {
      {"build " + project + " --stub " + (dir_ / "notpe.exe").string() + " --add " + (dir_ / "pelwick.exe").string() +
           " -o " + (dir_ / "o.exe").string(),
       "not a PE executable"},
      {"build " + project + " --stub " + (dir_ / "stub.exe").string() + " -o " + (dir_ / "o.exe").string(),
       "mainexe \"pelwick.exe\" is not in the package"},
      {"build " + project + " --stub " + (dir_ / "stub.exe").string() + " --add /nonexistent/x.exe -o " +
           (dir_ / "o.exe").string(),
       "does not exist"},
      {"list " + (dir_ / "notpe.exe").string(), "not a package"},
      {BuildExample("o.exe", "--compression huge"), "not one of store, fast, best"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun r = Tool(c.args);
    EXPECT_NE(r.status, 0);
    // The reason must appear on stderr, not only as a non-zero exit.
    EXPECT_NE(r.err.find(c.expect), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "o.exe"));
  }
  // A SOURCE_DATE_EPOCH that is not a number must give an error that names the variable.
  EXPECT_NE(Tool(BuildExample("o.exe"), "SOURCE_DATE_EPOCH=soon").err.find("SOURCE_DATE_EPOCH"), std::string::npos);
}
