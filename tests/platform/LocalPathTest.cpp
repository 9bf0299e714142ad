// The Linux layer's drive C: for fixed Windows paths.
#include <gtest/gtest.h>

#include <cstdlib>

#include "local_files.h"

TEST(LocalPath, DriveCIsTheSettingsFolderWithCaseKept)
{
    struct Case {
        const char* setting;  // null: unset
        const char* windows;
        // A std::string, because the rows for the default folder are built from HOME at run time.
        std::string local;
    } cases[] = {
        {"/srv/c", "C:\\ProgramData\\Ziviz\\Palvorin\\log\\usr\\TzOffice.log",
         "/srv/c/ProgramData/Ziviz/Palvorin/log/usr/TzOffice.log"},
        {"/srv/c/", "c:\\Users\\Public", "/srv/c/Users/Public"},
        {"/srv/c", "C:/Mixed\\Slashes", "/srv/c/Mixed/Slashes"},
        {"/srv/c", "D:\\Other\\Drive", "D:\\Other\\Drive"},
        {"/srv/c", "relative\\name.log", "relative\\name.log"},
        {"", "C:\\x", std::string(std::getenv("HOME")) + "/.local/share/winport/drive_c/x"},
        {nullptr, "C:\\x", std::string(std::getenv("HOME")) + "/.local/share/winport/drive_c/x"},
    };
    for (const Case& c : cases) {
        // Null and "" take different branches here, unset against set but empty, yet both rows
        // expect the default folder under HOME. The variable changes between calls in one process,
        // so LocalPath must not hold on to the first value it saw.
        if (c.setting)
            setenv("WINPORT_DRIVE_C", c.setting, 1);
        else
            unsetenv("WINPORT_DRIVE_C");
        EXPECT_EQ(winport::LocalPath(c.windows), c.local) << c.windows;
    }
    unsetenv("WINPORT_DRIVE_C");
}
