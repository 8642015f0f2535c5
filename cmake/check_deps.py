#!/usr/bin/env python3
"""The dependency check: an include of another module must be on the link list.

    check_deps.py MANIFEST

MANIFEST is written by CMake (cmake/dependency_check.cmake) and names every
checked target: the files it owns (a module's whole folder, or a program's
listed sources), its link list and its include folders.

Every quoted include in an owned file is resolved the way the compiler does
(the including file's folder first, then the include folders of the project)
and the file it finds is attributed to the target that owns it. The include
is allowed when that target is the includer itself or on the includer's own
link list; programs and test helpers marked transitive may also include what
their links bring in through public links. An include that two folders could
answer is ambiguous and also fails. Cycles between the targets' link lists
fail as well.

A target that is a QML module (its URI in the manifest) is held to the same
rule in its QML files: an import of another of the project's modules must
name a target on the importer's own link list.

Prints one line per fault and exits 1 when there is any.
"""

import json
import os
import re
import sys

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]+"([^"]+)"', re.MULTILINE)
IMPORT = re.compile(r'^[ \t]*import[ \t]+([A-Za-z_][\w.]*)', re.MULTILINE)
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")
QML_SUFFIX = ".qml"


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        manifest = json.load(f)
    root = os.path.realpath(manifest["root"])
    targets = {t["name"]: t for t in manifest["targets"]}

    def in_project(path):
        real = os.path.realpath(path)
        return real == root or real.startswith(root + os.sep)

    # Owned files: a module's folder, or a target's own sources.
    owner = {}
    dir_owners = []
    for name, t in targets.items():
        if t["directory"]:
            dir_owners.append((os.path.realpath(t["directory"]) + os.sep, name))
        for s in t["sources"]:
            if in_project(s):
                owner[os.path.realpath(s)] = name
    dir_owners.sort(key=lambda d: len(d[0]), reverse=True)

    def owner_of(path):
        real = os.path.realpath(path)
        if real in owner:
            return owner[real]
        for prefix, name in dir_owners:
            if real.startswith(prefix):
                return name
        return None

    include_roots = []
    for t in targets.values():
        for d in t["include_dirs"]:
            if in_project(d) and d not in include_roots and os.path.isdir(d):
                include_roots.append(d)

    def links(name):
        return [l for l in targets[name]["links"] if l in targets]

    def public_closure(name):
        seen, stack = set(), list(links(name))
        while stack:
            n = stack.pop()
            if n in seen:
                continue
            seen.add(n)
            stack += [l for l in targets[n]["interface_links"] if l in targets]
        return seen

    faults = []

    # Cycles between link lists.
    state = {}

    def visit(name, path):
        state[name] = 1
        for dep in links(name):
            if state.get(dep) == 1:
                cycle = path[path.index(dep):] + [dep] if dep in path else [name, dep]
                faults.append("cycle: " + " -> ".join(cycle))
            elif dep not in state:
                visit(dep, path + [dep])
        state[name] = 2

    for name in sorted(targets):
        if name not in state:
            visit(name, [name])

    # Files to read: each module's folder, each target's own sources.
    files = {}
    qml_files = {}
    for name, t in targets.items():
        if t["directory"]:
            for dirpath, _, names in os.walk(t["directory"]):
                for n in names:
                    p = os.path.realpath(os.path.join(dirpath, n))
                    if n.endswith(SOURCE_SUFFIXES) and owner_of(p) == name:
                        files[p] = name
                    elif n.endswith(QML_SUFFIX) and t.get("qml_uri") and owner_of(p) == name:
                        qml_files[p] = name
        for s in t["sources"]:
            if in_project(s) and s.endswith(SOURCE_SUFFIXES) and os.path.isfile(s):
                files.setdefault(os.path.realpath(s), name)

    allowed_cache = {}

    def allowed(name):
        if name not in allowed_cache:
            t = targets[name]
            allowed_cache[name] = {name} | (public_closure(name) if t["transitive"] else set(links(name)))
        return allowed_cache[name]

    for path in sorted(files):
        includer = files[path]
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for m in INCLUDE.finditer(text):
            inc = m.group(1)
            line = text.count("\n", 0, m.start()) + 1
            where = f"{os.path.relpath(path, root)}:{line}"
            local = os.path.join(os.path.dirname(path), inc)
            if os.path.isfile(local):
                found = [local]
            else:
                found = []
                for r in include_roots:
                    candidate = os.path.join(r, inc)
                    if os.path.isfile(candidate) and os.path.realpath(candidate) not in {
                            os.path.realpath(x) for x in found}:
                        found.append(candidate)
            if not found:
                continue  # generated or outside the project
            if len(found) > 1:
                faults.append(f"{where}: \"{inc}\" is ambiguous: " +
                              ", ".join(os.path.relpath(x, root) for x in found))
                continue
            target = owner_of(found[0])
            if target is None or target in allowed(includer):
                continue
            faults.append(f"{where}: {includer} includes \"{inc}\" of {target}, "
                          f"which is not on its link list")

    module_of = {t["qml_uri"]: name for name, t in targets.items() if t.get("qml_uri")}
    for path in sorted(qml_files):
        importer = qml_files[path]
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for m in IMPORT.finditer(text):
            target = module_of.get(m.group(1))
            if target is None or target == importer or target in links(importer):
                continue
            line = text.count("\n", 0, m.start()) + 1
            faults.append(f"{os.path.relpath(path, root)}:{line}: {importer} imports {m.group(1)} of {target}, "
                          f"which is not on its link list")

    for fault in faults:
        print(fault)
    if faults:
        print(f"dependency check: {len(faults)} fault(s)", file=sys.stderr)
        return 1
    print(f"dependency check: {len(files)} files and {len(qml_files)} QML files of {len(targets)} targets, "
          f"no fault")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
