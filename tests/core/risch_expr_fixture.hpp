// The fixture of the tests that read integrands as text: a pool, its name map and the symbol x.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/kernel/display.hpp"
#include "core/kernel/pool.hpp"
#include "core/parse/parse.hpp"

namespace corvenna::integrate::testutil {

class ExprTest : public ::testing::Test {
 protected:
  kernel::ExprId parse(const std::string& text) {
    auto e = parse::parse_expr(text, pool, names);
    EXPECT_TRUE(e.has_value()) << text;
    return *e;
  }
  std::string plain(kernel::ExprId e) { return kernel::to_plain(e, pool); }

  kernel::ExprPool pool;
  parse::NameMap names;
  kernel::ExprId x = parse("x");
};

}  // namespace corvenna::integrate::testutil
