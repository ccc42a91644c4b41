// The Win32 registry port in the real Wine registry: the values that
// `wine reg add` wrote into the test prefix this test runs in (a 32-bit or a
// 64-bit one, JUDGE_PREFIX_ARCH), read through RegOpenKeyExW and
// RegQueryValueExW, and through the locator.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/registry.h"
#include "reg_cases.h"

namespace {

bool Win64Prefix() {
  const char* arch = std::getenv("JUDGE_PREFIX_ARCH");
  return arch && std::string(arch) == "win64";
}

TEST(Win32Registry, EveryValueOfTheTestPrefix) {
  if (!std::getenv("JUDGE_PREFIX_ARCH")) GTEST_SKIP() << "run by ctest in a prefix of make_reg_prefix.sh";
  judge::CheckRegCases(netup::SystemRegistry(), Win64Prefix());
}

TEST(Win32Registry, TheGamesKeyIsNotInATestPrefix) {
  if (!std::getenv("JUDGE_PREFIX_ARCH")) GTEST_SKIP() << "run by ctest in a prefix of make_reg_prefix.sh";
  netup::RegistryValue value;
  EXPECT_EQ(netup::SystemRegistry().QueryLocalMachineValue(u"Software\\Brannoch\\Varnholt", u"InstallDir", 520,
                                                           &value),
            netup::kErrFileNotFound);
}

TEST(Win32Registry, FoldersAreTakenAsTheyStand) {
  EXPECT_EQ(netup::SystemRegistry().HostFolder(u"C:\\Games\\Varnholt"), netup::Text(u"C:\\Games\\Varnholt"));
  EXPECT_EQ(netup::SystemRegistry().HostFolder(u""), netup::Text(u""));
}

// A drive letter that the user mapped and the process does not see, as
// HKEY_CURRENT_USER\Network keeps it: its share through the port, and the
// system's word that no such drive is there.
TEST(Win32Registry, ADriveMappedByTheUserIsReadFromItsNetworkKey) {
  if (!std::getenv("JUDGE_PREFIX_ARCH")) GTEST_SKIP() << "run by ctest in a prefix of make_reg_prefix.sh";
  const wchar_t kShare[] = L"\\\\nas\\games";
  ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, L"Network\\Q", L"RemotePath", REG_SZ, kShare, sizeof kShare),
            ERROR_SUCCESS);
  netup::IRegistry& registry = netup::SystemRegistry();
  EXPECT_EQ(registry.MappedNetworkShare(u'Q'), netup::Text(u"\\\\nas\\games"));
  EXPECT_EQ(registry.DriveType(u'Q'), netup::kDriveNoRootDir);
  EXPECT_EQ(registry.MappedNetworkShare(u'P'), std::nullopt);
  EXPECT_NE(registry.DriveType(u'C'), netup::kDriveNoRootDir);
  ::RegDeleteKeyW(HKEY_CURRENT_USER, L"Network\\Q");
}

}  // namespace
