// The former name of common/Logging.h, kept while net/ and the connection registry still include it; nothing else does.
#pragma once
#include "common/Logging.h"
