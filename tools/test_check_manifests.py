#!/usr/bin/env python3
"""Cases for check_manifests.py: one small package per case, in a workspace of its own."""

import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import check_manifests  # noqa: E402

HEAD = "cmake_minimum_required(VERSION 3.16)\nproject(pkg)\nfind_package(ament_cmake REQUIRED)\n"
TOOL = "<buildtool_depend>ament_cmake</buildtool_depend>"

# (name, CMakeLists.txt after the head, package.xml entries, other files, expected: None for
# a clean package, else a piece of the one mismatch reported)
CASES = [
    ("declared find", "find_package(CLI11 REQUIRED)\n", "<depend>cli11</depend>", {}, None),
    ("undeclared find, by its rosdep key", "find_package(CLI11 REQUIRED)\n", "", {},
     "uses cli11 to build"),
    ("a find in a comment is no find", "# find_package(CLI11 REQUIRED)\n", "", {}, None),
    ("CMake's own thread module", "find_package(Threads REQUIRED)\nadd_library(pkg a.cpp)\n"
     "target_link_libraries(pkg Threads::Threads)\n", "", {}, None),
    ("test find as test_depend",
     "if(BUILD_TESTING)\n  find_package(ament_cmake_gtest REQUIRED)\nendif()\n",
     "<test_depend>ament_cmake_gtest</test_depend>", {}, None),
    ("test find as build_depend only",
     "if(BUILD_TESTING)\n  find_package(ament_cmake_gtest REQUIRED)\nendif()\n",
     "<build_depend>ament_cmake_gtest</build_depend>", {}, "in tests"),
    ("the else of BUILD_TESTING is no test code",
     "if(BUILD_TESTING)\nelse()\n  find_package(fastcdr REQUIRED)\nendif()\n",
     "<test_depend>fastcdr</test_depend>", {}, "declared only as test_depend"),
    ("find in test/ through add_subdirectory", "add_subdirectory(test)\n",
     "<test_depend>sqlite3</test_depend>",
     {"test/CMakeLists.txt": "find_package(SQLite3 REQUIRED)\n"}, None),
    ("linked target of a package not found here",
     "add_library(pkg a.cpp)\ntarget_link_libraries(pkg PUBLIC other::other pkg_helpers)\n",
     "", {}, "uses other to build"),
    ("linked targets of an interface package", "add_library(pkg a.cpp)\n"
     "target_link_libraries(pkg ${core_TARGETS})\n", "", {}, "uses core to build"),
    ("header of an undeclared package", "", "", {"src/a.cpp": '#include "yaml-cpp/yaml.h"\n'},
     "includes headers of yaml-cpp"),
    ("header the package holds itself, under another package's name", "", "",
     {"src/a.cpp": '#include "yaml-cpp/x.hpp"\n', "include/yaml-cpp/x.hpp": ""}, None),
    ("field type of an undeclared package", "", "",
     {"msg/A.msg": "std_msgs/Header header\n", "other/package.xml": "std_msgs"},
     "names types of std_msgs"),
    ("exported but not for dependents", "find_package(fastcdr REQUIRED)\n"
     "ament_export_dependencies(fastcdr)\n", "<build_depend>fastcdr</build_depend>", {},
     "exports fastcdr"),
    ("depend nothing uses", "", "<depend>fastcdr</depend>", {}, "nothing finds"),
    ("exec_depend nothing uses", "", "<exec_depend>fastcdr</exec_depend>", {}, None),
]


def manifest(name, entries):
    return (f'<?xml version="1.0"?>\n<package format="3">\n  <name>{name}</name>\n'
            f"  {TOOL}\n  {entries}\n</package>\n")


class CheckManifests(unittest.TestCase):
    def test_cases(self):
        for name, cmake, entries, files, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                workspace = Path(tmp)
                package = workspace / "pkg"
                package.mkdir()
                (package / "package.xml").write_text(manifest("pkg", entries))
                (package / "CMakeLists.txt").write_text(HEAD + cmake)
                for rel, text in files.items():
                    path = package / rel if not rel.startswith("other/") else workspace / rel
                    path.parent.mkdir(parents=True, exist_ok=True)
                    # A second package of the workspace, known by the name the text gives.
                    path.write_text(manifest(text, "") if rel.endswith("package.xml") else text)
                if "other/package.xml" in files:
                    (workspace / "other" / "CMakeLists.txt").write_text(
                        HEAD.replace("pkg", files["other/package.xml"]))
                packages, problems = check_manifests.check(workspace)
                mine = [p for p in problems if p.startswith("pkg ")]
                if expected is None:
                    self.assertEqual(mine, [])
                else:
                    self.assertEqual(len(mine), 1, mine)
                    self.assertIn(expected, mine[0])

    def test_build_folders_and_nested_packages_are_not_packages(self):
        with tempfile.TemporaryDirectory() as tmp:
            workspace = Path(tmp)
            for folder in ("a", "a/inner", "build/a", "install-tsan/a", ".hidden/a", "b"):
                (workspace / folder).mkdir(parents=True)
                (workspace / folder / "package.xml").write_text(manifest("x", ""))
            (workspace / "b" / "COLCON_IGNORE").write_text("")
            found = check_manifests.find_packages(workspace)
            self.assertEqual([p.relative_to(workspace).as_posix() for p in found], ["a"])


if __name__ == "__main__":
    unittest.main()
