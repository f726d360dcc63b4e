#!/usr/bin/env python3
"""Checks that every package.xml of the workspace declares what its package uses.

What a package uses is read from its CMake files (find_package, target_link_libraries,
ament_target_dependencies, ament_export_dependencies, following add_subdirectory and include),
from the #include lines of its sources and from the field types of its .msg/.srv files. A find
inside if(BUILD_TESTING) or in a test/ folder is a test use: test_depend or depend declares it.
A <depend>, <build_depend> or <test_depend> that nothing uses is reported too; exec-only and
build-tool entries are not, since a package may need them only at run time or through a CMake
macro.

usage: check_manifests.py [WORKSPACE]   (default: the folder above this script's folder)
Prints one line per mismatch and a closing result line; exits 1 on any mismatch.
"""

import re
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

# CMake package names (and imported-target namespaces) whose rosdep key differs. Debian's
# yaml-cpp is used directly, so its key is `yaml-cpp`, not the vendor package.
CMAKE_TO_KEY = {
    "CLI11": "cli11",
    "SQLite3": "sqlite3",
    "SQLite": "sqlite3",
    "GTest": "ament_cmake_gtest",
    "GMock": "ament_cmake_gmock",
    "benchmark": "benchmark",
    "nlohmann_json": "nlohmann-json-dev",
    # CMake's own module for the C library's threads: nothing to declare.
    "Threads": None,
}

# First component of an #include (or the whole name of a top-level header) that names a
# package other than by its own name.
INCLUDE_TO_KEY = {
    "CLI": "cli11",
    "yaml-cpp": "yaml-cpp",
    "sqlite3.h": "sqlite3",
    "gtest": "ament_cmake_gtest",
    "gmock": "ament_cmake_gmock",
    "benchmark": "benchmark",
    "fastdds": "fastrtps",
    "fastrtps": "fastrtps",
    "fastcdr": "fastcdr",
    "nlohmann": "nlohmann-json-dev",
    "asio": "asio",
    "asio.hpp": "asio",
    "websocketpp": "websocketpp",
}

SKIP_DIRS = {"build", "install", "log"}
SOURCE_SUFFIXES = {".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".hxx"}
INTERFACE_SUFFIXES = {".msg", ".srv", ".action"}
TEST_DIRS = {"test", "tests"}

BUILD_TAGS = ("depend", "build_depend", "buildtool_depend")
TEST_TAGS = ("depend", "test_depend")
EXPORT_TAGS = ("depend", "build_export_depend", "buildtool_export_depend")
# What an #include or an interface file's field type needs: anything installed when the
# package is built or tested.
SOURCE_TAGS = ("depend", "build_depend", "buildtool_depend", "test_depend")
# Entries that must be used by something; exec and build-tool entries may be legitimately
# used only at run time or through another package's CMake macros.
CHECKED_UNUSED_TAGS = ("depend", "build_depend", "test_depend")


def key_of(cmake_name):
    return CMAKE_TO_KEY.get(cmake_name, cmake_name)


def find_packages(workspace):
    """Every folder with a package.xml, as colcon finds them: not below another package, not
    in build/install/log folders or hidden ones, not under COLCON_IGNORE."""
    found = []

    def walk(folder):
        if (folder / "COLCON_IGNORE").exists() or (folder / "AMENT_IGNORE").exists():
            return
        if (folder / "package.xml").is_file():
            found.append(folder)
            return
        for child in sorted(folder.iterdir()):
            if not child.is_dir() or child.is_symlink() or child.name.startswith("."):
                continue
            if child.name.split("-")[0] in SKIP_DIRS and folder == workspace:
                continue
            walk(child)

    walk(workspace)
    return found


def read_manifest(path):
    root = ET.parse(path).getroot()
    declared = {}
    for element in root:
        if isinstance(element.tag, str) and element.tag.endswith("depend") and element.text:
            declared.setdefault(element.text.strip(), set()).add(element.tag)
    return root.findtext("name").strip(), declared


def strip_comments(text):
    """CMake text without # comments (outside quotes) and without #[[ ]] bracket comments."""
    text = re.sub(r"#\[(=*)\[.*?\]\1\]", " ", text, flags=re.S)
    out, quoted, i = [], False, 0
    while i < len(text):
        c = text[i]
        if c == '"' and (i == 0 or text[i - 1] != "\\"):
            quoted = not quoted
        elif c == "#" and not quoted:
            while i < len(text) and text[i] != "\n":
                i += 1
            continue
        out.append(c)
        i += 1
    return "".join(out)


def commands(text):
    """(name, arguments) of every CMake command, in order."""
    text = strip_comments(text)
    for match in re.finditer(r"\b([A-Za-z_][A-Za-z0-9_]*)\s*\(", text):
        depth, i = 1, match.end()
        while i < len(text) and depth:
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        body = text[match.end():i - 1]
        args = [a.strip('"') for a in re.findall(r'"[^"]*"|[^\s()]+', body)]
        yield match.group(1).lower(), args


def is_testing_condition(args):
    """1 for if(BUILD_TESTING ...), -1 for if(NOT BUILD_TESTING), 0 otherwise."""
    for i, a in enumerate(args):
        if a == "BUILD_TESTING":
            return -1 if i > 0 and args[i - 1] == "NOT" else 1
    return 0


class Uses:
    """What a package's CMake files and sources use, each name with where it was seen."""

    def __init__(self):
        self.build = {}    # key -> first place
        self.test = {}
        self.export = {}
        self.source = {}  # #include lines and interface files

    @staticmethod
    def add(table, key, where):
        if key is not None:
            table.setdefault(key, where)


def read_cmake(file, own_name, uses, in_test, seen):
    if file in seen or not file.is_file():
        return
    seen.add(file)
    found_here = set()
    # Each open if(): (condition on BUILD_TESTING, whether the current branch is test code).
    stack = []

    def testing():
        return in_test or any(branch for _, branch in stack)

    for name, args in commands(file.read_text(errors="replace")):
        if name == "if":
            condition = is_testing_condition(args)
            stack.append((condition, condition == 1))
        elif name == "elseif" and stack:
            stack[-1] = (stack[-1][0], is_testing_condition(args) == 1)
        elif name == "else" and stack:
            stack[-1] = (stack[-1][0], stack[-1][0] == -1)
        elif name == "endif" and stack:
            stack.pop()
        elif name == "find_package" and args:
            found_here.add(args[0])
            Uses.add(uses.test if testing() else uses.build, key_of(args[0]), file)
        elif name == "ament_target_dependencies" and len(args) > 1:
            for a in args[1:]:
                if a not in ("PUBLIC", "PRIVATE", "INTERFACE", "SYSTEM"):
                    Uses.add(uses.test if testing() else uses.build, key_of(a), file)
        elif name == "target_link_libraries" and len(args) > 1:
            for a in args[1:]:
                key = linked_package(a, own_name, found_here)
                if key:
                    Uses.add(uses.test if testing() else uses.build, key, file)
        elif name == "rosidl_generate_interfaces" and "DEPENDENCIES" in args:
            for a in args[args.index("DEPENDENCIES") + 1:]:
                if a.isupper():
                    break
                Uses.add(uses.test if testing() else uses.build, key_of(a), file)
        elif name == "ament_export_dependencies":
            for a in args:
                Uses.add(uses.export, key_of(a), file)
        elif name == "add_subdirectory" and args:
            sub = file.parent / args[0]
            read_cmake(sub / "CMakeLists.txt", own_name, uses, testing() or sub.name in TEST_DIRS,
                       seen)
        elif name == "include" and args and ("/" in args[0] or args[0].endswith(".cmake")):
            read_cmake(file.parent / args[0], own_name, uses, testing(), seen)


def linked_package(item, own_name, found_here):
    """The package a target_link_libraries item comes from, or None for the package's own
    targets, keywords and generator expressions."""
    if "$<" in item or item in ("PUBLIC", "PRIVATE", "INTERFACE", "debug", "optimized",
                                "general"):
        return None
    m = re.fullmatch(r"\$\{(\w+)_(?:TARGETS|LIBRARIES)\}", item)
    if m:
        return key_of(m.group(1))
    if "::" in item:
        namespace = item.split("::")[0]
        return None if namespace == own_name else key_of(namespace)
    # A plain name counts when it is the imported target of a package found here
    # (fastcdr, yaml-cpp ...); otherwise it is one of the package's own targets.
    return key_of(item) if item in found_here else None


def read_sources(package_dir, own_name, known, uses):
    """The packages that the #include lines of the sources and the field types of the
    interface files name."""
    files = [p for p in package_dir.rglob("*") if p.is_file()]
    sources = [p for p in files if p.suffix in SOURCE_SUFFIXES]
    own_files = {p.relative_to(package_dir).as_posix() for p in sources}
    for interface in (p for p in files if p.suffix in INTERFACE_SUFFIXES):
        for line in interface.read_text(errors="replace").splitlines():
            m = re.match(r"\s*(\w+)/\w+", line)
            if m and m.group(1) in known and m.group(1) != own_name:
                Uses.add(uses.source, m.group(1), interface)
    for source in sources:
        for line in source.read_text(errors="replace").splitlines():
            m = re.match(r'\s*#\s*include\s*[<"]([^>"]+)[>"]', line)
            if not m:
                continue
            header = m.group(1)
            # A header the package holds itself, whatever folder it is named under.
            if any(f == header or f.endswith("/" + header) for f in own_files):
                continue
            first = header.split("/")[0]
            key = INCLUDE_TO_KEY.get(first) or (first if first in known and "/" in header
                                                else None)
            if key and key != own_name:
                Uses.add(uses.source, key, source)


def check(workspace):
    packages = find_packages(workspace)
    manifests = {}
    all_uses = {}
    for folder in packages:
        name, declared = read_manifest(folder / "package.xml")
        uses = Uses()
        read_cmake(folder / "CMakeLists.txt", name, uses, False, set())
        manifests[folder] = (name, declared)
        all_uses[folder] = uses
    # Packages an #include can name: those of the workspace and every package found anywhere.
    known = {name for name, _ in manifests.values()}
    for uses in all_uses.values():
        known |= set(uses.build) | set(uses.test)
    for folder in packages:
        read_sources(folder, manifests[folder][0], known, all_uses[folder])

    problems = []
    for folder in packages:
        name, declared = manifests[folder]
        uses = all_uses[folder]
        rel = folder.relative_to(workspace)

        def at(path):
            return path.relative_to(workspace)

        def report(text):
            problems.append(f"{name} ({rel}): {text}")

        def has(key, tags):
            return bool(declared.get(key, set()) & set(tags))

        for key, where in sorted(uses.build.items()):
            if key == name:
                continue
            if not has(key, BUILD_TAGS):
                tags = sorted(declared.get(key, ()))
                already = f" (declared only as {', '.join(tags)})" if tags else ""
                report(f"{at(where)} uses {key} to build, but package.xml lacks "
                       f"<depend>{key}</depend>{already}")
        for key, where in sorted(uses.test.items()):
            if key == name or key in uses.build:
                continue
            if not has(key, TEST_TAGS):
                report(f"{at(where)} uses {key} in tests, but package.xml lacks "
                       f"<test_depend>{key}</test_depend>")
        for key, where in sorted(uses.export.items()):
            if key != name and not has(key, EXPORT_TAGS):
                report(f"{at(where)} exports {key} to dependents, but package.xml lacks "
                       f"<depend> or <build_export_depend> {key}")
        for key, where in sorted(uses.source.items()):
            if key not in uses.build and key not in uses.test and not has(key, SOURCE_TAGS):
                what = "names types of" if where.suffix in INTERFACE_SUFFIXES else \
                    "includes headers of"
                tag = "test_depend" if TEST_DIRS & set(where.parts) else "depend"
                report(f"{at(where)} {what} {key}, but package.xml lacks <{tag}>{key}</{tag}>")
        used = set(uses.build) | set(uses.test) | set(uses.export) | set(uses.source)
        for key, tags in sorted(declared.items()):
            for tag in sorted(tags & set(CHECKED_UNUSED_TAGS)):
                if key not in used:
                    report(f"package.xml declares <{tag}>{key}</{tag}>, but nothing finds, "
                           f"links or includes it")
    return packages, problems


def main():
    if len(sys.argv) > 2:
        sys.exit(__doc__)
    workspace = Path(sys.argv[1] if len(sys.argv) == 2 else Path(__file__).resolve().parents[1])
    workspace = workspace.resolve()
    packages, problems = check(workspace)
    for line in problems:
        print(line)
    verdict = "FAILED" if problems else "passed"
    count = f"{len(problems)} mismatch" + ("" if len(problems) == 1 else "es")
    print(f"manifest check {verdict}: {len(packages)} packages, {count}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
