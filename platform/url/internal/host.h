#pragma once
// Pieces of the URL parser that the URL-pattern compiler reuses to put the
// fixed text of a pattern in the same canonical form as a parsed URL.

#include <optional>
#include <string>
#include <string_view>

namespace url::internal {

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component };

// Appends `input` to `out`, percent-encoding every byte in `set` (bytes of
// non-ASCII code points are always encoded).
void percent_encode_into(std::string& out, std::string_view input, EncodeSet set);

// The host parser: the serialised host, or none on failure.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

bool is_special_scheme(std::string_view scheme);
// The default port of a special scheme, or -1.
int default_port(std::string_view scheme);

}  // namespace url::internal
