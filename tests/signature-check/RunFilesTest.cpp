// The run's files: its user's alone, whatever earlier runs, other users or
// a full disk left in their place, and no verdict that passes for recorded
// when it is not.
#include "EndToEndFixture.h"

#include "Defer.h"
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

// A result file the run may not write keeps no earlier verdict that would
// pass for this run's: another user's (its owner could rewrite it) gives way
// to a new one of the run's; the user's own in a directory made read-only is
// emptied, and the run then ends as it can't make its installer there.
TEST_F(EndToEnd, ResultFileTheRunMayNotWriteKeepsNoEarlierVerdict)
{
    serve("TandrelUD.exe");
    ASSERT_EQ(0, run().exitCode);
    const fs::path resultFile = hostDir() / "result.txt";
    ToolOptions unprivileged;
    unprivileged.unprivileged = true;
    if (geteuid() == 0) {
        ASSERT_EQ(0, chown(resultFile.c_str(), 65534, 65534));
        EXPECT_EQ(0, run(unprivileged).exitCode);
        struct stat status = {};
        ASSERT_EQ(0, ::stat(resultFile.c_str(), &status));
        EXPECT_EQ(geteuid(), status.st_uid);
    }

    fs::permissions(resultFile, fs::perms::owner_read);
    fs::permissions(hostDir(), fs::perms::owner_read | fs::perms::owner_exe);
    const auto result = run(unprivileged);
    fs::permissions(hostDir(), fs::perms::owner_all);
    EXPECT_EQ(exitStatus(-4), result.exitCode);
    EXPECT_EQ("download '\"TandrelUD.exe\"' failuresystem@" + std::to_string(EACCES) + " --->>> "
                  + std::system_category().message(EACCES) + "\n",
              result.err);
    EXPECT_EQ("", readFile(resultFile));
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
    const std::string options = "size=" + std::to_string(room) + ",mode=0700";
    ASSERT_EQ(0, mount("tmpfs", hostDir().c_str(), "tmpfs", 0, options.c_str())) << std::strerror(errno);
    const Defer unmount(__FILE__, "test", __LINE__, [this] { umount2(hostDir().c_str(), MNT_DETACH); });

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
    EXPECT_FALSE(DeleteFileW(resultFile.wstring().c_str()));
    EXPECT_EQ("installer", readFile(installer));
    // As another process would open them for writing.
    const auto openForWriting = [](const fs::path& file) {
        return CreateFileW(file.wstring().c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    };
    const HANDLE writer = openForWriting(installer);
    EXPECT_EQ(INVALID_HANDLE_VALUE, writer);
    if (writer != INVALID_HANDLE_VALUE)
        CloseHandle(writer);

    const HANDLE other = openForWriting(resultFile);
    ASSERT_NE(INVALID_HANDLE_VALUE, other) << "another run opens it to wait for the lock";
    DWORD count = 0;
    const bool wrote = WriteFile(other, "VALID", 5, &count, nullptr) != 0;
    CloseHandle(other);
    if (wrote && underWine())
        GTEST_SKIP() << "Wine lets other handles write into a locked range; Windows does not";
    EXPECT_FALSE(wrote);
}
#endif
