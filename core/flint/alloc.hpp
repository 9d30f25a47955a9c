// corvenna/flint: allocation failures in GMP, MPFR and FLINT become std::bad_alloc.
//
// The libraries' default allocators print a message and call abort() when memory runs out, which
// would end the host process. install_throwing_allocators() replaces them with functions that
// first give back the memory reserve and retry (core/base/memory.hpp), so that the library call in
// progress completes and the shortage is raised as std::bad_alloc at the next checkpoint in our
// own code. Throwing from inside the libraries is the last resort, for a request larger than the
// reserve: an exception there can leave the number being written inconsistent (GMP raises a
// number's size before it allocates the limbs), which is why it is not the common path.
//
// MPFR allocates through GMP's functions, so one call covers all three. Idempotent and
// thread-safe; call it before any number is built (module initialisation). It also takes the
// reserve and installs the new-handler that draws on it.
#pragma once

namespace corvenna::flint {

void install_throwing_allocators();

}  // namespace corvenna::flint
