// The run's files: its user's alone, whatever earlier runs, other users or
// a full disk left in their place, and no verdict that passes for recorded
// when it is not.
#include "EndToEndFixture.h"

#include "platform/Files.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>

using namespace testing_support;

#ifndef _WIN32
namespace {

const fs::perms ownerReadWrite = fs::perms::owner_read | fs::perms::owner_write;

fs::perms mode(const fs::path& entry)
{
    return fs::symlink_status(entry).permissions();
}

ToolOptions unprivileged()
{
    ToolOptions options;
    options.unprivileged = true;
    return options;
}

// A file system mounted at a directory for the object's life.
class Mount
{
public:
    Mount(const fs::path& at, const std::string& options)
        : at(at)
        , mounted(mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0)
    {
    }
    ~Mount()
    {
        if (mounted)
            umount2(at.c_str(), MNT_DETACH);
    }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;

    const fs::path at;
    const bool mounted;
};

} // namespace

// Others get no way into the run's directory and files, whatever the umask
// lets through; a result file an earlier run left open to them is closed.
TEST_F(EndToEnd, RunsFilesAreItsUsersAloneWhateverTheUmask)
{
    serve("TandrelUD.exe");
    const mode_t saved = umask(0);
    const auto fresh = run();
    umask(saved);
    EXPECT_EQ(0, fresh.exitCode);
    EXPECT_EQ(fs::perms::owner_all, mode(hostDir()));
    EXPECT_EQ(ownerReadWrite, mode(hostDir() / "TandrelUD.exe"));
    EXPECT_EQ(ownerReadWrite, mode(hostDir() / "result.txt"));

    fs::permissions(hostDir() / "result.txt", fs::perms::all_all);
    EXPECT_EQ(0, run().exitCode);
    EXPECT_EQ(ownerReadWrite, mode(hostDir() / "result.txt"));
}

// Its owner could rewrite another user's result file while the run holds
// it: the file gives way to a new one of the run's own.
TEST_F(EndToEnd, ResultFileOfAnotherUserGivesWayToANewOne)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can leave a file of another user";
    const fs::path resultFile = hostDir() / "result.txt";
    fs::create_directories(hostDir());
    std::ofstream(resultFile.string()) << "theirs\n";
    ASSERT_EQ(0, chown(resultFile.c_str(), 65534, 65534));
    serve("TandrelUD.exe");

    const auto result = run(unprivileged());
    EXPECT_EQ(0, result.exitCode) << result.err;
    EXPECT_EQ(verdictLine("VALID"), readFile(resultFile));
    struct stat status = {};
    ASSERT_EQ(0, ::stat(resultFile.c_str(), &status));
    EXPECT_EQ(geteuid(), status.st_uid);
}

// An earlier verdict must not stay to pass for this run's: a result file of
// the run's user that it may not write, in a directory made read-only, is
// emptied all the same; the run then ends as it can't make its installer.
TEST_F(EndToEnd, ReadOnlyHostDirectoryKeepsNoEarlierVerdict)
{
    serve("TandrelUD.exe");
    ASSERT_EQ(0, run().exitCode);
    fs::permissions(hostDir() / "result.txt", fs::perms::owner_read);
    fs::permissions(hostDir(), fs::perms::owner_read | fs::perms::owner_exe);

    const auto result = run(unprivileged());
    fs::permissions(hostDir(), fs::perms::owner_all);
    EXPECT_EQ(exitStatus(-4), result.exitCode);
    EXPECT_EQ("download '\"TandrelUD.exe\"' failuresystem@" + std::to_string(EACCES) + " --->>> "
                  + std::system_category().message(EACCES) + "\n",
              result.err);
    EXPECT_EQ("", readFile(hostDir() / "result.txt"));
}

// A verdict the result file can't take is an error, and no verdict line
// is printed as if it had been recorded.
TEST_F(EndToEnd, VerdictTheDiskCantTakeEndsWithMinusThree)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can mount a file system";
    serve("TandrelUD.exe");
    fs::create_directories(hostDir());
    // Room for the installer and nothing more.
    const std::uintmax_t page = 4096, room = (fs::file_size(published()) + page - 1) / page * page;
    const Mount full(hostDir(), "size=" + std::to_string(room) + ",mode=0700");
    ASSERT_TRUE(full.mounted) << std::strerror(errno);

    const auto result = run();
    EXPECT_EQ(exitStatus(-3), result.exitCode);
    EXPECT_EQ("can't record the verdict in " + resultPath + ", system@" + std::to_string(ENOSPC) + " --->>> "
                  + std::system_category().message(ENOSPC) + "\n",
              result.err);
    EXPECT_EQ(std::string::npos, result.out.find("VALID")) << result.out;
    EXPECT_EQ(std::string::npos, result.out.find("Operator Finished")) << result.out;
    EXPECT_EQ("", readFile(hostDir() / "result.txt"));
}
#endif

#ifdef _WIN32
namespace {

HANDLE openFile(const fs::path& file, DWORD access)
{
    return CreateFileW(file.wstring().c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

// Whether file opens with access, as another process would open it.
bool opens(const fs::path& file, DWORD access)
{
    const HANDLE handle = openFile(file, access);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(handle);
    return true;
}

} // namespace

// Whatever the directory's access control lets others do, they can't change
// what the run holds: neither the directory nor the installer can be renamed
// or removed, the installer not opened for writing, and the result file not
// written past its lock; the checker can still read the installer.
TEST(RunFiles, HeldFilesCanBeNeitherReplacedNorRewritten)
{
    const TempDir temp;
    const fs::path host = temp.path() / "127.0.0.1";
    const fs::path installer = host / "TandrelUD.exe", resultFile = host / "result.txt";
    ASSERT_FALSE(platform::makeDirectory(host.string()));
    platform::HostDirectory directory;
    ASSERT_FALSE(directory.open(host.string()));
    boost::system::error_code ec;
    platform::RunFile written = directory.createFile(installer.filename().string(), ec);
    ASSERT_FALSE(ec);
    std::fputs("installer", written.stream());
    written.endWriting();
    bool heldByOther = false;
    const platform::RunFile locked = directory.lockFile(resultFile.filename().string(), std::chrono::milliseconds(0),
                                                        heldByOther);
    ASSERT_TRUE(locked);

    const fs::path elsewhere = temp.path() / "elsewhere";
    EXPECT_FALSE(MoveFileW(host.wstring().c_str(), elsewhere.wstring().c_str()));
    EXPECT_FALSE(MoveFileW(installer.wstring().c_str(), elsewhere.wstring().c_str()));
    EXPECT_FALSE(DeleteFileW(installer.wstring().c_str()));
    EXPECT_FALSE(opens(installer, GENERIC_WRITE));
    EXPECT_TRUE(opens(installer, GENERIC_READ));
    EXPECT_EQ("installer", readFile(installer));
    EXPECT_FALSE(DeleteFileW(resultFile.wstring().c_str()));

    const HANDLE other = openFile(resultFile, GENERIC_WRITE);
    ASSERT_NE(INVALID_HANDLE_VALUE, other) << "another run opens it to wait for the lock";
    DWORD count = 0;
    const bool wrote = WriteFile(other, "VALID", 5, &count, nullptr) != 0;
    CloseHandle(other);
    if (wrote && underWine())
        GTEST_SKIP() << "Wine lets other handles write into a locked range; Windows does not";
    EXPECT_FALSE(wrote);
}
#endif
