#!/usr/bin/env python3
"""Lists the longest files and function bodies of a C++ tree.

Usage: scripts/long_functions.py [--min N] [--files N] [DIR ...]   (default: src, 80 lines)

A function's length is counted from the line its name stands on to its closing brace, so a
long parameter list counts too. Lambdas and local classes count within the function that holds
them. The parser only knows what it needs: comments, string and character literals (raw strings
included) are blanked first, then braces are matched; a brace opens a function body when the text
before it, back to the previous statement, ends a parameter list (with optional qualifiers or a
constructor's initialiser list) and does not start with a control keyword.
"""
import os
import re
import sys

CONTROL = {"if", "for", "while", "switch", "catch", "do", "else", "try", "return", "namespace",
           "class", "struct", "union", "enum"}


def blank(text):
    """Replaces comments and literals by spaces, keeping line breaks."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = ")" + m.group(1) + '"'
            j = text.find(end, i + m.end())
            j = n if j < 0 else j + len(end)
            out.append('""' + re.sub(r"[^\n]", " ", text[i + 2:j]))
            i = j
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():  # digit separator 1'000
                out.append(" ")
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * max(0, j - i - 2) + c)
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def strip_preprocessor(text):
    return re.sub(r"(?m)^[ \t]*#.*(?:\\\n.*)*", lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def is_function_header(header):
    h = " ".join(header.split())
    if "(" not in h:
        return False
    first = re.match(r"[A-Za-z_]\w*", h)
    if first and first.group(0) in CONTROL:
        return False
    if re.search(r"\benum\b|\bclass\b|\bstruct\b|\bunion\b", h.split("(")[0]) and "::" not in h.split("(")[0] and "operator" not in h:
        return False
    if re.search(r"\)\s*(?:const|override|final|noexcept(?:\([^)]*\))?|mutable|volatile|&|&&|\s)*(?:->\s*[^{]+)?$", h):
        # a lambda at namespace scope ("auto x = [](...) {"), an assignment, is not a function
        before = h.split("(")[0]
        return "=" not in before or "operator" in before
    # constructor initialiser list: ") : a(b), c{d}" up to the body
    return bool(re.search(r"\)\s*(?:noexcept\s*)?:\s*[\w:<>]+\s*[({]", h))


def name_of(header):
    h = " ".join(header.split())
    m = re.search(r"([~\w:]+(?:operator\s*[^\s(]+)?)\s*\(", h)
    return m.group(1) if m else h[:60]


def functions(path):
    raw = open(path, encoding="utf-8", errors="replace").read()
    text = strip_preprocessor(blank(raw))
    res = []
    # stack of scopes: ("ns"|"func"|"other", start_index)
    stack = []
    header_start = 0
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        inside_func = any(kind == "func" for kind, _ in stack)
        if c == "{":
            if inside_func:
                stack.append(("other", i))
            else:
                header = text[header_start:i]
                if is_function_header(header):
                    # an initialiser-list brace is followed by "," or by the body's "{"
                    close = match(text, i)
                    after = text[close + 1:].lstrip()
                    if re.search(r"\)\s*:", header) and after[:1] in (",", "{"):
                        i = close + 1
                        continue
                    hs = header_start + (len(header) - len(header.lstrip()))
                    start_line = text.count("\n", 0, hs) + 1
                    # the name's line, not a template<> line above it
                    hdr = text[hs:i]
                    name = name_of(hdr)
                    off = hdr.find(name.split("::")[-1])
                    if off > 0:
                        start_line += hdr.count("\n", 0, off)
                    end_line = text.count("\n", 0, close) + 1
                    res.append((end_line - start_line + 1, name, start_line))
                    i = close + 1
                    header_start = i
                    continue
                stack.append(("ns", i))
            header_start = i + 1
        elif c == "}":
            if stack:
                stack.pop()
            header_start = i + 1
        elif c == ";" and not inside_func:
            header_start = i + 1
        elif c == ":" and not inside_func:
            # access specifiers ("public:") end a header too
            m = re.search(r"\b(public|private|protected|signals|slots|Q_SLOTS|Q_SIGNALS)\s*$", text[header_start:i])
            if m and text[i + 1:i + 2] != ":":
                header_start = i + 1
        i += 1
    return res


def match(text, i):
    depth = 0
    for j in range(i, len(text)):
        if text[j] == "{":
            depth += 1
        elif text[j] == "}":
            depth -= 1
            if depth == 0:
                return j
    return len(text) - 1


def main(argv):
    minimum, nfiles, dirs = 80, 15, []
    it = iter(argv)
    for a in it:
        if a == "--min":
            minimum = int(next(it))
        elif a == "--files":
            nfiles = int(next(it))
        else:
            dirs.append(a)
    dirs = dirs or ["src"]
    files, funcs = [], []
    for d in dirs:
        for root, _, names in os.walk(d):
            for f in names:
                if f.endswith((".cpp", ".h", ".hpp", ".cc")):
                    p = os.path.join(root, f)
                    files.append((sum(1 for _ in open(p, encoding="utf-8", errors="replace")), p))
                    funcs += [(length, name, p, line) for length, name, line in functions(p)]
    print(f"## Largest files (top {nfiles})")
    for lines, p in sorted(files, reverse=True)[:nfiles]:
        print(f"{lines:6}  {p}")
    print(f"\n## Functions over {minimum} lines")
    for length, name, p, line in sorted(funcs, reverse=True):
        if length > minimum:
            print(f"{length:6}  {name}  {p}:{line}")
    return 1 if any(length > 100 for length, *_ in funcs) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
