#pragma once
// URL patterns (constructor-string syntax) and globs for labels.
//
//   auto p = url::UrlPattern::compile("https://*.example");   // compiled once
//   p->matches(*url::parse_url("https://a.b.example/x?y"));   // true
//   auto g = url::Glob::compile("tavro-battle-*");
//   g->matches("tavro-battle-2");                              // true

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/url/url.h"

namespace url {

struct UrlPatternOptions {
    // Apply the origin defaults: an absent or empty search or hash becomes "*",
    // an absent, empty or "/" pathname becomes "*".
    bool origin_defaults = false;
    // The base URL of a relative constructor string ("/path", "?query", "#hash").
    std::optional<std::string> base_url;
};

// Supported constructor-string syntax: fixed text (with "\\" escapes), "*"
// wildcards, named groups ":name", and "{...}" groups holding only those, all
// without a modifier. Regular-expression groups "(...)" (other than the two
// that spell a plain wildcard) and the modifiers "?", "*" and "+" on a group
// fail to compile with a message that begins with "unsupported".

class UrlPattern {
public:
    // Compiles a constructor string. Syntax that the matcher does not support is
    // an error with a message that names it, never a silently wrong pattern.
    static base::Result<UrlPattern> compile(std::string_view text, UrlPatternOptions options = {});
    bool matches(const Url& u) const;
    const std::string& text() const;

    struct Compiled;  // immutable, shared between copies

private:
    std::shared_ptr<const Compiled> m_compiled;
};

// A glob over labels: '*' any run (also across '/'), '?' one character, "[set]"
// with ranges and '!' negation, "**" only as a whole '/'-separated component.
// Case-sensitive, covering the whole label; a leading '.' is ordinary.
class Glob {
public:
    static base::Result<Glob> compile(std::string_view pattern);
    bool matches(std::string_view label) const;
    const std::string& text() const { return m_text; }

    struct Token;

private:
    enum class Shape { Literal, Prefix, General };
    std::string m_text;
    Shape m_shape = Shape::General;
    std::string m_fixed;   // Literal: the whole text; Prefix: the text before the final '*'
    std::shared_ptr<const std::vector<Token>> m_tokens;
};

}  // namespace url
