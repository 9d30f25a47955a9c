// corvenna/integrate: the error type, under the driver's name for its callers; it lives with the
// strategy interface below the driver (core/integrate/strategy/error.hpp).
#pragma once

#include "core/integrate/strategy/error.hpp"
