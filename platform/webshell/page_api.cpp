// The page-API script with this process's call key, and the key itself.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "platform/webshell/internal.h"

namespace webshell {
namespace internal {
namespace {

std::string make_key() {
    unsigned char raw[32];
    size_t got = 0;
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        while (got < sizeof raw) {
            ssize_t n = ::read(fd, raw + got, sizeof raw - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        ::close(fd);
    }
    if (got != sizeof raw) {
        // Without randomness the calls could not be told from forged ones.
        std::fputs("window shell: cannot read /dev/urandom for the call key\n", stderr);
        std::abort();
    }
    static const char digits[] = "0123456789abcdef";
    std::string key;
    for (unsigned char c : raw) {
        key += digits[c >> 4];
        key += digits[c & 15];
    }
    return key;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
        s.replace(pos, from.size(), to);
}

}  // namespace

const std::string& call_key() {
    static const std::string key = make_key();
    return key;
}

bool equal_keys(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

bool percent_decode(std::string_view in, std::string& out) {
    out.clear();
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        if (i + 2 >= in.size()) return false;
        int hi = hex(in[i + 1]), lo = hex(in[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

std::string percent_encode_path(std::string_view in) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : in) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    std::string_view("-._~/!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string dump_json(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace internal

const std::string& page_api_script() {
    static const std::string script = [] {
        std::string s = internal::kPageApiTemplate;
        internal::replace_all(s, "%%CALL_KEY%%", internal::call_key());
        internal::replace_all(s, "%%KEY_HEADER%%", internal::kKeyHeader);
        internal::replace_all(s, "%%IPC_SCHEME%%", internal::kIpcScheme);
        return s;
    }();
    return script;
}

const char* shell_version() { return "0.1.0"; }

}  // namespace webshell
