#!/usr/bin/env python3
"""Fails when a layer includes a header of a layer above it, or when code outside the
platform layer includes an operating-system header (sockets, syslog, timers, threads...).

Usage: check_layers.py ROOT      check the tree under ROOT/src
       check_layers.py --self-test
"""
import os
import re
import sys
import tempfile

# Each layer and the layers it may include (itself always allowed).
ALLOWED = {
    "platform": set(),
    "toolkit": {"platform"},
    "sipmsg": {"toolkit", "platform"},
    "sipctl": {"sipmsg", "toolkit", "platform"},
    "media": {"toolkit", "platform"},
    "linectl": {"sipctl", "sipmsg", "media", "toolkit", "platform"},
    # The test log's format alone, shared by the tester (the writer) and the results (the reader).
    "testlog": {"platform"},
    "tester": {"testlog", "linectl", "sipctl", "sipmsg", "media", "toolkit", "platform"},
    # The results read test logs and draw: they need the log's format, not the engine.
    "results": {"testlog", "platform"},
    "gui": {"results", "tester", "testlog", "linectl", "sipctl", "sipmsg", "media", "toolkit", "platform"},
    "app": {"gui", "results", "tester", "testlog", "linectl", "sipctl", "sipmsg", "media", "toolkit", "platform"},
}
LAYERS = set(ALLOWED)

# Operating-system headers only the platform layer may include.
SYSTEM_HEADER = re.compile(
    r"^(sys/.*|netinet/.*|arpa/.*|net/.*|unistd\.h|fcntl\.h|syslog\.h|pthread\.h|signal\.h|"
    r"ifaddrs\.h|netdb\.h|poll\.h|sched\.h|time\.h|dirent\.h|dlfcn\.h|semaphore\.h|termios\.h|"
    r"linux/.*|windows\.h|winsock2?\.h)$")
# wxWidgets only in the GUI and the application.
WX_HEADER = re.compile(r"^wx/")

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')


def check_tree(root):
    errors = []
    src = os.path.join(root, "src")
    for layer in sorted(os.listdir(src)):
        ldir = os.path.join(src, layer)
        if not os.path.isdir(ldir):
            continue
        if layer not in LAYERS:
            errors.append(f"{ldir}: unknown layer '{layer}'")
            continue
        for dirpath, _, files in os.walk(ldir):
            for fn in files:
                if not fn.endswith((".h", ".hpp", ".cpp", ".cc", ".c")):
                    continue
                path = os.path.join(dirpath, fn)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for no, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        inc = m.group(1)
                        head = inc.split("/", 1)[0]
                        if "/" in inc and head in LAYERS and head != layer and head not in ALLOWED[layer]:
                            errors.append(f"{path}:{no}: layer '{layer}' includes '{inc}' of a layer above it")
                        if layer != "platform" and SYSTEM_HEADER.match(inc):
                            errors.append(f"{path}:{no}: system header '{inc}' outside src/platform")
                        if layer not in ("gui", "app") and WX_HEADER.match(inc):
                            errors.append(f"{path}:{no}: wxWidgets header '{inc}' outside src/gui and src/app")
    return errors


def self_test():
    cases = [
        ("toolkit", '#include "sipmsg/sipurl.h"\n', True),
        ("sipmsg", '#include "toolkit/estring.h"\n', False),
        ("media", '#include "sipctl/sipmanager.h"\n', True),
        ("toolkit", "#include <sys/socket.h>\n", True),
        ("platform", "#include <sys/socket.h>\n", False),
        ("results", "#include <wx/frame.h>\n", True),
        ("gui", "#include <wx/frame.h>\n", False),
        ("toolkit", "#include <vector>\n", False),
        ("results", '#include "testlog/testlogformat.h"\n', False),
        ("results", '#include "tester/ctestmanager.h"\n', True),
        ("testlog", '#include "toolkit/estring.h"\n', True),
        ("tester", '#include "testlog/testlogformat.h"\n', False),
    ]
    failed = 0
    for layer, text, expect_error in cases:
        with tempfile.TemporaryDirectory() as root:
            d = os.path.join(root, "src", layer)
            os.makedirs(d)
            with open(os.path.join(d, "x.cpp"), "w") as f:
                f.write(text)
            got = bool(check_tree(root))
            if got != expect_error:
                failed += 1
                print(f"self-test: {layer} {text.strip()!r}: expected error={expect_error}, got {got}")
    print(f"{len(cases) - failed} passed, {failed} failed")
    return 1 if failed else 0


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "--self-test":
        return self_test()
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    errors = check_tree(sys.argv[1])
    for e in errors:
        print(e)
    print("layering: " + ("ok" if not errors else f"{len(errors)} violation(s)"))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
