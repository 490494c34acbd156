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

#include "platform/os/error.h"
#include "platform/os/fs.h"

extern char** environ;

namespace os {

namespace {

// Where a program started from an open file finds that file in the child.
constexpr int kExecFd = 3;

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

    // `exec_fd`: a descriptor that the child gets as descriptor 3, or -1.
    int prepare(Output output, int exec_fd) {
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
        int first_closed = STDERR_FILENO + 1;
        if (exec_fd >= 0) {
            if (int rc = posix_spawn_file_actions_adddup2(&m_actions, exec_fd, kExecFd)) return rc;
            first_closed = kExecFd + 1;
        }
        // Descriptors of ours that lack close-on-exec (lock files, sockets)
        // must not live on in a child that may outlast us.
        if (int rc = posix_spawn_file_actions_addclosefrom_np(&m_actions, first_closed)) return rc;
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

// Starts `program` (argv[0] `name`); with `exec_fd` >= 0 the program is the
// file open at that descriptor and `program` is not used.
base::Result<pid_t> start(std::string program, const std::string& name, const std::vector<std::string>& args,
                          Output output, int exec_fd = -1) {
    UniqueFd exec_copy;
    if (exec_fd >= 0) {
        // A copy above the descriptor the child uses, so that the child's
        // dup2 always makes a fresh descriptor without close-on-exec.
        exec_copy.reset(::fcntl(exec_fd, F_DUPFD_CLOEXEC, kExecFd + 1));
        if (!exec_copy.valid()) return errno_error(errno);
        program = "/proc/self/fd/" + std::to_string(kExecFd);
    }
    SpawnSetup setup;
    if (int rc = setup.prepare(output, exec_copy.get())) return errno_error(rc);

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(name.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawnp searches PATH only for a name without "/"; glibc reports a
    // failed exec (missing file, no permission, bad format) as its result.
    int rc = posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
    if (rc != 0) return errno_error(rc);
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

base::Result<ExitStatus> run_and_wait(const std::string& program, const std::vector<std::string>& args,
                                      Output output) {
    auto pid = start(program, program, args, output);
    if (!pid) return pid.error();
    int status = 0;
    while (waitpid(*pid, &status, 0) < 0) {
        if (errno != EINTR) return errno_error(errno);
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

namespace {

// Lets a small thread reap the child when it ends.
void reap_later(pid_t child) {
    // Reap by pid only, so a child watch elsewhere in the process (GLib's)
    // never loses its own children to us.
    try {
        std::thread([child] { wait_for(child); }).detach();
    } catch (const std::system_error&) {
        // No thread for the reaper: the child still runs; it stays a zombie
        // until this process ends, which is harmless.
    }
}

}  // namespace

base::Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                                  Output output) {
    auto pid = start(program, program, args, output);
    if (!pid) return pid.error();
    reap_later(*pid);
    return base::success();
}

base::Result<void> spawn_detached_file(int fd, const std::string& name, const std::vector<std::string>& args,
                                       Output output) {
    auto pid = start({}, name, args, output, fd);
    if (!pid) return pid.error();
    reap_later(*pid);
    return base::success();
}

base::Result<std::string> self_exe_path() {
    std::string buf(PATH_MAX, '\0');
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return errno_error(errno);
    if (static_cast<size_t>(n) >= buf.size()) return errno_error(ENAMETOOLONG);
    buf.resize(static_cast<size_t>(n));
    return buf;
}

}  // namespace os
