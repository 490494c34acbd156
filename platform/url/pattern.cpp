// URL patterns after the URL Pattern Standard (https://urlpattern.spec.whatwg.org/),
// for the subset of syntax that has no regular expressions: each component is
// compiled into a list of fixed texts and wildcards, matched without a regexp
// engine. Anything outside that subset fails to compile.

#include "platform/url/pattern.h"

#include <glib.h>

#include <array>
#include <functional>
#include <set>

#include "platform/base/text.h"
#include "platform/url/internal/host.h"

namespace url {

namespace {

using base::Error;

// ---- Tokenizer (https://urlpattern.spec.whatwg.org/#tokenizing) ----------------

enum class TokenType { Open, Close, Regexp, Name, Char, EscapedChar, OtherModifier, Asterisk, End, InvalidChar };

// One lexical unit of a pattern. `value` has the syntax stripped: "id" for ":id", ".*" for "(.*)",
// "*" for "\*". `index` still points at the first byte of that syntax (the ':', '(' or '\'), so
// the span between two indexes is a slice of the source with its escapes intact.
struct Token {
    TokenType type;
    size_t index;        // byte offset in the input
    std::string value;
};

enum class Policy { Strict, Lenient };

// Decides the first character of a group name. A digit is refused, so the ':' before a port number
// such as ":8080" does not begin a name.
bool is_name_start(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_';
    return g_unichar_isalpha(c) || g_unichar_type(c) == G_UNICODE_LETTER_NUMBER;
}
bool is_name_part(char32_t c) {
    if (c < 0x80) return is_name_start(c) || (c >= '0' && c <= '9');
    // The zero-width non-joiner and joiner are format characters, so the category switch below
    // would refuse them.
    if (c == 0x200C || c == 0x200D) return true;
    if (is_name_start(c)) return true;
    switch (g_unichar_type(c)) {
    case G_UNICODE_NON_SPACING_MARK: case G_UNICODE_SPACING_MARK: case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_CONNECT_PUNCTUATION:
        return true;
    default:
        return false;
    }
}

// Makes one pass over the code points. `i` is the start of the next token, and each branch has to
// move it forward or the loop would not end. The list closes with an End token at input.size(),
// which serves later code both as a sentinel and as the end offset of the last component.
base::Result<std::vector<Token>> tokenize(std::string_view input, Policy policy) {
    std::vector<Token> tokens;
    size_t i = 0;
    // Handles a malformed construct that begins at `start`. False tells the caller to fail; true
    // means an InvalidChar token was added and scanning resumes at `next`. Under Lenient, "(a"
    // gives InvalidChar "(" and then Char "a".
    auto error = [&](size_t start, size_t next) -> bool {
        if (policy == Policy::Strict) return false;
        tokens.push_back({TokenType::InvalidChar, start, std::string(input.substr(start, next - start))});
        i = next;
        return true;
    };
    auto next_cp = [&](size_t& pos) { return base::next_code_point(input, pos); };
    while (i < input.size()) {
        size_t start = i, pos = i;
        char32_t c = next_cp(pos);
        if (c == '*') {
            tokens.push_back({TokenType::Asterisk, start, "*"});
            i = pos;
        } else if (c == '+' || c == '?') {
            tokens.push_back({TokenType::OtherModifier, start, std::string(1, static_cast<char>(c))});
            i = pos;
        } else if (c == '\\') {
            if (pos >= input.size()) {
                if (!error(start, pos)) return Error{"invalid URL pattern: trailing backslash"};
                continue;
            }
            // The value leaves out the backslash but takes the whole code point after it, which
            // may be several bytes long.
            size_t vstart = pos;
            next_cp(pos);
            tokens.push_back({TokenType::EscapedChar, start, std::string(input.substr(vstart, pos - vstart))});
            i = pos;
        } else if (c == '{') {
            tokens.push_back({TokenType::Open, start, "{"});
            i = pos;
        } else if (c == '}') {
            tokens.push_back({TokenType::Close, start, "}"});
            i = pos;
        } else if (c == ':') {
            size_t name_start = pos, name_end = pos;
            bool first = true;
            // Extends the name one code point at a time and stops before the first that does not
            // fit: ":id/x" gives the name "id" and leaves "/x" for the next rounds.
            while (name_end < input.size()) {
                size_t p2 = name_end;
                char32_t nc = next_cp(p2);
                if (!(first ? is_name_start(nc) : is_name_part(nc))) break;
                first = false;
                name_end = p2;
            }
            if (name_end == name_start) {
                if (!error(start, pos)) return Error{"invalid URL pattern: ':' without a group name"};
                continue;
            }
            tokens.push_back({TokenType::Name, start, std::string(input.substr(name_start, name_end - name_start))});
            i = name_end;
        } else if (c == '(') {
            // Finds the ')' that closes the group, counting nested parentheses. The text is not
            // checked as a regular expression here, only for the shape the tokenizer requires:
            // ASCII, not empty, balanced, and not starting with '?'.
            int depth = 1;
            size_t rpos = pos, rstart = pos;
            bool bad = false;
            while (rpos < input.size()) {
                size_t here = rpos;
                char32_t rc = next_cp(rpos);
                if (rc >= 0x80) { bad = true; break; }
                if (here == rstart && rc == '?') { bad = true; break; }
                // A backslash takes the next character with it, so "\(" and "\)" leave the depth
                // unchanged.
                if (rc == '\\') {
                    if (rpos >= input.size()) { bad = true; break; }
                    char32_t ec = next_cp(rpos);
                    if (ec >= 0x80) { bad = true; break; }
                    continue;
                }
                if (rc == ')') {
                    if (--depth == 0) break;
                } else if (rc == '(') {
                    ++depth;
                    // A nested '(' has to open a "(?" construct; a plain one would be a second
                    // capturing group inside this one.
                    if (rpos >= input.size() || input[rpos] != '?') { bad = true; break; }
                }
            }
            if (!bad && depth != 0) bad = true;
            if (!bad && rpos - 1 == rstart) bad = true;  // "()"
            if (bad) {
                // Scanning resumes at `pos`, just after the '(', not where the scan gave up, so
                // the rest of the text is tokenised in its own right.
                if (!error(start, pos)) return Error{"invalid URL pattern: malformed regular expression group"};
                continue;
            }
            // `rpos` is one past the closing ')'. For "(.*)" at offset 0, rstart is 1 and rpos is
            // 4, so the value is the 2 bytes ".*".
            tokens.push_back({TokenType::Regexp, start, std::string(input.substr(rstart, rpos - 1 - rstart))});
            i = rpos;
        } else {
            tokens.push_back({TokenType::Char, start, std::string(input.substr(start, pos - start))});
            i = pos;
        }
    }
    tokens.push_back({TokenType::End, input.size(), ""});
    return tokens;
}

// ---- Components ---------------------------------------------------------------

enum class Component { Protocol, Username, Password, Hostname, Port, Pathname, Search, Hash };
// Indexed by the value of Component, so the order of the two must stay the same. The compiled
// matchers and the parser's results use the same eight positions.
constexpr std::array<const char*, 8> kComponentNames = {"protocol", "username", "password", "hostname",
                                                        "port",     "pathname", "search",   "hash"};

// A segment wildcard takes at least one byte and stops at the component's delimiter. A full
// wildcard takes any run, the empty one included, and ignores the delimiter.
enum class PartType { Fixed, SegmentWildcard, FullWildcard };

struct Part {
    PartType type;
    std::string text;  // Fixed
};

// A compiled component: parts matched in order against the whole string, not a substring. It
// compares bytes, so the text given to `matches` must be in the canonical form that the encoders
// gave the fixed parts.
struct ComponentMatcher {
    std::vector<Part> parts;
    char delimiter = 0;  // what a segment wildcard does not cross; 0: none

    bool matches(std::string_view s) const {
        // The common shapes first: "*", one fixed text, nothing.
        if (parts.empty()) return s.empty();
        if (parts.size() == 1 && parts[0].type == PartType::FullWildcard) return true;
        if (parts.size() == 1 && parts[0].type == PartType::Fixed) return s == parts[0].text;
        // A suffix test, as for "*" followed by ".a.com": "x.a.com" matches and "a.com" is too
        // short. The length check comes first because the subtraction in `substr` would otherwise
        // wrap around.
        if (parts.size() == 2 && parts[0].type == PartType::FullWildcard && parts[1].type == PartType::Fixed)
            return s.size() >= parts[1].text.size() && s.substr(s.size() - parts[1].text.size()) == parts[1].text;
        // The set of input positions reachable after each part.
        std::vector<char> reach(s.size() + 1, 0), next(s.size() + 1, 0);
        // Example with "/a/", a segment wildcard and "/b" on "/a/x/b", delimiter '/': position 0
        // leads to 3, then 4, then 6, the string's length, so it matches. Tracking all positions
        // at once avoids backtracking, however many wildcards there are.
        reach[0] = 1;
        for (const auto& part : parts) {
            std::fill(next.begin(), next.end(), 0);
            bool any = false;
            for (size_t p = 0; p <= s.size(); ++p) {
                if (!reach[p]) continue;
                switch (part.type) {
                case PartType::Fixed:
                    if (s.compare(p, part.text.size(), part.text) == 0 && p + part.text.size() <= s.size()) {
                        next[p + part.text.size()] = 1;
                        any = true;
                    }
                    break;
                case PartType::FullWildcard:
                    for (size_t q = p; q <= s.size(); ++q) next[q] = 1;
                    any = true;
                    p = s.size();  // every later position is already reachable
                    break;
                case PartType::SegmentWildcard:
                    // Marks q + 1 rather than q, so an empty segment does not match. The delimiter
                    // itself is not consumed; a following fixed part has to match it.
                    for (size_t q = p; q < s.size() && (delimiter == 0 || s[q] != delimiter); ++q) {
                        next[q + 1] = 1;
                        any = true;
                    }
                    break;
                }
            }
            // With no reachable position left, no later part can succeed.
            if (!any) return false;
            reach.swap(next);
        }
        return reach[s.size()] != 0;
    }
};

// Backslash-escapes the characters that are syntax in a pattern string.
std::string escape_pattern_string(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '+' || c == '*' || c == '?' || c == ':' || c == '{' || c == '}' || c == '(' || c == ')' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

// Needed to spell a component's default segment expression the way a pattern would write it, so
// that the two can be compared as strings.
std::string escape_regexp_string(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// What differs between components when they are parsed. `delimiter` bounds the segment wildcards;
// `prefix` is the one character that, standing right before a wildcard, is taken as part of that
// wildcard's group.
struct ComponentOptions {
    std::string delimiter;  // "" , "/" or "."
    std::string prefix;     // "" or "/"
};

using Encoder = std::function<base::Result<std::string>(std::string_view)>;

// https://urlpattern.spec.whatwg.org/#parse-a-pattern-string, then reduced to
// fixed texts and wildcards, refusing what that cannot express.
base::Result<ComponentMatcher> compile_component(std::string_view input, Component component,
                                                 const ComponentOptions& options, const Encoder& encode) {
    // Plain characters collect in `pending`; a wildcard or the end of the input flushes them
    // through `encode` into a Fixed part. So "/a/:id" under the pathname options becomes Fixed
    // "/a/" and a segment wildcard.
    const char* cname = kComponentNames[static_cast<int>(component)];
    auto tokens_r = tokenize(input, Policy::Strict);
    if (!tokens_r) return Error{tokens_r.error().message + " in " + cname};
    const auto& tokens = *tokens_r;
    // With delimiter "/" this is "[^\/]+?". A group written with exactly this expression means the
    // same as a bare ":name" and is accepted below.
    const std::string segment_wildcard = "[^" + escape_regexp_string(options.delimiter) + "]+?";

    ComponentMatcher out;
    out.delimiter = options.delimiter.empty() ? 0 : options.delimiter[0];
    // Fixed text is gathered here and encoded as a run, because encoders need context: the
    // pathname encoder can resolve "/a/../b" to "/b" only when it sees the whole text.
    std::string pending;
    size_t index = 0;
    std::set<std::string> names;
    int next_numeric_name = 0;

    // Takes the next token only if it has the wanted type. The pointer refers into `tokens`, which
    // is not changed while compiling, so it stays valid.
    auto try_consume = [&](TokenType t) -> const Token* {
        if (index < tokens.size() && tokens[index].type == t) return &tokens[index++];
        return nullptr;
    };
    // Encodes and appends fixed text, merging it with a Fixed part just before it. Merging keeps
    // simple patterns in the one- and two-part shapes that `matches` handles first. The encoder
    // may return an empty string, which is still added as a part.
    auto add_fixed = [&](const std::string& text) -> base::Result<void> {
        if (text.empty()) return base::success();
        auto enc = encode(text);
        if (!enc) return Error{enc.error().message};
        if (!out.parts.empty() && out.parts.back().type == PartType::Fixed) out.parts.back().text += *enc;
        else out.parts.push_back({PartType::Fixed, *enc});
        return base::success();
    };
    auto flush_pending = [&]() -> base::Result<void> {
        auto r = add_fixed(pending);
        pending.clear();
        return r;
    };
    // Adds one group. With no name, expression or modifier it is just text, as in "{abc}", and
    // joins `pending` unencoded so that it is encoded together with its neighbours. `suffix` is
    // then empty, since the prefix took all the text.
    auto add_part = [&](std::string prefix, const Token* name, const Token* regexp, std::string suffix,
                        const Token* modifier) -> base::Result<void> {
        if (!name && !regexp && !modifier) {
            pending += prefix;
            return base::success();
        }
        // Text collected before the group has to become a part first, or it would end up after the
        // wildcard.
        if (auto r = flush_pending(); !r) return r;
        if (modifier)
            return Error{std::string("unsupported URL pattern syntax: modifier '") + modifier->value + "' in " + cname};
        PartType type = PartType::SegmentWildcard;
        if (regexp && regexp->type == TokenType::Asterisk) {
            type = PartType::FullWildcard;
        } else if (regexp) {
            // Only two expressions can be expressed as parts: the component's own segment
            // expression and ".*". Any other is refused rather than approximated.
            if (regexp->value == segment_wildcard) type = PartType::SegmentWildcard;
            else if (regexp->value == ".*") type = PartType::FullWildcard;
            else return Error{std::string("unsupported URL pattern syntax: regular expression group in ") + cname};
        }
        // Unnamed groups are numbered from 0 and share the set with named ones. They cannot clash,
        // since a written name does not start with a digit.
        std::string group = name ? name->value : std::to_string(next_numeric_name++);
        if (!names.insert(group).second)
            return Error{"invalid URL pattern: duplicate group name '" + group + "' in " + cname};
        // Without a modifier, prefix and suffix are plain text around the wildcard.
        if (auto r = add_fixed(prefix); !r) return r;
        out.parts.push_back({type, ""});
        if (auto r = add_fixed(suffix); !r) return r;
        return base::success();
    };
    auto consume_text = [&] {
        std::string result;
        for (;;) {
            const Token* t = try_consume(TokenType::Char);
            if (!t) t = try_consume(TokenType::EscapedChar);
            if (!t) return result;
            result += t->value;
        }
    };
    // After a name, a '*' is left alone: in ":id*" it is a modifier of the group, not a wildcard
    // of its own.
    auto try_regexp_or_wildcard = [&](const Token* name) -> const Token* {
        const Token* t = try_consume(TokenType::Regexp);
        if (!name && !t) t = try_consume(TokenType::Asterisk);
        return t;
    };
    // A '*' right after a group counts as a modifier, so "**" is a wildcard with a modifier and
    // `add_part` refuses it.
    auto try_modifier = [&]() -> const Token* {
        const Token* t = try_consume(TokenType::OtherModifier);
        if (!t) t = try_consume(TokenType::Asterisk);
        return t;
    };

    // Each round consumes at least one token or returns. The loop ends when the End token is
    // consumed, since that moves `index` to the size of the list.
    while (index < tokens.size()) {
        const Token* char_token = try_consume(TokenType::Char);
        const Token* name_token = try_consume(TokenType::Name);
        const Token* rw_token = try_regexp_or_wildcard(name_token);
        if (name_token || rw_token) {
            // The character before a wildcard belongs to its group only if it is the component's
            // prefix. In a pathname "/:id" the '/' does; in "x:id" the 'x' goes to the text before
            // the group.
            std::string prefix = char_token ? char_token->value : "";
            if (!prefix.empty() && prefix != options.prefix) {
                pending += prefix;
                prefix.clear();
            }
            if (auto r = flush_pending(); !r) return Error{r.error().message};
            const Token* modifier = try_modifier();
            if (auto r = add_part(prefix, name_token, rw_token, "", modifier); !r) return Error{r.error().message};
            continue;
        }
        // The character read at the top of the round was not followed by a wildcard, so it is
        // ordinary text.
        const Token* fixed = char_token;
        if (!fixed) fixed = try_consume(TokenType::EscapedChar);
        if (fixed) {
            pending += fixed->value;
            continue;
        }
        if (try_consume(TokenType::Open)) {
            // A braced group is text, an optional name or expression, text, then '}'. Braces do
            // not nest: a second '{' is not consumed by any of these steps and ends in the
            // "unclosed" error.
            std::string prefix = consume_text();
            const Token* name = try_consume(TokenType::Name);
            const Token* rw = try_regexp_or_wildcard(name);
            std::string suffix = consume_text();
            if (!try_consume(TokenType::Close))
                return Error{std::string("invalid URL pattern: unclosed '{' group in ") + cname};
            const Token* modifier = try_modifier();
            if (auto r = add_part(prefix, name, rw, suffix, modifier); !r) return Error{r.error().message};
            continue;
        }
        if (auto r = flush_pending(); !r) return Error{r.error().message};
        // What is left here has no place in the grammar, such as a '+' after plain text or a stray
        // '}'. End has not been consumed, so `index` is still in range.
        if (!try_consume(TokenType::End)) {
            const Token& t = tokens[index];
            return Error{"invalid URL pattern: unexpected '" + t.value + "' in " + cname};
        }
    }
    return out;
}

// ---- Canonicalising the fixed text of each component --------------------------

base::Result<std::string> canonical_protocol(std::string_view v) {
    // An empty scheme cannot be parsed, so it is passed through. Other text is placed in front of
    // a dummy host, so that the URL parser both validates and normalises it.
    if (v.empty()) return std::string();
    auto u = parse_url(std::string(v) + "://dummy.test");
    if (!u) return Error{"invalid URL pattern: bad protocol '" + std::string(v) + "'"};
    return u->scheme();
}

Encoder userinfo_encoder() {
    return [](std::string_view v) -> base::Result<std::string> {
        std::string out;
        internal::percent_encode_into(out, v, internal::EncodeSet::Userinfo);
        return out;
    };
}

// `special` selects how the host is parsed. It is captured by value because the encoder outlives
// this call.
Encoder hostname_encoder(bool special) {
    return [special](std::string_view v) -> base::Result<std::string> {
        if (v.empty()) return std::string();
        // These characters would end or split the host in a URL, so they are refused before the
        // host parser sees them. A backslash counts only for special schemes, where URLs treat it
        // like '/'.
        for (char c : v)
            if (c == '/' || c == '?' || c == '#' || c == ':' || c == '@' || (special && c == '\\'))
                return Error{"invalid URL pattern: bad hostname text '" + std::string(v) + "'"};
        auto h = internal::parse_host(v, !special);
        if (!h) return Error{"invalid URL pattern: bad hostname text '" + std::string(v) + "'"};
        return *h;
    };
}

// For a hostname in brackets. A pattern may cut an address into pieces that the host parser could
// not read, so this only checks the alphabet (hex digits, brackets, colons) and lowercases the
// letters.
Encoder ipv6_hostname_encoder() {
    return [](std::string_view v) -> base::Result<std::string> {
        std::string out;
        for (char c : v) {
            bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            if (!hex && c != '[' && c != ']' && c != ':')
                return Error{"invalid URL pattern: bad IPv6 hostname text '" + std::string(v) + "'"};
            out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        }
        return out;
    };
}

// Normalises a port number: leading zeros go, and the scheme's default becomes empty. With default
// 443, "0443" gives "" and "08080" gives "8080". Pass -1 for no default; no parsed port equals it.
Encoder port_encoder(int default_port) {
    return [default_port](std::string_view v) -> base::Result<std::string> {
        if (v.empty()) return std::string();
        long port = 0;
        for (char c : v) {
            if (c < '0' || c > '9') return Error{"invalid URL pattern: bad port '" + std::string(v) + "'"};
            port = port * 10 + (c - '0');
            // Checked after each digit, so a long run of digits stops here before `port` can
            // overflow.
            if (port > 65535) return Error{"invalid URL pattern: port out of range"};
        }
        if (port == default_port) return std::string();
        return std::to_string(port);
    };
}

// The path state of the URL parser over a pathname text: percent-encoding and
// the removal of "." and ".." segments.
base::Result<std::string> canonical_pathname(std::string_view v) {
    if (v.empty()) return std::string();
    bool leading_slash = v[0] == '/';
    // Text that does not start with '/' is the middle of a path. The "-" makes its first segment
    // something other than a dot segment, so a leading ".." is not resolved against nothing.
    // "a/./b" becomes "/-a/./b", then "/-a/b", and the two added characters are cut off at the
    // end.
    std::string modified = leading_slash ? std::string(v) : "/-" + std::string(v);
    std::vector<std::string> segments;
    auto is_single = [](const std::string& s) { return s == "." || s == "%2e" || s == "%2E"; };
    // Takes a copy to lowercase it, since the dots may be written as "%2e" or "%2E" in any
    // mixture.
    auto is_double = [](std::string s) {
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
    };
    size_t pos = 1;  // past the leading '/'
    for (;;) {
        size_t slash = modified.find('/', pos);
        bool last = slash == std::string::npos;
        std::string raw = modified.substr(pos, last ? std::string::npos : slash - pos);
        std::string seg;
        internal::percent_encode_into(seg, raw, internal::EncodeSet::Path);
        if (is_double(seg)) {
            // At the root there is nothing to remove, so a further ".." is ignored.
            if (!segments.empty()) segments.pop_back();
            // A final dot segment leaves an empty segment, which keeps the trailing slash:
            // "/a/b/.." gives "/a/" and not "/a".
            if (last) segments.emplace_back();
        } else if (is_single(seg)) {
            if (last) segments.emplace_back();
        } else {
            segments.push_back(seg);
        }
        if (last) break;
        pos = slash + 1;
    }
    std::string out;
    for (const auto& s : segments) out += "/" + s;
    if (!leading_slash) out = out.size() >= 2 ? out.substr(2) : std::string();
    return out;
}

// The encoder for components that need percent-encoding and nothing else; it does not fail.
Encoder set_encoder(internal::EncodeSet set) {
    return [set](std::string_view v) -> base::Result<std::string> {
        std::string out;
        internal::percent_encode_into(out, v, set);
        return out;
    };
}

// ---- Constructor strings (https://urlpattern.spec.whatwg.org/#constructor-string-parsing)

using Init = std::array<std::optional<std::string>, 8>;

class ConstructorParser {
public:
    explicit ConstructorParser(std::string_view input) : m_input(input) {}

    base::Result<Init> parse() {
        auto t = tokenize(m_input, Policy::Lenient);
        if (!t) return Error{t.error().message};
        m_tokens = std::move(*t);
        while (m_index < m_tokens.size()) {
            // How far to move after this token. `rewind` and `change_state` set it to 0, because
            // they have already placed `m_index` on the token to read next.
            m_increment = 1;
            if (m_tokens[m_index].type == TokenType::End) {
                // The input ended without a scheme separator, so the pattern is relative. Go back
                // to the start and let the first token decide which component it begins with.
                if (m_state == State::Init) {
                    rewind();
                    if (is_hash_prefix()) change_state(State::Hash, 1);
                    else if (is_search_prefix()) change_state(State::Search, 1);
                    else change_state(State::Pathname, 0);
                    m_index += m_increment;
                    continue;
                }
                // The authority ran to the end without an '@', so all of it is host and port.
                if (m_state == State::Authority) {
                    rewind_and_set(State::Hostname);
                    m_index += m_increment;
                    continue;
                }
                change_state(State::Done, 0);
                break;
            }
            if (is_type(TokenType::Open)) {
                ++m_group_depth;
                m_index += m_increment;
                continue;
            }
            // Inside braces nothing separates components; tokens are skipped until the group
            // closes. The closing '}' itself falls through to the switch, where no state reacts to
            // it.
            if (m_group_depth > 0) {
                if (is_type(TokenType::Close)) {
                    --m_group_depth;
                } else {
                    m_index += m_increment;
                    continue;
                }
            }
            switch (m_state) {
            case State::Init:
                // Whether there is a scheme is known only once a ':' turns up, so the text is
                // scanned first and then read again as the protocol. A ':' followed by a name is a
                // Name token and does not count; "data\:foo" escapes it to get the protocol
                // "data".
                if (is_char(m_index, ":")) rewind_and_set(State::Protocol);
                break;
            case State::Protocol:
                if (is_char(m_index, ":")) {
                    // A special scheme has an authority even without "//", so this has to be known
                    // before the next state is chosen.
                    auto special = protocol_matches_special_scheme();
                    if (!special) return Error{special.error().message};
                    m_special = *special;
                    State next = State::Pathname;
                    size_t skip = 1;
                    if (is_char(m_index + 1, "/") && is_char(m_index + 2, "/")) {
                        next = State::Authority;
                        skip = 3;
                    } else if (m_special) {
                        next = State::Authority;
                    }
                    change_state(next, skip);
                }
                break;
            case State::Authority:
                // An '@' means the text so far is credentials, so it is read again from Username.
                // Reaching the path, search or hash first means there are none.
                if (is_char(m_index, "@")) rewind_and_set(State::Username);
                else if (is_char(m_index, "/") || is_search_prefix() || is_hash_prefix())
                    rewind_and_set(State::Hostname);
                break;
            case State::Username:
                if (is_char(m_index, ":")) change_state(State::Password, 1);
                else if (is_char(m_index, "@")) change_state(State::Hostname, 1);
                break;
            case State::Password:
                if (is_char(m_index, "@")) change_state(State::Hostname, 1);
                break;
            case State::Hostname:
                // Colons inside an IPv6 address do not start the port: "[\:\:1]:8080" gives the
                // hostname "[\:\:1]" and the port "8080".
                if (is_char(m_index, "[")) ++m_ipv6_depth;
                else if (is_char(m_index, "]")) --m_ipv6_depth;
                else if (is_char(m_index, ":") && m_ipv6_depth == 0) change_state(State::Port, 1);
                else if (is_char(m_index, "/")) change_state(State::Pathname, 0);
                else if (is_search_prefix()) change_state(State::Search, 1);
                else if (is_hash_prefix()) change_state(State::Hash, 1);
                break;
            case State::Port:
                if (is_char(m_index, "/")) change_state(State::Pathname, 0);
                else if (is_search_prefix()) change_state(State::Search, 1);
                else if (is_hash_prefix()) change_state(State::Hash, 1);
                break;
            case State::Pathname:
                if (is_search_prefix()) change_state(State::Search, 1);
                else if (is_hash_prefix()) change_state(State::Hash, 1);
                break;
            case State::Search:
                if (is_hash_prefix()) change_state(State::Hash, 1);
                break;
            case State::Hash:
            case State::Done:
                break;
            }
            m_index += m_increment;
        }
        // A hostname without a port means the default port. Left unset, the port would later
        // become "*" and match every port.
        if (m_result[int(Component::Hostname)] && !m_result[int(Component::Port)])
            m_result[int(Component::Port)] = "";
        return m_result;
    }

private:
    enum class State { Init, Protocol, Authority, Username, Password, Hostname, Port, Pathname, Search, Hash, Done };

    // The position in `m_result` for a state, in the order of Component; -1 for states that record
    // nothing.
    static int component_of(State s) {
        switch (s) {
        case State::Protocol: return 0;
        case State::Username: return 1;
        case State::Password: return 2;
        case State::Hostname: return 3;
        case State::Port: return 4;
        case State::Pathname: return 5;
        case State::Search: return 6;
        case State::Hash: return 7;
        default: return -1;
        }
    }

    // Lookahead past the end yields the End token, whose empty value matches no separator.
    const Token& safe_token(size_t i) const { return i < m_tokens.size() ? m_tokens[i] : m_tokens.back(); }
    bool is_type(TokenType t) const { return m_tokens[m_index].type == t; }
    // The type check matters: a group such as "(/)" has the value "/" without being a separator.
    bool is_char(size_t i, std::string_view value) const {
        const Token& t = safe_token(i);
        if (t.value != value) return false;
        return t.type == TokenType::Char || t.type == TokenType::EscapedChar || t.type == TokenType::InvalidChar;
    }
    bool is_hash_prefix() const { return is_char(m_index, "#"); }
    bool is_search_prefix() const {
        if (is_char(m_index, "?")) return true;
        if (m_tokens[m_index].value != "?") return false;
        if (m_index == 0) return true;
        auto prev = safe_token(m_index - 1).type;
        return !(prev == TokenType::Name || prev == TokenType::Regexp || prev == TokenType::Close ||
                 prev == TokenType::Asterisk);
    }
    void rewind() {
        m_index = m_component_start;
        m_increment = 0;
    }
    void rewind_and_set(State s) {
        rewind();
        m_state = s;
    }
    // Cuts the component from the source, not from token values, so escapes survive for
    // `compile_component` to tokenise again. The current token, the separator, is left out.
    std::string component_string() const {
        size_t start = safe_token(m_component_start).index;
        size_t end = m_tokens[m_index].index;
        return std::string(m_input.substr(start, end - start));
    }
    // Records the component being left, fills in the ones that were jumped over, then skips `skip`
    // separator tokens. Recording has to come first, because it uses the old start and index.
    void change_state(State next, size_t skip) {
        auto is = [](State s, std::initializer_list<State> set) {
            for (State x : set)
                if (x == s) return true;
            return false;
        };
        int c = component_of(m_state);
        if (c >= 0) m_result[c] = component_string();
        if (m_state != State::Init && next != State::Done) {
            using S = State;
            if (is(m_state, {S::Protocol, S::Authority, S::Username, S::Password}) &&
                is(next, {S::Port, S::Pathname, S::Search, S::Hash}) && !m_result[int(Component::Hostname)])
                m_result[int(Component::Hostname)] = "";
            if (is(m_state, {S::Protocol, S::Authority, S::Username, S::Password, S::Hostname, S::Port}) &&
                is(next, {S::Search, S::Hash}) && !m_result[int(Component::Pathname)])
                m_result[int(Component::Pathname)] = m_special ? "/" : "";
            if (is(m_state, {S::Protocol, S::Authority, S::Username, S::Password, S::Hostname, S::Port, S::Pathname}) &&
                next == S::Hash && !m_result[int(Component::Search)])
                m_result[int(Component::Search)] = "";
        }
        m_state = next;
        m_index += skip;
        m_component_start = m_index;
        m_increment = 0;
    }
    // Call only while `m_index` is on the ':' after the scheme. The scheme may be a pattern:
    // "http*" counts as special because it matches "http".
    base::Result<bool> protocol_matches_special_scheme() {
        auto m = compile_component(component_string(), Component::Protocol, {}, canonical_protocol);
        if (!m) return Error{m.error().message};
        for (const char* s : {"http", "https", "ws", "wss", "ftp", "file"})
            if (m->matches(s)) return true;
        return false;
    }

    std::string_view m_input;
    std::vector<Token> m_tokens;
    Init m_result;
    size_t m_component_start = 0, m_index = 0, m_increment = 1;
    int m_group_depth = 0, m_ipv6_depth = 0;
    bool m_special = false;
    State m_state = State::Init;
};

// True for a path pattern that must not be joined to the base URL's directory. The slash may also
// be written escaped or as the first character in a brace group.
bool is_absolute_pathname(std::string_view s) {
    if (s.empty()) return false;
    if (s[0] == '/') return true;
    return s.size() >= 2 && (s.substr(0, 2) == "\\/" || s.substr(0, 2) == "{/");
}

}  // namespace

// The result of a successful compile: the source text as given and the matchers, in the order of
// Component.
struct UrlPattern::Compiled {
    std::string text;
    std::array<ComponentMatcher, 8> components;
};

base::Result<UrlPattern> UrlPattern::compile(std::string_view text, UrlPatternOptions options) {
    auto parsed = ConstructorParser(text).parse();
    if (!parsed) return Error{parsed.error().message};
    Init init = std::move(*parsed);
    const int kProtocol = 0, kUsername = 1, kPassword = 2, kHostname = 3, kPort = 4, kPathname = 5, kSearch = 6,
              kHash = 7;

    if (options.origin_defaults) {
        if (!init[kSearch] || init[kSearch]->empty()) init[kSearch] = "*";
        if (!init[kHash] || init[kHash]->empty()) init[kHash] = "*";
        if (!init[kPathname] || init[kPathname]->empty() || *init[kPathname] == "/") init[kPathname] = "*";
    }

    // https://urlpattern.spec.whatwg.org/#process-a-urlpatterninit, type "pattern".
    Init result;
    if (options.base_url) {
        auto base = parse_url(*options.base_url);
        if (!base) return Error{"invalid URL pattern: bad base URL"};
        auto has = [&](std::initializer_list<int> ks) {
            for (int k : ks)
                if (init[k]) return true;
            return false;
        };
        // A component is inherited only if neither it nor an earlier one was given. The base's
        // text is escaped so that characters such as '*' stay literal. Username and password are
        // not inherited and end up as "*".
        if (!init[kProtocol]) result[kProtocol] = escape_pattern_string(base->scheme());
        if (!has({kProtocol, kHostname})) result[kHostname] = escape_pattern_string(base->hostname());
        if (!has({kProtocol, kHostname, kPort})) result[kPort] = base->port_text();
        if (!has({kProtocol, kHostname, kPort, kPathname})) result[kPathname] = escape_pattern_string(base->path());
        if (!has({kProtocol, kHostname, kPort, kPathname, kSearch}))
            result[kSearch] = escape_pattern_string(base->query().value_or(""));
        if (!has({kProtocol, kHostname, kPort, kPathname, kSearch, kHash}))
            result[kHash] = escape_pattern_string(base->fragment().value_or(""));
        if (init[kPathname] && !base->has_opaque_path() && !is_absolute_pathname(*init[kPathname])) {
            std::string base_path = escape_pattern_string(base->path());
            size_t slash = base_path.rfind('/');
            if (slash != std::string::npos) init[kPathname] = base_path.substr(0, slash + 1) + *init[kPathname];
        }
    } else if (!init[kProtocol]) {
        return Error{"invalid URL pattern: a relative pattern needs a base URL"};
    }
    // What the pattern states wins over what was inherited; whatever is still unset matches
    // anything.
    for (int k = 0; k < 8; ++k)
        if (init[k]) result[k] = init[k];
    for (int k = 0; k < 8; ++k)
        if (!result[k]) result[k] = "*";

    const std::string& protocol = *result[kProtocol];
    // Compares the raw text, so this holds only for a scheme written out in full. "http*" is not
    // fixed, and its port keeps its digits because there is no single default.
    const bool protocol_is_fixed_special = internal::is_special_scheme(protocol);
    const int default_port = internal::default_port(protocol);
    if (protocol_is_fixed_special && *result[kPort] == std::to_string(default_port)) result[kPort] = "";

    auto compiled = std::make_shared<Compiled>();
    compiled->text = std::string(text);
    auto& cs = compiled->components;

    auto set = [&](int k, base::Result<ComponentMatcher> m) -> base::Result<void> {
        if (!m) return Error{m.error().message};
        cs[k] = std::move(*m);
        return base::success();
    };
    // The protocol is compiled first because the host and path below depend on which schemes it
    // can match.
    if (auto r = set(kProtocol, compile_component(protocol, Component::Protocol, {}, canonical_protocol)); !r)
        return Error{r.error().message};
    // The protocol may be a pattern itself; it is special when it can match a special scheme.
    bool special = false;
    for (const char* s : {"http", "https", "ws", "wss", "ftp", "file"}) special = special || cs[kProtocol].matches(s);
    // A hostname is parsed as an opaque host only under a non-special scheme named outright.
    bool named_non_special = !special && protocol.find_first_of("*:({\\") == std::string::npos;

    if (auto r = set(kUsername, compile_component(*result[kUsername], Component::Username, {}, userinfo_encoder())); !r)
        return Error{r.error().message};
    if (auto r = set(kPassword, compile_component(*result[kPassword], Component::Password, {}, userinfo_encoder())); !r)
        return Error{r.error().message};
    const std::string& host = *result[kHostname];
    // An opening bracket marks an IPv6 address, also when it is escaped or the first character in
    // a brace group.
    bool ipv6 = host.size() >= 2 && (host[0] == '[' || host.substr(0, 2) == "{[" || host.substr(0, 2) == "\\[");
    if (auto r = set(kHostname, compile_component(host, Component::Hostname, {".", ""},
                                                  ipv6 ? ipv6_hostname_encoder() : hostname_encoder(!named_non_special)));
        !r)
        return Error{r.error().message};
    if (auto r = set(kPort, compile_component(*result[kPort], Component::Port, {},
                                              port_encoder(protocol_is_fixed_special ? default_port : -1)));
        !r)
        return Error{r.error().message};
    // Special schemes have paths made of segments, so ":id" stops at '/' and dot segments are
    // resolved. Under other schemes there is no delimiter: a named group may cross '/', and the
    // text is only percent-encoded.
    if (special) {
        if (auto r = set(kPathname, compile_component(*result[kPathname], Component::Pathname, {"/", "/"},
                                                      canonical_pathname));
            !r)
            return Error{r.error().message};
    } else {
        if (auto r = set(kPathname, compile_component(*result[kPathname], Component::Pathname, {},
                                                      set_encoder(internal::EncodeSet::C0Control)));
            !r)
            return Error{r.error().message};
    }
    if (auto r = set(kSearch, compile_component(*result[kSearch], Component::Search, {},
                                                set_encoder(internal::EncodeSet::Query)));
        !r)
        return Error{r.error().message};
    if (auto r = set(kHash, compile_component(*result[kHash], Component::Hash, {},
                                              set_encoder(internal::EncodeSet::Fragment)));
        !r)
        return Error{r.error().message};

    // The compiled data is held by a shared pointer, so copies of a pattern are cheap.
    UrlPattern p;
    p.m_compiled = std::move(compiled);
    return p;
}

bool UrlPattern::matches(const Url& u) const {
    if (!m_compiled) return false;  // a default-constructed pattern matches nothing
    const auto& c = m_compiled->components;
    return c[0].matches(u.scheme()) && c[1].matches(u.username()) && c[2].matches(u.password()) &&
           c[3].matches(u.hostname()) && c[4].matches(u.port_text()) && c[5].matches(u.path()) &&
           c[6].matches(u.query().value_or("")) && c[7].matches(u.fragment().value_or(""));
}

const std::string& UrlPattern::text() const {
    // The function returns a reference, so a pattern without compiled data needs a string that
    // outlives the call.
    static const std::string empty;
    return m_compiled ? m_compiled->text : empty;
}

// ---- Glob ---------------------------------------------------------------------

struct Glob::Token {
    // Literal, AnyOne and Set take exactly one code point. Star takes any run, '/' included.
    // AnyDirs takes nothing or a run that ends in '/'.
    enum Kind { Literal, AnyOne, Star, AnyDirs, Set } kind = Literal;
    char32_t ch = 0;                                  // Literal
    std::vector<std::pair<char32_t, char32_t>> ranges; // Set
    bool negated = false;                             // Set
};

base::Result<Glob> Glob::compile(std::string_view pattern) {
    // Works on code points, so '?' and sets take a whole character even when it is several bytes
    // in UTF-8.
    std::vector<char32_t> cps;
    for (size_t i = 0; i < pattern.size();) cps.push_back(base::next_code_point(pattern, i));
    auto tokens = std::make_shared<std::vector<Token>>();
    auto tok = [](Token::Kind kind, char32_t ch = 0) {
        Token t;
        t.kind = kind;
        t.ch = ch;
        return t;
    };
    auto err = [&](const std::string& why) { return base::Result<Glob>(Error{"invalid glob '" + std::string(pattern) + "': " + why}); };
    for (size_t i = 0; i < cps.size(); ++i) {
        char32_t c = cps[i];
        if (c == '*') {
            if (i + 1 < cps.size() && cps[i + 1] == '*') {
                // "**" must be a whole component: "**", "**/x", "x/**", "x/**/y".
                bool starts = i == 0 || cps[i - 1] == '/';
                bool ends = i + 2 == cps.size() || cps[i + 2] == '/';
                if (!starts || !ends) return err("'**' must be a whole '/'-separated component");
                if (i + 2 < cps.size()) {
                    tokens->push_back(tok(Token::AnyDirs));  // "**/": nothing, or anything ending in '/'
                    i += 2;
                } else {
                    tokens->push_back(tok(Token::Star));
                    i += 1;
                }
            } else {
                tokens->push_back(tok(Token::Star));
            }
        } else if (c == '?') {
            tokens->push_back(tok(Token::AnyOne));
        } else if (c == '[') {
            Token t = tok(Token::Set);
            size_t j = i + 1;
            if (j < cps.size() && cps[j] == '!') {
                t.negated = true;
                ++j;
            }
            // A ']' in first place is a member, not the end: "[]a]" holds ']' and 'a'. For the
            // same reason "[!]" is unclosed.
            bool first = true;
            while (j < cps.size() && (cps[j] != ']' || first)) {
                char32_t lo = cps[j];
                // A '-' is a range only between two members. Just before the closing bracket it
                // stands for itself, so "[a-]" holds 'a' and '-'.
                if (j + 2 < cps.size() && cps[j + 1] == '-' && cps[j + 2] != ']') {
                    char32_t hi = cps[j + 2];
                    if (hi < lo) return err("reversed range in a set");
                    t.ranges.emplace_back(lo, hi);
                    j += 3;
                } else {
                    t.ranges.emplace_back(lo, lo);
                    ++j;
                }
                first = false;
            }
            if (j >= cps.size()) return err("unclosed '['");
            tokens->push_back(std::move(t));
            // Leaves `i` on the ']', which the loop's increment steps over.
            i = j;
        } else {
            tokens->push_back(tok(Token::Literal, c));
        }
    }
    Glob g;
    g.m_text = std::string(pattern);
    // Plain text, or plain text and a final '*', match without the general matcher.
    size_t literals = 0;
    while (literals < tokens->size() && (*tokens)[literals].kind == Token::Literal) ++literals;
    // Also true for the empty pattern, which therefore matches only an empty label.
    if (literals == tokens->size()) {
        g.m_shape = Shape::Literal;
        g.m_fixed = g.m_text;
    } else if (literals + 1 == tokens->size() && tokens->back().kind == Token::Star) {
        g.m_shape = Shape::Prefix;
        for (size_t i = 0; i < literals; ++i) {
            // GLib asks for room for six bytes and does not terminate the text, hence the explicit
            // length.
            char buf[6];
            int len = g_unichar_to_utf8((*tokens)[i].ch, buf);
            g.m_fixed.append(buf, len);
        }
    }
    g.m_tokens = std::move(tokens);
    return g;
}

bool Glob::matches(std::string_view label) const {
    if (!m_tokens) return false;  // a default-constructed glob matches nothing
    if (m_shape == Shape::Literal) return label == m_fixed;
    // `substr` shortens to what is there, so a label shorter than the prefix compares unequal.
    if (m_shape == Shape::Prefix) return label.substr(0, m_fixed.size()) == m_fixed;
    std::vector<char32_t> s;
    for (size_t i = 0; i < label.size();) s.push_back(base::next_code_point(label, i));
    const size_t n = s.size();
    // The same technique as ComponentMatcher, counted in code points: reach[p] is set when the
    // tokens so far can take exactly the first p characters.
    std::vector<char> reach(n + 1, 0), next(n + 1, 0);
    reach[0] = 1;
    for (const Token& t : *m_tokens) {
        std::fill(next.begin(), next.end(), 0);
        for (size_t p = 0; p <= n; ++p) {
            if (!reach[p]) continue;
            switch (t.kind) {
            case Token::Literal:
                if (p < n && s[p] == t.ch) next[p + 1] = 1;
                break;
            case Token::AnyOne:
                if (p < n) next[p + 1] = 1;
                break;
            case Token::Star:
                for (size_t q = p; q <= n; ++q) next[q] = 1;
                break;
            case Token::AnyDirs:
                // The directories may be absent, so the current position stays reachable;
                // otherwise matching goes on right after any later '/'.
                next[p] = 1;
                for (size_t q = p; q < n; ++q)
                    if (s[q] == '/') next[q + 1] = 1;
                break;
            case Token::Set: {
                // A negated set still needs a character to take, so neither kind matches at the
                // end of the label.
                if (p >= n) break;
                bool in = false;
                for (auto [lo, hi] : t.ranges) in = in || (s[p] >= lo && s[p] <= hi);
                if (in != t.negated) next[p + 1] = 1;
                break;
            }
            }
        }
        reach.swap(next);
    }
    // The whole label has to be taken; a match of its beginning is not enough.
    return reach[n] != 0;
}

}  // namespace url
