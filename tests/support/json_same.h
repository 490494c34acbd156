#pragma once
// Compares two JSON values strictly, for tests of a JSON reader against the
// JSON library's own parser.

#include <cstring>
#include <utility>
#include <vector>

#include "platform/webshell/webshell.h"

namespace test_support {

// Equal values of equal kinds (the library's == treats 1, 1u and 1.0 alike),
// with keys in the same order. Walks with its own stack: values may nest deeply.
inline bool same_json(const webshell::Json& first, const webshell::Json& second) {
    std::vector<std::pair<const webshell::Json*, const webshell::Json*>> todo{{&first, &second}};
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

}  // namespace test_support
