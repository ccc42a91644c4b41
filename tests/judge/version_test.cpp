// Version numbers: the dotted text's packing rules, and file versions read
// from the PE fixtures through the platform's own ports.
#include <gtest/gtest.h>

#include "judge_support.h"
#include "pe_builder.h"
#include "platform/files.h"
#include "platform/strings.h"
#include "platform/version_info.h"
#include "string_ids.h"
#include "update/version.h"

namespace {

using netup::PackedVersion;
using netup::ParseVersionText;

constexpr PackedVersion Pack(uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
  return static_cast<PackedVersion>(a << 48 | b << 32 | c << 16 | d);
}

TEST(ParseVersionText, PackingRules) {
  struct Case {
    const char16_t* text;
    PackedVersion packed;
  };
  const Case cases[] = {
      {u"1.1.0.7", 281479271677959},
      {u"1.1.0.7", Pack(1, 1, 0, 7)},
      // fewer fields are right-aligned
      {u"1.1", 65537},
      {u"0.0.1.1", 65537},
      {u"7", 7},
      // more than four: only the last four remain
      {u"1.2.3.4.5", Pack(2, 3, 4, 5)},
      {u"9.1.1.0.7", Pack(1, 1, 0, 7)},
      // runs of dots are one separator; dots at the ends make no field
      {u"1..1", 65537},
      {u".1.1.", 65537},
      {u"...", 0},
      {u"", 0},
      // a field above 65535 spills into the one before it by OR, not by adding
      {u"1.65537", 65537},
      {u"1.65536", Pack(0, 0, 1, 0)},
      {u"2.65536", Pack(0, 0, 3, 0)},
      // saturation at the ends of the signed 32-bit range
      {u"2147483647", 2147483647},
      {u"2147483648", 2147483647},
      {u"99999999999999999999", 2147483647},
      {u"1.99999999999", 2147483647},
      {u"-2147483648", -2147483648LL},
      {u"-99999999999", -2147483648LL},
      // one sign, widened with the sign: a negative field sets every bit above it
      {u"-1", -1},
      {u"1.-1", -1},
      {u"-1.0", static_cast<PackedVersion>(0xFFFFFFFFFFFF0000ull)},
      {u"+7", 7},
      {u"1.+2", 65538},
      {u"--1", 0},
      {u"+-1", 0},
      {u"-", 0},
      // leading blanks; conversion stops at the first other character
      {u" 1. 2", 65538},
      {u"\t3", 3},
      {u"\n\v\f\r4", 4},
      {u"1 .2", 65538},
      {u"- 5", 0},
      {u"1a.2", 65538},
      {u"1.x.3", Pack(0, 1, 0, 3)},
      {u"a.b", 0},
      // a major of 32768 or more orders below every smaller one
      {u"32768.0.0.0", static_cast<PackedVersion>(0x8000000000000000ull)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(netup::Utf8FromText(c.text));
    EXPECT_EQ(ParseVersionText(c.text), c.packed);
  }
  EXPECT_LT(ParseVersionText(u"32768.0.0.0"), ParseVersionText(u"1.1.0.7"));
}

TEST(ParseVersionString, TheTargetVersionOfTheStringTable) {
  EXPECT_EQ(netup::ParseVersionString(netup::BuiltInStrings(), IDS_TARGET_VERSION), 281479271677959);
}

TEST(ParseVersionString, TextIsCutToItsFirst31Units) {
  // The 32nd unit would make a fifth field and shift the 1 of "1.1.0.7" out.
  netup::Text text = u"1.1.0.7" + netup::Text(24, u'.') + u"9";
  ASSERT_EQ(text.size(), 32u);
  judge::FakeStrings strings({{500, text}});
  EXPECT_EQ(netup::ParseVersionString(strings, 500), Pack(1, 1, 0, 7));
  EXPECT_EQ(ParseVersionText(text), Pack(1, 0, 7, 9));
}

TEST(GetFileVersion, OutcomesOnThisPlatform) {
  struct Case {
    const char* fixture;  // a file of the fixtures folder; "" the folder itself
    bool exists;
    PackedVersion version;
    uint32_t why;  // the version port's code when it reads none, as the version functions give it under Wine
  };
  const Case cases[] = {
      {"v1106.exe", true, Pack(1, 1, 0, 6), 0},
      {"v1107.exe", true, 281479271677959, 0},
      {"v1108.exe", true, Pack(1, 1, 0, 8), 0},
      {"v2000.exe", true, Pack(2, 0, 0, 0), 0},
      {"v1099.exe", true, Pack(1, 0, 9, 9), 0},
      {"v1106_product1107.exe", true, Pack(1, 1, 0, 6), 0},  // the product version is not looked at
      {"noversion.exe", true, 0, netup::kErrResourceDataNotFound},     // no resources at all
      {"strings_only.exe", true, 0, netup::kErrResourceDataNotFound},  // resources, none of them a version
      {"", true, 0, netup::kErrAccessDenied},                          // a folder
      {"missing.exe", false, 0, 0},
  };
  netup::IFileSystem& files = netup::SystemFileSystem();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    PackedVersion version = 12345;
    netup::Text path = *c.fixture ? judge::Fixture(c.fixture) : judge::FixtureFolder();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(netup::GetFileVersion(files, &netup::SystemVersionInfo(), path, &version), c.exists);
    const std::string said = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(version, c.version);
    if (!c.why) continue;
    EXPECT_EQ(netup::SystemVersionInfo().LastError().code, c.why);
    EXPECT_NE(said.find("(" + std::to_string(c.why) + ")."), std::string::npos) << "logged with its code: " << said;
  }
}

TEST(GetFileVersion, WithoutAVersionPortAFileHasVersionZero) {
  PackedVersion version = 1;
  EXPECT_TRUE(netup::GetFileVersion(netup::SystemFileSystem(), nullptr, judge::Fixture("v1107.exe"), &version));
  EXPECT_EQ(version, 0);
}

TEST(GetFileVersion, BuiltImagesOnThisPlatform) {
  // Version blocks in the languages given, in that order; the one read is
  // the neutral one, else English, else the first.
  using judge::BuildPe;
  using judge::VersionBlock;
  struct Case {
    const char* name;
    judge::Bytes image;
    PackedVersion version;
  };
  const Case cases[] = {
      {"PE32", BuildPe(false, {{0x409, VersionBlock(0x00010001, 0x00000006)}}), Pack(1, 1, 0, 6)},
      {"PE32+", BuildPe(true, {{0x409, VersionBlock(0x00010001, 0x00000007)}}), Pack(1, 1, 0, 7)},
      {"the highest major", BuildPe(false, {{0, VersionBlock(0xFFFF0000, 0)}}), Pack(0xFFFF, 0, 0, 0)},
      {"the product version is not read",
       BuildPe(false, {{0x409, VersionBlock(0x00010000, 0x00090009, 52, 0x00010001, 0x00000007)}}), Pack(1, 0, 9, 9)},
      {"English before German", BuildPe(false, {{0x407, VersionBlock(0x00020000, 0)}, {0x409, VersionBlock(0x00010001, 6)}}),
       Pack(1, 1, 0, 6)},
      {"neutral before English", BuildPe(false, {{0, VersionBlock(0x00010001, 5)}, {0x409, VersionBlock(0x00010001, 6)}}),
       Pack(1, 1, 0, 5)},
      {"else the first", BuildPe(false, {{0x407, VersionBlock(0x00010001, 4)}, {0x40C, VersionBlock(0x00020000, 0)}}),
       Pack(1, 1, 0, 4)},
  };
  judge::ScratchFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    folder.Write("image.dll", std::string(c.image.begin(), c.image.end()));
    PackedVersion version = 0;
    ASSERT_TRUE(netup::GetFileVersion(netup::SystemFileSystem(), &netup::SystemVersionInfo(), folder("image.dll"),
                                      &version));
    EXPECT_EQ(version, c.version);
  }
}

}  // namespace
