// Access denied, which the Linux layer shows for a process that is not
// elevated (Wine runs every process as an administrator).
#include <gtest/gtest.h>

#include "napi/system/Registry.h"
#include "platform/RegistryTestUtil.h"

namespace {

TEST(RegistryAccess, MachineKeysCannotBeWrittenButCanBeRead)
{
    const std::wstring path = tz6test::UniqueTestPath(L"helpers-machine");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(DE::Registry::WriteDword(HKEY_LOCAL_MACHINE, path, L"Mode", 1));
    EXPECT_FALSE(DE::Registry::WriteString(HKEY_LOCAL_MACHINE, path, L"Name", L"x"));
    DE::Registry registry(HKEY_LOCAL_MACHINE);
    registry.CreateKey(path);
    EXPECT_EQ(registry.LastError(), static_cast<LONG>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(registry.KeyExists(path));
    EXPECT_TRUE(registry.OpenRead(L""));
    testing::internal::GetCapturedStdout();
}

}  // namespace
