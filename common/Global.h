// The former name of common/Product.h and common/Shared_operations.h, kept while net/ and the connection registry still
// include it; nothing else does.
#pragma once
#include "common/Product.h"
#include "common/Shared_operations.h"
