/*
 * Lets a To header take its address from a From header.
 */
#include "sipmsg/sipto.h"

#include "sipmsg/sipfrom.h"

SIPTo& SIPTo::operator=(const SIPFrom& other) {
    AssignAddress(other);
    return *this;
}
