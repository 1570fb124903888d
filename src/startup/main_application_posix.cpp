#include "startup/main_application.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <spawn.h>

extern char** environ;

namespace orvessa {

namespace {

// Owns the spawn attributes and file actions for one call.
struct SpawnSetup {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

} // namespace

// posix_spawn rather than QProcess::startDetached: the everyday start is on the clock, and a
// vfork-style spawn copies no page tables, where a double fork of a process with Qt mapped costs
// several milliseconds. glibc reports a failed exec (not executable, not a program) as the result.
Status start_detached(const QString& program_path, const QString& working_dir_path) {
    const QByteArray program = QFile::encodeName(program_path);
    const QByteArray working_dir = QFile::encodeName(working_dir_path);

    SpawnSetup setup;
    // The child gets its own session (it outlives the launcher and its terminal), default signal
    // handling (the launcher ignores SIGPIPE for its console log) and an empty signal mask.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setsigmask(&setup.attributes, &empty_mask);
    posix_spawnattr_setflags(&setup.attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_addchdir_np(&setup.actions, working_dir.constData());

    char* const argv[] = {const_cast<char*>(program.constData()), nullptr};
    pid_t pid = 0;
    const int error =
        posix_spawn(&pid, program.constData(), &setup.actions, &setup.attributes, argv, environ);
    if (error != 0)
        return Failure::other(QString::fromLocal8Bit(std::strerror(error)));
    // Not waited for: the launcher exits at once and the child is adopted by the system.
    return {};
}

} // namespace orvessa
