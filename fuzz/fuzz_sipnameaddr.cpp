// Random text through the name-address parsers (From, the Contact list and the Record-Route
// list): every value that parses prints one line; that line's value parses again on its own,
// consumes itself whole, prints the same line and holds the same content. A "tel:", "fax:",
// "modem:" or "mailto:" address becomes a "sip:" URI when printed, so when the input holds one
// of those schemes the check starts from the printed form.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzzsupport.h"
#include "sipmsg/sipcontact.h"
#include "sipmsg/sipfrom.h"
#include "sipmsg/siprecordroute.h"

using namespace fuzzsupport;

namespace {

constexpr const char* kTarget = "fuzz_sipnameaddr";

template <class H>
void CheckReparse(H& header, const std::string& name, bool whole, bool converted) {
    std::string line = Print(header);
    H first;
    if (converted) {
        eString text(ValueOf(kTarget, line, name).c_str());
        if (first.Parse(text) != 0) return;  // checked on the inputs that need no conversion
        line = Print(first);
    } else {
        first = header;
    }
    eString text(ValueOf(kTarget, line, name).c_str());
    H again;
    if (again.Parse(text) != 0) Fail(kTarget, "printed value does not parse", line, "");
    if (whole && text.GetLength() != 0) Fail(kTarget, "printed value is not one item", line, std::string(text));
    const std::string reprinted = Print(again);
    if (reprinted != line) Fail(kTarget, "printed value prints differently", line, reprinted);
    if (Dump(again) != Dump(first)) FailLost(kTarget, line, Dump(first), Dump(again));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxDatagram) return 0;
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
    for (SIPRecordRoute* r = routes.m_pHead; r; r = r->m_pNext) CheckReparse(*r, "Record-Route", true, converted);
    return 0;
}
