// The strict record reader: never crashes, accepts only texts that a general
// JSON parser also accepts, and reads back what it writes.
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "signwell/src/net/record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto rec = signwell::parse_record_json(text);
    if (!rec) return 0;
    auto dom = nlohmann::json::parse(text, nullptr, false);
    if (dom.is_discarded() || !(dom.is_object() || dom.is_array())) std::abort();
    auto again = signwell::parse_record_json(rec->to_json());
    if (!again || !(*again == *rec)) std::abort();
    return 0;
}
