#!/usr/bin/env python3
"""The command-line convention, checked on one program as a user meets it.

Usage: convention_test.py VERSION-SOURCE MISSING-EXIT PROGRAM [ARG...]

Runs PROGRAM four times in a scratch folder of its own:
  --help               exit 0; on standard output the usage line, the options --help and --version and the exit
                       codes; nothing on standard error; nothing written to the folder (no file named --help)
  --version            exit 0; "NAME (zolvm suite) VERSION, commit COMMIT" as the build wrote them
                       (VERSION-SOURCE, the generated source the programs are built with)
  --no-such-option     exit 2; the option named on standard error, with a hint to --help; nothing on stdout
  ARG...               the program given a file that is not there (@MISSING@ in ARG stands for its path): exit
                       MISSING-EXIT, the path named on standard error, no abort and no sanitizer report
                       (MISSING-EXIT "-": a program that reads no file of its own, such as a designer started
                       by the wizard)
"""
import os
import re
import subprocess
import sys
import tempfile


def main():
    version_source, missing_exit, program = sys.argv[1], sys.argv[2], sys.argv[3]
    missing_args = sys.argv[4:]
    name = os.path.basename(program)
    text = open(version_source).read()
    version = re.search(r'zv_build_version\[\] = "([^"]*)"', text).group(1)
    commit = re.search(r'zv_build_commit\[\] = "([^"]*)"', text).group(1)
    failures = []

    with tempfile.TemporaryDirectory(prefix="zv-cli-") as scratch:
        missing = os.path.join(scratch, "no-such-folder", "no-such-file")

        def run(args):
            r = subprocess.run([program] + args, cwd=scratch, stdin=subprocess.DEVNULL, capture_output=True,
                               text=True, errors="replace", timeout=120)
            return r.returncode, r.stdout, r.stderr

        def expect(what, ok, out, err):
            if not ok:
                failures.append(f"{what}\n  stdout: {out[:2000]!r}\n  stderr: {err[:2000]!r}")

        code, out, err = run(["--help"])
        expect("--help: exit 0, the usage on stdout, nothing on stderr",
               code == 0 and out.startswith(f"usage: {name} ") and err == "", out, err)
        for needed in ("--help", "--version", "exit codes:", "2   a usage error"):
            expect(f"--help lists {needed!r}", needed in out, out, err)
        expect("--help wrote nothing to the folder", os.listdir(scratch) == [], out, str(os.listdir(scratch)))

        code, out, err = run(["--version"])
        expect("--version: exit 0 and the version line",
               code == 0 and out == f"{name} (zolvm suite) {version}, commit {commit}\n" and err == "", out, err)

        code, out, err = run(["--no-such-option"])
        expect("a bad option: exit 2, named on stderr with a hint, nothing on stdout",
               code == 2 and f"{name}: unknown option '--no-such-option'" in err and f"'{name} --help'" in err
               and out == "", out, err)

        args = [a.replace("@MISSING@", missing) for a in missing_args]
        code, out, err = run(args) if missing_exit != "-" else (0, "", missing)
        expect(f"a missing file ({' '.join(args)}): exit {missing_exit}, the path named, no abort",
               (missing_exit == "-" or code == int(missing_exit)) and missing in err and "AddressSanitizer" not in err
               and "terminate called" not in err and "runtime error" not in err, out, err)

    if failures:
        print(f"{name}: " + "\n".join(failures))
        return 1
    print(f"{name}: --help, --version, a bad option and a missing file as the convention says")
    return 0


if __name__ == "__main__":
    sys.exit(main())
