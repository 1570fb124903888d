// Every text of start-up, in one place: its console lines and the failures it reports. Symbols are
// written by code point.
#pragma once

#include <QString>

namespace orvessa::startup_text {

// The line that opens every start.
inline const QString RULE = QString(60, u'=');
inline QString starting(const QString& update_mode) {
    return QStringLiteral("\u2B50 [LAUNCHER] Iniciando Orvessa Launcher (Modo Actualización: %1)...")
        .arg(update_mode);
}

// Everyday start.
inline QString runtime_found(const QString& main_exe) {
    return QStringLiteral("\u2705 [LAUNCHER] Motor _runtime detectado (%1). Iniciando app...").arg(main_exe);
}
inline QString main_app_start_failed(const QString& program, const QString& reason) {
    return QStringLiteral("No se pudo iniciar la app principal (%1): %2").arg(program, reason);
}

// Installation and update.
inline const QString NO_APP_DIR = QStringLiteral("No se pudo determinar la carpeta del launcher.");
inline const QString INSTALL_IN_PROGRESS = QStringLiteral(
    "\u26A0\uFE0F [LAUNCHER] Ya hay una instalación de Orvessa en curso en esta carpeta. Saliendo.");
inline const QString UPDATE_REQUESTED =
    QStringLiteral("\U0001F504 [LAUNCHER] Modo de actualización detectado. Preparando componentes...");
inline QString main_exe_in_use(const QString& path) {
    return QStringLiteral("No se pudo eliminar %1: Orvessa parece estar abierto. Ciérralo y vuelve a "
                          "intentar la actualización.")
        .arg(path);
}
inline const QString OPENING_INSTALLER =
    QStringLiteral("\u26A0\uFE0F [LAUNCHER] Abriendo asistente GUI de descarga/actualización...");

// The installer and its window.
inline QString installer_module_missing(const QString& path) {
    return QStringLiteral("No se pudo cargar el instalador: no se encontró %1").arg(path);
}
inline QString installer_module_failed(const QString& reason) {
    return QStringLiteral("No se pudo cargar el instalador: %1").arg(reason);
}
inline QString installer_module_unusable(const QString& path, const QString& reason) {
    return installer_module_failed(QStringLiteral("%1: %2").arg(path, reason));
}
inline QString installer_entry_missing(const QString& symbol) {
    return QStringLiteral("no contiene el punto de entrada %1").arg(symbol);
}
// The title of the system message box that reports an installer that cannot be loaded (Windows).
inline const QString INSTALLER_FAILURE_TITLE = QStringLiteral("Orvessa");
inline QString installer_window_failed(const QString& reason) {
    return QStringLiteral("No se pudo abrir la ventana del instalador: %1").arg(reason);
}

} // namespace orvessa::startup_text
