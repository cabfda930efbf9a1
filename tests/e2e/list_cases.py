#!/usr/bin/env python3
"""Lists the test classes of end-to-end test scripts, one "script Class" line each, in the order
they are written: the classes that define test methods themselves (their bases, which only share
set-up, are left out). CMakeLists.txt makes one CTest test of each."""

import ast
import sys
from pathlib import Path

for script in sys.argv[1:]:
    for node in ast.parse(Path(script).read_text(encoding="utf-8")).body:
        if isinstance(node, ast.ClassDef) and any(
                isinstance(item, ast.FunctionDef) and item.name.startswith("test_") for item in node.body):
            print(f"{Path(script).name} {node.name}")
