#pragma once
// The shared sign-in record: what one desktop user's shells keep in the secret
// store, and its JSON text in both directions.
//
//   auto rec = signwell::SharedRecord::create("u1", refresh_token);
//   std::string text = rec->to_json();
//   auto back = signwell::parse_record_json(text);   // strict reader

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace signwell {

struct SharedRecord {
    uint8_t v = 1;
    std::string user_id;
    std::string refresh_token;
    int64_t updated_at = 0;

    // A record of the current format stamped with now_ms(), or none when the
    // user id or the refresh token breaks its rule.
    static std::optional<SharedRecord> create(std::string_view user_id, std::string_view refresh_token);

    // Compact JSON object, keys in field order, no white space.
    std::string to_json() const;

    bool operator==(const SharedRecord&) const = default;
};

inline constexpr size_t kUserIdMax = 64;
inline constexpr size_t kRefreshTokenMin = 16;
inline constexpr size_t kRefreshTokenMax = 4096;

// Every byte one of A-Z a-z 0-9 + - . / = _ ~ (true for the empty text).
bool token_chars_ok(std::string_view s);

// 1 to 64 bytes of A-Z a-z 0-9 - _.
bool user_id_ok(std::string_view s);

// 16 to 4096 bytes that pass token_chars_ok.
bool refresh_token_ok(std::string_view s);

// True for a record of format 1 whose user id and refresh token pass their rules.
bool record_valid(const SharedRecord& record);

// The strict reader: one JSON object {"v","user_id","refresh_token"[,"updated_at"]}
// (other keys skipped, none of these four twice) or one array
// [v, user_id, refresh_token(, updated_at)], with JSON white space around it and
// nothing else. "v" is an integer 0-255, "updated_at" a signed 64-bit integer.
// The field rules are not checked here (see record_valid).
base::Result<SharedRecord> parse_record_json(std::string_view text);

}  // namespace signwell
