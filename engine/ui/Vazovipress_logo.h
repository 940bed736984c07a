// Vazovipress_logo: the splash screen that stands while a program starts and,
// once closed, the About box: a picture chosen by the system language, the
// program's version, the system locale and the support library's version.
#pragma once

#include <QDialog>
#include <QImage>
#include <string>

class QLabel;

// Picture file names for a system language (primary language and sublanguage
// of the Windows language identifier).
struct LogoPictures {
    std::string logo;  // Image_Logo
    std::string ad;    // Image_Ad
};
LogoPictures ChooseLogoPictures(int primaryLanguage, int sublanguage);

// The maker's web page that the About box opens, by system language.
std::string LogoWebAddress(int primaryLanguage, int sublanguage);

// Where a picture is taken from: "<programFolder>/../LOGO/<name>" when that file
// exists, else "<programFolder>/<name>".
std::string FindLogoPicture(const std::string& programFolder, const std::string& name);

// Decodes a JPEG file. A file that is missing, damaged, cut short, larger than
// 16 MiB or larger than 4096 x 4096 pixels gives a null image; the program goes on.
QImage LoadJpegPicture(const std::string& path);

class TForm_Logo : public QDialog {
    Q_OBJECT
public:
    // Created visible, as the splash. `programFolder` is where the pictures are
    // looked for (empty: the running executable's folder).
    explicit TForm_Logo(QWidget* parent = nullptr, const std::string& programFolder = {});

    QLabel* Image_Logo = nullptr;
    QLabel* Image_Ad = nullptr;
    QLabel* Image_Explorer = nullptr;
    QLabel* Label_Version = nullptr;
    QLabel* Label_DLLVersion = nullptr;  // its "tag" property counts the shows of the form
    QLabel* Label_Locale = nullptr;

    void FormCreate();
    void FormShow();
    void FormClose();
    void FormKeyPress(int key);
    void Image_ExplorerClick();
    // The body of the show step: on the second show, the "Zunda:" line with the
    // version of the support library the program last tried to load.
    void ShowSupportLibraryVersion();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitToContents();

    std::string programFolder_;
};
