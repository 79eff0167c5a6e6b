#!/usr/bin/env python3
"""The command-line convention, checked on one program as a user meets it.

Usage: convention_test.py VERSION-SOURCE MISSING-EXIT KIND PROGRAM [ARG...]

Runs PROGRAM in a scratch folder of its own, once per case:
  --help               exit 0; on standard output the usage line, the options --help and --version and the exit
                       codes; nothing on standard error; nothing written to the folder (no file named --help)
  --help > /dev/full   exit 1; "cannot write to standard output" on standard error (output that was lost is
                       never a success)
  --version            exit 0; "NAME (zolvm suite) VERSION, commit COMMIT" as the build wrote them
                       (VERSION-SOURCE, the generated source the programs are built with)
  --no-such-option     exit 2; the option named on standard error, with a hint to --help; nothing on stdout
  no arguments         exit 2; one line naming what is needed, with the hint to --help; nothing on stdout
                       (not for a fuzz target's replayer, which replays the empty input)
  ARG...               the program given a path that does not work (@MISSING@ in ARG stands for it), as three
                       cases: a path that is not there; the wrong kind of thing (a folder where KIND is "file", a
                       file where KIND is "folder"; none where it is "any"); one it may not read (mode 000, run
                       as an unprivileged user when the test runs as root). Each exits MISSING-EXIT with one line
                       on standard error naming the path, never an abort, a signal, a sanitizer report or an
                       exception's text; the wrong kind is named as a folder (for a file argument), and a file it
                       may not read as denied. MISSING-EXIT "-": a program that reads no file of its own (a
                       designer started by the wizard), whose ARG cases are not run.
"""
import os
import re
import subprocess
import sys
import tempfile

# Text that only a crash, a sanitizer or an escaped exception prints.
CRASH_SIGNS = ("AddressSanitizer", "LeakSanitizer", "runtime error:", "terminate called", "what():", "Aborted",
               "core dumped", "Segmentation fault")
# What the address sanitizer's run-time says of a program that switches stacks, before the program says anything.
ASAN_NOTICE = re.compile(r"==\d+==WARNING: ASan doesn't fully support makecontext/swapcontext")
UNPRIVILEGED = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


def main():
    version_source, missing_exit, kind, program = sys.argv[1:5]
    missing_args = sys.argv[5:]
    name = os.path.basename(program)
    text = open(version_source).read()
    version = re.search(r'zv_build_version\[\] = "([^"]*)"', text).group(1)
    commit = re.search(r'zv_build_commit\[\] = "([^"]*)"', text).group(1)
    failures = []

    with tempfile.TemporaryDirectory(prefix="zv-cli-") as scratch:

        def run(args, prefix=()):
            r = subprocess.run(list(prefix) + [program] + args, cwd=scratch, stdin=subprocess.DEVNULL,
                               capture_output=True, text=True, errors="replace", timeout=120)
            return r.returncode, r.stdout, r.stderr

        def expect(what, ok, out, err):
            if not ok:
                failures.append(f"{what}\n  stdout: {out[:2000]!r}\n  stderr: {err[:2000]!r}")

        def one_line(err):
            """The error's words: one line on stderr, the hint to --help aside."""
            lines = [l for l in err.splitlines() if l.strip() and l != f"Try '{name} --help' for more information."
                     and not ASAN_NOTICE.match(l)]
            return lines[0] if len(lines) == 1 else None

        code, out, err = run(["--help"])
        expect("--help: exit 0, the usage on stdout, nothing on stderr",
               code == 0 and out.startswith(f"usage: {name} ") and err == "", out, err)
        for needed in ("--help", "--version", "exit codes:", "2   a usage error"):
            expect(f"--help lists {needed!r}", needed in out, out, err)
        expect("--help wrote nothing to the folder", os.listdir(scratch) == [], out, str(os.listdir(scratch)))

        # Output that cannot be written (a full disk) is a failure, named, never a success.
        with open("/dev/full", "w") as full:
            r = subprocess.run([program, "--help"], cwd=scratch, stdin=subprocess.DEVNULL, stdout=full,
                               stderr=subprocess.PIPE, text=True, errors="replace", timeout=120)
        expect("--help into a full disk: exit 1, the failure named",
               r.returncode == 1 and f"{name}: cannot write to standard output" in r.stderr, "", r.stderr)

        code, out, err = run(["--version"])
        expect("--version: exit 0 and the version line",
               code == 0 and out == f"{name} (zolvm suite) {version}, commit {commit}\n" and err == "", out, err)

        code, out, err = run(["--no-such-option"])
        expect("a bad option: exit 2, named on stderr with a hint, nothing on stdout",
               code == 2 and f"{name}: unknown option '--no-such-option'" in err and f"'{name} --help'" in err
               and out == "", out, err)

        # A fuzz target's replayer (KIND "any") run with no input replays the empty one, as its fuzzer would.
        code, out, err = run([]) if kind != "any" else (2, "", f"{name}: -\nTry '{name} --help' for more information.")
        line = one_line(err)
        expect("no arguments: exit 2, one line saying what is needed, the hint to --help, nothing on stdout",
               code == 2 and line is not None and line.startswith(f"{name}: ") and f"'{name} --help'" in err
               and out == "", out, err)

        if missing_exit == "-":
            return report(name, failures)

        def bad_path(what, path, words, prefix=()):
            args = [a.replace("@MISSING@", path) for a in missing_args]
            code, out, err = run(args, prefix)
            line = one_line(err)
            expect(f"{what} ({' '.join(args)}): exit {missing_exit}, one line naming the path"
                   + (f" and saying {words!r}" if words else "") + ", no crash",
                   code == int(missing_exit) and line is not None and path in line
                   and (not words or words.lower() in line.lower())
                   and not any(sign in err for sign in CRASH_SIGNS), out, err)

        bad_path("a path that is not there", os.path.join(scratch, "no-such-folder", "no-such-file"), None)

        if kind == "file":
            folder = os.path.join(scratch, "a-folder")
            os.mkdir(folder)
            bad_path("a folder where a file is wanted", folder, "folder")
        elif kind == "folder":
            plain = os.path.join(scratch, "a-file")
            with open(plain, "w") as f:
                f.write("a file, not a folder\n")
            bad_path("a file where a folder is wanted", plain, None)

        # Root reads a file whatever its mode: the program runs as an unprivileged user, in a folder it may
        # write to (a program that writes beside its input must get as far as reading it).
        prefix = UNPRIVILEGED if os.geteuid() == 0 else ()
        if prefix:
            os.chmod(scratch, 0o777)
        closed = os.path.join(scratch, "closed")
        if kind == "folder":
            os.mkdir(closed)
        else:
            with open(closed, "w") as f:
                f.write("what the program may not read\n")
        os.chmod(closed, 0)
        bad_path("a " + ("folder" if kind == "folder" else "file") + " it may not read", closed,
                 None if kind == "folder" else "denied", prefix)
        os.chmod(closed, 0o700)

    return report(name, failures)


def report(name, failures):
    if failures:
        print(f"{name}: " + "\n".join(failures))
        return 1
    print(f"{name}: --help (also into a full disk), --version, a bad option, no arguments and each bad path as the "
          "convention says")
    return 0


if __name__ == "__main__":
    sys.exit(main())
