// The former name of state/Memberships.h, kept while net/ and the connection registry still include it; nothing else
// does.
#pragma once
#include "state/Memberships.h"
