// libFuzzer target: the call-body reader against the JSON library's parser.
// Both must agree on whether the input is JSON and, when it is, on the value
// (kinds of numbers, key order, string bytes); any difference aborts. The one
// difference allowed is depth: the reader refuses what nests deeper than its
// limit. Each input is also read inside a value two levels short of the limit
// with a key after it, so that short inputs reach the limit too.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/webshell/max_len.h"
#include "platform/webshell/internal.h"
#include "tests/support/json_same.h"

namespace {

using webshell::Json;

using test_support::same_json;
using webshell::internal::kMaxJsonDepth;

// Levels of containers in `v`, counted with a stack of our own.
size_t depth(const Json& v) {
    size_t deepest = 0;
    std::vector<std::pair<const Json*, size_t>> todo{{&v, 0}};
    while (!todo.empty()) {
        auto [j, above] = todo.back();
        todo.pop_back();
        if (!j->is_structured()) continue;
        deepest = std::max(deepest, above + 1);
        for (const auto& child : *j) todo.emplace_back(&child, above + 1);
    }
    return deepest;
}

void check(const std::string& text) {
    Json want = Json::parse(text, nullptr, false);
    std::optional<Json> got = webshell::internal::read_json(text);
    bool takes = !want.is_discarded() && depth(want) <= kMaxJsonDepth;
    if (takes != got.has_value()) std::abort();
    if (got && !same_json(want, *got)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz_support::default_max_len(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    check(text);
    const size_t around = kMaxJsonDepth - 2;
    check("{\"k\":" + std::string(around - 1, '[') + text + std::string(around - 1, ']') + ",\"z\":0}");
    return 0;
}
