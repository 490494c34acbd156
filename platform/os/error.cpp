#include "platform/os/error.h"

#include <string.h>

namespace os {

std::string errno_text(int err) {
    char buf[256];
    // The GNU variant returns a pointer that may or may not be `buf`.
    const char* text = ::strerror_r(err, buf, sizeof buf);
    return text ? std::string(text) : "Unknown error " + std::to_string(err);
}

base::Error errno_error(int err) { return base::Error{errno_text(err)}; }

}  // namespace os
