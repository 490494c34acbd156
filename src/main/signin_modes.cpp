#include "src/main/signin_modes.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "signwell/src/net/signout.h"
#include "signwell/src/net/vault.h"

namespace shell {

namespace {

constexpr const char kPrefix[] = "shared sign-in: ";

// Writes one whole line; a closed stream loses the line but not the status.
void print_line(std::FILE* stream, const std::string& text) {
    std::string line = kPrefix + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

// The exit status must not depend on where the line goes: with SIGPIPE
// ignored, a line written to a pipe whose reader has gone is lost (the write
// fails) instead of the signal ending the process before its status.
void keep_status_whatever_the_streams() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace

void run_state_mode() {
    keep_status_whatever_the_streams();
    int status = 0;
    {
        signwell::SigninContext ctx = signwell::make_signin_context();
        auto record = signwell::read_shared_record(ctx.vault);
        // A read failure counts as signed out, like an absent record.
        bool signed_in = record.ok() && record->has_value();
        print_line(stdout, signed_in ? "signed in" : "signed out");
    }
    std::exit(status);
}

void run_signout_mode() {
    keep_status_whatever_the_streams();
    int status = 0;
    {
        signwell::SigninContext ctx = signwell::make_signin_context();
        auto out = signwell::sign_out_shared(ctx);
        if (out) {
            print_line(stdout, std::string("signed out (") +
                                   (out->record_removed ? "record removed" : "no record") + ")");
        } else {
            print_line(stderr, "sign-out failed (" + out.error().word() + ")");
            status = 2;
        }
    }
    std::exit(status);
}

}  // namespace shell
