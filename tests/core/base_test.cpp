#include "core/base/fatal.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Fatal, ThrowsFatalErrorWithText) {
  try {
    corvenna::fatal("ExprPool: ExprId out of range");
    FAIL() << "fatal returned";
  } catch (const corvenna::FatalError& e) {
    EXPECT_STREQ(e.what(), "ExprPool: ExprId out of range");
  }
}

}  // namespace
