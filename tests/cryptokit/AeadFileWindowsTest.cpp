// Windows only: non-ASCII file names, read-only outputs and a replacement
// that fails half-way, injected at the call that replaces the output.
#include <cstdio>

#include "cryptokit/AeadFileFixture.h"
#include "output_file.h"
#include "windows_api.h"

using namespace krysel_test;

namespace {

class AeadFileWindows : public AeadFile {
protected:
    // The folder's path as narrow bytes (it is ASCII) followed by `name`'s bytes.
    std::string Narrow(const std::string& name) const { return dir_.string() + "\\" + name; }
    fs::path Wide(const wchar_t* name) const { return dir_ / name; }
};

// UTF-8 names (as JavaScript passes them) reach the files they name, also
// beyond the ANSI code page; a name that is not valid UTF-8 is ANSI text.
TEST_F(AeadFileWindows, NamesAreUtf8OrElseAnsi)
{
    struct Case {
        const char* what;
        std::string input, output, back;               // as passed
        const wchar_t *wideInput, *wideOutput, *wideBack;  // what they name
    } cases[] = {
        {"UTF-8", "\xC3\xBC.txt", "\xC3\xA9t\xC3\xA9.bin", "\xE6\x97\xA5\xE6\x9C\xAC.txt", L"\u00fc.txt",
         L"\u00e9t\u00e9.bin", L"\u65e5\u672c.txt"},
        {"ANSI (code page 1252)", "a\xFC.txt", "a\xE9t\xE9.bin", "a\xFC-back.txt", L"a\u00fc.txt", L"a\u00e9t\u00e9.bin",
         L"a\u00fc-back.txt"},
    };
    for (const Case& c : cases) {
        const Bytes plain = Pattern(5000, 40);
        Write(Wide(c.wideInput), plain);
        unsigned char tag[16];
        ASSERT_EQ(Encrypt(Narrow(c.input), Narrow(c.output), tag), 5000) << c.what;
        ASSERT_EQ(Decrypt(Narrow(c.output), Narrow(c.back), tag), 5000) << c.what;
        EXPECT_EQ(Read(Wide(c.wideOutput)).size(), 5000u) << c.what;
        EXPECT_EQ(Read(Wide(c.wideBack)), plain) << c.what;
        EXPECT_EQ(EntryCount(), 3u) << c.what << ": no file under another name";
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
}

// The private file beside the output is named in the output's code page:
// "\xC3\xBC" is "\u00c3\u00bc" in code page 1252 but also valid UTF-8, and
// read alone it would name another folder.
TEST_F(AeadFileWindows, AnAnsiOutputsFolderIsReadAsAnsiToo)
{
    fs::create_directories(Wide(L"\u00c3\u00bc"));
    const Bytes plain = Pattern(300, 43);
    Write(Path("plain"), plain);
    unsigned char tag[16];
    ASSERT_EQ(Encrypt(Path("plain"), Narrow("\xC3\xBC\\a\xFC.bin"), tag), 300);
    ASSERT_EQ(Decrypt(Narrow("\xC3\xBC\\a\xFC.bin"), Path("back"), tag), 300);
    EXPECT_EQ(Read(Path("back")), plain);
}

// A plain open for writing refuses a read-only file; so do the file functions.
TEST_F(AeadFileWindows, ReadOnlyOutputGivesMinusOneAndStaysAsItWas)
{
    Write(Path("plain"), Pattern(300, 41));
    unsigned char tag[16];
    ASSERT_EQ(Encrypt(Path("plain"), Path("cipher"), tag), 300);
    const Bytes before = Pattern(20, 42);
    Write(Path("out"), before);
    const std::wstring out = Wide(L"out").wstring();
    ASSERT_NE(SetFileAttributesW(out.c_str(), FILE_ATTRIBUTE_READONLY), 0);
    EXPECT_EQ(Encrypt(Path("plain"), Path("out"), tag), -1);
    EXPECT_EQ(Decrypt(Path("cipher"), Path("out"), tag), -1);
    EXPECT_EQ(Read(Path("out")), before);
    EXPECT_NE(GetFileAttributesW(out.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(EntryCount(), 3u);
    SetFileAttributesW(out.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// What the fake replacement leaves where the output was.
enum class Leaves { Nothing, TargetRenamed, FolderInTheWay };
Leaves g_leaves = Leaves::Nothing;
DWORD g_error = 0;

// Fails after removing the replaced file, as ReplaceFile may when it cannot
// rename the replacement.
int __stdcall FailingReplace(const wchar_t* replaced, const wchar_t*, const wchar_t*, unsigned long, void*, void*)
{
    if (g_leaves == Leaves::TargetRenamed) {
        MoveFileExW(replaced, (std::wstring(replaced) + L".moved").c_str(), 0);
    } else {
        DeleteFileW(replaced);
        if (g_leaves == Leaves::FolderInTheWay) CreateDirectoryW(replaced, nullptr);
    }
    SetLastError(g_error);
    return 0;
}

// The replacement then takes the output's name, or when it cannot, stays:
// it may be the only copy of the data.
TEST_F(AeadFileWindows, ReplacementThatFailsHalfWayKeepsTheNewContent)
{
    struct Case {
        const char* what;
        DWORD error;
        Leaves leaves;
        bool committed;
    } cases[] = {
        {"1176, replaced file gone", ERROR_UNABLE_TO_MOVE_REPLACEMENT, Leaves::Nothing, true},
        {"1177, replaced file renamed", ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, Leaves::TargetRenamed, true},
        {"1176, name taken", ERROR_UNABLE_TO_MOVE_REPLACEMENT, Leaves::FolderInTheWay, false},
    };
    const Bytes fresh = Pattern(1000, 43);
    for (const Case& c : cases) {
        Write(Path("out"), Pattern(50, 44));
        g_error = c.error;
        g_leaves = c.leaves;
        const auto real = winport::g_replaceFile;
        winport::g_replaceFile = FailingReplace;
        bool committed = false;
        {
            winport::OutputFile out;
            ASSERT_TRUE(out.Open(Path("out").c_str(), ".krysel-test")) << c.what;
            ASSERT_EQ(std::fwrite(fresh.data(), 1, fresh.size(), out.get()), fresh.size()) << c.what;
            committed = out.Commit();
        }
        winport::g_replaceFile = real;
        EXPECT_EQ(committed, c.committed) << c.what;
        EXPECT_EQ(Read(c.committed ? Path("out") : Path(".krysel-test")), fresh) << c.what;
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
}

}  // namespace
