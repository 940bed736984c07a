// The Qt half of Lib_global: folder browser, desktop icons and file-type texts.
#include <sys/stat.h>

#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QMimeDatabase>
#include <QWidget>

#include <cstdio>
#include <ctime>

#include "Lib_global.h"

namespace {

// The extension with its dot as the file system shows it: what follows the last
// "." of the last path component (".bashrc" for a dot file, "" for "README").
std::string extensionOf(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < start) return {};
    return path.substr(dot);
}

}  // namespace

int BrowseForFolder(QWidget* owner, const std::string& title, std::string& path) {
    QString chosen = QFileDialog::getExistingDirectory(owner, QString::fromStdString(title), QString(),
                                                       QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty()) return 0;
    std::string result = QFileInfo(chosen).absoluteFilePath().toStdString();
    while (result.size() > 1 && result.back() == '/') result.pop_back();
    path = result;
    return 1;
}

void GetShellIcons(const std::string& path, QIcon* largeIcon, QIcon* smallIcon) {
    QFileIconProvider provider;
    QIcon icon = provider.icon(QFileInfo(QString::fromStdString(path)));
    // One icon serves both sizes: Qt picks the best pixmap for the size drawn.
    if (smallIcon) *smallIcon = icon;
    if (largeIcon) *largeIcon = icon;
}

void GetFileTypeText(const std::string& path, std::string& text, const std::string& word) {
    const std::string extension = extensionOf(path);
    if (!extension.empty()) {
        // By extension only, as the desktop names a type for a file it has not opened.
        QMimeDatabase mimes;
        QMimeType type = mimes.mimeTypeForFile(QStringLiteral("file") + QString::fromStdString(extension),
                                               QMimeDatabase::MatchExtension);
        if (type.isValid() && !type.isDefault() && !type.comment().isEmpty()) {
            text = type.comment().toStdString();
            return;
        }
    }
    text = UpperCaseName(extension.empty() ? extension : extension.substr(1)) + " " + word;
}

int GetFileInfoTexts(const std::string& path, std::string& size, std::string& date, std::string& time,
                     std::string& type, const std::string& word) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return 0;
    struct tm local {};
    if (!::localtime_r(&st.st_mtime, &local)) return 0;
    char dateText[32], timeText[32];
    std::snprintf(dateText, sizeof dateText, "%04d/%02d/%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    // Packed file stamps keep two-second steps: the seconds are always even.
    std::snprintf(timeText, sizeof timeText, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec & ~1);
    std::string typeText;
    GetFileTypeText(path, typeText, word);
    size = std::to_string(int64_t(st.st_size));
    date = dateText;
    time = timeText;
    type = typeText;
    return 1;
}

QString NameFilterOf(const std::string& filter) { return QString::fromStdString(NameFilterText(filter)); }
