#!/usr/bin/python3
"""The table of behaviours (tests/e2e-core/behaviours.py) on the GTK driver (driver.py): one
class per group of the table, each one CTest test: test_behaviour.py CountsTo65535
"""

import harness  # puts tests/e2e-core on the path
import behaviours  # noqa: E402
import driver  # noqa: E402

behaviours.define_tests(globals(), "gtk", driver.GtkDriver)

if __name__ == "__main__":
    harness.main()
