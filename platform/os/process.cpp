#include "platform/os/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <system_error>
#include <thread>

extern char** environ;

namespace os {

namespace {

// Owns the attribute and file-action objects of one posix_spawn call.
class SpawnSetup {
public:
    SpawnSetup() {
        m_attr_ok = posix_spawnattr_init(&m_attr) == 0;
        m_actions_ok = posix_spawn_file_actions_init(&m_actions) == 0;
    }
    ~SpawnSetup() {
        if (m_attr_ok) posix_spawnattr_destroy(&m_attr);
        if (m_actions_ok) posix_spawn_file_actions_destroy(&m_actions);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    int prepare(Output output) {
        if (!m_attr_ok || !m_actions_ok) return ENOMEM;
        // The child starts with no blocked signals and the default SIGPIPE
        // action, whatever the calling thread had.
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        if (int rc = posix_spawnattr_setsigmask(&m_attr, &none)) return rc;
        if (int rc = posix_spawnattr_setsigdefault(&m_attr, &defaults)) return rc;
        if (int rc = posix_spawnattr_setflags(&m_attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)) return rc;
        if (output == Output::Discard) {
            if (int rc = posix_spawn_file_actions_addopen(&m_actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0))
                return rc;
            if (int rc = posix_spawn_file_actions_adddup2(&m_actions, STDOUT_FILENO, STDERR_FILENO)) return rc;
        }
        // Descriptors of ours that lack close-on-exec (lock files, sockets)
        // must not live on in a child that may outlast us.
        if (int rc = posix_spawn_file_actions_addclosefrom_np(&m_actions, STDERR_FILENO + 1)) return rc;
        return 0;
    }

    const posix_spawnattr_t* attr() const { return &m_attr; }
    const posix_spawn_file_actions_t* actions() const { return &m_actions; }

private:
    posix_spawnattr_t m_attr;
    posix_spawn_file_actions_t m_actions;
    bool m_attr_ok = false;
    bool m_actions_ok = false;
};

base::Result<pid_t> start(const std::string& program, const std::vector<std::string>& args, Output output) {
    SpawnSetup setup;
    if (int rc = setup.prepare(output)) return base::Error{error_text(rc)};

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawnp searches PATH only for a name without "/"; glibc reports a
    // failed exec (missing file, no permission, bad format) as its result.
    int rc = posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
    if (rc != 0) return base::Error{error_text(rc)};
    return pid;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

}  // namespace

std::string error_text(int errnum) {
    char buf[256];
    // GNU strerror_r: answers a pointer to the text, which may or may not be buf.
    const char* text = strerror_r(errnum, buf, sizeof buf);
    return text ? std::string(text) : std::string("Unknown error ") + std::to_string(errnum);
}

base::Result<ExitStatus> run_and_wait(const std::string& program, const std::vector<std::string>& args,
                                      Output output) {
    auto pid = start(program, args, output);
    if (!pid) return pid.error();
    int status = 0;
    while (waitpid(*pid, &status, 0) < 0) {
        if (errno != EINTR) return base::Error{error_text(errno)};
    }
    ExitStatus st;
    if (WIFEXITED(status)) {
        st.exited = true;
        st.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        st.code = WTERMSIG(status);
    }
    return st;
}

base::Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                                  Output output) {
    auto pid = start(program, args, output);
    if (!pid) return pid.error();
    // Reap by pid only, so a child watch elsewhere in the process (GLib's)
    // never loses its own children to us.
    pid_t child = *pid;
    try {
        std::thread([child] { wait_for(child); }).detach();
    } catch (const std::system_error&) {
        // No thread for the reaper: the child still runs; it stays a zombie
        // until this process ends, which is harmless.
    }
    return base::success();
}

base::Result<std::string> self_exe_path() {
    std::string buf(PATH_MAX, '\0');
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return base::Error{error_text(errno)};
    if (static_cast<size_t>(n) >= buf.size()) return base::Error{error_text(ENAMETOOLONG)};
    buf.resize(static_cast<size_t>(n));
    return buf;
}

}  // namespace os
