// normalize_next_path always gives a path that begins with exactly one "/".
#include <cstdlib>
#include <string>

#include "signwell/src/url/handoff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string path = signwell::normalize_next_path(text);
    if (path.empty() || path[0] != '/') std::abort();
    if (path.size() >= 2 && path[1] == '/') std::abort();
    // The hand-off address carries it encoded: no raw separator survives.
    std::string encoded = signwell::percent_encode(path);
    if (encoded.find_first_of("/?&#= ") != std::string::npos) std::abort();
    return 0;
}
