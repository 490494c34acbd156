#pragma once
// Helpers shared by the window shell's own files; not part of its interface.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/webshell/webshell.h"

namespace webshell::internal {

// Scheme of the application's own pages, and of page-to-native calls.
inline constexpr const char* kAssetScheme = "shell-asset";
inline constexpr const char* kIpcScheme = "shell-ipc";
inline constexpr const char* kAssetOrigin = "shell-asset://localhost";
// Request header that carries the per-process call key.
inline constexpr const char* kKeyHeader = "X-Shell-Call-Key";

// The per-process random call key (64 hex digits), made once from /dev/urandom.
const std::string& call_key();

// Compares in time independent of where the texts differ.
bool equal_keys(std::string_view a, std::string_view b);

// The page-API script template, with the placeholders still in it.
extern const char* const kPageApiTemplate;

// Decodes %XX escapes; none when an escape is malformed.
bool percent_decode(std::string_view in, std::string& out);
// Encodes what is not safe in a URL path (slashes are kept).
std::string percent_encode_path(std::string_view in);

// JSON text of a value, never throwing: invalid UTF-8 is replaced.
std::string dump_json(const Json& v);

// Containers nested deeper than this are refused by read_json. Call bodies
// and event payloads nest a few levels; the limit keeps every recursive walk
// of a page's value (copy, dump, destruction) to a small, fixed stack.
inline constexpr size_t kMaxJsonDepth = 512;

// Reads JSON text strictly, accepting and building exactly what the JSON
// library's own parser does, up to kMaxJsonDepth levels of nesting; none for
// text it would refuse and for deeper text.
std::optional<Json> read_json(std::string_view text);

// Answers of a call, carried to the request on the main thread.
}  // namespace webshell::internal

namespace webshell {

struct Responder::Sink {
    virtual ~Sink() = default;
    // `body` is JSON text. Called at most once per sink by Responder.
    virtual void answer(bool ok, std::string body) = 0;
};

}  // namespace webshell

namespace webshell::internal {

// The built-in path helpers ("plugin:path|..."): answers a value or an error text.
base::Result<Json> path_command(std::string_view command, const Args& args, const std::string& identifier);

}  // namespace webshell::internal
