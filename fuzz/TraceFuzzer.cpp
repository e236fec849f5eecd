// The trace's redaction fed a credential in arbitrary surroundings: a header
// field of any case wherever it stands in a line (as libcurl's notes on
// HTTP/2 fields put it), a URL with a user and password, a cookie libcurl
// notes it stored. The secret never comes out.
#include "network/privacy/Redaction.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string secret = "Zq8sEcReTz";
    static const char* const fields[] = {"authorization", "proxy-authorization", "cookie", "set-cookie"};
    if (size < 2)
        return 0;
    // The rest, split where the second byte says, is what stands before and
    // after the credential; without a 'Z' it cannot make the secret up.
    const std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    if (rest.find('Z') != std::string::npos)
        return 0;
    const std::size_t split = std::min<std::size_t>(data[1], rest.size());
    const std::string before = rest.substr(0, split);
    const std::string after = rest.substr(split);

    // The first byte: the shape (low two bits), the field, the blanks around
    // the colon and the case of the field's letters.
    const unsigned shape = data[0] % 3;
    std::string text;
    if (shape == 0) {
        // A field's name is one only where it starts a word.
        if (!before.empty() && std::isalnum(static_cast<unsigned char>(before.back())) != 0)
            return 0;
        std::string name = fields[(data[0] >> 2) % 4];
        for (std::size_t i = 0; i < name.size(); ++i) {
            if ((data[0] >> (4 + i % 4)) & 1)
                name[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
        }
        text = before + name + ((data[0] & 0x40) != 0 ? " :" : ":") + ((data[0] & 0x80) != 0 ? "\t " : " ") + secret
               + after;
    } else if (shape == 1) {
        text = before + "https://alice:" + secret + "@127.0.0.1:8443/" + after;
    } else {
        text = before + "Added cookie flavour=\"" + secret + "\" for domain 127.0.0.1, path /" + after;
    }
    if (tandrel::privacy::redactedTrace(text).find(secret) != std::string::npos)
        std::abort();
    return 0;
}
