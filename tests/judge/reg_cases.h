// The registry values that make_reg_prefix.sh writes into the test prefixes,
// and what the locator must make of each: the port's result code, and the
// folder when the value is accepted.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "judge_support.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "string_ids.h"
#include "update/locate.h"
#include "update/run.h"

namespace judge {

struct RegCase {
  const char* key;        // under Software\JudgeTest
  uint32_t queryResult;   // of the port's query, 520-byte buffer
  std::optional<netup::Text> folder;  // accepted folder, or nullopt: IDS_NO_INSTALL_DIR
  bool win64Only = false;
};

inline netup::Text LongFolder(char last) {
  netup::Text t = u"C:\\" + netup::Text(256, u'a');
  if (last) t.push_back(static_cast<char16_t>(last));
  return t;
}

inline const RegCase kRegCases[] = {
    {"sz", netup::kErrSuccess, u"C:\\Games\\Varnholt"},
    {"spaces", netup::kErrSuccess, u"C:\\Program Files (x86)\\Brannoch\\Varnholt\\"},
    {"escapes", netup::kErrSuccess, u"C:\\Games \"quoted\" [x]\\tab\\n"},
    {"unicode", netup::kErrSuccess, u"C:\\V\u00e4b\\\u00dc\u9f8d1"},
    {"expand", netup::kErrSuccess, u"%ProgramFiles%\\Varnholt"},
    {"empty", netup::kErrSuccess, u""},
    {"zero", netup::kErrSuccess, u""},
    {"embedded", netup::kErrSuccess, u"C:"},
    {"len259", netup::kErrSuccess, LongFolder(0)},
    {"len260", netup::kErrMoreData, std::nullopt},
    {"unterminated520", netup::kErrSuccess, std::nullopt},
    {"odd", netup::kErrSuccess, std::nullopt},
    {"unterminated", netup::kErrSuccess, std::nullopt},
    {"dword", netup::kErrSuccess, std::nullopt},
    {"multi", netup::kErrSuccess, std::nullopt},
    {"binary", netup::kErrSuccess, std::nullopt},
    {"novalue", netup::kErrFileNotFound, std::nullopt},
    {"nokey", netup::kErrFileNotFound, std::nullopt},
    {"casekey", netup::kErrSuccess, u"C:\\Games\\Case"},
    {"view", netup::kErrSuccess, u"C:\\Right view", true},
};

inline netup::Text CaseKeyPath(const char* key) {
  return u"Software\\JudgeTest\\" + netup::TextFromUtf8(key);
}

// Every case through `registry`: the port's result, the accepted text, and
// the locator's outcome with the case's key standing for the game's.
inline void CheckRegCases(netup::IRegistry& registry, bool win64) {
  for (const RegCase& c : kRegCases) {
    if (c.win64Only && !win64) continue;
    SCOPED_TRACE(c.key);
    netup::RegistryValue value;
    uint32_t rc = registry.QueryLocalMachineValue(CaseKeyPath(c.key), u"InstallDir",
                                                  netup::kInstallDirBufferBytes, &value);
    EXPECT_EQ(rc, c.queryResult);
    netup::Text text;
    bool accepted = rc == 0 && netup::StringFromRegistryValue(value, &text) == 0;
    EXPECT_EQ(accepted, c.folder.has_value());
    if (accepted && c.folder) {
      EXPECT_EQ(text, *c.folder);
    }

    RecordingNotifier notifier;
    FakeStrings strings({{IDS_REGKEY, CaseKeyPath(c.key)}});
    netup::Ports ports;
    ports.notify = &notifier;
    ports.strings = &strings;
    ports.registry = &registry;
    ports.commandLine = u"netupdate.exe";
    netup::Run run(ports);
    EXPECT_EQ(netup::RunStep(run, netup::LocateInstallation), c.folder.has_value());
    if (c.folder) {
      EXPECT_EQ(run.state.m_strInstallDir, registry.HostFolder(*c.folder).value_or(u"(unmapped)"));
      EXPECT_TRUE(notifier.errors.empty());
    } else {
      EXPECT_EQ(notifier.errors, (std::vector<unsigned>{IDS_NO_INSTALL_DIR}));
    }
  }
}

}  // namespace judge
