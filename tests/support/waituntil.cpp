/*
 * Reads a time scale from VQ_TEST_TIME_SCALE once per process and stretches wait bounds by it,
 * rounding up to whole milliseconds.
 */
#include "testsupport/waituntil.h"

#include <cmath>
#include <cstdlib>

namespace testsupport {

double ParseTimeScale(const char* text) {
    if (text == nullptr || *text == '\0') return 1.0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // The whole text must parse: "2x", "inf", "nan", zero and negatives all give 1.0.
    if (*end != '\0' || !std::isfinite(value) || value <= 0) return 1.0;
    return value;
}

double TimeScale() {
    static const double scale = ParseTimeScale(std::getenv("VQ_TEST_TIME_SCALE"));
    return scale;
}

Millis Scaled(Millis bound) {
    return Millis(static_cast<Millis::rep>(std::ceil(static_cast<double>(bound.count()) * TimeScale())));
}

}  // namespace testsupport
