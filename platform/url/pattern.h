#pragma once
// URL patterns (constructor-string syntax) and globs for labels.
//
//   auto p = url::UrlPattern::compile("https://*.example");   // compiled once
//   p->matches(*url::parse_url("https://a.b.example/x?y"));   // true
//   auto g = url::Glob::compile("tavro-battle-*");
//   g->matches("tavro-battle-2");                              // true

#include <memory>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/url/url.h"

namespace url {

struct UrlPatternOptions {
    // Apply the origin defaults: an absent or empty search or hash becomes "*",
    // an absent, empty or "/" pathname becomes "*".
    bool origin_defaults = false;
};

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

class Glob {
public:
    static base::Result<Glob> compile(std::string_view pattern);
    bool matches(std::string_view label) const;
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

}  // namespace url
