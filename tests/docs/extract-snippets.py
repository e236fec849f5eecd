#!/usr/bin/env python3
"""Extracts the C++ snippets of Markdown files into programs, for the suite
to build and run: every ```cpp block of each file, in order. A block with a
main function is a program as it stands; any other is a fragment, whose
#include lines go first and whose other lines run in a main function, with
the standard headers a reader would assume. The loopback URLs the docs use,
https://127.0.0.1:8443 (a TLS server) and http://127.0.0.1:8080 (an
httpbin), are read from SNIPPET_HTTPS and SNIPPET_HTTP when the program
runs, so that the tests' own servers answer them.

    extract-snippets.py OUTPUT-DIR FILE.md...

Writes OUTPUT-DIR/<file>-<n>.cpp and OUTPUT-DIR/snippets.cmake, which sets
`snippets` to their names; files that did not change are left as they were.
"""

import os
import re
import sys

BASES = {"https://127.0.0.1:8443": "SNIPPET_HTTPS", "http://127.0.0.1:8080": "SNIPPET_HTTP"}
PRELUDE = """#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

// The docs' loopback URLs, answered by the tests' servers.
[[maybe_unused]] static std::string snippetBase(const char* variable, const char* written)
{
    const char* given = std::getenv(variable);
    return given != nullptr ? given : written;
}
"""
LITERAL = re.compile(r'"(%s)([^"]*)"' % "|".join(re.escape(b) for b in BASES))


def program(block):
    code = LITERAL.sub(lambda m: '(snippetBase("%s", "%s") + "%s")' % (BASES[m.group(1)], m.group(1), m.group(2)),
                       block)
    if re.search(r"\bint main\s*\(", code):
        return PRELUDE + "\n" + code
    lines = code.splitlines()
    includes = [line for line in lines if line.startswith("#include")]
    body = [line for line in lines if not line.startswith("#include")]
    return (PRELUDE + "\n".join(includes) + "\n\nint main()\n{\n"
            + "\n".join("    " + line if line else "" for line in body) + "\n    return 0;\n}\n")


def main():
    out, documents = sys.argv[1], sys.argv[2:]
    os.makedirs(out, exist_ok=True)
    names = []
    for document in documents:
        stem = os.path.splitext(os.path.basename(document))[0].lower()
        with open(document, encoding="utf-8") as f:
            blocks = re.findall(r"^```cpp\n(.*?)^```", f.read(), re.S | re.M)
        for number, block in enumerate(blocks, 1):
            name = "%s-%d" % (stem, number)
            names.append(name)
            path = os.path.join(out, name + ".cpp")
            text = program(block)
            if not os.path.exists(path) or open(path, encoding="utf-8").read() != text:
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
    with open(os.path.join(out, "snippets.cmake"), "w", encoding="utf-8") as f:
        f.write("set(snippets %s)\n" % " ".join(names))


if __name__ == "__main__":
    main()
