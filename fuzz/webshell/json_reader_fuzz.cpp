// libFuzzer target: the call-body reader against the JSON library's parser.
// Both must agree on whether the input is JSON and, when it is, on the value
// (kinds of numbers, key order, string bytes); any difference aborts.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/webshell/internal.h"
#include "tests/support/json_same.h"

namespace {

using webshell::Json;

using test_support::same_json;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    Json want = Json::parse(text, nullptr, false);
    std::optional<Json> got = webshell::internal::read_json(text);
    if (want.is_discarded() != !got) std::abort();
    if (got && !same_json(want, *got)) std::abort();
    return 0;
}
