// Tools shared by the tests that run real SIP peers: sipp scenarios with placeholders written
// over, and the digest response computed apart from the system's own code.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/childprocess.h"
#include "testsupport/sipp.h"
#include "testsupport/tempdir.h"

namespace sipctltest {

inline const std::string kScenarios = std::string(VQ_TESTDATA) + "/../sipctl";

// A copy of the repository's scenario in dir with its placeholders written over.
inline std::string PreparedScenario(const testsupport::TempDir& dir, const std::string& file,
                                    const std::vector<std::pair<std::string, std::string>>& values) {
    std::string text = testsupport::ReadFile(testsupport::Sipp::Scenario(kScenarios, file));
    for (const auto& [name, value] : values)
        for (size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), value);
    const std::string path = dir.File(file);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// The digest response of RFC 2617 without qop, computed by Python's MD5: independent of the
// system's own digest code.
inline std::string IndependentDigest(const std::string& user, const std::string& realm, const std::string& password,
                                     const std::string& nonce, const std::string& method, const std::string& uri) {
    const std::string script =
        "import hashlib,sys\n"
        "h=lambda s: hashlib.md5(s.encode()).hexdigest()\n"
        "u,r,p,n,m,i=sys.argv[1:]\n"
        "print(h(h(u+':'+r+':'+p)+':'+n+':'+h(m+':'+i)),end='')\n";
    const auto result = testsupport::RunCommand({"python3", "-c", script, user, realm, password, nonce, method, uri});
    EXPECT_TRUE(result.Ok()) << result.description;
    return result.out;
}

}  // namespace sipctltest
