/*
 * Lets a From header take the address from a To header through AssignAddress.
 */
#include "sipmsg/sipfrom.h"

#include "sipmsg/sipto.h"

SIPFrom& SIPFrom::operator=(const SIPTo& other) {
    AssignAddress(other);
    return *this;
}
