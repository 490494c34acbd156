// libFuzzer target: a page's call as the IPC bridge sees it. The first line is
// the percent-encoded command name, the rest the JSON body; every decoder runs
// on every key of the object and on a few fixed ones. Nothing may crash, throw
// or hang, and a success must hold a value of the asked type. The body is
// read as the bridge reads it, and moved into the arguments as it does.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/webshell/max_len.h"
#include "platform/webshell/internal.h"
#include "platform/webshell/webshell.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz_support::default_max_len(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t nl = input.find('\n');
    std::string name = input.substr(0, nl);
    std::string body = nl == std::string::npos ? std::string() : input.substr(nl + 1);

    std::string command;
    if (!webshell::internal::percent_decode(name, command)) command = "cmd";

    std::optional<webshell::Json> read =
        body.empty() ? webshell::Json::object() : webshell::internal::read_json(body);
    if (!read) {
        webshell::Args bytes(command, body);
        if (bytes.text("x") || bytes.optional_number("x")) std::abort();  // bytes never decode as values
        return 0;
    }
    webshell::Args args(command, std::move(*read));
    const webshell::Json& json = args.json();
    std::vector<std::string> keys = {"op", "width", "total", ""};
    if (json.is_object())
        for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
    for (const auto& k : keys) {
        const char* key = k.c_str();
        (void)args.text(key);
        (void)args.number(key);
        if (auto u = args.unsigned_integer(key); u && json.is_object() && json.contains(k) && !json[k].is_number())
            std::abort();
        (void)args.optional_text(key);
        (void)args.optional_number(key);
        (void)args.optional_unsigned_integer(key);
    }
    // Answers are written as JSON text whatever the strings hold.
    (void)webshell::internal::dump_json(json);
    return 0;
}
