// The worker's third phase as free functions: the verification pass over the downloaded archive
// and its extraction, returning the outcome as a value. The worker adds the console lines, the
// signals and the clean-up.
#pragma once

#include <QString>

#include <cstddef>
#include <functional>

namespace orvessa {

enum class ArchiveFailure {
    none,
    bad_archive, // not a ZIP, unreadable central directory, damaged local header, CRC mismatch
    unexpected,  // anything else: I/O, unsupported or encrypted member, rejected or short data, names
    cancelled,   // the cancellation flag was seen before a member
};

struct ArchiveOutcome {
    ArchiveFailure failure = ArchiveFailure::none;
    QString error; // the reader's or the system's own description

    bool ok() const { return failure == ArchiveFailure::none; }
};

// Reads every member in central-directory order (the last entry of a name standing for each
// entry of that name) and checks its data against its CRC-32; stops at the first failure. Large
// archives are checked on up to four threads (`threads` 0); `threads` > 0 sets the number.
ArchiveOutcome verify_archive(const QString& zip_path, std::size_t threads = 0);

struct ExtractHooks {
    std::function<void(const QString& status)> status;   // "Descomprimiendo componentes... (N%)"
    std::function<bool()> is_cancelled;                  // asked before each member
    std::function<void(const QString& relative)> placed; // a file member is in place, at last
};

// Extracts `zip_path` into `extract_dir` (created with its parents). Members keep their
// central-directory positions for the status lines, but the main executable(s) at the top level
// are written after every other member, through a temporary name renamed into place: a main
// executable in the runtime directory means the extraction finished.
ArchiveOutcome extract_archive(const QString& zip_path, const QString& extract_dir,
                               const ExtractHooks& hooks);

// True when the member at 0-based `idx` of `total` reports a status line.
bool reports_status_at(qsizetype idx, qsizetype total);
// "Descomprimiendo componentes... ({pct}%)", pct the integer part of idx / total * 100.
QString extraction_status_text(qsizetype idx, qsizetype total);

// The phase's fixed texts.
namespace archive_text {
QString verifying_log();     // "[LAUNCHER] Descarga completada. Verificando integridad del ZIP..."
QString verifying_status();  // "Verificando integridad del archivo descargado..."
QString verified_log();      // "[LAUNCHER] Integridad verificada. Iniciando extracción ..."
QString extracting_status(); // "Descomprimiendo archivos en _runtime..."
QString success_message();   // "Instalación completada exitosamente."
QString success_log();       // "[LAUNCHER SUCCESS] Instalación completada exitosamente."
QString cancelled_message(); // "Extracción cancelada por el usuario."
// The user's message for a failed outcome (bad archive or anything else).
QString failure_message(const ArchiveOutcome& outcome);
} // namespace archive_text

} // namespace orvessa
