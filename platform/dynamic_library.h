// Platform layer: loading code libraries at run time (portable interface, no system header).
#pragma once

#include <memory>
#include <string>

#include "platform/result.h"

namespace telmira::platform {

// An opaque handle of a loaded library; null means none.
using LibraryHandle = void*;

// Loads shared libraries (the plug-ins), finds their exports and releases them. A library that
// is never released stays loaded until the process ends.
class DynamicLibraries {
 public:
  virtual ~DynamicLibraries() = default;

  // Loads the library at `path` (resolving all its symbols now, so that a missing symbol fails
  // here and not later in a hook). The error message is the loader's own text.
  virtual Result<LibraryHandle> Load(const std::string& path) = 0;

  // The address of the exported function `name`, or null when the library has no such export.
  virtual void* FindExport(LibraryHandle library, const char* name) = 0;

  // Releases a library loaded by Load. Failures are ignored: there is nothing a caller could do.
  virtual void Release(LibraryHandle library) = 0;

  // Runs `call(context)`, a call into a loaded library. Returns false when the library raised an
  // error of the system's own kind that left the call (a structured exception on Windows, which is
  // how plug-ins written in other languages fail); it is then contained, and the library's stack
  // frames are unwound. Without such errors (POSIX) this is a plain call.
  virtual bool CallContained(void (*call)(void* context), void* context) {
    call(context);
    return true;
  }
};

// The system's loader (dlopen on POSIX, LoadLibrary on Windows).
std::unique_ptr<DynamicLibraries> MakeSystemDynamicLibraries();

}  // namespace telmira::platform
