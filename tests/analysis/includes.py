#!/usr/bin/env python3
"""The include drawing of toolkit/: every include points down, and none runs in a circle.

Reads each toolkit/**/*.h and *.cpp for its `#include "toolkit/..."` lines and checks them
against the layer order below:

  - a file of the portable core belongs to the module of its name (handover.h and handover.cpp
    are `handover`), and a module includes only modules of its own layer or below; a module that
    is in no layer is an error, so a new file has to be given its place;
  - a back end's room (toolkit/win32/, toolkit/gtk/, ...) stands above the whole core: it may
    include the core and the rooms named for it below, and the core includes no room;
  - no file includes itself through others (a cycle), within a layer or a room either;
  - an include names a file that exists.

    includes.py [--root DIR]          checks; prints each fault and exits with 1
    includes.py --draw [--root DIR]   checks and prints the drawing, top layer first
    includes.py --self-test           checks that faults of each kind are found
"""

import argparse
import os
import re
import sys
import tempfile

# The portable core, lowest layer first. Modules of one layer may include each other.
CORE_LAYERS = [
    ["unique_resource"],  # the one owner template of the back ends' resources
    ["sysutils"],         # exceptions, small run-time helpers
    ["sync"],             # the lock and the waits it is built on
    ["backend"],          # what the library needs of a platform
    ["classes"],          # the component model
    ["tpf0_text", "tpf0_extended"],
    ["tpf0"],             # the stored-form stream: its values
    ["tpf0_layout"],
    ["tpf0_reader", "tpf0_writer"],
    ["loader"],           # builds components from a stored form
    ["handover_policy"],  # the hand-over's constants and its watch
    ["wakeup"],           # the main thread's wake-up machine
    ["handover_serving"],  # the hand-over's serving and waiting policy
    ["handover"],         # the hand-over's protocol
    ["thread"],           # TThread
    ["graphics"],
    ["controls"],
    ["stdctrls"],
    ["forms"],            # TForm, TApplication and its event loop
]

# The back ends' rooms, each above the whole core, and which other rooms each may include.
ROOMS = {
    "posix": [],           # threads and waits for any POSIX back end
    "null": ["posix"],     # the core tree's back end, which the unit tests' fake builds on
    "gtk": ["posix"],
    "win32": [],
}

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"](toolkit/[^">]+)[">]')


def read_tree(root):
    """{path relative to root: [included paths, in order]} for every toolkit source."""
    files = {}
    base = os.path.join(root, "toolkit")
    for directory, _, names in os.walk(base):
        for name in sorted(names):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(directory, name)
            relative = os.path.relpath(path, root).replace(os.sep, "/")
            with open(path, encoding="utf-8") as source:
                files[relative] = [m.group(1) for line in source if (m := INCLUDE.match(line))]
    return files


def place(path):
    """('core', module) or ('room', room name) of a toolkit path; None if it fits neither."""
    parts = path.split("/")
    if len(parts) == 2:
        return ("core", os.path.splitext(parts[1])[0])
    if len(parts) == 3 and parts[1] in ROOMS:
        return ("room", parts[1])
    return None


def core_layer(module):
    for index, layer in enumerate(CORE_LAYERS):
        if module in layer:
            return index
    return None


def check(files):
    """The faults of a tree: a list of lines, empty if it keeps the order."""
    faults = []
    for path in sorted(files):
        where = place(path)
        if where is None:
            faults.append(f"{path}: in no room of the drawing (a new directory goes into ROOMS)")
            continue
        if where[0] == "core" and core_layer(where[1]) is None:
            faults.append(f"{path}: module {where[1]} is in no layer (give it one in CORE_LAYERS)")
    for path in sorted(files):
        for included in files[path]:
            if included not in files:
                faults.append(f"{path}: includes {included}, which does not exist")
                continue
            fault = upward(path, included)
            if fault:
                faults.append(f"{path}: includes {included}: {fault}")
    faults.extend(f"cycle: {' -> '.join(cycle)}" for cycle in cycles(files))
    return faults


def upward(path, included):
    """Why `path` must not include `included`, or None."""
    source, target = place(path), place(included)
    if source is None or target is None:
        return None  # said already
    if source[0] == "core":
        if target[0] == "room":
            return f"the core includes the back end {target[1]}/"
        low, high = core_layer(target[1]), core_layer(source[1])
        if low is not None and high is not None and low > high:
            return f"runs up ({target[1]} is above {source[1]})"
        return None
    if target[0] == "room" and target[1] != source[1] and target[1] not in ROOMS[source[1]]:
        return f"the room {source[1]}/ may not include {target[1]}/"
    return None


def cycles(files):
    """Each circle of includes, once, as the list of its files (the first again at its end)."""
    found, seen = [], set()
    state = {}  # path -> 1 on the current walk, 2 done

    def walk(path, trail):
        state[path] = 1
        trail.append(path)
        for included in files.get(path, []):
            if included not in files:
                continue
            if state.get(included) == 1:
                cycle = trail[trail.index(included):] + [included]
                key = frozenset(cycle)
                if key not in seen:
                    seen.add(key)
                    found.append(cycle)
            elif state.get(included) is None:
                walk(included, trail)
        trail.pop()
        state[path] = 2

    for path in sorted(files):
        if path not in state:
            walk(path, [])
    return found


def draw(files):
    """The drawing: each module and room, top first, with what it includes."""
    edges = {}
    for path, included in files.items():
        where = place(path)
        if where is None:
            continue
        name = where[1] if where[0] == "core" else where[1] + "/"
        targets = edges.setdefault(name, set())
        for target in included:
            there = place(target)
            if there is None:
                continue
            target_name = there[1] if there[0] == "core" else there[1] + "/"
            if target_name != name:
                targets.add(target_name)
    lines = ["back ends (each above the whole core):"]
    for room in sorted(ROOMS, key=lambda r: (len(ROOMS[r]) == 0, r)):
        name = room + "/"
        if name in edges:
            lines.append(f"  {name:<18} -> {', '.join(sorted(edges[name])) or '-'}")
    lines.append("the core, top layer first (a layer includes only its own and those below):")
    for index in reversed(range(len(CORE_LAYERS))):
        for module in CORE_LAYERS[index]:
            if module in edges:
                lines.append(f"  {index + 1:>2} {module:<16} -> {', '.join(sorted(edges[module])) or '-'}")
    return lines


def self_test():
    """Each kind of fault, in a tree made for it, is found; the good tree has none."""
    good = {
        "toolkit/sysutils.h": [],
        "toolkit/classes.h": ["toolkit/sysutils.h"],
        "toolkit/handover.h": ["toolkit/wakeup.h"],
        "toolkit/wakeup.h": ["toolkit/handover_policy.h"],
        "toolkit/handover_policy.h": ["toolkit/sync.h"],
        "toolkit/sync.h": [],
        "toolkit/thread.h": ["toolkit/handover.h", "toolkit/classes.h"],
        "toolkit/handover.cpp": ["toolkit/handover.h", "toolkit/sysutils.h"],
        "toolkit/win32/loop_win32.cpp": ["toolkit/win32/internal.h", "toolkit/handover.h"],
        "toolkit/win32/internal.h": ["toolkit/backend.h"],
        "toolkit/backend.h": [],
        "toolkit/gtk/thread_gtk.cpp": ["toolkit/posix/thread.h"],
        "toolkit/posix/thread.h": ["toolkit/sync.h"],
    }
    cases = [
        ("an include that runs up", {"toolkit/handover.cpp": ["toolkit/thread.h"]}, "runs up"),
        ("the core including a back end", {"toolkit/thread.h": ["toolkit/win32/internal.h"]},
         "the core includes the back end win32/"),
        ("a back end including another", {"toolkit/win32/internal.h": ["toolkit/posix/thread.h"]},
         "may not include posix/"),
        ("a cycle within a layer", {"toolkit/tpf0_text.h": ["toolkit/tpf0_extended.h"],
                                    "toolkit/tpf0_extended.h": ["toolkit/tpf0_text.h"]}, "cycle: "),
        ("a cycle within a room", {"toolkit/win32/a.h": ["toolkit/win32/b.h"],
                                   "toolkit/win32/b.h": ["toolkit/win32/a.h"]}, "cycle: "),
        ("a module in no layer", {"toolkit/newthing.h": []}, "in no layer"),
        ("a directory in no room", {"toolkit/cocoa/window.mm.h": []}, "in no room"),
        ("an include of nothing", {"toolkit/classes.h": ["toolkit/gone.h"]}, "does not exist"),
    ]
    failed = 0
    if check(good):
        print("self-test: the good tree has faults:", *check(good), sep="\n  ")
        failed += 1
    for name, change, expected in cases:
        tree = dict(good)
        tree.update(change)
        faults = check(tree)
        if not any(expected in fault for fault in faults):
            print(f"self-test: {name}: not found (faults: {faults})")
            failed += 1
    # The reader itself, on a tree on disk: quoted and angled includes, other includes ignored.
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "toolkit"))
        with open(os.path.join(root, "toolkit", "sync.h"), "w", encoding="utf-8") as out:
            out.write('#pragma once\n#include <atomic>\n#  include "toolkit/sysutils.h"\n')
        with open(os.path.join(root, "toolkit", "sysutils.h"), "w", encoding="utf-8") as out:
            out.write('#include <toolkit/sync.h>\n')
        tree = read_tree(root)
        if tree != {"toolkit/sync.h": ["toolkit/sysutils.h"], "toolkit/sysutils.h": ["toolkit/sync.h"]}:
            print(f"self-test: the reader read {tree}")
            failed += 1
        elif not any("runs up" in f for f in check(tree)) or not any("cycle" in f for f in check(tree)):
            print(f"self-test: the tree on disk: {check(tree)}")
            failed += 1
    print(f"self-test: {len(cases) + 2 - failed} of {len(cases) + 2} cases as expected")
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."),
                        help="the source tree (default: the one this script is in)")
    parser.add_argument("--draw", action="store_true", help="print the drawing as well")
    parser.add_argument("--self-test", action="store_true", help="check that the faults are found")
    arguments = parser.parse_args()
    if arguments.self_test:
        return self_test()
    if not os.path.isdir(os.path.join(arguments.root, "toolkit")):
        print(f"includes.py: {arguments.root} has no toolkit/ directory", file=sys.stderr)
        return 2
    files = read_tree(arguments.root)
    faults = check(files)
    if arguments.draw:
        print("\n".join(draw(files)))
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} faults in the include drawing of toolkit/ ({len(files)} files)")
        return 1
    print(f"the include drawing of toolkit/: {len(files)} files, every include down, no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
