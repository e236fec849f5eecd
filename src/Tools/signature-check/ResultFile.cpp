/*
 * Keeps the run's open result file: write passes text through and counts what landed, and
 * readBackAndClose rereads that many characters from the start before closing.
 */
#include "ResultFile.h"

#include <utility>

ResultFile::ResultFile(platform::RunFile file)
    : file(std::move(file))
{
}

boost::system::error_code ResultFile::write(const std::string& text)
{
    const boost::system::error_code ec = file.writeWhole(text);
    if (!ec)
        written += text.size();
    return ec;
}

bool ResultFile::readBackAndClose(std::string& content)
{
    std::FILE* stream = file.stream();
    content.assign(written, '\0');
    // The stream reads text back as it was written: line ends as given.
    const bool read = stream != nullptr && std::fseek(stream, 0, SEEK_SET) == 0;
    // A file cut short meanwhile yields fewer characters; content keeps only those read.
    const std::size_t length = read ? std::fread(content.data(), 1, written, stream) : 0;
    content.resize(length);
    const bool whole = read && !std::ferror(stream);
    file.close();
    if (!whole)
        content.clear();
    return whole;
}
