#include "platform/criticalsection.h"
