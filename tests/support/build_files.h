#pragma once

namespace torvex::test {

// A file the build made (a program a test runs) or a file or folder of the
// sources or the build (goldens, schemas, the screenshot folder), named by
// the build as a path from the test program's own folder
// (torvex_test_build_files in tests/CMakeLists.txt): the whole path, for as
// long as the process runs.
// Call it before a fork, not in the child.
const char* build_file(const char* relative);

}  // namespace torvex::test
