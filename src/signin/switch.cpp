#include <cstdio>
#include <string>

#include "platform/base/env.h"
#include "platform/base/text.h"
#include "src/signin/log.h"
#include "src/signin/signin.h"

namespace shell {

std::atomic<int64_t> last_seen_signout{0};

bool shared_signin_switch(const std::optional<std::string>& value) {
    if (!value) return true;
    return base::trim_text(*value) != "0";
}

bool shared_signin_enabled() { return shared_signin_switch(base::read_env_var(kSharedSigninVar)); }

void signin_log(std::string_view text) {
    std::string line = "[tavro-signin] ";
    line += text;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace shell
