// Feeds arbitrary bytes to parse_url, alone and against a fixed base, and
// checks that the serialisation of a result parses again to itself. Short
// inputs also go to the URL-pattern and glob compilers.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/url/pattern.h"
#include "platform/url/url.h"

namespace {

void check(const url::Url& u) {
    const std::string href = u.href();
    auto again = url::parse_url(href);
    // The serialisation of a parsed URL is itself a URL that serialises the same.
    if (!again || again->href() != href) std::abort();
    (void)u.origin();
    (void)url::url_host_text(u);
    (void)u.host_with_port();
    (void)u.search();
    (void)u.hash();
}

const url::Url& base_url() {
    static const url::Url base = *url::parse_url("https://user:pw@panel.tavro.example:8443/a/b/c?q=1#f");
    return base;
}

const url::UrlPattern& grant_pattern() {
    static const url::UrlPattern p = *url::UrlPattern::compile("https://*.tavro.example", {.origin_defaults = true, .base_url = std::nullopt});
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (auto u = url::parse_url(input)) {
        check(*u);
        (void)grant_pattern().matches(*u);
    }
    if (auto u = url::parse_url(input, &base_url())) check(*u);
    // The same bytes as a pattern and as a glob: compiling must not crash, and
    // a compiled one must match without crashing.
    if (size <= 256) {
        if (auto p = url::UrlPattern::compile(input)) (void)p->matches(base_url());
        if (auto p = url::UrlPattern::compile(input, {.origin_defaults = true, .base_url = "https://a.example/b/c"}))
            (void)p->matches(base_url());
        if (auto g = url::Glob::compile(input)) (void)g->matches("tavro-battle-1/x");
    }
    return 0;
}
