// Every text of the host services, in one place: the desktop shortcut's answers, the package
// choice's console line and the words for a child program that failed.
#pragma once

#include <QString>

namespace orvessa::host_text {

// Desktop shortcut.
inline const QString SHORTCUT_DEV_BUILD = QStringLiteral("Solo disponible en la version compilada.");
// Returned as a success, not a failure: the shortcut the user asked for is there.
inline const QString SHORTCUT_ALREADY_THERE = QStringLiteral("El acceso directo ya existe en el escritorio.");
inline const QString SHORTCUT_NO_DESKTOP = QStringLiteral("No se encontro la carpeta de Escritorio.");
inline const QString SHORTCUT_CREATED = QStringLiteral("Acceso directo creado en el escritorio.");
// The error follows a colon, which is why the child program texts below start in lower case and
// have no full stop: "No se pudo crear el acceso directo: no se encontro el programa powershell".
inline QString shortcut_failed(const QString& error) {
    return QStringLiteral("No se pudo crear el acceso directo: %1").arg(error);
}

// Package choice.
inline const QString GPU_FOUND = QStringLiteral("[LAUNCHER] GPU NVIDIA detectada, descargando paquete GPU.");
// Also logged when the probe could not run or timed out, since has_nvidia_gpu reports those as
// false too.
inline const QString GPU_NOT_FOUND =
    QStringLiteral("[LAUNCHER] GPU NVIDIA no detectada, descargando paquete CPU.");

// Child programs.
inline QString child_not_found(const QString& name) {
    return QStringLiteral("no se encontro el programa %1").arg(name);
}
inline QString child_not_started(const QString& name, const QString& reason) {
    // Both values go in through one arg call, so a "%2" inside the name is not replaced by the
    // reason.
    return QStringLiteral("no se pudo iniciar %1 (%2)").arg(name, reason);
}
inline QString child_timed_out_s(const QString& name, qint64 seconds) {
    return QStringLiteral("%1 no termino en %2 s").arg(name, QString::number(seconds));
}
inline QString child_timed_out_ms(const QString& name, qint64 milliseconds) {
    return QStringLiteral("%1 no termino en %2 ms").arg(name, QString::number(milliseconds));
}
inline QString child_crashed(const QString& name) {
    return QStringLiteral("%1 termino de forma anormal").arg(name);
}
// A negative code is printed with its minus sign.
inline QString child_exit_code(const QString& name, int code) {
    return QStringLiteral("%1 termino con el codigo %2").arg(name, QString::number(code));
}

} // namespace orvessa::host_text
