#include "pelloq/cli/args.hpp"

// PELLOQ_BUILD_TAG is set for this file alone by the build, so a new tag recompiles only it.
#ifndef PELLOQ_BUILD_TAG
#define PELLOQ_BUILD_TAG "0.0.0_unknown_unknown"
#endif

namespace pelloq::cli {

std::string_view build_tag() noexcept { return PELLOQ_BUILD_TAG; }

}  // namespace pelloq::cli
