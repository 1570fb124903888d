// Runs a tool the tests need (zip, 7z, python3) as a child process.
#pragma once

#include <QString>
#include <QStringList>

namespace orvessa::test {

// Runs `program` in `work_dir` (the current folder when empty) and waits up to two minutes; true when
// it exits normally with status 0, otherwise logs its output and answers false.
bool run(const QString& program, const QStringList& arguments, const QString& work_dir = {});

} // namespace orvessa::test
