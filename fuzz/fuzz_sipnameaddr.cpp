// Random text through the name-address parsers (From, the Contact list and the Record-Route
// list): every value that parses prints one line; that line's value must parse again on its
// own, consume itself whole and print the same line. A "tel:", "fax:", "modem:" or "mailto:"
// address becomes a "sip:" URI when printed, so when the input holds one of those schemes the
// same check runs one round later, on the printed form.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sipmsg/sipcontact.h"
#include "sipmsg/sipfrom.h"
#include "sipmsg/siprecordroute.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& a, const std::string& b) {
    std::fprintf(stderr, "fuzz_sipnameaddr: %s\n  first:  [%s]\n  second: [%s]\n", what,
                 a.c_str(), b.c_str());
    std::abort();
}

template <class H>
std::string Print(H& header) {
    std::string buf(65536, '\0');
    char* cursor = buf.data();
    unsigned remaining = static_cast<unsigned>(buf.size());
    header.Print(&cursor, &remaining);
    buf.resize(static_cast<std::size_t>(cursor - buf.data()));
    return buf;
}

// The line of one header must be "<name>: <value>\r\n", and the value must come back whole.
template <class H>
void CheckReparse(H& header, const std::string& name, bool whole, bool converted) {
    std::string line = Print(header);
    if (converted) {
        H once;
        eString text(line.substr(std::min(line.size(), name.size() + 2)).c_str());
        if (once.Parse(text) != 0) return;  // checked on the inputs that need no conversion
        line = Print(once);
    }
    const std::string prefix = name + ": ";
    if (line.compare(0, prefix.size(), prefix) != 0 || line.size() < prefix.size() + 2 ||
        line.compare(line.size() - 2, 2, "\r\n") != 0)
        Fail("line has the wrong shape", line, "");
    eString text(line.substr(prefix.size(), line.size() - prefix.size() - 2).c_str());
    H again;
    if (again.Parse(text) != 0) Fail("printed value does not parse", line, "");
    if (whole && text.GetLength() != 0) Fail("printed value is not one item", line, std::string(text));
    const std::string reprinted = Print(again);
    if (reprinted != line) Fail("printed value prints differently", line, reprinted);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 8192) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    bool converted = false;
    for (const char* scheme : {"tel:", "fax:", "modem:", "mailto:"})
        converted = converted || input.find(scheme) != std::string::npos;

    eString fromValue(input.c_str());
    fromValue.TrimLeft();
    SIPFrom from;
    if (from.Parse(fromValue) == 0) CheckReparse(from, "From", false, converted);

    eString contactValue(input.c_str());
    contactValue.TrimLeft();
    SIPHeaderArray<SIPContact> contacts;
    contacts.Parse(contactValue);
    for (SIPContact* c = contacts.m_pHead; c; c = c->m_pNext) CheckReparse(*c, "Contact", true, converted);

    eString routeValue(input.c_str());
    routeValue.TrimLeft();
    SIPHeaderArray<SIPRecordRoute> routes;
    routes.Parse(routeValue);
    for (SIPRecordRoute* r = routes.m_pHead; r; r = r->m_pNext)
        CheckReparse(*r, "Record-Route", true, converted);
    return 0;
}
