#include "CheckerRun.h"

#include "platform/Platform.h"

#include <iostream>
#include <sstream>
#include <string>

namespace {

// The checker's argument for path: one it can't take for an option (the
// host a path begins with comes from the gateway lookup).
std::string checkerArgument(const boost::filesystem::path& path)
{
    const std::string& text = path.string();
    return text.empty() || text.front() != '-' ? text : (boost::filesystem::path(".") / path).string();
}

} // namespace

boost::system::error_code checkDownloadedFile(const boost::filesystem::path& localTarget,
                                              const boost::filesystem::path& fileName,
                                              const platform::RunFile& downloaded, ResultFile& resultFile)
{
    const int result = platform::runCommandLine(std::string(checkerProgram) + " " + checkerArgument(localTarget));
    std::cout << std::endl;

    // Looked at once the checker is done: what it judged by that name must
    // have been this run's download all along.
    const bool valid = result == 0 && downloaded.isNamedBy(localTarget.string());
    const char* const verdict = valid ? "VALID" : "INVALID";
    std::ostringstream line;
    line << verdict << "\t" << fileName << "\t" << localTarget.string() << "\n";
    if (const boost::system::error_code ec = resultFile.write(line.str()))
        return ec;
    (valid ? std::cout : std::cerr) << line.str() << std::flush;
    return {};
}

void echoResultFile(ResultFile& resultFile, const boost::filesystem::path& resultPath)
{
    std::string content;
    if (!resultFile.readBackAndClose(content))
        return;
    std::cout << std::endl
              << std::endl
              << "The verification result '" << resultPath.string() << "' is as follows:" << std::endl
              << content << std::endl;
}
