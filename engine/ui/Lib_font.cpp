/*
 * Caches the desktop font's family name; a separate flag marks it as read, so even an empty name
 * is not queried again.
 */
#include "Lib_font.h"

#include <QFontDatabase>
#include <QGuiApplication>

namespace {
std::string gUiFontName;  // user-interface thread only
bool gUiFontNameRead = false;
}  // namespace

std::string GetUiFontName() {
    if (!gUiFontNameRead) {
        if (!QGuiApplication::instance()) return {};
        gUiFontName = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family().toStdString();
        gUiFontNameRead = true;
    }
    return gUiFontName;
}
