#!/usr/bin/env python3
"""Every file of the tree includes only headers of libraries its target links.

Reads the build's targets (written by the top CMakeLists: sources, include folders, links) and,
for every target, its link closure (what it links, and what those pass on, to the end). Each
header under src/ or tests/support/ belongs to the library that lists it among its sources (an
unlisted header of src/ to the library listing most files of its folder). A quoted include is resolved as
the compiler does (the including file's folder first, then the target's include folders), and
the library owning the header found must be the target itself or in its link closure. A
library's own headers are read by what links it, so they may include only what the library
passes on (links PUBLIC), not what it links privately.

Usage: check_includes.py <build>/posshell_targets.json <source dir>. Prints each offence and exits 1 when there
is one. A header listed by two libraries is an offence too: it would be compiled twice.
"""
import collections
import json
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def load_targets(path):
    """The build's targets as the top CMakeLists writes them, lists split."""
    with open(path) as f:
        raw = json.load(f)
    targets = {}
    for t in raw:
        for key in ("sources", "links", "interface", "includes"):
            t[key] = [item for item in t[key].split(";") if item]
        targets[t["name"]] = t
    return targets


def real(path, base):
    return os.path.realpath(os.path.join(base, path))


def main():
    targets_file, source = sys.argv[1], os.path.realpath(sys.argv[2])
    roots = [os.path.join(source, "src"), os.path.join(source, "tests", "support")]

    def owned_tree(path):
        return any(path.startswith(r + os.sep) for r in roots)

    targets = load_targets(targets_file)
    name = {tid: tid for tid in targets}

    # What a target links and so may include: what it links itself, then what those libraries
    # pass on to what links them (not their private links, "$<LINK_ONLY:...>"), to the end.
    passed_on = {}

    def passed_on_by(tid):
        if tid not in passed_on:
            passed_on[tid] = set()
            for d in targets[tid]["interface"]:
                if d in targets and d != tid:
                    passed_on[tid] |= {d} | passed_on_by(d)
        return passed_on[tid]

    def deps_of(tid):
        found = set()
        for d in targets[tid]["links"]:
            if d in targets and d != tid:
                found |= {d} | passed_on_by(d)
        return found

    # Who owns each header: the library listing it; two listings are an offence. A header that
    # only programs list (a test's fixture) belongs to no library.
    owner, offences = {}, []
    files_of = {}
    for tid, t in targets.items():
        files = []
        for s in t["sources"]:
            path = real(s, t["dir"])
            if not path.startswith(source + os.sep) or not os.path.isfile(path):
                continue
            files.append(path)
            if owned_tree(path) and path.endswith(".h") and t["type"] != "EXECUTABLE":
                if path in owner and owner[path] != tid:
                    offences.append(f"{os.path.relpath(path, source)}: listed by both "
                                    f"{name[owner[path]]} and {name[tid]}")
                owner.setdefault(path, tid)
        files_of[tid] = files
    # An unlisted header belongs to the library that lists most files of its folder.
    folder_votes = collections.defaultdict(collections.Counter)
    for tid, files in files_of.items():
        if targets[tid]["type"] == "EXECUTABLE":
            continue
        for path in files:
            folder_votes[os.path.dirname(path)][tid] += 1

    def owner_of(path):
        if path in owner:
            return owner[path]
        if not path.startswith(roots[0] + os.sep):
            return None
        votes = folder_votes.get(os.path.dirname(path))
        return votes.most_common(1)[0][0] if votes else None

    checked = 0
    for tid, t in targets.items():
        includes = t["includes"]
        visible = {tid} | deps_of(tid)
        # A library's headers are read by what links it, which sees only what it passes on.
        passed = {tid} | passed_on_by(tid)
        for path in files_of[tid]:
            interface = t["type"] != "EXECUTABLE" and owner.get(path) == tid
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            checked += 1
            for spelled in INCLUDE.findall(text):
                found = None
                for base in [os.path.dirname(path)] + includes:
                    candidate = real(spelled, base)
                    if os.path.isfile(candidate):
                        found = candidate
                        break
                if found is None:
                    # Not on the target's include path: what the spelling means in the tree.
                    for base in [os.path.join(source, "src"), os.path.join(source, "tests")]:
                        if os.path.isfile(real(spelled, base)):
                            found = real(spelled, base)
                            break
                    if found is None:
                        continue
                if not owned_tree(found):
                    continue
                lib = owner_of(found)
                if lib is None or lib in (passed if interface else visible):
                    continue
                if interface and lib in visible:
                    offences.append(f"{name[tid]}: its header {os.path.relpath(path, source)} "
                                    f"includes \"{spelled}\" of {name[lib]}, which {name[tid]} "
                                    f"links privately: what links {name[tid]} cannot see it")
                    continue
                offences.append(f"{name[tid]}: {os.path.relpath(path, source)} includes "
                                f"\"{spelled}\" of {name[lib]}, which {name[tid]} does not link")
    for line in sorted(set(offences)):
        print(line)
    print(f"{checked} files of {len(targets)} targets checked, {len(set(offences))} offences")
    return 1 if offences else 0


if __name__ == "__main__":
    sys.exit(main())
