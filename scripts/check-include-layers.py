#!/usr/bin/env python3
"""Checks the layer map of the back end: a module under src/ includes only its own headers and
those of the modules below it, as dependency-cruiser checks the page's imports.

Every `#include "module/..."` in src/ is read, and the module a file belongs to is the folder
under src/ that holds it. A finding names the file and line, the module included and what the
including module may include; the exit status is 1 when there is any. A folder under src/ that
the map below does not place is a finding too, so that a new module is placed on purpose.

    scripts/check-include-layers.py [--root DIR]     (DIR holds src/; the checkout by default)

The ctest test lint.include_layers runs this.
"""

import argparse
import pathlib
import re
import sys

# Low to high. A module includes from the steps below its own; the modules on one step are side
# by side and do not include each other, except where SIDEWAYS allows it one way.
#
#   core, assets   the common ground, and the built page (it needs nothing of ours)
#   files, jobs, system   the file system, background jobs, the rest of the machine
#   archive        reading and writing archives, on top of all three
#   transfer, search, preview, audioinfo, legal   what the commands serve
#   commands       the page's requests, dispatched to the modules below
#   shell          the window, the web view and its schemes
#   app            the program: main() and what it puts together
LAYERS = [
    ["core", "assets"],
    ["files", "jobs", "system"],
    ["archive"],
    ["transfer", "search", "preview", "audioinfo", "legal"],
    ["commands"],
    ["shell"],
    ["app"],
]

# (includer, included) on one step. system places its files (the private directory, the
# places list, the programs' desktop entries) under the XDG folders that files/paths.h
# resolves; files itself never needs the machine beyond the file system.
SIDEWAYS = {("system", "files")}

SOURCE_SUFFIXES = {".h", ".hpp", ".c", ".cc", ".cpp", ".inc"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"(([^"/]+)/[^"]*)"')


def step_of():
    steps = {}
    for i, modules in enumerate(LAYERS):
        for m in modules:
            steps[m] = i
    return steps


def may_include(module, steps):
    """The modules that `module` may include, itself first, for the finding's text."""
    own = steps[module]
    below = [m for i in range(own) for m in LAYERS[i]]
    sideways = [b for (a, b) in sorted(SIDEWAYS) if a == module]
    return [module] + sideways + below


def check(root):
    src = root / "src"
    steps = step_of()
    findings = []
    modules = sorted(p.name for p in src.iterdir() if p.is_dir())
    for m in modules:
        if m not in steps:
            findings.append(f"src/{m}/: the module {m} has no place in the layer map of {pathlib.Path(__file__).name}")
    checked = 0
    for path in sorted(src.rglob("*")):
        if not path.is_file() or path.suffix not in SOURCE_SUFFIXES:
            continue
        rel = path.relative_to(root)
        module = rel.parts[1]
        if module not in steps:
            continue
        checked += 1
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                header, target = match.group(1), match.group(2)
                if target not in modules:
                    continue  # not one of ours (a library's header under a quoted path)
                if target not in steps:
                    findings.append(f"{rel}:{number}: includes {target}/, which has no place in the layer map")
                    continue
                if target == module or steps[target] < steps[module] or (module, target) in SIDEWAYS:
                    continue
                where = "above it" if steps[target] > steps[module] else "beside it"
                allowed = " ".join(f"{m}/" for m in may_include(module, steps))
                findings.append(
                    f"{rel}:{number}: {module}/ includes \"{header}\" from {target}/, "
                    f"a module {where}; {module}/ may include only from: {allowed}"
                )
    return checked, findings


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=pathlib.Path, default=pathlib.Path(__file__).resolve().parent.parent)
    args = parser.parse_args()
    checked, findings = check(args.root)
    for finding in findings:
        print(finding)
    if findings:
        print(f"check-include-layers: {len(findings)} finding(s) in {checked} files")
        return 1
    print(f"check-include-layers: the includes of all {checked} files keep to the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
