#!/usr/bin/env python3
"""The layer order of the runtime's folders, checked over every quoted #include.

The folders form floors, lowest first: platform/os, core, datatypes, evaluator, platform, boot,
console, view, tui. A floor is the files directly in its folder (platform/os, the operating
system's services over plain bytes that never touch a value, is a floor of its own below the
core; the rest of platform/ sits above the evaluator). A C++ source or header of a floor includes
only from its own floor and the floors below it; an include that must run upward would be listed
in EXCEPTIONS with the reason it needs (there is none). What is not a floor (tests/, bench/,
tools/, generated headers) is not checked.

    include_layers.py check ROOT     the floors of the tree at ROOT: every upward include that is
                                     not an exception, and every exception that no longer
                                     appears, is reported; exit status 1 when there is any
    include_layers.py measure ROOT   the includes that run upward (exceptions counted too), the
                                     size of the largest cycle of modules (a module is the .cpp
                                     and .hpp of one name) and its members
    include_layers.py self-check     runs the check on small trees made in a temporary folder: a
                                     sound tree passes, an upward include, an include of a folder
                                     above the UI, an include from platform/os of the core or of
                                     platform/ and a stale exception each fail
"""

import os
import re
import sys
import tempfile

FLOORS = ["platform/os", "core", "datatypes", "evaluator", "platform", "boot", "console", "view",
          "tui"]

# (including file, included file): why the include must run upward. Empty: every floor keeps to
# the ones below it (a step that a lower floor runs but a higher one defines is registered from
# above, as the natives of the platform services and the console's routines are).
EXCEPTIONS = {}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def floor_of(path):
    folder = path.rsplit("/", 1)[0] if "/" in path else None
    return FLOORS.index(folder) if folder in FLOORS else None


def includes(root):
    """Every (file, included file) of the floors' C++ sources and headers, in a stable order."""
    found = []
    for folder in FLOORS:
        directory = os.path.join(root, folder)
        if not os.path.isdir(directory):
            continue
        for name in sorted(os.listdir(directory)):
            if not name.endswith((".cpp", ".hpp")):
                continue
            with open(os.path.join(directory, name), encoding="utf-8") as f:
                text = f.read()
            found += [(folder + "/" + name, target) for target in INCLUDE.findall(text)]
    return found


def upward(edges):
    return [(a, b) for a, b in edges
            if floor_of(b) is not None and floor_of(b) > floor_of(a)]


def check(root, exceptions=None):
    """The faults of the tree: upward includes not excepted, and exceptions no longer present."""
    exceptions = EXCEPTIONS if exceptions is None else exceptions
    edges = includes(root)
    faults = ["%s includes %s, a floor above its own" % e
              for e in upward(edges) if e not in exceptions]
    present = set(edges)
    faults += ["the exception %s -> %s no longer appears: remove it from the list" % e
               for e in sorted(exceptions) if e not in present]
    return faults


def module(path):
    return os.path.splitext(path)[0]


def largest_cycle(edges):
    """The largest strongly connected set of modules of the include graph."""
    graph = {}
    for a, b in edges:
        if floor_of(b) is None:
            continue
        graph.setdefault(module(a), set()).add(module(b))
        graph.setdefault(module(b), set())
    index, low, on_stack, stack, best = {}, {}, set(), [], []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        # Tarjan's algorithm with an explicit work list.
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph[child]))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > len(best):
                    best = component
    return sorted(best) if len(best) > 1 else []


def measure(root):
    edges = includes(root)
    up = upward(edges)
    cycle = largest_cycle(edges)
    print("includes that run upward: %d (%d of them listed exceptions)"
          % (len(up), sum(e in EXCEPTIONS for e in up)))
    for a, b in up:
        print("  %s -> %s" % (a, b))
    print("largest cycle of modules: %d" % len(cycle))
    for m in cycle:
        print("  " + m)
    return 0


def write_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)


def self_check():
    sound = {
        "core/a.hpp": "#pragma once\n#include <cstdint>\n",
        "core/a.cpp": '#include "core/a.hpp"\n',
        "datatypes/b.cpp": '#include "core/a.hpp"\n#include "datatypes/b.hpp"\n',
        "datatypes/b.hpp": '#include "core/a.hpp"\n',
        "tui/c.cpp": '#include "datatypes/b.hpp"\n  #  include "core/a.hpp"\n',
        "tests/core/a_test.cpp": '#include "tui/c.hpp"\n',
    }
    cases = [
        # (what, extra files, exceptions, expected number of faults)
        ("a sound tree", {}, {}, 0),
        ("an include of the floor above", {"core/d.cpp": '#include "datatypes/b.hpp"\n'}, {}, 1),
        ("an include from the top floor down to the core, spaced", {"core/e.hpp": '# include "tui/c.hpp"\n'}, {}, 1),
        ("an upward include that is an exception",
         {"datatypes/f.cpp": '#include "evaluator/g.hpp"\n'},
         {("datatypes/f.cpp", "evaluator/g.hpp"): "why"}, 0),
        ("an exception that no longer appears", {}, {("core/a.cpp", "tui/c.hpp"): "why"}, 1),
        ("includes outside the floors are not checked", {"tools/t.cpp": '#include "tui/c.hpp"\n'}, {}, 0),
        ("platform/ and the core include platform/os, the floor below the core",
         {"platform/os/h.hpp": "#pragma once\n",
          "platform/i.cpp": '#include "platform/os/h.hpp"\n#include "evaluator/g.hpp"\n',
          "core/j.cpp": '#include "platform/os/h.hpp"\n'}, {}, 0),
        ("platform/os includes the core", {"platform/os/k.cpp": '#include "core/a.hpp"\n'}, {}, 1),
        ("platform/os includes platform/, its parent folder but a floor above",
         {"platform/os/l.cpp": '#include "platform/i.hpp"\n'}, {}, 1),
    ]
    failed = 0
    for what, extra, exceptions, expected in cases:
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {**sound, **extra})
            faults = check(root, exceptions)
        verdict = "ok" if len(faults) == expected else "WRONG"
        failed += verdict != "ok"
        print("%s: %s (%d fault(s), expected %d)" % (verdict, what, len(faults), expected))
        for fault in faults:
            print("    " + fault)
    cycle = largest_cycle([("core/a.cpp", "core/b.hpp"), ("core/b.cpp", "core/c.hpp"),
                           ("core/c.cpp", "core/a.hpp"), ("core/c.cpp", "core/d.hpp")])
    if cycle != ["core/a", "core/b", "core/c"]:
        print("WRONG: the largest cycle of a three-module loop is %s" % cycle)
        failed += 1
    return 1 if failed else 0


def main(argv):
    if len(argv) == 2 and argv[1] == "self-check":
        return self_check()
    if len(argv) == 3 and argv[1] == "measure":
        return measure(argv[2])
    if len(argv) == 3 and argv[1] == "check":
        faults = check(argv[2])
        for fault in faults:
            print(fault)
        print("%d upward include(s) outside the listed exceptions or stale exceptions" % len(faults)
              if faults else "every include keeps to the floors")
        return 1 if faults else 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
