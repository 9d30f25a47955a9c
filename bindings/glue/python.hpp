// corvenna/bindings: the one include of the interpreter's headers.
//
// Everything in bindings/ talks to Python through CPython's limited (stable) C API, so one build
// serves every interpreter from the floor set in bindings/CMakeLists.txt upward. The floor is a
// build setting, never a header choice: a file that includes <Python.h> some other way could
// silently use calls outside the stable ABI.
#pragma once

#if !defined(Py_LIMITED_API)
#error "bindings/ is built against the limited API: Py_LIMITED_API must be set by the build"
#endif

#define PY_SSIZE_T_CLEAN
#include <Python.h>
