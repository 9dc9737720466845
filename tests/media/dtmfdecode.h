// DTMF digits heard by an independent decoder: mu-law samples at 8 kHz converted by sox and
// decoded by multimon-ng, both bounded in time.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/wintypes.h"
#include "testsupport/childprocess.h"
#include "testsupport/tempdir.h"

namespace mgtest {

// The digits multimon-ng hears in a mu-law recording at 8 kHz, in order.
inline std::string DecodeDigits(const std::vector<BYTE>& muLaw, std::string* log) {
    testsupport::TempDir dir("dtmf");
    if (!dir.Ok()) return "(no folder: " + dir.Error() + ")";
    {
        FILE* f = std::fopen(dir.File("tones.ul").c_str(), "wb");
        if (!f) return "(cannot write)";
        std::fwrite(muLaw.data(), 1, muLaw.size(), f);
        std::fclose(f);
    }
    const auto convert =
        testsupport::RunCommand({"sox", "-t", "ul", "-r", "8000", "-c", "1", dir.File("tones.ul"), "-t", "raw", "-e",
                                 "signed-integer", "-b", "16", "-r", "22050", dir.File("tones.raw")},
                                testsupport::Millis(30000));
    if (!convert.Ok()) return "(sox failed: " + convert.description + convert.err + ")";
    const auto decode = testsupport::RunCommand(
        {"multimon-ng", "-q", "-c", "-a", "DTMF", "-t", "raw", dir.File("tones.raw")}, testsupport::Millis(30000));
    *log = decode.description + "\n" + decode.out + decode.err;
    if (!decode.Ok()) return "(multimon-ng failed)";
    std::string digits;
    const std::string tag = "DTMF: ";
    for (size_t at = decode.out.find(tag); at != std::string::npos; at = decode.out.find(tag, at + 1))
        digits += decode.out[at + tag.size()];
    return digits;
}

}  // namespace mgtest
