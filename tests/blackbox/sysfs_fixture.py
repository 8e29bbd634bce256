"""Builds a sysfs fixture tree, such as tests/fixtures/sysfs/boards.tree (whose first lines say
the format), for a service to see over /sys and /dev; tests/unit/support/sysfs_fixture.cpp
builds the same trees for the unit tests.

As a command, builds one under ROOT (ROOT/sys, ROOT/dev):
    python3 sysfs_fixture.py TREE ROOT
"""

import os
import shutil
import sys

BOARDS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "sysfs",
                      "boards.tree")


def read_tree(path=BOARDS):
    """The entry lines of a tree file."""
    with open(path, encoding="utf-8") as f:
        return f.read().splitlines()


def unescape(text):
    """TEXT of a file line as bytes: \\n a newline, \\\\ a backslash, \\xHH the byte HH."""
    out = bytearray()
    raw = text.encode("utf-8")
    i = 0
    while i < len(raw):
        if raw[i:i + 1] == b"\\" and i + 1 < len(raw):
            kind = raw[i + 1:i + 2]
            if kind == b"n":
                out += b"\n"
                i += 2
                continue
            if kind == b"\\":
                out += b"\\"
                i += 2
                continue
            if kind == b"x" and i + 4 <= len(raw):
                out.append(int(raw[i + 2:i + 4], 16))
                i += 4
                continue
        out += raw[i:i + 1]
        i += 1
    return bytes(out)


def entries(lines):
    """(kind, tree path, value) for each entry line, "./" paths spelled out from their `at`."""
    at = ""
    for number, line in enumerate(lines, 1):
        if not line.strip() or line.startswith("#"):
            continue
        words = line.split(" ", 2)
        kind, path = words[0], words[1] if len(words) > 1 else ""
        value = words[2] if len(words) > 2 else None
        if path.startswith("./"):
            path = at + path[1:]
        if kind == "at":
            at = path
            continue
        if kind not in ("dir", "file", "link", "node", "remove") or not path:
            raise ValueError("line %d: not an entry: %r" % (number, line))
        if kind == "link" and not value:
            raise ValueError("line %d: a link needs its target: %r" % (number, line))
        yield kind, path, value


def build(lines, roots):
    """Makes the entries of lines, each under the directory roots gives for its first part
    ({"sys": ..., "dev": ...}); parts without a root are an error."""
    def place(tree_path):
        top, _, rest = tree_path.partition("/")
        if top not in roots:
            raise ValueError("no root for %s" % tree_path)
        return os.path.join(roots[top], rest) if rest else roots[top]

    for kind, path, value in entries(lines):
        where = place(path)
        if kind == "remove":
            if os.path.isdir(where) and not os.path.islink(where):
                shutil.rmtree(where)
            elif os.path.lexists(where):
                os.unlink(where)
            continue
        os.makedirs(where if kind == "dir" else os.path.dirname(where), exist_ok=True)
        if kind == "file":
            with open(where, "wb") as f:
                f.write(unescape(value or "") + b"\n")
        elif kind == "node":
            open(where, "wb").close()
        elif kind == "link":
            # A tree path is written relative to the link's directory, in tree space, so that it
            # leads the same wherever the roots are and whatever is mounted over them.
            text = value
            if value.startswith("/"):
                text = os.path.relpath(value.lstrip("/") or ".", os.path.dirname(path))
            os.symlink(text, where)


def build_tree(lines, root):
    """Builds lines under root: root/sys and root/dev."""
    build(lines, {"sys": os.path.join(root, "sys"), "dev": os.path.join(root, "dev")})


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: sysfs_fixture.py TREE ROOT")
    build_tree(read_tree(sys.argv[1]), sys.argv[2])
