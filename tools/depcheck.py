#!/usr/bin/env python3
"""One-way dependencies between the folders of the sources, checked.

Every folder under a source root (zolt-manager/src, libVelmor/src,
libZOLT/src) that holds sources has a file DEPS naming what its files may
include besides their own folder:

    # comments
    allow <component> ...         folders of the same root, or libraries
                                  (none: the folder's own files only)
    loop <folder> <reason ...>    a loop with that folder that is kept on
                                  purpose (both folders must name it)

Components: the folders of a source root by name; "libVelmor" and "libZOLT"
for the libraries' public headers (<libVelmor/...>, <libDataModel/...>).
Inside a library a public header belongs to the folder that holds its .cpp
(a header without one belongs to no folder: any file of the library may
include it).

The check fails when a file includes what its folder's DEPS does not allow,
when a folder with sources has no DEPS, when a DEPS names an unknown
component, or when the allowed folders of a root form a loop that the DEPS
files do not both name. Without loops in the rules, and no include beyond
them, the folders of each root depend on each other one way only.

    tools/depcheck.py [repository root]     exit status 1 on any fault
"""
import os
import re
import sys

ROOTS = ["libVelmor/src", "libZOLT/src", "zolt-manager/src"]
# The libraries' public header directories and the component they are.
LIBRARY_PREFIXES = {"libVelmor": "libVelmor", "libDataModel": "libZOLT"}
# Where each library's public headers live, and its source root.
LIBRARIES = {
    "libVelmor": ("libVelmor/include/libVelmor", "libVelmor/src"),
    "libZOLT": ("libZOLT/include/libDataModel", "libZOLT/src"),
}
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def read_rules(path, shown):
    allow, loops, faults = set(), {}, []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            if words[0] == "allow":
                allow.update(words[1:])
            elif words[0] == "loop" and len(words) > 2:
                loops[words[1]] = " ".join(words[2:])
            else:
                faults.append("%s:%d: not a rule: %s" % (shown, number, line.strip()))
    return allow, loops, faults


def header_folders(repo, library):
    """Public header name -> folder of its .cpp inside the library."""
    include_dir, src = LIBRARIES[library]
    folders = {}
    src_path = os.path.join(repo, src)
    for folder in sorted(os.listdir(src_path)):
        folder_path = os.path.join(src_path, folder)
        if not os.path.isdir(folder_path):
            continue
        for name in os.listdir(folder_path):
            base, ext = os.path.splitext(name)
            if ext in (".cpp", ".cc", ".c"):
                folders[base + ".h"] = folder
    return folders


def library_of_root(root):
    for library, (_, src) in LIBRARIES.items():
        if src == root:
            return library
    return None


def find_loop(edges):
    """A loop of the graph as a list of nodes, or None."""
    state = {}
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == 1:
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = 2
        return None

    for node in sorted(edges):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def check_root(repo, root, faults):
    root_path = os.path.join(repo, root)
    if not os.path.isdir(root_path):
        return 0
    library = library_of_root(root)
    own_headers = header_folders(repo, library) if library else {}
    folders = sorted(d for d in os.listdir(root_path) if os.path.isdir(os.path.join(root_path, d)))
    rules, loops = {}, {}
    for folder in folders:
        folder_path = os.path.join(root_path, folder)
        sources = [n for n in os.listdir(folder_path) if n.endswith(SOURCE_SUFFIXES)]
        deps = os.path.join(folder_path, "DEPS")
        if not os.path.exists(deps):
            if sources:
                faults.append("%s/%s: no DEPS file (which folders may its files include?)" % (root, folder))
            continue
        allow, folder_loops, rule_faults = read_rules(deps, "%s/%s/DEPS" % (root, folder))
        faults.extend(rule_faults)
        for name in sorted(allow):
            if name not in folders and name not in LIBRARIES:
                faults.append("%s/%s/DEPS: unknown component %s" % (root, folder, name))
        rules[folder] = allow
        loops[folder] = folder_loops
    # The rules themselves run one way, but for the loops both sides name.
    edges = {f: {d for d in allow if d in rules and d != f} for f, allow in rules.items()}
    for folder, folder_loops in loops.items():
        for other in folder_loops:
            if folder not in loops.get(other, {}):
                faults.append("%s/%s/DEPS: loop with %s not named in %s/%s/DEPS" % (root, folder, other, root, other))
    kept = {(a, b) for a in loops for b in loops[a] if a in loops.get(b, {})}
    one_way = {f: {d for d in ds if (f, d) not in kept} for f, ds in edges.items()}
    loop = find_loop(one_way)
    if loop:
        faults.append("%s: the DEPS files allow a loop: %s" % (root, " -> ".join(loop)))
    # Every include of every file: the folder's sources and, in a library,
    # the public headers of the folder's classes.
    checked = 0
    for folder, allow in rules.items():
        folder_path = os.path.join(root_path, folder)
        files = [(os.path.join(folder_path, n), "%s/%s/%s" % (root, folder, n))
                 for n in sorted(os.listdir(folder_path)) if n.endswith(SOURCE_SUFFIXES)]
        if library:
            include_dir = LIBRARIES[library][0]
            files += [(os.path.join(repo, include_dir, h), "%s/%s" % (include_dir, h))
                      for h, f in sorted(own_headers.items())
                      if f == folder and os.path.exists(os.path.join(repo, include_dir, h))]
        for path, shown in files:
            checked += 1
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE_RE.match(line)
                    if not m:
                        continue
                    target = m.group(2)
                    first = target.split("/", 1)[0] if "/" in target else None
                    component = None
                    if first in LIBRARY_PREFIXES:
                        component = LIBRARY_PREFIXES[first]
                        # Inside a library: the folder of the header's .cpp.
                        if component == library:
                            component = own_headers.get(target.split("/", 1)[1])
                    elif m.group(1) == '"' and first in folders:
                        component = first
                    elif m.group(1) == '"' and first is not None and first not in folders:
                        faults.append("%s:%d: includes %s, which is no folder of %s" % (shown, number, target, root))
                        continue
                    if component is None or component == folder or component in allow:
                        continue
                    faults.append("%s:%d: includes %s (%s), which %s/%s/DEPS does not allow" %
                                  (shown, number, target, component, root, folder))
    return checked


def main():
    repo = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    faults = []
    files = 0
    for root in ROOTS:
        files += check_root(repo, root, faults)
    for fault in faults:
        print(fault)
    if faults:
        print("depcheck: %d fault(s) in the dependencies of %d files" % (len(faults), files))
        return 1
    print("depcheck: %d files, every include within its folder's rules" % files)
    return 0


if __name__ == "__main__":
    sys.exit(main())
