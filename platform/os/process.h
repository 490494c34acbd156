#pragma once
// Starting other programs.
//
//   auto st = os::run_and_wait("which", {"spd-say"}, os::Output::Discard);
//   if (st && st->exited_with(0)) { ... }
//   auto r = os::spawn_detached("/tmp/setup.AppImage", {}, os::Output::Discard);
//
// A program whose name holds no "/" is looked up through PATH; a name with a
// "/" is run as that file. Every child inherits the environment, the working
// directory and standard input; none inherits the caller's other open files
// beyond the three standard streams (and, for a program started from an open
// file, that file). Errors are the system's own error text.

#include <string>
#include <vector>

#include "platform/base/result.h"

namespace os {

// What happens to the child's standard output and standard error.
enum class Output { Inherit, Discard };

// How a waited-for child ended.
struct ExitStatus {
    bool exited = false;  // ended by exit(); otherwise by a signal
    int code = 0;         // exit status when `exited`, else the signal number

    bool exited_with(int status) const { return exited && code == status; }
};

// Runs `program` with `args` (argv[1..]) and waits for it to end.
base::Result<ExitStatus> run_and_wait(const std::string& program, const std::vector<std::string>& args,
                                      Output output);

// Starts `program` and returns at once. The child is reaped by a small thread
// of this process when it ends, so no zombie stays behind; it keeps running
// when this process ends.
base::Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                                  Output output);

// Starts the program file open at `fd` (read-only is enough), whatever its
// name points to by now, with `name` as argv[0], and returns at once like
// spawn_detached. The child holds the file as descriptor 3, so that a
// script's interpreter can read it by the name it is given (/proc/self/fd/3).
base::Result<void> spawn_detached_file(int fd, const std::string& name, const std::vector<std::string>& args,
                                       Output output);

// The absolute path of this process's own executable.
base::Result<std::string> self_exe_path();

}  // namespace os
