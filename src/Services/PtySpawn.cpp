#include "Services/PtySpawn.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

class SpawnAttributes {
public:
    SpawnAttributes() { m_error = ::posix_spawnattr_init(&m_attributes); }
    ~SpawnAttributes()
    {
        if (m_error == 0)
            ::posix_spawnattr_destroy(&m_attributes);
    }
    SpawnAttributes(const SpawnAttributes &) = delete;
    SpawnAttributes &operator=(const SpawnAttributes &) = delete;

    // A new session, so that the terminal opened afterwards becomes its controlling terminal; no
    // blocked signal and default actions, whatever this process blocks or ignores.
    int prepare()
    {
        if (m_error != 0)
            return m_error;
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU, SIGALRM})
            sigaddset(&defaults, sig);
        const short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (const int error = ::posix_spawnattr_setsigmask(&m_attributes, &none))
            return error;
        if (const int error = ::posix_spawnattr_setsigdefault(&m_attributes, &defaults))
            return error;
        return ::posix_spawnattr_setflags(&m_attributes, flags);
    }
    const posix_spawnattr_t *get() const { return &m_attributes; }

private:
    posix_spawnattr_t m_attributes;
    int m_error = 0;
};

class SpawnActions {
public:
    SpawnActions() { m_error = ::posix_spawn_file_actions_init(&m_actions); }
    ~SpawnActions()
    {
        if (m_error == 0)
            ::posix_spawn_file_actions_destroy(&m_actions);
    }
    SpawnActions(const SpawnActions &) = delete;
    SpawnActions &operator=(const SpawnActions &) = delete;

    // Runs after setsid: opening the terminal without O_NOCTTY in a session leader that has no
    // controlling terminal makes it the controlling terminal.
    int prepare(const char *terminal, const char *directory)
    {
        if (m_error != 0)
            return m_error;
        if (const int error = ::posix_spawn_file_actions_addopen(&m_actions, 0, terminal, O_RDWR, 0))
            return error;
        for (int fd : {1, 2}) {
            if (const int error = ::posix_spawn_file_actions_adddup2(&m_actions, 0, fd))
                return error;
        }
        if (const int error = ::posix_spawn_file_actions_addclosefrom_np(&m_actions, 3))
            return error;
        return directory ? ::posix_spawn_file_actions_addchdir_np(&m_actions, directory) : 0;
    }
    const posix_spawn_file_actions_t *get() const { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
    int m_error = 0;
};

int spawn(pid_t &pid, const char *path, char *const argv[], char *const envp[], const char *terminal,
          const char *directory)
{
    SpawnAttributes attributes;
    SpawnActions actions;
    if (const int error = attributes.prepare())
        return error;
    if (const int error = actions.prepare(terminal, directory))
        return error;
    return ::posix_spawn(&pid, path, actions.get(), attributes.get(), argv, envp);
}

} // namespace

PtyChild spawnOnPty(const char *path, char *const argv[], char *const envp[], const winsize &size, const termios *mode,
                    const char *directory)
{
    PtyChild child;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char terminal[128];
    // Size and mode go in through the master side, before the program can look at them.
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, terminal, sizeof terminal) != 0 || (mode && ::tcsetattr(master, TCSANOW, mode) != 0) ||
        ::ioctl(master, TIOCSWINSZ, &size) != 0) {
        child.error = errno;
        child.terminalFailed = true;
        if (master >= 0)
            ::close(master);
        return child;
    }
    pid_t pid = 0;
    int error = spawn(pid, path, argv, envp, terminal, directory);
    // A folder that cannot be entered leaves the program in ours; the spawn does not tell which of
    // its steps failed, so it is tried once more without the folder.
    if (error != 0 && directory)
        error = spawn(pid, path, argv, envp, terminal, nullptr);
    if (error != 0) {
        ::close(master);
        child.error = error;
        return child;
    }
    child.master = master;
    child.pid = pid;
    return child;
}
