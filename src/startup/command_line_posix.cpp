/*
 * Decodes the arguments in order, skipping argv[0]; no arguments give an empty list.
 */
#include "startup/command_line.h"

#include <QFile>

namespace orvessa {

QStringList command_line_arguments(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QFile::decodeName(argv[i]);
    return arguments;
}

} // namespace orvessa
