#include "src/main/signin_modes.h"

#include <cstdio>
#include <cstdlib>

namespace shell {

// Interim: the sign-in library is not linked in yet.
void run_state_mode() {
    std::fputs("shared sign-in: the maintenance modes are not available in this build\n", stderr);
    std::exit(2);
}

void run_signout_mode() {
    std::fputs("shared sign-in: the maintenance modes are not available in this build\n", stderr);
    std::exit(2);
}

}  // namespace shell
