// corvenna/flint: allocation failures in GMP, MPFR and FLINT become std::bad_alloc.
//
// The libraries' default allocators print a message and call abort() when memory runs out, which
// would end the host process. install_throwing_allocators() replaces them with functions that throw
// std::bad_alloc instead, so a failure unwinds to the caller's entry guard like any other
// exception. Unwinding through the libraries' frames is sound here: on x86-64 and AArch64 Linux
// they are built with unwind tables (.eh_frame), and they allocate only from C code, never from
// their assembly kernels. A number whose operation was interrupted is left destructible; the
// operation's temporaries on the libraries' side may leak, which is the price of not aborting.
//
// MPFR allocates through GMP's functions, so one call covers all three. Idempotent and
// thread-safe; call it before any number is built (module initialisation).
#pragma once

namespace corvenna::flint {

void install_throwing_allocators();

}  // namespace corvenna::flint
