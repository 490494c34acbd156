// The basic URL parser, host parser and serializers of the URL Standard.
// https://url.spec.whatwg.org/
//
// The parser runs over the UTF-8 bytes of the input. That is equivalent to
// running over code points: every non-ASCII code point is in each
// percent-encode set, so percent-encoding its UTF-8 bytes one by one gives the
// same text, and every character the state machine looks at is ASCII. Only
// the host parser needs code points, and it gets them from libidn2.

#include "platform/url/url.h"

#include <idn2.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "platform/base/text.h"
#include "platform/url/internal/host.h"

namespace url {

using internal::EncodeSet;

namespace internal {

// Compares exactly, so the scheme must already be lower-case; the parser lower-cases it while
// reading. The answer steers much of the parser: for a special scheme a backslash counts as a
// slash, and the host is read as a domain or IPv4 address instead of an opaque string.
bool is_special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// The -1 for a scheme without a default port lies outside 0 to 65535, so it can't equal a parsed
// port, and an explicit port on such a scheme is kept.
int default_port(std::string_view s) {
    if (s == "http" || s == "ws") return 80;
    if (s == "https" || s == "wss") return 443;
    if (s == "ftp") return 21;
    return -1;
}

namespace {

// The sets build on one another: Query is part of SpecialQuery and Path, Path of Userinfo, and
// Userinfo of Component, so a byte added to Query reaches four other sets. Fragment stands apart:
// it has the backquote but not '#'. '%' is in Component alone, so encoding with the other sets
// leaves existing escapes such as "%20" as they are.
bool in_set(unsigned char c, EncodeSet set) {
    // https://url.spec.whatwg.org/#c0-control-percent-encode-set
    if (c < 0x20 || c > 0x7E) return true;
    switch (set) {
    case EncodeSet::C0Control:
        return false;
    case EncodeSet::Fragment:
        return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
        return in_set(c, EncodeSet::Query) || c == '\'';
    case EncodeSet::Path:
        return in_set(c, EncodeSet::Query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
        // The range '[' to '^' covers '[', '\\', ']' and '^'.
        return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
               (c >= '[' && c <= '^') || c == '|';
    case EncodeSet::Component:
        // The range '$' to '&' covers '$', '%' and '&'. Because '%' is included, encoding "%20"
        // with this set gives "%2520".
        return in_set(c, EncodeSet::Userinfo) || (c >= '$' && c <= '&') || c == '+' || c == ',';
    }
    return true;
}

using SetTable = std::array<std::array<bool, 256>, 7>;

// Built once, on first use, and the initialization of a local static is thread-safe. The casts
// from 0 to 6 rely on the EncodeSet values being numbered from zero without gaps, and a new set
// needs the bound 7 raised here and in SetTable.
const SetTable& set_tables() {
    static const SetTable tables = [] {
        SetTable t{};
        for (int set = 0; set < 7; ++set)
            for (int c = 0; c < 256; ++c) t[set][c] = in_set(static_cast<unsigned char>(c), static_cast<EncodeSet>(set));
        return t;
    }();
    return tables;
}

}  // namespace

// Appends to out without clearing it, which lets the parser build a component byte by byte. A
// space in a set that holds it becomes "%20": 0x20 >> 4 is 2 and 0x20 & 0xF is 0.
void percent_encode_into(std::string& out, std::string_view input, EncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto& table = set_tables()[static_cast<int>(set)];
    for (char ch : input) {
        auto c = static_cast<unsigned char>(ch);
        if (table[c]) {
            const char enc[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
            out.append(enc, 3);
        } else {
            out.push_back(ch);
        }
    }
}

}  // namespace internal

namespace {

// End of input as a value that no byte can take, provided bytes are widened through unsigned char.
// The ASCII tests below take int so that they can be given it, and they answer false.
constexpr int kEof = -1;

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(int c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char ascii_lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
// Needs a character that is_ascii_hex accepts; anything else gives a meaningless number, not an
// error.
int hex_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) return false;
    return true;
}

// A '%' without two hex digits after it is copied as it stands, so "%4" and "%zz" survive. The
// result is raw bytes and can be invalid UTF-8 or contain NUL, which the caller has to deal with.
std::string percent_decode(std::string_view in) {
    // https://url.spec.whatwg.org/#percent-decode
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && is_ascii_hex(in[i + 1]) && is_ascii_hex(in[i + 2])) {
            out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

// https://url.spec.whatwg.org/#forbidden-host-code-point
bool is_forbidden_host(unsigned char c) {
    switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}

// https://url.spec.whatwg.org/#forbidden-domain-code-point
bool is_forbidden_domain(unsigned char c) {
    // Adds the remaining control characters, '%' and DEL to the host set. Opaque hosts use the
    // smaller set, so a '%' is allowed there but refused in a domain.
    return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- IPv4 ----------------------------------------------------------------------

// https://url.spec.whatwg.org/#ipv4-number-parser
// Values above 2^32 saturate: the callers only compare them against limits below that.
std::optional<uint64_t> parse_ipv4_number(std::string_view input) {
    // An empty part is an error, unlike a bare "0x" below. This is what makes "1..2" fail as an
    // IPv4 address.
    if (input.empty()) return std::nullopt;
    int radix = 10;
    // The prefix picks the radix: "0x1F" is read as hex 1F, or 31, and "010" as octal 10, or 8. A
    // lone "0" is too short for either prefix and stays decimal.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        radix = 16;
        input.remove_prefix(2);
    } else if (input.size() >= 2 && input[0] == '0') {
        radix = 8;
        input.remove_prefix(1);
    }
    // Only a bare "0x" or "0X" gets here empty, and it counts as zero.
    if (input.empty()) return 0;
    uint64_t value = 0;
    for (char c : input) {
        int d;
        if (radix == 16 && is_ascii_hex(c)) d = hex_value(c);
        else if (radix == 10 && is_ascii_digit(c)) d = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
        else return std::nullopt;
        // Once the value reaches 2^40 further digits are still checked but no longer added. This
        // keeps the 64-bit value from wrapping round to a small number that would pass the range
        // checks.
        if (value < (uint64_t{1} << 40)) value = value * radix + d;
    }
    return value;
}

// Returns at least one part, which lets callers use back() without a check: "" gives one empty
// part, and "a." gives "a" and an empty one. The views point into s and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// https://url.spec.whatwg.org/#ends-in-a-number-checker
bool ends_in_a_number(std::string_view input) {
    auto parts = split_dots(input);
    if (parts.back().empty()) {
        // A lone empty part means empty input. With more parts the empty one comes from a trailing
        // dot, so "1.2.3.4." is judged by its "4".
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty()) {
        bool all_digits = true;
        for (char c : last) all_digits = all_digits && is_ascii_digit(c);
        if (all_digits) return true;
    }
    return parse_ipv4_number(last).has_value();
}

// https://url.spec.whatwg.org/#concept-ipv4-parser
std::optional<uint32_t> parse_ipv4(std::string_view input) {
    auto parts = split_dots(input);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    // Every part but the last stands for one byte; the last fills all the bytes that remain.
    for (size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    // With n parts the last covers 5 - n bytes: for "1.2.3" the limit is 1 << 16, and the result
    // is 1.2.0.3. The part count is between 1 and 4 here, so the shift runs from 8 to 32 and needs
    // the 64-bit type.
    uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    uint64_t ipv4 = numbers.back();
    for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
    return static_cast<uint32_t>(ipv4);
}

std::string serialize_ipv4(uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
           std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
}

// ---- IPv6 ----------------------------------------------------------------------

// https://url.spec.whatwg.org/#concept-ipv6-parser
std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view input) {
    std::array<uint16_t, 8> address{};
    int piece_index = 0;
    int compress = -1;
    size_t p = 0;
    // Reads past the end yield kEof, so the code below can look ahead without bounds checks. The
    // cast keeps byte 0xFF from turning into -1 and passing for the end.
    auto at = [&](size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : kEof; };
    // A leading colon is valid only as part of "::". Both colons are consumed here because the
    // loop expects the first one to have been taken by the piece before it.
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece_index;
    }
    while (at(p) != kEof) {
        if (piece_index == 8) return std::nullopt;
        if (at(p) == ':') {
            if (compress != -1) return std::nullopt;
            ++p;
            // Steps over one piece, which stays zero, and records where the pieces after "::"
            // begin. In "1::2" piece 0 is 1, compress becomes 2, and the 2 is first stored in
            // piece 2.
            compress = ++piece_index;
            continue;
        }
        int value = 0, length = 0;
        // Stops after four digits, so a fifth one is left for the separator check further down,
        // which refuses it.
        while (length < 4 && is_ascii_hex(at(p))) {
            value = value * 0x10 + hex_value(at(p));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            // The digits just read as hex were the start of a dotted IPv4 tail, so go back and
            // read them again as decimal.
            p -= length;
            // The IPv4 tail fills two pieces, so it can start at piece 6 at the latest.
            if (piece_index > 6) return std::nullopt;
            int numbers_seen = 0;
            while (at(p) != kEof) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) ++p;
                    else return std::nullopt;
                }
                if (!is_ascii_digit(at(p))) return std::nullopt;
                while (is_ascii_digit(at(p))) {
                    int number = at(p) - '0';
                    if (ipv4_piece == -1) ipv4_piece = number;
                    else if (ipv4_piece == 0) return std::nullopt;
                    else ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                // Two decimal numbers share one piece: for "1.2" it holds 1 after the first and
                // 0x0102 after the second. The index moves on after the second and fourth numbers.
                address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single colon must be followed by another piece or colon, so "1:" fails while "1::"
            // goes on to the compression branch.
            if (at(p) == kEof) return std::nullopt;
        } else if (at(p) != kEof) {
            return std::nullopt;
        }
        address[piece_index] = static_cast<uint16_t>(value);
        ++piece_index;
    }
    if (compress != -1) {
        // Moves the pieces written after "::" to the end of the address, last one first, and the
        // zeros take their place. For "1::2" swaps is 1, so pieces 7 and 2 are exchanged. Without
        // "::" all eight pieces must have been given.
        int swaps = piece_index - compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return std::nullopt;
    }
    return address;
}

// https://url.spec.whatwg.org/#concept-ipv6-serializer
std::string serialize_ipv6(const std::array<uint16_t, 8>& a) {
    // The first longest run of two or more zero pieces is compressed.
    int compress = -1, best = 1;
    for (int i = 0; i < 8;) {
        if (a[i] != 0) { ++i; continue; }
        int j = i;
        while (j < 8 && a[j] == 0) ++j;
        // The strict comparison keeps the first of equally long runs, and best starting at 1
        // leaves a lone zero piece written out as "0".
        if (j - i > best) { best = j - i; compress = i; }
        i = j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && a[i] == 0) continue;
        ignore0 = false;
        if (compress == i) {
            // After an earlier piece one colon is already in the output, so a second completes the
            // "::"; at the start both have to be written. Address 1:0:0:0:0:0:0:2 thus becomes
            // "1::2".
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        char buf[5];
        int n = 0;
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            int d = (a[i] >> shift) & 0xF;
            // Skips leading zero digits, but the last digit is written even when zero, so 0x00A0
            // gives "a0" and 0 gives "0". At most four characters go into buf.
            if (d || started || shift == 0) { buf[n++] = kHex[d]; started = true; }
        }
        out.append(buf, n);
        if (i != 7) out += ':';
    }
    return out;
}

// ---- Domains -------------------------------------------------------------------

// https://url.spec.whatwg.org/#concept-domain-to-ascii with beStrict false.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
    // An ASCII domain with no label that starts with "xn--" only needs lower-casing.
    bool ascii = true;
    for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    bool has_xn = false;
    if (ascii) {
        // An "xn--" label claims to be encoded Unicode and has to be checked by libidn2, so even
        // an all-ASCII domain leaves the short path for it.
        for (auto label : split_dots(domain))
            if (label.size() >= 4 && iequals(label.substr(0, 4), "xn--")) has_xn = true;
    }
    std::string result;
    if (ascii && !has_xn) {
        result.reserve(domain.size());
        for (char c : domain) result += ascii_lower_char(c);
    } else {
        // UTS #46 ToASCII, non-transitional. libidn2 also applies the IDNA2008
        // rules on top; what it refuses beyond UTS #46 is refused here too.
        char* out = nullptr;
        // libidn2 allocates the output string, so it is freed on both the failure and the success
        // path, after being copied. The input must be UTF-8, which parse_host ensures before the
        // call.
        int rc = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NONTRANSITIONAL);
        if (rc != IDN2_OK) {
            free(out);
            return std::nullopt;
        }
        result = out;
        free(out);
    }
    // Step 3: with beStrict false, an empty result or a forbidden domain code
    // point is a failure.
    if (result.empty()) return std::nullopt;
    // Runs after the conversion, so it also catches characters that came from percent escapes:
    // "a%2Fb" was decoded to "a/b" and fails here.
    for (char c : result)
        if (is_forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
    return result;
}

}  // namespace

namespace internal {

// https://url.spec.whatwg.org/#concept-host-parser
std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
    // 1. IPv6 address in brackets.
    if (!input.empty() && input[0] == '[') {
        // Tested before the opaque branch, so bracketed IPv6 addresses are parsed and normalized
        // for every scheme. The brackets stay in the stored host, which keeps its colons apart
        // from a port.
        if (input.back() != ']' || input.size() < 2) return std::nullopt;
        auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
        if (!v6) return std::nullopt;
        return "[" + serialize_ipv6(*v6) + "]";
    }
    // 2. Opaque host: https://url.spec.whatwg.org/#concept-opaque-host-parser
    if (is_opaque) {
        // An opaque host is checked and escaped but otherwise unchanged: no lower-casing, no
        // percent-decoding and no IPv4 reading. An empty one is accepted and gives an empty host.
        for (char c : input)
            if (is_forbidden_host(static_cast<unsigned char>(c))) return std::nullopt;
        std::string out;
        percent_encode_into(out, input, EncodeSet::C0Control);
        return out;
    }
    // 4. Percent-decode and read as UTF-8 (without BOM, with replacement).
    std::string domain = percent_decode(input);
    if (domain.size() >= 3 && domain.compare(0, 3, "\xEF\xBB\xBF") == 0) domain.erase(0, 3);
    // The input may have been valid UTF-8 and still decode to broken bytes, as "%FF" does, so the
    // check is needed again at this point.
    if (!base::is_valid_utf8(domain)) domain = base::to_valid_utf8(domain);
    // 5-6. Domain to ASCII.
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return std::nullopt;
    // 7. A domain that ends in a number is an IPv4 address (or a failure).
    if (ends_in_a_number(*ascii)) {
        auto v4 = parse_ipv4(*ascii);
        if (!v4) return std::nullopt;
        return serialize_ipv4(*v4);
    }
    return ascii;
}

}  // namespace internal

// ---- Basic URL parser ----------------------------------------------------------

namespace {

// Accepts "C:" and the older "C|" spelling. The path state rewrites the second to the first when
// it is stored as the first segment of a file URL, and the normalized check below relies on that.
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}
// https://url.spec.whatwg.org/#start-with-a-windows-drive-letter
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    char c = s[2];
    // The letter pair counts as a drive only when it stands alone as a segment, so "C:/x"
    // qualifies and "C:x" does not.
    return c == '/' || c == '\\' || c == '?' || c == '#';
}
inline void encode_char(std::string& out, int c, EncodeSet set) {
    const char ch = static_cast<char>(c);
    internal::percent_encode_into(out, std::string_view(&ch, 1), set);
}

// Percent-encoded dots count as dots. This works on the encoded path buffer because the Path set
// leaves '%' and '.' untouched, so "%2E" arrives here as typed.
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
    return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

}  // namespace

// State machine that turns one input string into a Url in a single call. It walks the input with a
// position that states may move back, collects unfinished components in a buffer, and fills
// missing parts from the optional base. A failure returns an error and drops the half-built Url.
class Parser {
public:
    // base may be null, in which case the input must carry its own scheme. Its fragment is not
    // inherited.
    static base::Result<Url> run(std::string_view raw, const Url* base);

private:
    enum class State {
        SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative,
        RelativeSlash, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host,
        Port, File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment,
    };

    static void shorten_path(Url& url) {
        // https://url.spec.whatwg.org/#shorten-a-urls-path
        auto& path = url.m_path_segments;
        if (url.m_scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
        if (!path.empty()) path.pop_back();
    }
    // Spaces are not escaped in an opaque path, so those before '?', '#' or the end are cut once
    // the path is complete: "foo:a ?q" has the path "a".
    static void strip_trailing_spaces(Url& url) {
        auto& t = url.m_opaque_path_text;
        while (!t.empty() && t.back() == ' ') t.pop_back();
    }
};

base::Result<Url> Parser::run(std::string_view raw, const Url* base) {
    // Remove leading and trailing C0 control or space, then every ASCII tab or newline.
    size_t b = 0, e = raw.size();
    while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
    std::string input;
    input.reserve(e - b);
    for (size_t i = b; i < e; ++i)
        if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') input += raw[i];
    if (!base::is_valid_utf8(input)) input = base::to_valid_utf8(input);

    auto fail = [](const char* why) { return base::Result<Url>(base::Error{std::string("invalid URL: ") + why}); };

    Url url;
    State state = State::SchemeStart;
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    // Signed because p drops to -1 when the parser restarts or steps back from the first
    // character.
    const long n = static_cast<long>(input.size());
    // Whether url's scheme is special, kept up to date wherever the scheme is set.
    bool special = false;
    auto is_special = [&] { return special; };

    // Each pass handles one character, and the step past the end has c equal to kEof so that
    // states can finish their component. A state that wants the next one to see the same character
    // does --p, which the loop's ++p cancels.
    for (long p = 0;; ++p) {
        // The cast keeps byte 0xFF from being mistaken for kEof.
        const int c = p < n ? static_cast<unsigned char>(input[p]) : kEof;
        // The code points after c.
        std::string_view remaining = p + 1 < n ? std::string_view(input).substr(p + 1) : std::string_view();

        switch (state) {
        case State::SchemeStart:
            if (is_ascii_alpha(c)) {
                buffer += ascii_lower_char(static_cast<char>(c));
                state = State::Scheme;
            } else {
                state = State::NoScheme;
                --p;
            }
            break;

        case State::Scheme:
            if (c != kEof && (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.')) {
                buffer += ascii_lower_char(static_cast<char>(c));
            } else if (c == ':') {
                url.m_scheme = buffer;
                special = internal::is_special_scheme(url.m_scheme);
                buffer.clear();
                if (url.m_scheme == "file") {
                    // File URLs have states of their own. This test must come before the
                    // special-scheme ones, since "file" is special too.
                    state = State::File;
                } else if (is_special() && base && base->m_scheme == url.m_scheme) {
                    state = State::SpecialRelativeOrAuthority;
                } else if (is_special()) {
                    state = State::SpecialAuthoritySlashes;
                } else if (!remaining.empty() && remaining[0] == '/') {
                    state = State::PathOrAuthority;
                    ++p;
                } else {
                    url.m_opaque_path = true;
                    state = State::OpaquePath;
                }
            } else {
                // No scheme after all: start over from the first code point.
                buffer.clear();
                state = State::NoScheme;
                p = -1;
            }
            break;

        case State::NoScheme:
            // A base with an opaque path has no segments to resolve against, so only a fragment
            // can be applied to it.
            if (!base || (base->m_opaque_path && c != '#')) return fail("missing scheme");
            if (base->m_opaque_path && c == '#') {
                url.m_scheme = base->m_scheme;
                special = base->is_special();
                url.m_opaque_path = true;
                url.m_opaque_path_text = base->m_opaque_path_text;
                url.m_query = base->m_query;
                url.m_fragment = "";
                state = State::Fragment;
            } else if (base->m_scheme != "file") {
                state = State::Relative;
                --p;
            } else {
                state = State::File;
                --p;
            }
            break;

        case State::SpecialRelativeOrAuthority:
            if (c == '/' && !remaining.empty() && remaining[0] == '/') {
                state = State::SpecialAuthorityIgnoreSlashes;
                ++p;
            } else {
                state = State::Relative;
                --p;
            }
            break;

        case State::PathOrAuthority:
            if (c == '/') {
                state = State::Authority;
            } else {
                state = State::Path;
                --p;
            }
            break;

        case State::Relative:
            // base is not null here: one way in passed the check in NoScheme, the other requires a
            // base with the same scheme.
            url.m_scheme = base->m_scheme;
            special = base->is_special();
            if (c == '/' || (is_special() && c == '\\')) {
                state = State::RelativeSlash;
            } else {
                url.m_username = base->m_username;
                url.m_password = base->m_password;
                url.m_host = base->m_host;
                url.m_port = base->m_port;
                url.m_path_segments = base->m_path_segments;
                // The query is copied first and then replaced or dropped by whatever follows, so
                // only empty input or a lone fragment keeps the base's query.
                url.m_query = base->m_query;
                if (c == '?') {
                    url.m_query = "";
                    state = State::Query;
                } else if (c == '#') {
                    url.m_fragment = "";
                    state = State::Fragment;
                } else if (c != kEof) {
                    // A new path replaces the last segment of the base's: "c" against "/a/b?q"
                    // gives "/a/c" without a query.
                    url.m_query.reset();
                    shorten_path(url);
                    state = State::Path;
                    --p;
                }
            }
            break;

        case State::RelativeSlash:
            if (is_special() && (c == '/' || c == '\\')) {
                state = State::SpecialAuthorityIgnoreSlashes;
            } else if (c == '/') {
                state = State::Authority;
            } else {
                // A single slash keeps the base's credentials, host and port but starts an empty
                // path.
                url.m_username = base->m_username;
                url.m_password = base->m_password;
                url.m_host = base->m_host;
                url.m_port = base->m_port;
                state = State::Path;
                --p;
            }
            break;

        case State::SpecialAuthoritySlashes:
            if (c == '/' && !remaining.empty() && remaining[0] == '/') {
                ++p;
            } else {
                --p;
            }
            state = State::SpecialAuthorityIgnoreSlashes;
            break;

        case State::SpecialAuthorityIgnoreSlashes:
            if (c != '/' && c != '\\') {
                state = State::Authority;
                --p;
            }
            break;

        case State::Authority:
            if (c == '@') {
                // An earlier '@' turned out to belong to the credentials, so it is put back in
                // escaped form. In "a@b@h" the second '@' finds "b" in the buffer and the username
                // becomes "a%40b".
                if (at_sign_seen) buffer.insert(0, "%40");
                at_sign_seen = true;
                for (char bc : buffer) {
                    // The first ':' splits username from password. The flag outlives this buffer,
                    // so later colons, even after another '@', are encoded into the password.
                    if (bc == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    internal::percent_encode_into(password_token_seen ? url.m_password : url.m_username,
                                                  std::string_view(&bc, 1), EncodeSet::Userinfo);
                }
                buffer.clear();
            } else if (c == kEof || c == '/' || c == '?' || c == '#' || (is_special() && c == '\\')) {
                if (at_sign_seen && buffer.empty()) return fail("missing host");
                p -= static_cast<long>(buffer.size()) + 1;
                buffer.clear();
                state = State::Host;
            } else {
                buffer += static_cast<char>(c);
            }
            break;

        case State::Host:
            // A colon inside brackets belongs to an IPv6 address; outside them it starts the port.
            if (c == ':' && !inside_brackets) {
                if (buffer.empty()) return fail("missing host");
                auto host = internal::parse_host(buffer, !is_special());
                if (!host) return fail("bad host");
                url.m_host = std::move(*host);
                buffer.clear();
                state = State::Port;
            } else if (c == kEof || c == '/' || c == '?' || c == '#' || (is_special() && c == '\\')) {
                --p;
                if (is_special() && buffer.empty()) return fail("missing host");
                auto host = internal::parse_host(buffer, !is_special());
                if (!host) return fail("bad host");
                url.m_host = std::move(*host);
                buffer.clear();
                state = State::PathStart;
            } else {
                if (c == '[') inside_brackets = true;
                if (c == ']') inside_brackets = false;
                buffer += static_cast<char>(c);
            }
            break;

        case State::Port:
            // A buffer of "0" is replaced instead of extended, so "0080" is collected as "80" and
            // any number of leading zeros fits. The limit of five digits then also keeps the sum
            // below small.
            if (is_ascii_digit(c)) {
                // Leading zeros are allowed; a value over 65535 fails at the end.
                if (buffer != "0") buffer += static_cast<char>(c);
                else buffer = static_cast<char>(c);
                if (buffer.size() > 5) return fail("port out of range");
            } else if (c == kEof || c == '/' || c == '?' || c == '#' || (is_special() && c == '\\')) {
                if (!buffer.empty()) {
                    long port = 0;
                    for (char d : buffer) {
                        port = port * 10 + (d - '0');
                        if (port > 65535) return fail("port out of range");
                    }
                    if (port == internal::default_port(url.m_scheme)) url.m_port.reset();
                    else url.m_port = static_cast<uint16_t>(port);
                    buffer.clear();
                }
                state = State::PathStart;
                --p;
            } else {
                return fail("bad port");
            }
            break;

        case State::File:
            url.m_scheme = "file";
            special = true;
            url.m_host = "";
            if (c == '/' || c == '\\') {
                state = State::FileSlash;
            } else if (base && base->m_scheme == "file") {
                url.m_host = base->m_host;
                url.m_path_segments = base->m_path_segments;
                url.m_query = base->m_query;
                if (c == '?') {
                    url.m_query = "";
                    state = State::Query;
                } else if (c == '#') {
                    url.m_fragment = "";
                    state = State::Fragment;
                } else if (c != kEof) {
                    url.m_query.reset();
                    // A reference that starts with a drive letter replaces the whole base path.
                    // shorten_path would not do, since it keeps a sole drive letter and leaves the
                    // other leading segments in place.
                    if (!starts_with_windows_drive_letter(std::string_view(input).substr(p)))
                        shorten_path(url);
                    else
                        url.m_path_segments.clear();
                    state = State::Path;
                    --p;
                }
            } else {
                state = State::Path;
                --p;
            }
            break;

        case State::FileSlash:
            if (c == '/' || c == '\\') {
                state = State::FileHost;
            } else {
                if (base && base->m_scheme == "file") {
                    url.m_host = base->m_host;
                    if (!starts_with_windows_drive_letter(std::string_view(input).substr(p < n ? p : n)) &&
                        !base->m_path_segments.empty() &&
                        is_normalized_windows_drive_letter(base->m_path_segments[0]))
                        url.m_path_segments.push_back(base->m_path_segments[0]);
                }
                state = State::Path;
                --p;
            }
            break;

        case State::FileHost:
            if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                --p;
                if (is_windows_drive_letter(buffer)) {
                    // The buffer stays: the path state takes it as the first segment.
                    state = State::Path;
                } else if (buffer.empty()) {
                    url.m_host = "";
                    state = State::PathStart;
                } else {
                    auto host = internal::parse_host(buffer, !is_special());
                    if (!host) return fail("bad host");
                    if (*host == "localhost") host->clear();
                    url.m_host = std::move(*host);
                    buffer.clear();
                    state = State::PathStart;
                }
            } else {
                buffer += static_cast<char>(c);
            }
            break;

        case State::PathStart:
            if (is_special()) {
                state = State::Path;
                if (c != '/' && c != '\\') --p;
            } else if (c == '?') {
                url.m_query = "";
                state = State::Query;
            } else if (c == '#') {
                url.m_fragment = "";
                state = State::Fragment;
            } else if (c != kEof) {
                state = State::Path;
                if (c != '/') --p;
            }
            break;

        case State::Path:
            if (c == kEof || c == '/' || (is_special() && c == '\\') || c == '?' || c == '#') {
                const bool slash = c == '/' || (is_special() && c == '\\');
                if (is_double_dot(buffer)) {
                    shorten_path(url);
                    // A ".." or "." that ends the path leaves an empty segment for the trailing
                    // slash: "/a/b/.." goes from [a, b] to [a] to [a, ""], written as "/a/". With
                    // a slash after it, the next segment fills that place.
                    if (!slash) url.m_path_segments.emplace_back();
                } else if (is_single_dot(buffer) && !slash) {
                    url.m_path_segments.emplace_back();
                } else if (!is_single_dot(buffer)) {
                    // Only the first segment of a file URL can be a drive, and there "C|" is
                    // stored as "C:".
                    if (url.m_scheme == "file" && url.m_path_segments.empty() && is_windows_drive_letter(buffer))
                        buffer[1] = ':';
                    url.m_path_segments.push_back(buffer);
                }
                buffer.clear();
                if (c == '?') {
                    url.m_query = "";
                    state = State::Query;
                } else if (c == '#') {
                    url.m_fragment = "";
                    state = State::Fragment;
                }
            } else {
                encode_char(buffer, c, EncodeSet::Path);
            }
            break;

        case State::OpaquePath:
            if (c == '?') {
                strip_trailing_spaces(url);
                url.m_query = "";
                state = State::Query;
            } else if (c == '#') {
                strip_trailing_spaces(url);
                url.m_fragment = "";
                state = State::Fragment;
            } else if (c == kEof) {
                strip_trailing_spaces(url);
            } else {
                encode_char(url.m_opaque_path_text, c, EncodeSet::C0Control);
            }
            break;

        case State::Query:
            if (c == '#') {
                url.m_fragment = "";
                state = State::Fragment;
            } else if (c != kEof) {
                // The query has a value here because every step into this state sets it to an
                // empty string first; the fragment state depends on the same rule. A new
                // transition has to do so as well.
                encode_char(*url.m_query, c, is_special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
            }
            break;

        case State::Fragment:
            if (c != kEof) {
                encode_char(*url.m_fragment, c, EncodeSet::Fragment);
            }
            break;
        }
        // Ends the loop once the end of input was handled without a step back. After --p the
        // position is below n, so the new state still gets to see kEof.
        if (p >= n) break;
    }
    return url;
}

// ---- Url -----------------------------------------------------------------------

bool Url::is_special() const { return internal::is_special_scheme(m_scheme); }

// One slash goes before each segment: no segments give "", a single empty one gives "/", and [a,
// ""] gives "/a/".
std::string Url::path() const {
    // https://url.spec.whatwg.org/#url-path-serializer
    if (m_opaque_path) return m_opaque_path_text;
    std::string out;
    for (const auto& segment : m_path_segments) {
        out += '/';
        out += segment;
    }
    return out;
}

std::string Url::href() const {
    // https://url.spec.whatwg.org/#concept-url-serializer
    std::string out = m_scheme + ":";
    if (m_host) {
        out += "//";
        // A password without a username is still written, as ":pw@".
        if (!m_username.empty() || !m_password.empty()) {
            out += m_username;
            if (!m_password.empty()) out += ":" + m_password;
            out += '@';
        }
        out += *m_host;
        if (m_port) out += ":" + std::to_string(*m_port);
    }
    // Without a host, a path that starts with an empty segment would print as "//x" and be read
    // back as a host. The "/." prevents this: segments ["", "x"] give "foo:/.//x", and parsing
    // drops the dot again.
    if (!m_host && !m_opaque_path && m_path_segments.size() > 1 && m_path_segments[0].empty()) out += "/.";
    out += path();
    if (m_query) out += "?" + *m_query;
    if (m_fragment) out += "#" + *m_fragment;
    return out;
}

std::string Url::origin() const {
    // https://url.spec.whatwg.org/#concept-url-origin
    if (m_scheme == "blob") {
        auto inner = parse_url(path());
        if (inner && (inner->m_scheme == "http" || inner->m_scheme == "https")) return inner->origin();
        return "null";
    }
    if (m_scheme == "http" || m_scheme == "https" || m_scheme == "ws" || m_scheme == "wss" || m_scheme == "ftp") {
        std::string out = m_scheme + "://" + m_host.value_or("");
        // The parser drops default ports, so a port appears in the origin only when it differs
        // from the scheme's default.
        if (m_port) out += ":" + std::to_string(*m_port);
        return out;
    }
    // "file" origins are left opaque, like every other scheme.
    return "null";
}

// A missing host and an empty one both give "" when there is no port, so callers can't tell them
// apart from this.
std::string Url::host_with_port() const {
    if (!m_host) return "";
    if (!m_port) return *m_host;
    return *m_host + ":" + std::to_string(*m_port);
}

std::string Url::search() const { return m_query && !m_query->empty() ? "?" + *m_query : ""; }
std::string Url::hash() const { return m_fragment && !m_fragment->empty() ? "#" + *m_fragment : ""; }

base::Result<Url> parse_url(std::string_view input, const Url* base) { return Parser::run(input, base); }

std::optional<std::string> url_host_text(const Url& u) { return u.host(); }

}  // namespace url
