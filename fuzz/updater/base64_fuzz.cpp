// Checks the table-driven decoder against a plain one that follows the rules
// character by character: same verdict, same bytes, for any input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "src/main/updater.h"

namespace {

// Collects six bits per character in acc and emits a byte once eight are waiting. Blanks are
// skipped and the first "=" ends the reading, so what follows it is not checked.
std::optional<std::string> reference_decode(std::string_view data) {
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : data) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
        else if (c == '=') break;
        else return std::nullopt;
        // After "T" (19) and "W" (22) acc is 1238 with 12 bits; shifting right by 4 gives 77, "M",
        // and 4 bits wait.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // Fewer than eight leftover bits are dropped: "T" alone gives an empty text, which differs
    // from nullopt in the comparison.
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto fast = shell::decode_update_base64(input);
    auto slow = reference_decode(input);
    if (fast != slow) std::abort();
    return 0;
}
