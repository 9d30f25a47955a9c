// corvenna/kernel: the whole expression kernel in one include.
#pragma once

#include "core/kernel/derivation.hpp"
#include "core/kernel/display.hpp"
#include "core/kernel/eval_const.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"
#include "core/kernel/state_derivative.hpp"
#include "core/kernel/subs.hpp"
