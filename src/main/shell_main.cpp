#include "src/main/shell_main.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "config/context.h"
#include "platform/base/env.h"
#include "platform/webshell/webshell.h"
#include "src/main/dispatcher.h"
#include "src/main/panel.h"
#include "src/main/setup_hook.h"
#include "src/main/signin_modes.h"
#include "src/main/title.h"
#include "src/signin/signin.h"

namespace shell {

namespace {

constexpr size_t kContextStackSize = 8 * 1024 * 1024;
// Thread names are limited to 15 bytes.
constexpr const char kContextThreadName[] = "generated-ctx";

struct ContextJob {
    config::AssetTable assets;
    std::optional<config::AppContext> context;
};

void* build_context(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    job->context.emplace(config::generated_context(std::move(job->assets)));
    return nullptr;
}

// Builds the application context on a thread of its own with an 8 MiB stack,
// and waits for it.
config::AppContext generated_context_on_thread(config::AssetTable assets) {
    ContextJob job{std::move(assets), std::nullopt};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int err = pthread_attr_setstacksize(&attr, kContextStackSize);
    pthread_t thread;
    if (err == 0) err = pthread_create(&thread, &attr, build_context, &job);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(err));
        std::fflush(stderr);
        std::_Exit(101);
    }
    pthread_setname_np(thread, kContextThreadName);
    pthread_join(thread, nullptr);
    return std::move(*job.context);
}

}  // namespace

MaintenanceMode maintenance_mode(const std::vector<std::string>& args) {
    bool signout = false, state = false;
    for (const std::string& a : args) signout = signout || a == "--tavro-signout";
    for (const std::string& a : args) state = state || a == "--tavro-signin-state";
    if (state) return MaintenanceMode::SigninState;
    if (signout) return MaintenanceMode::Signout;
    return MaintenanceMode::None;
}

void set_webkit_switches() {
    for (const char* name : {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"})
        if (!base::env_is_set(name)) base::set_env_var(name, "1");
}

void shell_main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    switch (maintenance_mode(args)) {
    case MaintenanceMode::SigninState: run_state_mode();
    case MaintenanceMode::Signout: run_signout_mode();
    case MaintenanceMode::None: break;
    }

    set_webkit_switches();
    // With shared sign-in on, the keyring session and TLS set-up of the start
    // step begin now, beside the context build; the step itself still runs in
    // the set-up hook, and reads nothing before it holds the device lock.
    prepare_start_step();
    std::string start_address = start_address_from_args(args);
    args.clear();
    ShellStartup startup{localized_title(), std::move(start_address)};

    config::AppContext context = generated_context_on_thread(config::AssetTable::generated());

    auto status = webshell::run(
        config::webshell_context(std::move(context)),
        invoke_handler,
        [startup = std::move(startup)](webshell::App& app) mutable { return setup_hook(app, std::move(startup)); });
    if (!status) {
        std::fprintf(stderr, "error while running tavro desktop shell: %s\n", status.error().message.c_str());
        std::fflush(stderr);
        std::exit(1);
    }
    std::exit(*status);
}

}  // namespace shell
