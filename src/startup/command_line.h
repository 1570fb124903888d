// The launcher's own command line, decoded without loss.
#pragma once

#include <QStringList>

namespace orvessa {

// The arguments after the program name. On Windows they come from the wide command line (argv is
// in the ANSI code page there, where a best-fit conversion could turn a lookalike character into
// an ASCII one); elsewhere argv is decoded as the file system's encoding.
QStringList command_line_arguments(int argc, char** argv);

} // namespace orvessa
