/*
 * Returns the test-data directory fixed at build time as VQ_TESTDATA_DIR.
 */
#include "testsupport/testdata.h"

namespace testsupport {

const char* TestDataDir() { return VQ_TESTDATA_DIR; }

}  // namespace testsupport
