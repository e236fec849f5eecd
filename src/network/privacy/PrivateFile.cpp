/*
 * Writes a whole text to a file that is created or truncated with owner-only mode 0600 on POSIX,
 * and reports the errno reason on failure.
 */
#include "network/privacy/PrivateFile.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>

namespace tandrel::privacy {

namespace {

std::FILE* openPrivately(const std::string& path)
{
#ifdef _WIN32
    return std::fopen(path.c_str(), "wb");
#else
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (fd >= 0 && file == nullptr)
        ::close(fd);
    return file;
#endif
}

} // namespace

bool writePrivately(const std::string& path, const std::string& text, std::error_code& ec)
{
    ec.clear();
    // Cleared so a stale errno is never reported; without one, EIO stands in.
    errno = 0;
    std::FILE* file = openPrivately(path);
    const bool written = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const auto failed = [] { return std::error_code(errno != 0 ? errno : EIO, std::generic_category()); };
    if (!written)
        ec = failed();
    // A close error counts only after a full write, so an earlier write error's reason is kept.
    if (file != nullptr && std::fclose(file) != 0 && written)
        ec = failed();
    return !ec;
}

} // namespace tandrel::privacy
