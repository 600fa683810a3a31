#!/usr/bin/env python3
"""Fails when a file name or tool of the conversion is written as data by hand
outside conversion/: as a whole string literal in the programs' and tools'
sources, or as a word in a script or build file (comments aside). Such a
name must come from conversion/conversion.h (or, in the build, from
conversion/conversion.cmake), so that a change to the conversion is made
there alone. Messages, DOOM.BAT's lines and command lines that name files
are texts, not data: they stay where they are.

    names_have_one_home.py SOURCE_DIR
"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1])
header = (root / "conversion" / "conversion.h").read_text()

# The file names, in capitals (DOS names, for the sources) and as written
# there (for scripts and build files, whose names of their own, such as
# doc/voskar.txt or bin/kelpo.exe, are host names).
code_of_header = "\n".join(l for l in header.splitlines() if not l.startswith("#include"))
names, spellings = set(), set()
for literal in re.findall(r'"([^"\\]*)"', code_of_header):
    if re.fullmatch(r"[A-Za-z0-9_-]{1,8}\.[A-Za-z]{1,3}", literal):
        names.add(literal.upper())
        spellings.update({literal, literal.upper()})
tools = re.search(r"kTools\{\{(.*?)\}\};", header, re.S).group(1)
standins = set(re.findall(r'\{"[^"]+", "([^"]+)"\}', tools))
if not names or not standins:
    sys.exit("names_have_one_home: conversion.h names no files or no tools")

# Where a name stays literal on purpose: the loader opens DOOM.EXE under the
# three spellings of the DOS program, which its tests name.
exempt = {("loader/kelpo.cpp", "DOOM.EXE")}

sources = ["installer", "loader", "tools", "services", "bench", "fuzz", "fixtures"]
found = []
for folder in sources:
    for path in sorted((root / folder).rglob("*")):
        if path.suffix not in (".cpp", ".h"):
            continue
        rel = path.relative_to(root).as_posix()
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            code = line.split("//", 1)[0]
            if code.startswith("#include"):
                continue
            for literal in re.findall(r'"([^"\\]*)"', code):
                word = literal.upper()
                # A stand-in names itself in its usage and its standard options.
                if literal in standins and path.stem == literal:
                    continue
                if (word in names or literal in standins) and (rel, word) not in exempt:
                    found.append(f"{rel}:{number}: \"{literal}\"")

build_files = [p for p in root.rglob("*")
               if (p.name == "CMakeLists.txt" or p.suffix == ".cmake" or
                   (p.suffix == ".sh" and p.parent.name in ("scripts", "windows")))
               and not p.relative_to(root).as_posix().startswith(("conversion/", "build"))]
word_re = re.compile(r"[A-Za-z0-9_.-]+")
for path in sorted(build_files):
    rel = path.relative_to(root).as_posix()
    if rel.startswith("tests/windows/") and path.suffix == ".sh":
        continue  # tests: their command lines are the expectation
    text = path.read_text(errors="replace")
    # Texts are not data: a build file's quoted strings (descriptions,
    # messages), a script's messages.
    if path.suffix != ".sh":
        text = re.sub(r'"[^"]*"', lambda m: "\n" * m.group(0).count("\n"), text)
    for number, line in enumerate(text.splitlines(), 1):
        code = line.split("#", 1)[0]
        if path.suffix == ".sh":
            code = re.sub(r'\b(echo|fail)\b.*', "", code)
        for word in word_re.findall(code):
            bare = word[:-4] if word.endswith(".exe") else word
            if word in spellings or bare in standins:
                found.append(f"{rel}:{number}: {word}")

if found:
    print("Names of the conversion written by hand outside conversion/ "
          "(take them from conversion/conversion.h):")
    print("\n".join(found))
    sys.exit(1)
print(f"names_have_one_home: {len(names)} file names and {len(standins)} tools, "
      "each named only from conversion/")
