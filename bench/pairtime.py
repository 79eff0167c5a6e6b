#!/usr/bin/env python3
"""Times two commands as whole processes, run in turn (A B A B ...), and prints each side's figures and the
ratio A/B taken pair by pair; pairing keeps the ratio meaningful when the machine's speed drifts between runs.

    pairtime.py [-n RUNS] [--warmup RUNS] --vs 'COMMAND B' -- COMMAND A [ARG ...]

B is one string split as a shell splits words; neither command is given a shell (write sh -c '...' for one that
needs a redirection). Their output is thrown away. Printed rows, each as min, median and max:

    A wall s / A cpu s / B wall s / B cpu s     seconds of one run (cpu = user + system of the reaped child)
    A/B wall / A/B cpu                          the ratios of the pairs

The exit status is 0 when every run exited 0; otherwise the failing command's status is printed and it is 1.
"""
import argparse
import os
import shlex
import statistics
import subprocess
import sys
import time


def run_once(argv):
    """Runs argv to its end and gives (exit status, wall seconds, cpu seconds)."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    return proc.returncode, wall, usage.ru_utime + usage.ru_stime


def row(name, values):
    print(f"{name:<12} {min(values):11.4f} {statistics.median(values):11.4f} {max(values):11.4f}")


def main():
    parser = argparse.ArgumentParser(description="times two commands in turn and prints their ratio")
    parser.add_argument("-n", type=int, default=5, help="counted runs of each command")
    parser.add_argument("--warmup", type=int, default=1, help="runs of each command before counting")
    parser.add_argument("--vs", required=True, help="command B, split as a shell splits words")
    parser.add_argument("command", nargs=argparse.REMAINDER, help="command A (after --)")
    args = parser.parse_args()
    a = args.command[1:] if args.command[:1] == ["--"] else args.command
    b = shlex.split(args.vs)
    if not a or not b or args.n < 1:
        parser.error("two commands and at least one run are needed")

    figures = {"A": ([], []), "B": ([], [])}
    for turn in range(args.warmup + args.n):
        for side, argv in (("A", a), ("B", b)):
            status, wall, cpu = run_once(argv)
            if status != 0:
                print(f"{side} exit {status}: {shlex.join(argv)}")
                return 1
            if turn >= args.warmup:
                figures[side][0].append(wall)
                figures[side][1].append(cpu)

    print(f"runs: {args.n} of each, in turn after {args.warmup} warm-up; min median max")
    for side in ("A", "B"):
        row(f"{side} wall s", figures[side][0])
        row(f"{side} cpu s", figures[side][1])
    for i, what in ((0, "wall"), (1, "cpu")):
        ratios = [x / y if y > 0 else float("inf") for x, y in zip(figures["A"][i], figures["B"][i])]
        row(f"A/B {what}", ratios)
    return 0


if __name__ == "__main__":
    sys.exit(main())
