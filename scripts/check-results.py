#!/usr/bin/env python3
"""Fails a test run that looked away: a test that was skipped, disabled or not
run, unless tests/expected_skips.txt lists it for that run with the reason it
cannot run there; a test program that is built by no CMakeLists.txt; an entry
of the list that no longer matches any test of its run (so that the list stays
short and true).

  scripts/check-results.py RUN BUILD_DIR JUNIT_XML...

RUN names the run (linux, sanitize, windows) as the list does; the XML files
are ctest's --output-junit reports of that run (a run split in two, as root
and as an ordinary user, gives both). Every test that ctest knows in
BUILD_DIR must have a result in exactly one of them.
"""
import fnmatch
import json
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIST = os.path.join(ROOT, "tests", "expected_skips.txt")


def read_list(run):
    entries = []
    with open(LIST, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = line.split(None, 2)
            if len(fields) < 3:
                sys.exit(f"{LIST}:{number}: want RUN PATTERN REASON")
            if fields[0] == run:
                entries.append((fields[1], fields[2], number))
    return entries


def reason_of(case):
    """The skip's own words: the line after gtest's "...: Skipped", else the
    script's last line or ctest's message."""
    out = case.find("system-out")
    lines = [l.strip() for l in (out.text or "").splitlines()] if out is not None else []
    lines = [l for l in lines if l and not l.startswith("[")]
    for i, line in enumerate(lines[:-1]):
        if line.endswith(": Skipped"):
            return lines[i + 1][:160]
    if lines:
        return lines[-1][:160]
    skipped = case.find("skipped")
    return (skipped.get("message") or "") if skipped is not None else ""


def unbuilt_tests():
    """Test sources named by no CMakeLists.txt of tests/."""
    tests = os.path.join(ROOT, "tests")
    named = ""
    sources = []
    for folder, _, files in os.walk(tests):
        for name in files:
            if name == "CMakeLists.txt":
                with open(os.path.join(folder, name), encoding="utf-8") as f:
                    named += f.read()
            elif name.endswith("_test.cpp"):
                sources.append(os.path.join(folder, name))
    return [
        os.path.relpath(s, ROOT)
        for s in sorted(sources)
        if not re.search(r"(^|[\s/}])" + re.escape(os.path.basename(s)) + r"(\s|\)|$)", named,
                         re.M)
    ]


def known_tests(build):
    listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                             check=True, capture_output=True, text=True).stdout
    return [t["name"] for t in json.loads(listing)["tests"]]


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    run = sys.argv[1]
    build = sys.argv[2]
    entries = read_list(run)
    used = set()
    seen = {}
    problems = []
    for report in sorted(set(sys.argv[3:])):
        for case in ET.parse(report).getroot().iter("testcase"):
            name = case.get("name")
            if name in seen:
                problems.append(f"{name}: ran in both {seen[name]} and {report}")
            seen[name] = report
            status = case.get("status")
            if status in ("run", "fail") and case.find("skipped") is None:
                continue
            listed = [e for e in entries if fnmatch.fnmatchcase(name, e[0])]
            if listed:
                used.update(e[2] for e in listed)
                continue
            why = reason_of(case)
            problems.append(f"{name}: {status}" + (f" ({why})" if why else ""))
    if not seen:
        problems.append("no test ran at all")
    for name in known_tests(build):
        if name not in seen:
            problems.append(f"{name}: registered, but no report has a result of it")
    for pattern, reason, number in entries:
        if number not in used:
            problems.append(f"{LIST}:{number}: {pattern} skipped nothing in the {run} run; "
                            "remove the entry")
    for source in unbuilt_tests():
        problems.append(f"{source}: no CMakeLists.txt builds it, so none of its tests ran")
    if problems:
        print(f"check-results: the {run} run skipped or missed what it must not:", file=sys.stderr)
        for p in problems[:40]:
            print(f"  {p}", file=sys.stderr)
        if len(problems) > 40:
            print(f"  ... and {len(problems) - 40} more", file=sys.stderr)
        print(f"A test that cannot run there goes into {os.path.relpath(LIST, ROOT)} "
              "with the reason.", file=sys.stderr)
        return 1
    print(f"check-results: {run}: {len(seen)} tests, none skipped beyond the "
          f"{len(used)} listed entries")
    return 0


if __name__ == "__main__":
    sys.exit(main())
