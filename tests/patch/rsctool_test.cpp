// rsctool's commands over the platform's files.
#include <filesystem>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/faulty_files.h"
#include "tests/support/folder_snapshot.h"
#include "tests/support/memory_files.h"
#include "tests/support/resource_builder.h"
#include "tests/support/temp_folder.h"
#include "tools/rsctool.h"

namespace netup::test {
namespace {

struct ToolRun {
  int code;
  std::string out, err;
};

// Arguments that name files are written as "@name", for a path in `dir`.
ToolRun RunIn(IFileSystem& files, const TempFolder& dir, const std::vector<std::string>& args) {
  std::vector<Text> texts;
  for (const std::string& a : args) texts.push_back(!a.empty() && a[0] == '@' ? dir(a.substr(1)) : TextFromUtf8(a));
  std::ostringstream out, err;
  int code = RunRsctool(files, texts, out, err);
  return {code, out.str(), err.str()};
}

void MakeEntries(const TempFolder& dir, const std::string& name, const std::vector<Bytes>& entries) {
  std::filesystem::create_directories(dir.Native(name));
  for (size_t i = 0; i < entries.size(); ++i) dir.Write(name + "/" + std::to_string(i), entries[i]);
}

class Rsctool : public ::testing::Test {
 protected:
  ToolRun Tool(std::initializer_list<std::string> args) { return RunIn(SystemFileSystem(), dir, args); }
  void MakeFolder(const std::string& name, const std::vector<Bytes>& entries) { MakeEntries(dir, name, entries); }
  TempFolder dir;
};

TEST_F(Rsctool, PackThenList) {
  MakeFolder("in", {B("123456789"), B(""), B("abc")});
  ToolRun pack = Tool({"pack", "@in", "@a.rsc"});
  ASSERT_EQ(pack.code, 0) << pack.err;
  EXPECT_EQ(dir.Read<Bytes>("a.rsc"), Packed({B("123456789"), B(""), B("abc")}));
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
    EXPECT_TRUE(SameBytes(dir.Read<Bytes>("parts/" + std::to_string(i)), entries[i]));
  }
  ASSERT_EQ(Tool({"pack", "@parts", "@p.rsc"}).code, 0);
  EXPECT_TRUE(SameBytes(dir.Read<Bytes>("p.rsc"), Packed(entries)));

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
  EXPECT_EQ(dir.Read<Bytes>("p.pat"), Patch({{1, B("B!")}}));
  ToolRun apply = Tool({"apply", "@old.rsc", "@p.pat", "@out.rsc"});
  ASSERT_EQ(apply.code, 0) << apply.err;
  EXPECT_EQ(dir.Read<Bytes>("out.rsc"), dir.Read<Bytes>("new.rsc"));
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

// A small set of inputs for every command: entries in p/, two resource files
// of two entries and the patch from one to the other.
void MakeInputs(const TempFolder& dir) {
  MakeEntries(dir, "p", {B("abc"), B("defg")});
  dir.Write("a.rsc", Packed({B("a"), B("b")}));
  dir.Write("b.rsc", Packed({B("a"), B("B!")}));
  dir.Write("a.pat", Patch({{1, B("B!")}}));
}

// Symbolic links to inputs, where the test can make them (the Win32 build's
// std::filesystem cannot).
bool MakeSymbolicLinks(const TempFolder& dir) {
  std::error_code ec;
  std::filesystem::create_symlink(dir.Native("p/0"), dir.Native("link-to-entry"), ec);
  if (!ec) std::filesystem::create_directory_symlink(dir.Native("p"), dir.Native("link-to-p"), ec);
  if (!ec) std::filesystem::create_symlink(dir.Native("a.rsc"), dir.Native("link-to-a.rsc"), ec);
  return !ec;
}

// An output that is an input by any name (its own, a link, a hard link),
// lies inside the input folder or holds an input is refused before anything
// is opened for writing: every file stays as it was.
TEST_F(Rsctool, AnOutputThatWouldOverwriteAnInputIsRefused) {
  MakeInputs(dir);
  dir.Write("t.rsc.rsctool-partial", Packed({B("a"), B("b")}));
  std::filesystem::create_hard_link(dir.Native("a.rsc"), dir.Native("hard-link-to-a.rsc"));
  const bool links = MakeSymbolicLinks(dir);
  struct Case {
    std::vector<std::string> args;
    std::string says;
    bool link;  // needs the symbolic links
  };
  const Case cases[] = {
      {{"pack", "@p", "@p/0"}, "OUT " + Utf8FromText(dir("p/0")) + " is entry", false},
      {{"pack", "@p", "@p"}, "is DIR", false},
      {{"pack", "@p", "@p/new.rsc"}, "lies inside DIR", false},
      {{"pack", "@p", "@link-to-entry"}, "is entry", true},
      {{"pack", "@p", "@link-to-p/new.rsc"}, "lies inside DIR", true},
      {{"unpack", "@a.rsc", "@."}, "holds FILE", false},
      {{"unpack", "@link-to-entry", "@p"}, "holds FILE", true},
      {{"diff", "@a.rsc", "@b.rsc", "@a.rsc"}, "is OLD", false},
      {{"diff", "@a.rsc", "@b.rsc", "@b.rsc"}, "is NEW", false},
      {{"diff", "@a.rsc", "@b.rsc", "@link-to-a.rsc"}, "is OLD", true},
      {{"diff", "@a.rsc", "@b.rsc", "@hard-link-to-a.rsc"}, "is OLD", false},
#ifdef _WIN32
      // Names differ only in case on Windows: one file.
      {{"diff", "@a.rsc", "@b.rsc", "@A.RSC"}, "is OLD", false},
#endif
      {{"apply", "@a.rsc", "@a.pat", "@a.rsc"}, "is OLD", false},
      {{"apply", "@a.rsc", "@a.pat", "@a.pat"}, "is PATCH", false},
      {{"apply", "@t.rsc.rsctool-partial", "@a.pat", "@t.rsc"}, "OUT's temporary", false},
  };
  const Snapshot before = TakeSnapshot(dir.Native(""));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    if (c.link && !links) continue;
    ToolRun r = RunIn(SystemFileSystem(), dir, c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("an output must never overwrite an input"), std::string::npos) << r.err;
    std::string says = c.says;
    for (char& ch : says) if (ch == '\\') ch = '/';
    std::string err = r.err;
    for (char& ch : err) if (ch == '\\') ch = '/';
    EXPECT_NE(err.find(says), std::string::npos) << r.err;
    EXPECT_EQ(TakeSnapshot(dir.Native("")), before);
  }
}

// What each writing command makes, in a folder of MakeInputs, from a clean
// start; `old` gives the output that stands there before the run.
struct WriteCase {
  const char* what;
  std::vector<std::string> args;
  std::function<void(const TempFolder&)> old;
};

std::vector<WriteCase> WriteCases() {
  return {
      {"pack over an older file", {"pack", "@p", "@out.rsc"}, [](const TempFolder& d) { d.Write("out.rsc", Packed({B("older")})); }},
      {"pack to a new file", {"pack", "@p", "@out.rsc"}, [](const TempFolder&) {}},
      {"unpack into a new folder", {"unpack", "@b.rsc", "@parts"}, [](const TempFolder&) {}},
      {"unpack into an empty folder", {"unpack", "@b.rsc", "@parts"},
       [](const TempFolder& d) { std::filesystem::create_directory(d.Native("parts")); }},
      {"diff over an older patch", {"diff", "@a.rsc", "@b.rsc", "@out.pat"},
       [](const TempFolder& d) { d.Write("out.pat", Patch({{0, B("older")}})); }},
      {"apply over an older file", {"apply", "@a.rsc", "@a.pat", "@out.rsc"},
       [](const TempFolder& d) { d.Write("out.rsc", Packed({B("older"), B("file")})); }},
  };
}

bool IsTemporary(const std::string& name) { return name.find(".rsctool-") != std::string::npos; }

// What a reader finds at the output's name; where two folders cannot be
// swapped in one step, a kill between the renames leaves the previous folder
// set aside, which the next run puts back, so it counts as the output then.
Snapshot AsFound(const Snapshot& after, const std::string& output) {
  const std::string aside = output + ".rsctool-previous";
  Snapshot found;
  for (const auto& [name, body] : after) {
    if (name.rfind(aside, 0) == 0 && !after.count(output)) {
      found.emplace(output + name.substr(aside.size()), body);
    } else if (!IsTemporary(name)) {
      found.emplace(name, body);
    }
  }
  return found;
}

// A writing command's run over `files`, its inputs and output in memory under
// `root` ("@name" arguments name "root\\name").
ToolRun RunInMemory(IFileSystem& files, const Text& root, const std::vector<std::string>& args) {
  std::vector<Text> texts;
  for (const std::string& a : args) texts.push_back(!a.empty() && a[0] == '@' ? MemoryPath(root, a.substr(1)) : TextFromUtf8(a));
  std::ostringstream out, err;
  int code = RunRsctool(files, texts, out, err);
  return {code, out.str(), err.str()};
}

// A run interrupted at a change (`code` its exit code, `after` what it left)
// against what stood there before and what a complete run makes: the old
// output or none, never a part of one; nothing changed at all by a run that
// failed. True where a next run is to complete it.
bool ExpectOldOutputOrNone(const Snapshot& before, const Snapshot& after, const Snapshot& complete, int code,
                           bool dies, const std::string& output) {
  const Snapshot shown = AsFound(after, output);
  if (code == 0) {
    // Only the removal of what the new output replaced was cut short.
    EXPECT_EQ(shown, complete);
    return false;
  }
  EXPECT_TRUE(shown == before || shown == complete) << "a part of an output is there";
  if (!dies) {
    EXPECT_EQ(after, before) << "a failed run leaves everything as it was";
  }
  return true;
}

// Every output is made under a temporary name and put in place whole. A run
// that fails at any write, flush, create, rename or removal leaves the old
// output (or none) and no temporary. A run killed there (the port dies:
// nothing after that point is done) leaves the old output or none, never a
// part of one; the next run completes and leaves no temporary. In memory: a
// run for each change.
TEST(RsctoolOutputs, AnInterruptedRunLeavesTheOldOutputOrNone) {
  for (const WriteCase& c : WriteCases()) {
    TempFolder inputs;
    MakeInputs(inputs);
    c.old(inputs);
    MemoryFileSystem start;
    const Text root = MemoryRoot();
    CopyIntoMemory(inputs.path(), start, root);
    MemoryFileSystem clean = start;
    ASSERT_EQ(RunInMemory(clean, root, c.args).code, 0) << c.what;
    const Snapshot complete = TakeSnapshot(clean, root);
    const Snapshot before = TakeSnapshot(start, root);
    for (bool dies : {false, true}) {
      for (int n = 1;; ++n) {
        SCOPED_TRACE(std::string(c.what) + (dies ? ", killed at change " : ", failing at change ") +
                     std::to_string(n));
        MemoryFileSystem memory = start;
        FaultyFileSystem files(memory, n, dies);
        ToolRun r = RunInMemory(files, root, c.args);
        if (!files.struck()) {
          EXPECT_EQ(r.code, 0) << r.err;
          break;
        }
        if (ExpectOldOutputOrNone(before, TakeSnapshot(memory, root), complete, r.code, dies, c.args.back().substr(1))) {
          ToolRun again = RunInMemory(memory, root, c.args);
          EXPECT_EQ(again.code, 0) << again.err;
          EXPECT_EQ(TakeSnapshot(memory, root), complete) << "the next run completes and clears up";
        }
        if (HasFailure()) return;
      }
    }
  }
}

#ifndef _WIN32
// The same kills on the disk, where the system swaps two folders in one step
// (which the in-memory port cannot), and every change is the system's.
TEST(RsctoolOutputs, AKilledRunOnTheDiskLeavesTheOldOutputOrNone) {
  for (const WriteCase& c : WriteCases()) {
    TempFolder clean;
    MakeInputs(clean);
    c.old(clean);
    ASSERT_EQ(RunIn(SystemFileSystem(), clean, c.args).code, 0) << c.what;
    const Snapshot complete = TakeSnapshot(clean.Native(""));
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string(c.what) + ", killed at change " + std::to_string(n));
      TempFolder dir;
      MakeInputs(dir);
      c.old(dir);
      const Snapshot before = TakeSnapshot(dir.Native(""));
      FaultyFileSystem files(SystemFileSystem(), n, true);
      ToolRun r = RunIn(files, dir, c.args);
      if (!files.struck()) {
        EXPECT_EQ(r.code, 0) << r.err;
        break;
      }
      if (ExpectOldOutputOrNone(before, TakeSnapshot(dir.Native("")), complete, r.code, true, c.args.back().substr(1))) {
        ToolRun again = RunIn(SystemFileSystem(), dir, c.args);
        EXPECT_EQ(again.code, 0) << again.err;
        EXPECT_EQ(TakeSnapshot(dir.Native("")), complete) << "the next run completes and clears up";
      }
      if (HasFailure()) return;
    }
  }
}
#endif

TEST_F(Rsctool, Help) {
  ToolRun r = Tool({"--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("diff OLD NEW PATCH"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace netup::test
