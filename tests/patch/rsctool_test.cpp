// rsctool's commands over the platform's files.
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/patch/resource_builder.h"
#include "tests/patch/temp_folder.h"
#include "tools/rsctool.h"

namespace netup::test {
namespace {

struct ToolRun {
  int code;
  std::string out, err;
};

class Rsctool : public ::testing::Test {
 protected:
  // Arguments that name files are written as "@name", for a path in the folder.
  ToolRun Tool(std::initializer_list<std::string> args) {
    std::vector<Text> texts;
    for (const std::string& a : args) texts.push_back(a[0] == '@' ? dir(a.substr(1)) : TextFromUtf8(a));
    std::ostringstream out, err;
    int code = RunRsctool(SystemFileSystem(), texts, out, err);
    return {code, out.str(), err.str()};
  }
  void MakeFolder(const std::string& name, const std::vector<Bytes>& entries) {
    std::filesystem::create_directories(dir.Native(name));
    for (size_t i = 0; i < entries.size(); ++i) dir.Write(name + "/" + std::to_string(i), entries[i]);
  }
  TempFolder dir;
};

TEST_F(Rsctool, PackThenList) {
  MakeFolder("in", {B("123456789"), B(""), B("abc")});
  ToolRun pack = Tool({"pack", "@in", "@a.rsc"});
  ASSERT_EQ(pack.code, 0) << pack.err;
  EXPECT_EQ(dir.Read("a.rsc"), Packed({B("123456789"), B(""), B("abc")}));
  ToolRun list = Tool({"list", "@a.rsc"});
  ASSERT_EQ(list.code, 0) << list.err;
  // cbf43926 is CRC-32's published check value for "123456789".
  EXPECT_EQ(list.out, "0 0 9 cbf43926\n1 9 0 00000000\n2 9 3 352441c2\n3 entries\n");
  EXPECT_EQ(list.err, "");
}

TEST_F(Rsctool, PackRefusesGapsAndStrayNames) {
  struct Bad {
    std::vector<std::string> names;
    std::string message;
  };
  const Bad cases[] = {
      {{"0", "2"}, "entry 1 is missing"},
      {{"0", "1", "notes.txt"}, "unexpected \"notes.txt\""},
      {{"00"}, "unexpected \"00\""},
      {{"1"}, "entry 0 is missing"},
  };
  int n = 0;
  for (const Bad& c : cases) {
    std::string folder = "bad" + std::to_string(n++);
    std::filesystem::create_directories(dir.Native(folder));
    for (const std::string& name : c.names) dir.Write(folder + "/" + name, B("x"));
    ToolRun r = Tool({"pack", "@" + folder, "@out.rsc"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(dir.Exists("out.rsc"));
  }
}

TEST_F(Rsctool, UnpackThenPackGivesThePackedForm) {
  std::mt19937 rng(3);
  std::vector<Bytes> entries = {RandomBytes(rng, 70000), B(""), B("tail")};
  dir.Write("s.rsc", Scattered(entries, rng));
  ToolRun unpack = Tool({"unpack", "@s.rsc", "@parts"});
  ASSERT_EQ(unpack.code, 0) << unpack.err;
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_TRUE(SameBytes(dir.Read("parts/" + std::to_string(i)), entries[i]));
  }
  ASSERT_EQ(Tool({"pack", "@parts", "@p.rsc"}).code, 0);
  EXPECT_TRUE(SameBytes(dir.Read("p.rsc"), Packed(entries)));

  ToolRun again = Tool({"unpack", "@s.rsc", "@parts"});
  EXPECT_EQ(again.code, 1) << "a folder that holds files already";
  EXPECT_NE(again.err.find("not empty"), std::string::npos) << again.err;
}

TEST_F(Rsctool, DiffThenApply) {
  dir.Write("old.rsc", Packed({B("a"), B("b"), B("c")}));
  dir.Write("new.rsc", Packed({B("a"), B("B!"), B("c")}));
  ToolRun diff = Tool({"diff", "@old.rsc", "@new.rsc", "@p.pat"});
  ASSERT_EQ(diff.code, 0) << diff.err;
  EXPECT_EQ(diff.out, "1 of 3 entries differ; patch of 10 bytes\n");
  EXPECT_EQ(dir.Read("p.pat"), Patch({{1, B("B!")}}));
  ToolRun apply = Tool({"apply", "@old.rsc", "@p.pat", "@out.rsc"});
  ASSERT_EQ(apply.code, 0) << apply.err;
  EXPECT_EQ(dir.Read("out.rsc"), dir.Read("new.rsc"));
}

TEST_F(Rsctool, Failures) {
  dir.Write("two.rsc", Packed({B("a"), B("b")}));
  dir.Write("three.rsc", Packed({B("a"), B("b"), B("c")}));
  dir.Write("bad.rsc", WithTrailer(Bytes(4), 2, 5));  // a directory that runs past the end
  dir.Write("cut.pat", Header(0, 10));
  struct Bad {
    std::initializer_list<std::string> args;
    std::string message;
  };
  const Bad cases[] = {
      {{"diff", "@two.rsc", "@three.rsc", "@p.pat"}, "a patch cannot add or remove entries"},
      {{"list", "@bad.rsc"}, "not a resource file"},
      {{"list", "@missing.rsc"}, "cannot open: file not found (2)"},
      {{"apply", "@two.rsc", "@cut.pat", "@out.rsc"}, "ends inside a record's data"},
      {{"apply", "@bad.rsc", "@cut.pat", "@out.rsc"}, "lie outside it"},
      {{"list"}, "usage: rsctool list FILE"},
      {{"frobnicate"}, "unknown command"},
      {{}, "usage: rsctool COMMAND"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.message);
    ToolRun r = Tool(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(dir.Exists("p.pat"));
}

TEST_F(Rsctool, Help) {
  ToolRun r = Tool({"--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("diff OLD NEW PATCH"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace netup::test
