#pragma once
// The hand-off address through which a shell's page adopts a shared session,
// and its two text helpers.
//
//   std::string next = signwell::normalize_next_path(start_address);  // "/app/x?y=1"
//   std::string url = signwell::session_url(ticket, next);

#include <string>
#include <string_view>

namespace signwell {

// Percent-encodes every byte outside A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex).
std::string percent_encode(std::string_view text);

// The path, query and fragment of an address (or of a path), beginning with
// exactly one "/"; "/" when there is none.
std::string normalize_next_path(std::string_view text);

// The panel origin + "/api/sso/session?ticket=" + encoded ticket + "&next=" + encoded path.
std::string session_url(std::string_view ticket, std::string_view next_path);

}  // namespace signwell
