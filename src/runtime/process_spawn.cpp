#include "runtime/process_spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "runtime/signals.hpp"

extern char** environ;

namespace tavik::runtime::detail {

namespace {

// The most an unprivileged process may ask for by default
// (/proc/sys/fs/pipe-max-size).
constexpr int OUTPUT_PIPE_BYTES = 1024 * 1024;

[[noreturn]] void fail(const std::string& program, int error) {
    throw ProcessStartError(program, std::error_code(error, std::system_category()));
}

// A pipe whose ends both lie above standard error: placing one end on 0, 1
// or 2 in the child must never overwrite the other (our own standard
// descriptors may have been closed when we were started).
struct Pipe {
    OwnedFd read;
    OwnedFd write;
};

OwnedFd above_standard(OwnedFd fd, const std::string& program) {
    if (fd.get() > STDERR_FILENO)
        return fd;
    int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved == -1)
        fail(program, errno);
    return OwnedFd(moved);
}

Pipe make_pipe(const std::string& program) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) == -1)
        fail(program, errno);
    OwnedFd read(ends[0]);
    OwnedFd write(ends[1]);
    return Pipe{above_standard(std::move(read), program),
                above_standard(std::move(write), program)};
}

// posix_spawn's attributes and file actions, released whatever happens.
struct SpawnPlan {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    SpawnPlan() {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnPlan() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnPlan(const SpawnPlan&) = delete;
    SpawnPlan& operator=(const SpawnPlan&) = delete;
};

// Every call below fails only for lack of memory, and then the spawn fails
// with it.
int plan(SpawnPlan& spawn, const ProcessOptions& options, int stdin_fd, int out_fd, int err_fd) {
    // A session of its own: the child leads a new process group, so one
    // signal reaches everything the command starts, and it has no
    // controlling terminal, so a program that opens /dev/tty (sudo, ssh
    // asking for a password) gets a clear error instead of fighting the
    // interface for the terminal or stopping on it.
    const short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    sigset_t defaults = Signals::reset_in_child_signals();
    sigset_t none;
    sigemptyset(&none);
    int error = posix_spawnattr_setflags(&spawn.attributes, flags);
    if (error == 0)
        error = posix_spawnattr_setsigdefault(&spawn.attributes, &defaults);
    if (error == 0)
        error = posix_spawnattr_setsigmask(&spawn.attributes, &none);
    auto* actions = &spawn.actions;
    if (error == 0) {
        error = stdin_fd >= 0 ? posix_spawn_file_actions_adddup2(actions, stdin_fd, STDIN_FILENO)
                              : posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null",
                                                                 O_RDONLY, 0);
    }
    if (error == 0)
        error = posix_spawn_file_actions_adddup2(actions, out_fd, STDOUT_FILENO);
    if (error == 0)
        error = posix_spawn_file_actions_adddup2(actions, err_fd, STDERR_FILENO);
    if (error == 0 && !options.working_directory.empty()) {
        error = posix_spawn_file_actions_addchdir_np(actions, options.working_directory.c_str());
    }
    // Nothing this program has open (log file, sockets, pipes of other
    // commands) leaks into a command.
    if (error == 0)
        error = posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1);
    return error;
}

}  // namespace

SpawnedChild spawn_captured(const std::string& program, const std::filesystem::path& exe,
                            const std::vector<std::string>& args, const ProcessOptions& options) {
    OwnedFd stdin_file;
    if (!options.stdin_file.empty()) {
        stdin_file = OwnedFd(::open(options.stdin_file.c_str(), O_RDONLY | O_CLOEXEC));
        if (stdin_file.get() == -1)
            fail(program, errno);
    }
    Pipe out = make_pipe(program);
    // Room for a burst: a command writing fast goes on while the interface
    // draws a frame, instead of stopping once 64 KiB wait. The consumer
    // still holds it back beyond that. Refused (the user's quota of pipe
    // memory is spent), the pipe keeps its default size.
    ::fcntl(out.write.get(), F_SETPIPE_SZ, OUTPUT_PIPE_BYTES);
    Pipe err;
    if (!options.merge_stderr)
        err = make_pipe(program);
    const int err_fd = options.merge_stderr ? out.write.get() : err.write.get();

    SpawnPlan spawn;
    if (int error = plan(spawn, options, stdin_file.get(), out.write.get(), err_fd); error != 0)
        fail(program, error);
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // Returns once the child has exec'd, or with the reason it could not
    // (having reaped it).
    if (int error = ::posix_spawn(&pid, exe.c_str(), &spawn.actions, &spawn.attributes, argv.data(),
                                  environ);
        error != 0)
        fail(program, error);

    // Waiting on a pidfd needs Linux 5.3; without one the child is running
    // unwatched, so it must not run at all.
    OwnedFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (pidfd.get() == -1) {
        const int error = errno;
        ::killpg(pid, SIGKILL);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        fail(program, error);
    }
    SpawnedChild child;
    child.pid = pid;
    child.pidfd = std::move(pidfd);
    child.out = std::move(out.read);
    child.err = std::move(err.read);
    return child;
}

}  // namespace tavik::runtime::detail
