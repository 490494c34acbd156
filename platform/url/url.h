#pragma once
// WHATWG URL parser and serializer.
//
//   auto u = url::parse_url("HTTPS://Panel.Example:443/app?x#y");
//   if (u) { u->scheme(); /* "https" */ url::url_host_text(*u); /* "panel.example" */ u->href(); }

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace url {

class Url {
public:
    const std::string& scheme() const { return m_scheme; }
    const std::string& username() const { return m_username; }
    const std::string& password() const { return m_password; }
    // The serialised host (domain, IPv4 dotted, "[v6]", opaque host or ""), or none.
    const std::optional<std::string>& host() const { return m_host; }
    const std::optional<uint16_t>& port() const { return m_port; }
    // The serialised path ("/a/b", or the opaque path text).
    std::string path() const;
    bool has_opaque_path() const { return m_opaque_path; }
    const std::optional<std::string>& query() const { return m_query; }
    const std::optional<std::string>& fragment() const { return m_fragment; }
    bool is_special() const;

    // The serialisation of the URL.
    std::string href() const;
    // The serialised origin: scheme "://" host [":" port], or "null" when opaque.
    std::string origin() const;

    // WHATWG URL API getters (with their leading "?", "#", ":" and so on).
    std::string protocol() const { return m_scheme + ":"; }
    std::string host_with_port() const;   // "host" getter
    std::string hostname() const { return m_host.value_or(""); }
    std::string port_text() const { return m_port ? std::to_string(*m_port) : ""; }
    std::string search() const;
    std::string hash() const;

private:
    friend class Parser;
    std::string m_scheme;
    std::string m_username;
    std::string m_password;
    std::optional<std::string> m_host;
    std::optional<uint16_t> m_port;
    std::vector<std::string> m_path_segments;
    std::string m_opaque_path_text;
    bool m_opaque_path = false;
    std::optional<std::string> m_query;
    std::optional<std::string> m_fragment;
};

// Parses `input` as an absolute URL, or relative to `base` when given, by the
// basic URL parser of the URL Standard. Bytes that are not valid UTF-8 are read
// as U+FFFD. A failure's message begins with "invalid URL: ".
base::Result<Url> parse_url(std::string_view input, const Url* base = nullptr);

// The parsed host as text (lower-cased, in its ASCII form), or none.
std::optional<std::string> url_host_text(const Url& u);

}  // namespace url
