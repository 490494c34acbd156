#include "signwell/src/net/record.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

#include "signwell/src/net/device.h"

namespace signwell {

namespace {

bool is_alnum(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

void append_json_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

// SAX reader for the record. It fails (returns false, which stops the parser)
// at the first thing that the record's grammar does not allow.
class RecordReader : public nlohmann::json_sax<nlohmann::json> {
public:
    enum class Field { V, UserId, RefreshToken, UpdatedAt, Skip };

    bool null() override { return scalar_fails(); }
    bool boolean(bool) override { return scalar_fails(); }
    bool number_float(double, const std::string&) override { return scalar_fails(); }
    bool binary(binary_t&) override { return false; }

    bool number_integer(int64_t value) override {
        if (skipping()) return true;
        Field f;
        if (!value_field(f)) return false;
        if (f == Field::Skip) return true;
        if (f == Field::V) return value >= 0 && value <= 255 && set_v(static_cast<uint8_t>(value));
        if (f == Field::UpdatedAt) return set_updated(value);
        return false;
    }

    bool number_unsigned(uint64_t value) override {
        if (skipping()) return true;
        Field f;
        if (!value_field(f)) return false;
        if (f == Field::Skip) return true;
        if (f == Field::V) return value <= 255 && set_v(static_cast<uint8_t>(value));
        if (f == Field::UpdatedAt)
            return value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) &&
                   set_updated(static_cast<int64_t>(value));
        return false;
    }

    bool string(string_t& value) override {
        if (skipping()) return true;
        Field f;
        if (!value_field(f)) return false;
        if (f == Field::Skip) return true;
        if (f == Field::UserId) {
            m_record.user_id = std::move(value);
            m_seen_user = true;
            return true;
        }
        if (f == Field::RefreshToken) {
            m_record.refresh_token = std::move(value);
            m_seen_token = true;
            return true;
        }
        return false;
    }

    bool start_object(std::size_t) override {
        if (m_depth == 0) {
            m_depth = 1;
            m_form = Form::Object;
            return true;
        }
        return open_nested();
    }

    bool start_array(std::size_t) override {
        if (m_depth == 0) {
            m_depth = 1;
            m_form = Form::Array;
            return true;
        }
        return open_nested();
    }

    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override {
        if (m_depth > 1) return true;  // a key inside a skipped value
        if (name == "v") m_current = Field::V;
        else if (name == "user_id") m_current = Field::UserId;
        else if (name == "refresh_token") m_current = Field::RefreshToken;
        else if (name == "updated_at") m_current = Field::UpdatedAt;
        else m_current = Field::Skip;
        if (m_current != Field::Skip) {
            auto bit = 1u << static_cast<unsigned>(m_current);
            if (m_keys & bit) return false;  // one of the four keys twice
            m_keys |= bit;
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

    bool complete() const {
        if (!m_closed) return false;
        if (m_form == Form::Array) return m_elements >= 3 && m_elements <= 4;
        return m_seen_v && m_seen_user && m_seen_token;
    }
    SharedRecord record() const { return m_record; }

private:
    enum class Form { None, Object, Array };

    bool skipping() const { return m_depth > 1; }

    // A null, boolean or fraction is only allowed inside a skipped value.
    bool scalar_fails() {
        if (skipping()) return true;
        Field f;
        return value_field(f) && f == Field::Skip;
    }

    // The field that the next top-level value fills.
    bool value_field(Field& f) {
        if (m_depth != 1) return false;  // a bare scalar as the whole text
        if (m_form == Form::Object) {
            f = m_current;
            return true;
        }
        static constexpr Field kOrder[] = {Field::V, Field::UserId, Field::RefreshToken, Field::UpdatedAt};
        if (m_elements >= 4) return false;  // a fifth element
        f = kOrder[m_elements++];
        return true;
    }

    bool open_nested() {
        if (m_depth == 1) {
            Field f;
            if (!value_field(f) || f != Field::Skip) return false;
        }
        ++m_depth;
        return true;
    }

    bool close() {
        if (--m_depth == 0) m_closed = true;
        return true;
    }

    bool set_v(uint8_t v) {
        m_record.v = v;
        m_seen_v = true;
        return true;
    }
    bool set_updated(int64_t t) {
        m_record.updated_at = t;
        return true;
    }

    SharedRecord m_record{0, {}, {}, 0};
    Form m_form = Form::None;
    Field m_current = Field::Skip;
    unsigned m_keys = 0;
    size_t m_depth = 0;
    size_t m_elements = 0;
    bool m_closed = false;
    bool m_seen_v = false, m_seen_user = false, m_seen_token = false;
};

}  // namespace

bool token_chars_ok(std::string_view s) {
    static constexpr std::string_view kExtra = "+-./=_~";
    return std::all_of(s.begin(), s.end(), [](char c) {
        return is_alnum(static_cast<unsigned char>(c)) || kExtra.find(c) != std::string_view::npos;
    });
}

bool user_id_ok(std::string_view s) {
    return !s.empty() && s.size() <= kUserIdMax && std::all_of(s.begin(), s.end(), [](char c) {
        return is_alnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    });
}

bool refresh_token_ok(std::string_view s) {
    return s.size() >= kRefreshTokenMin && s.size() <= kRefreshTokenMax && token_chars_ok(s);
}

bool record_valid(const SharedRecord& r) {
    return r.v == 1 && user_id_ok(r.user_id) && refresh_token_ok(r.refresh_token);
}

std::optional<SharedRecord> SharedRecord::create(std::string_view user_id, std::string_view refresh_token) {
    if (!user_id_ok(user_id) || !refresh_token_ok(refresh_token)) return std::nullopt;
    return SharedRecord{1, std::string(user_id), std::string(refresh_token), now_ms()};
}

std::string SharedRecord::to_json() const {
    std::string out = "{\"v\":" + std::to_string(v) + ",\"user_id\":";
    append_json_string(out, user_id);
    out += ",\"refresh_token\":";
    append_json_string(out, refresh_token);
    out += ",\"updated_at\":" + std::to_string(updated_at) + "}";
    return out;
}

base::Result<SharedRecord> parse_record_json(std::string_view text) {
    // The JSON parser would step over a byte-order mark; a record has none.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return base::Error{"not a record: byte-order mark"};
    RecordReader reader;
    bool parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &reader,
                                            nlohmann::json::input_format_t::json, true);
    if (!parsed || !reader.complete()) return base::Error{"not a valid record text"};
    return reader.record();
}

}  // namespace signwell
