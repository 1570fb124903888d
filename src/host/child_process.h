// Short-lived child programs of the host services: found on the search path, waited for with a limit.
#pragma once

#include <QString>
#include <QStringList>

#include <chrono>

namespace orvessa {

// Absolute path of `name` in one of PATH's absolute directories (PATHEXT applies on Windows), or
// empty. Never the working directory: CreateProcess would look there first for a bare name, and a
// relative PATH entry ("." or an empty one) means the same; both are left out.
QString find_program(const QString& name);

struct ChildRun {
    enum class End { NotFound, FailedToStart, TimedOut, Crashed, Exited };
    End end = End::NotFound;
    int exit_code = -1;  // meaningful for Exited
    QString description; // the failure in words, ready for a user message; empty on exit 0
    bool exited_zero() const { return end == End::Exited && exit_code == 0; }
};

enum class ChildConsole { Shown, Hidden };

// Runs `name` (from find_program) with `arguments`; standard input, output and error go to the null
// device, so the child never blocks on a full pipe and never waits for input. After `limit` the
// child is killed and reaped. `Hidden` asks Windows not to open a console window for it.
ChildRun run_child(const QString& name, const QStringList& arguments, std::chrono::milliseconds limit,
                   ChildConsole console);

} // namespace orvessa
