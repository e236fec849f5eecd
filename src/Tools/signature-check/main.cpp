// signature-check: downloads the VPN client installer from the gateway the
// logged-in VPN client is connected to, and has CheckSign.exe judge its
// signature. Exit codes: 0 done, -6 not logged in, -7 no gateway address,
// -5 no checker, -1 no working directory (or one others could change), -3 no
// result file (or one that can't take the verdict), -4 download failed,
// 1 another run holds the working directory, or an unexpected error.
#include "CheckerRun.h"
#include "Defer.h"
#include "GatewayLookup.h"
#include "Progress.h"
#include "ResultFile.h"
#include "WorkingDirectory.h"
#include "platform/Files.h"
#include "platform/Platform.h"

#include "network/NetworkLimits.h"
#include "network/NetworkManager.h"
#include "network/NetworkRequest.h"
#include "network/Url.h"

#include <boost/exception/diagnostic_information.hpp>
#include <boost/filesystem.hpp>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = boost::filesystem;

namespace {

const char* const loginMutexName = "Global\\SSLUSR_LOGIN";

// "category@value --->>> message", for std:: and boost:: error codes alike.
template <class ErrorCode>
std::string describe(const ErrorCode& ec)
{
    return std::string(ec.category().name()) + "@" + std::to_string(ec.value()) + " --->>> " + ec.message();
}

// How long a run waits for another one working in its directory: as long
// as a transfer may stall by default.
constexpr std::chrono::seconds runLockWait{30};

// No gateway holds a run, or fills the disk, for ever. Beside the time limit,
// which slides with every byte, the installer may be at most this large
// (several times any installer of the VPN client), and a download that
// moves fewer bytes a second than this over a window this long ends: at
// worst about 4.5 hours for an installer of the largest size.
constexpr std::uint64_t maxInstallerSize = 256ULL * 1024 * 1024;
constexpr std::uint64_t minimumBytesPerSecond = 16ULL * 1024;
constexpr int slowWindowSeconds = 30;

tandrel::NetworkLimits installerLimits()
{
    tandrel::NetworkLimits limits;
    limits.maxBodySize = maxInstallerSize;
    limits.phases.stallBytesPerSecond = minimumBytesPerSecond;
    limits.phases.stallSeconds = slowWindowSeconds;
    return limits;
}

// What the run says of a directory whose files another user could swap
// while the checker looks at them.
void reportOpenToOthers(const std::string& directory, const char* rule)
{
    std::cerr << directory << " is open to other users: " << rule << std::endl;
}

// Downloads url into fileName in directory, a new file this run made; the
// file stays open in downloaded, for reading only. What went wrong,
// described; empty when the download succeeded.
std::string download(const tandrel::Url& url, const platform::HostDirectory& directory, const fs::path& fileName,
                     platform::RunFile& downloaded)
{
    boost::system::error_code ec;
    downloaded = directory.createFile(fileName.string(), ec);
    if (ec)
        return describe(ec);
    const auto request = tandrel::NetworkRequest::create(nullptr);
    request->setLimits(installerLimits());
    std::error_code result;
    request->download(result, printProgress, url, downloaded.stream());
    downloaded.endWriting();
    return result ? describe(result) : std::string();
}

// Performed by the exit guard on every way out of the run.
void exitAction()
{
    platform::uninitializeCom();
    tandrel::NetworkManager::instance()->stop();
    platform::pause();
}

int run();

} // namespace

int main()
{
    platform::keepStandardStreamsOpen();
    platform::matchConsoleCodePage();
    try {
        platform::initializeCom();

        // The exit action runs when this scope ends: after an error exit's
        // message, and before an exception handler's text. If the action
        // throws, the guard names itself as main@63 in its message.
        Defer exitGuard(__FILE__, "main", 63, exitAction);
        return run();
    } catch (const std::error_code& ec) {
        std::cerr << describe(ec) << std::endl;
        return 1;
    } catch (...) {
        std::cerr << boost::current_exception_diagnostic_information(true) << std::endl;
        return 1;
    }
}

namespace {

int run()
{
    char modulePath[261] = {};
    // A cut path would name an ancestor directory, and the run would go on there.
    if (const std::error_code ec = platform::moduleFileName(modulePath, sizeof modulePath))
        throw std::error_code(ec);
    fs::current_path(fs::path(modulePath).parent_path());

    if (!platform::canOpenMutex(loginMutexName)) {
        std::cerr << "Please login first" << std::endl;
        return -6;
    }

    std::string serverUrl;
    if (!getServerUrl(serverUrl)) {
        std::cerr << "cann't get the vpn address" << std::endl;
        return -7;
    }

    tandrel::Url url(serverUrl);
    const fs::path workingDirectory = url.host();

    if (!fs::exists(checkerProgram)) {
        std::cerr << "External programs '" << checkerProgram << "' do not exist" << std::endl;
        return -5;
    }

    // Whoever could rename or replace the run's files could show the checker
    // another installer than the one the run vouches for.
    if (platform::othersCanChange(".")) {
        reportOpenToOthers("the tool's directory '" + fs::current_path().string() + "'",
                           "it and the directories above it must be this user's or root's, "
                           "and no one else may write to them");
        return -1;
    }
    platform::HostDirectory hostDirectory;
    if (const boost::system::error_code ec = createWorkingDirectory(workingDirectory, hostDirectory)) {
        std::cerr << "cann't create directory '" << url.host() << "', " << describe(ec) << std::endl;
        return -1;
    }
    if (hostDirectory.othersCanChange()) {
        reportOpenToOthers("directory '" + url.host() + "'",
                           "it must be this user's or root's, and no one else may write to it");
        return -1;
    }

    const std::vector<std::string> serverPaths = {"/com/win/TandrelUD.exe"};

    // Runs side by side would write into one installer and one result file:
    // each holds the result file under its lock while it works.
    const fs::path resultPath = workingDirectory / "result.txt";
    bool heldByOther = false;
    ResultFile resultFile(hostDirectory.lockFile(resultPath.filename().string(), runLockWait, heldByOther));
    if (heldByOther) {
        std::cerr << "another run holds directory '" << url.host() << "': gave up waiting after " << runLockWait.count()
                  << " s" << std::endl;
        return 1;
    }
    if (!resultFile.isOpen()) {
        std::cerr << "cann't open " << resultPath.string() << std::endl;
        return -3;
    }

    for (const std::string& serverPath : serverPaths) {
        url.setPath(serverPath);
        const fs::path fileName = fs::path(serverPath).filename();
        const fs::path localTarget = workingDirectory / fileName;
        std::cout << "Download " << fileName << std::endl;

        platform::RunFile downloaded;
        const std::string failure = download(url, hostDirectory, fileName, downloaded);
        std::cout << std::endl;
        if (!failure.empty()) {
            std::cerr << "download '" << fileName << "' failure" << failure << std::endl;
            return -4;
        }
        // A verdict only the console shows would pass for a recorded one.
        if (const boost::system::error_code ec = checkDownloadedFile(localTarget, fileName, downloaded, resultFile)) {
            std::cerr << "can't record the verdict in " << resultPath.string() << ", " << describe(ec) << std::endl;
            return -3;
        }
    }

    std::cout << "Operator Finished" << std::endl;
    echoResultFile(resultFile, resultPath);
    return 0;
}

} // namespace
