// The support log on the real file system (POSIX natively, Win32 under
// Wine): what the running copy replaces at the log's name and what it leaves
// alone, what a copy that only joins may write, and the escaping of what
// reaches a log line or a terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/log.h"
#include "platform/log_file.h"
#include "tests/runtime/temp_game.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

namespace netup::test {
namespace {

Text Path(const fs::path& p) { return TextFromUtf8(p.u8string()); }

// The log's lines without their timestamps.
std::string Events(const fs::path& p) {
  std::string events;
  std::ifstream in(p, std::ios::binary);
  for (std::string l; std::getline(in, l);) events += (l.size() > 25 ? l.substr(25) : l) + "\n";
  return events;
}

// Each case in a folder of its own: the log that the program holds open
// cannot be removed under Windows, and stays open until the next one starts.
class SupportLog : public ::testing::Test {
 protected:
  void NextCase() {
    dir_ = folder_.path() / ("case-" + std::to_string(++cases_));
    fs::create_directories(dir_);
  }
  fs::path log() const { return dir_ / "netupdate.log"; }
  fs::path old() const { return dir_ / "netupdate.old.log"; }
  TempFolder folder_;
  fs::path dir_ = folder_.path();
  int cases_ = 0;
};

TEST_F(SupportLog, TheRunningCopyKeepsThePreviousLogAndStartsANewOne) {
  for (const bool previous : {false, true}) {
    SCOPED_TRACE(previous ? "a previous log" : "nothing at the name");
    NextCase();
    if (previous) WriteFile(log(), "the previous run\n");
    ASSERT_TRUE(OpenSupportLog(Path(log()), LogRole::kRunning));
    LogEvent("one event");
    EXPECT_EQ(Events(log()), "one event\n");
    EXPECT_EQ(fs::exists(old()), previous);
    if (previous) {
      EXPECT_EQ(ReadFile(old()), "the previous run\n");
    }
    EXPECT_FALSE(SupportLogPath().empty());
  }
}

// Only a regular file or nothing is replaced at either name: anything else
// stays as it was, and the run goes on without a log (at the log's name) or
// without the previous log (at the old one's).
TEST_F(SupportLog, WhatIsNoRegularFileIsLeftAsItIs) {
  const fs::path elsewhere = folder_ / "elsewhere";
  WriteFile(elsewhere, "not the log");
  enum What { kFolder, kLink, kFifo, kDevice };
  const struct {
    const char* name;
    What what;
  } kCases[] = {{"a folder", kFolder}, {"a symbolic link", kLink}, {"a FIFO", kFifo}, {"a device", kDevice}};
  for (const bool atOld : {false, true}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + (atOld ? " at the old log's name" : " at the log's name"));
      NextCase();
      fs::path at = atOld ? old() : log();
      if (atOld) WriteFile(log(), "the previous run\n");
      std::error_code ec;
      switch (c.what) {
        case kFolder: fs::create_directory(at, ec); break;
        case kLink: fs::create_symlink(elsewhere, at, ec); break;
#ifdef _WIN32
        case kFifo: continue;  // none on Windows
        case kDevice:
          if (atOld) continue;
          at = "NUL";
          break;
#else
        case kFifo: ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); break;
        case kDevice:
          if (::mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) continue;  // not root
          break;
#endif
      }
      if (ec) continue;  // no symbolic links here
      const fs::file_type before = fs::symlink_status(at, ec).type();
      const bool opened = OpenSupportLog(Path(at == old() ? log() : at), LogRole::kRunning);
      LogEvent("one event");
      EXPECT_EQ(fs::symlink_status(at, ec).type(), before);
      EXPECT_EQ(ReadFile(elsewhere), "not the log");
      if (atOld) {
        EXPECT_TRUE(opened);
        EXPECT_EQ(Events(log()), "one event\n");
      } else {
        EXPECT_FALSE(opened);
        EXPECT_TRUE(SupportLogPath().empty());
      }
    }
  }
}

// A copy that ends because another runs adds to a log that nobody writes
// in, or makes one; the running copy's log it leaves as it is.
TEST_F(SupportLog, AJoiningCopyNeverWritesInTheRunningCopysLog) {
  NextCase();
  ASSERT_TRUE(OpenSupportLog(Path(log()), LogRole::kRunning));
  LogEvent("the running copy");
  EXPECT_FALSE(JoinLogFile(Path(log()))->Append("a second copy\n"));
  LogEvent("the running copy again");
  EXPECT_EQ(Events(log()), "the running copy\nthe running copy again\n");

  const fs::path other = dir_ / "other.log";
  EXPECT_TRUE(JoinLogFile(Path(other))->Append("made\n"));
  EXPECT_TRUE(JoinLogFile(Path(other))->Append("added\n"));
  EXPECT_EQ(ReadFile(other), "made\nadded\n");
}

TEST(PrintableText, EscapesControlsAndWhatIsNotUtf8) {
  const struct {
    std::string in;
    bool keepLineBreaks;
    std::string out;
  } kCases[] = {
      {"plain ASCII, 100% (2 of 5)", false, "plain ASCII, 100% (2 of 5)"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", false, "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"a\x1b[2Jb\x07" "c\rd\te\x7f", false, "a\\x1b[2Jb\\x07c\\x0dd\\x09e\\x7f"},
      {"two\nlines", true, "two\nlines"},
      {"two\nlines", false, "two\\x0alines"},
      {std::string("nul\0byte", 8), false, "nul\\x00byte"},
      {"C1 \xc2\x9b" "31m and NEL \xc2\x85, but \xc2\xa0 stays", false,
       "C1 \\xc2\\x9b31m and NEL \\xc2\\x85, but \xc2\xa0 stays"},
      {"stray \x80 and \xff", false, "stray \\x80 and \\xff"},
      {"overlong \xc0\xaf and \xe0\x80\xaf", false, "overlong \\xc0\\xaf and \\xe0\\x80\\xaf"},
      {"surrogate \xed\xa0\x80", false, "surrogate \\xed\\xa0\\x80"},
      {"beyond U+10FFFF \xf4\x90\x80\x80", false, "beyond U+10FFFF \\xf4\\x90\\x80\\x80"},
      {"cut short \xe2\x82", false, "cut short \\xe2\\x82"},
  };
  for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(PrintableText(kCases[i].in, kCases[i].keepLineBreaks), kCases[i].out);
  }
}

// A Linux name is bytes: whatever is not UTF-8 in it comes back from the
// program's text byte for byte, and the log escapes it.
TEST(Text, BytesThatAreNotUtf8ComeBackAsTheyWere) {
  const struct {
    std::string bytes;
    std::string logged;
  } kCases[] = {
      {"Spiele-M\xfcller", "Spiele-M\\xfcller"},
      {"M\xc3\xbcller \xe6\x97\xa5 \xf0\x9f\x98\x80", "M\xc3\xbcller \xe6\x97\xa5 \xf0\x9f\x98\x80"},
      {"\xff\xfe\x80", "\\xff\\xfe\\x80"},
      {"cut \xc3(", "cut \\xc3("},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
      {"beyond \xf4\x90\x80\x80", "beyond \\xf4\\x90\\x80\\x80"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.logged);
    const std::string back = Utf8FromText(TextFromUtf8(c.bytes));
    EXPECT_EQ(back, c.bytes);
    EXPECT_EQ(PrintableText(back, false), c.logged);
  }
  // A program's own unpaired surrogate (a Windows name may hold one) that is
  // no such byte stays a replacement.
  const Text odd{u'a', static_cast<char16_t>(0xD800), u'b', static_cast<char16_t>(0xDC41)};
  EXPECT_EQ(Utf8FromText(odd), "a\xef\xbf\xbd" "b\xef\xbf\xbd");
}

}  // namespace
}  // namespace netup::test
