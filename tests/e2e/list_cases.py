#!/usr/bin/env python3
"""Lists the test classes of end-to-end test scripts, one "script Class" line each, in the order
they are written: the classes that define test methods themselves (their bases, which only share
set-up, are left out). CMakeLists.txt makes one CTest test of each. A class that sets RUN_ALONE
(the reason, a string), itself or through a base class of its script, gets " alone" after its
name: its test runs with nothing else beside it (RUN_SERIAL), because it measures how long
something takes."""

import ast
import sys
from pathlib import Path


def sets_run_alone(node):
    return any(isinstance(item, ast.Assign) and any(isinstance(t, ast.Name) and t.id == "RUN_ALONE" for t in item.targets)
               for item in node.body)


for script in sys.argv[1:]:
    classes = {}
    for node in ast.parse(Path(script).read_text(encoding="utf-8")).body:
        if not isinstance(node, ast.ClassDef):
            continue
        bases = [classes[base.id] for base in node.bases if isinstance(base, ast.Name) and base.id in classes]
        classes[node.name] = alone = sets_run_alone(node) or any(bases)
        if any(isinstance(item, ast.FunctionDef) and item.name.startswith("test_") for item in node.body):
            print(f"{Path(script).name} {node.name}" + (" alone" if alone else ""))
