/*
 * Builds multipart/form-data bodies in memory, reading file parts whole through fileContent and
 * stopping at the first file that fails.
 */
#include "network/privacy/MultipartBody.h"

#include <fstream>
#include <iterator>

namespace tandrel::privacy {

namespace {

// A name or file name as a quoted string: its quotes and backslashes
// escaped, its line breaks left out.
std::string quoted(const std::string& text)
{
    // For example, the text a"b followed by a line break becomes "a\"b".
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c != '\r' && c != '\n')
            out += c;
    }
    return out + "\"";
}

} // namespace

std::string multipartBody(const std::vector<Part>& parts, const std::string& boundary, std::error_code& ec)
{
    std::string body;
    for (const Part& part : parts) {
        std::string content = part.value;
        std::string fileName = part.fileName;
        if (!part.path.empty()) {
            content = fileContent(part.path, ec);
            if (ec)
                return {};
            if (fileName.empty())
                fileName = part.path.substr(part.path.find_last_of("/\\") + 1);
        }
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=" + quoted(part.name);
        if (!fileName.empty())
            body += "; filename=" + quoted(fileName);
        body += "\r\n";
        if (!part.contentType.empty())
            body += "Content-Type: " + part.contentType + "\r\n";
        body += "\r\n" + content + "\r\n";
    }
    return body + "--" + boundary + "--\r\n";
}

std::string fileContent(const std::string& path, std::error_code& ec)
{
    std::ifstream file(path, std::ios::binary);
    std::string content{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // A file that fails to open sets failbit without eofbit, so it ends here with empty content
    // and ec set.
    if (!file.good() && !file.eof())
        ec = std::make_error_code(std::errc::io_error);
    return content;
}

} // namespace tandrel::privacy
