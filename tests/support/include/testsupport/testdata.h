// Where the tests' data lies: tests/data of the source tree. Every test program gets this header
// ahead of its sources (the compiler's -include), so that VQ_TESTDATA names the folder in every
// test. The path is compiled into one file of the helpers only: the tests' own objects are then
// the same for every checkout, and a compiler cache serves them to a clone in another folder.
#pragma once

namespace testsupport {

// The absolute path of tests/data, without a trailing slash.
const char* TestDataDir();

}  // namespace testsupport

#define VQ_TESTDATA (::testsupport::TestDataDir())
