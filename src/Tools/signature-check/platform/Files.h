#pragma once

#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

// The run's files in the working directory, opened once and then used only
// through their handles: whatever others do to the names meanwhile (swap in
// a link, replace the directory), the run writes and reads its own files.
// FilesLinux.cpp makes them relative to the directory's descriptor (openat);
// FilesWindows.cpp holds the directory open so that it can be neither
// renamed nor removed, and names its files below it.
namespace platform {

// Makes the directory name, one level below the current directory, for
// this user alone (Linux: mode 0700 whatever the umask; Windows: with the
// access its parent hands down). One already there counts as made; opening
// it tells what it is.
boost::system::error_code makeDirectory(const std::string& name);

// An open file of the run, closed when the object goes.
class RunFile
{
public:
    RunFile() = default;
    RunFile(std::FILE* stream, std::intptr_t handle);
    ~RunFile();
    RunFile(RunFile&& other) noexcept;
    RunFile& operator=(RunFile&& other) noexcept;
    RunFile(const RunFile&) = delete;
    RunFile& operator=(const RunFile&) = delete;

    explicit operator bool() const { return file != nullptr || handle != noHandle; }
    // The C stream over the file while it is written; null after endWriting.
    std::FILE* stream() const { return file; }
    // Writes text at the stream's position (unbuffered: see lockFile). On
    // failure the file is cut back to where the text began, so that no
    // part of it stays, and the system's error is returned.
    boost::system::error_code writeWhole(const std::string& text);
    // Closes the stream and keeps the file open for reading only: others
    // (the checker) can read it, and on Windows nobody can rewrite, rename
    // or remove it while it is held.
    void endWriting();
    // Whether path, resolved as opening it would (links followed), names
    // this very file.
    bool isNamedBy(const std::string& path) const;
    void close();

    static constexpr std::intptr_t noHandle = -1;

private:
    std::FILE* file = nullptr;
    // The file held after endWriting (Windows: a read-only handle).
    std::intptr_t handle = noHandle;
};

// The working directory, held open while the run works in it.
class HostDirectory
{
public:
    HostDirectory() = default;
    ~HostDirectory();
    HostDirectory(const HostDirectory&) = delete;
    HostDirectory& operator=(const HostDirectory&) = delete;

    // Opens the directory name, one level below the current directory. An
    // entry there that is no real directory (a file, a symbolic link, a
    // junction) gives the system's already-exists error.
    boost::system::error_code open(const std::string& name);
    // Whether a user other than this one (or root) could rename or replace
    // its files: it is another user's, or others may write to it (Linux, by
    // the rule of platform::othersCanChange; Windows: false).
    bool othersCanChange() const;

    // A new, empty file made by this call in place of whatever entry had
    // the name (a file, a link, a FIFO: removed; a directory stays, and
    // fails), open for writing in binary mode, for this user alone. No
    // other run writes it.
    RunFile createFile(const std::string& name, boost::system::error_code& ec) const;

    // The file name, opened for reading and writing in text mode, created if
    // missing, under an exclusive lock, then emptied; for this user alone,
    // and unbuffered, so that what is written is in the file or reported.
    // Only a process that can write the file can hold the lock: a lock that
    // a mere reader took (Linux), an entry that is no regular file, has
    // other names too or is another user's (Linux: this user's own that it
    // may not write is made writable), or one replaced while this call
    // waited, gets a new file in its place. Waits at most wait for another
    // holder, then returns an empty file with heldByOther set; other lock
    // failures throw std::error_code (system category). Empty when the file
    // can't be opened or replaced.
    RunFile lockFile(const std::string& name, std::chrono::milliseconds wait, bool& heldByOther) const;

private:
    std::intptr_t handle = RunFile::noHandle;
    std::string path;
};

} // namespace platform
