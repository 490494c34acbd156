#pragma once
// A default for libFuzzer's -max_len that lets inputs nest past the call-body
// reader's depth limit, so that the limit itself is what a run exercises
// (libFuzzer otherwise starts from short inputs and grows them slowly). A
// -max_len given on the command line still wins: it comes later.

#include <cstring>
#include <string>
#include <vector>

#include "platform/webshell/internal.h"

namespace fuzz_support {

// Up to six bytes a level: `{"":` and `}`, with room for a value inside.
inline constexpr size_t kDefaultMaxLen = 6 * webshell::internal::kMaxJsonDepth;

inline void default_max_len(int* argc, char*** argv) {
    static std::vector<char*> args;
    static std::string flag = "-max_len=" + std::to_string(kDefaultMaxLen);
    args.assign(*argv, *argv + *argc);
    args.insert(args.begin() + (*argc > 0 ? 1 : 0), flag.data());
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size()) - 1;
    *argv = args.data();
}

}  // namespace fuzz_support
