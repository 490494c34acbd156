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

namespace {

using webshell::Json;

bool same(const Json& first, const Json& second) {
    std::vector<std::pair<const Json*, const Json*>> todo{{&first, &second}};
    while (!todo.empty()) {
        auto [a, b] = todo.back();
        todo.pop_back();
        if (a->type() != b->type() || a->size() != b->size()) return false;
        if (a->is_number_float()) {
            double x = a->get<double>(), y = b->get<double>();
            if (std::memcmp(&x, &y, sizeof x) != 0) return false;
        } else if (a->is_array()) {
            for (size_t i = 0; i < a->size(); ++i) todo.emplace_back(&(*a)[i], &(*b)[i]);
        } else if (a->is_object()) {
            for (auto i = a->begin(), j = b->begin(); i != a->end(); ++i, ++j) {
                if (i.key() != j.key()) return false;
                todo.emplace_back(&*i, &*j);
            }
        } else if (*a != *b) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    Json want = Json::parse(text, nullptr, false);
    std::optional<Json> got = webshell::internal::read_json(text);
    if (want.is_discarded() != !got) std::abort();
    if (got && !same(want, *got)) std::abort();
    return 0;
}
