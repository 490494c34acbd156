// The sign-out marker's parser: never crashes, and a value it reads is one it
// reads again from its own decimal form.
#include <cstdlib>
#include <string>
#include <string_view>

#include "signwell/src/net/device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    int64_t value = signwell::parse_signed_out_at(text);
    if (value != 0 && signwell::parse_signed_out_at(std::to_string(value) + "\n") != value) std::abort();
    return 0;
}
