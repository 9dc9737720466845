/*
 * Parses one SIP message with sofia-sip and, when full is set, its SDP body as well, returning
 * true only if both succeed; the message is destroyed on every path.
 */
#include "sofiasip.h"

#include <strings.h>

#include <sofia-sip/msg.h>
#include <sofia-sip/sdp.h>
#include <sofia-sip/sip.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/su_alloc.h>

bool SofiaDecode(const std::string& text, bool full) {
    msg_t* msg = msg_make(sip_default_mclass(), 0, text.data(), static_cast<ssize_t>(text.size()));
    if (!msg) return false;
    if (!sip_object(msg)->sip_request && !sip_object(msg)->sip_status) {
        msg_destroy(msg);
        return false;
    }
    sip_t* sip = sip_object(msg);
    // A parsed message still fails without From and Via headers, or if sofia-sip recorded a header
    // error.
    bool ok = sip != nullptr && sip->sip_from != nullptr && sip->sip_via != nullptr && sip->sip_error == nullptr;
    if (ok && full && sip->sip_content_type && sip->sip_payload &&
        strcasecmp(sip->sip_content_type->c_subtype, "sdp") == 0) {
        // The SDP parser lives in the message's memory home, so it is freed before msg_destroy.
        sdp_parser_t* parser =
            sdp_parse(msg_home(msg), sip->sip_payload->pl_data, static_cast<issize_t>(sip->sip_payload->pl_len), 0);
        ok = sdp_session(parser) != nullptr;
        sdp_parser_free(parser);
    }
    msg_destroy(msg);
    return ok;
}
