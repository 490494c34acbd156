#pragma once
// The system's own text for a failed system call, the one form every module
// answers with ("Permission denied", "No such file or directory").
//
//   if (::mkdir(path, 0700) != 0) return os::errno_error(errno);

#include <string>

#include "platform/base/result.h"

namespace os {

// The system's text for an errno value.
std::string errno_text(int err);

// The same text as an error value.
base::Error errno_error(int err);

}  // namespace os
