#!/usr/bin/env python3
"""Runs a command in a private Xvfb display and returns its exit code: like `xvfb-run -a`, but
Xvfb picks the display number itself (harness.start_xvfb), so that it never races the other tests'
servers starting at the same time for one.

    python3 xvfb_run.py [--screen WxHxD] [--log FILE] COMMAND [ARG...]

The screen is 1280x1024x24 unless --screen says otherwise (xvfb-run's default); Xvfb's output
goes to FILE (default: nowhere)."""

import argparse
import os
import subprocess
import sys

import harness


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--screen", default="1280x1024x24")
    parser.add_argument("--log", default=os.devnull)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    if not args.command:
        parser.error("no command given")
    with open(args.log, "wb") as log:
        xvfb, display = harness.start_xvfb(log, args.screen)
        try:
            return subprocess.run(args.command, env=dict(os.environ, DISPLAY=display), check=False).returncode
        finally:
            xvfb.terminate()
            try:
                xvfb.wait(timeout=10)
            except subprocess.TimeoutExpired:
                xvfb.kill()
                xvfb.wait()


if __name__ == "__main__":
    sys.exit(main())
