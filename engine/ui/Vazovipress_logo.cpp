/*
 * Serves one window in two roles, first a frameless splash and, after its first close, a framed
 * About box. The constructor builds the controls, FormCreate fills in texts and pictures, and the
 * form then shows itself. A show by the program runs FormShow, which updates the support library
 * line, fits the size and centres the form; a close runs FormClose, which reveals the second
 * picture and the click area and changes the frame. Pictures go from a name chosen by language to
 * a path, a size-limited read and a JPEG decode, and a failure on that way yields a null image
 * that leaves its label untouched.
 */
#include "Vazovipress_logo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// libjpeg's header needs size_t and FILE declared first.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>

#include <algorithm>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QShowEvent>
#include <vector>

#include "Lib_font.h"
#include "Lib_getfilever.h"
#include "Lib_getwnver.h"
#include "Lib_vandrel_dll.h"
#include "Paths.h"
#include "ShellOpen.h"

namespace {

constexpr int kLangChinese = 4;
constexpr int kLangJapanese = 17;
constexpr char kCaption[] = "Tallowin - Vandrel Vurizi (+DVD)";
// The maker's pages by language.
constexpr char kWebChineseTraditional[] = "https://www.tallowin.example/cht/";
constexpr char kWebJapanese[] = "https://www.tallowin.example/jpn/";
constexpr char kWebMain[] = "https://www.tallowin.example/";

// Bounds on a picture read from outside.
constexpr off_t kMaxJpegFileBytes = 16 << 20;
// Together with three bytes a pixel this caps a decoded picture at 4096 x 4096 x 3 = 50,331,648
// bytes.
constexpr JDIMENSION kMaxJpegSide = 4096;

// Traditional Chinese: Taiwan (1), Hong Kong (3), Macau (5).
bool isTraditionalChinese(int primary, int sub) {
    return primary == kLangChinese && (sub == 1 || sub == 3 || sub == 5);
}

// libjpeg reports a fatal error through error_exit, whose default ends the
// process: ours jumps back to the decoder, which gives up on the picture.
struct JpegErrorManager {
    // Must stay the first member: libjpeg holds a pointer to pub, and jpegErrorExit casts that
    // pointer back to the whole structure to reach jump.
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// libjpeg requires that this handler does not return. The jump lands at the setjmp in decodeJpeg,
// so that frame must still be active whenever libjpeg is called.
extern "C" void jpegErrorExit(j_common_ptr cinfo) {
    longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}

extern "C" void jpegOutputMessage(j_common_ptr) {}  // no text on stderr

// Only plain locals live in this frame between setjmp and longjmp; the image
// belongs to the caller's frame.
bool decodeJpeg(const unsigned char* data, unsigned long size, QImage* image) {
    jpeg_decompress_struct cinfo;
    JpegErrorManager err;
    // The error manager is installed before the decoder is created, because creation can already
    // report a fatal error.
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jpegErrorExit;
    err.pub.output_message = jpegOutputMessage;
    // setjmp gives 0 when first called and 1 when jpegErrorExit jumps back, so this branch is the
    // common exit for fatal errors in the calls below.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, size);
    // The sides are checked from the header alone, before the decoder or the image allocates
    // memory for the pixels.
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || cinfo.image_width == 0 || cinfo.image_height == 0 ||
        cinfo.image_width > kMaxJpegSide || cinfo.image_height > kMaxJpegSide) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Has to stand between reading the header, which sets the defaults, and starting the decoder,
    // which fixes them. RGB matches the byte order of Format_RGB888.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    // Three components a pixel are what a row of the image has room for; more would write past its
    // end.
    if (cinfo.output_components != 3) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    *image = QImage(int(cinfo.output_width), int(cinfo.output_height), QImage::Format_RGB888);
    if (image->isNull()) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        // Rows are fetched one by one because QImage pads each to a multiple of four bytes: at a
        // width of 595 the pixels take 1785 bytes and the row 1788.
        JSAMPROW row = image->scanLine(int(cinfo.output_scanline));
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
    }
    // A cut or damaged stream only warns and fills the rest in grey: a picture
    // that needed any such repair is not shown.
    bool whole = cinfo.output_scanline == cinfo.output_height && err.pub.num_warnings == 0;
    // Finishing is allowed only once all rows have been read. It reads on to the end of the stream
    // and may warn there, so the warnings are counted again afterwards.
    if (whole) jpeg_finish_decompress(&cinfo);
    whole = whole && err.pub.num_warnings == 0;
    jpeg_destroy_decompress(&cinfo);
    return whole;
}

// Reads a regular file of 1 byte up to the size limit into data, and returns false for anything
// else. On failure data may hold a partly filled buffer.
bool readWholeFile(const std::string& path, std::vector<unsigned char>& data) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // The checks use the open descriptor rather than the path, so they describe the same file that
    // is read below.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= kMaxJpegFileBytes;
    if (ok) {
        data.resize(size_t(st.st_size));
        size_t done = 0;
        while (done < data.size()) {
            // read may deliver less than asked, so it is repeated from where it stopped. An error,
            // or an end of file before the measured size, leaves done short and the read fails.
            ssize_t n = ::read(fd, data.data() + done, data.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        ok = done == data.size();
    }
    ::close(fd);
    return ok;
}

// Loads a picture into a label that sizes itself to it; a picture that cannot
// be read leaves the label as it was.
void loadPicture(QLabel* label, const std::string& path) {
    QImage image = LoadJpegPicture(path);
    if (image.isNull()) return;
    label->setPixmap(QPixmap::fromImage(image));
    // The new size matters beyond the picture: FormCreate places the labels by it and
    // fitToContents measures the form from it.
    label->resize(image.size());
}

}  // namespace

LogoPictures ChooseLogoPictures(int primaryLanguage, int sublanguage) {
    // The traditional test must come first, since the next line takes whatever Chinese is left.
    // Primary 4 with sub 2 falls through to the DVDSChn pair.
    if (isTraditionalChinese(primaryLanguage, sublanguage)) return {"DVDChn.jpg", "DVDChnB.jpg"};
    if (primaryLanguage == kLangChinese) return {"DVDSChn.jpg", "DVDSChnB.jpg"};
    if (primaryLanguage == kLangJapanese) return {"DVDJpn.jpg", "DVDJpnB.jpg"};
    return {"DVDEng.jpg", "DVDEngB.jpg"};
}

std::string LogoWebAddress(int primaryLanguage, int sublanguage) {
    if (isTraditionalChinese(primaryLanguage, sublanguage)) return kWebChineseTraditional;
    if (primaryLanguage == kLangJapanese) return kWebJapanese;
    // Chinese that is not traditional also ends here, although it has pictures of its own.
    return kWebMain;
}

std::string FindLogoPicture(const std::string& programFolder, const std::string& name) {
    std::string inLogo = ResolveProgramPath("..\\LOGO\\" + name, programFolder);
    struct stat st {};
    if (::stat(inLogo.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return inLogo;
    // This path is not tested for existence; a missing file shows up later as a null image.
    return ResolveProgramPath(name, programFolder);
}

QImage LoadJpegPicture(const std::string& path) {
    std::vector<unsigned char> data;
    if (!readWholeFile(path, data)) return {};
    QImage image;
    if (!decodeJpeg(data.data(), static_cast<unsigned long>(data.size()), &image)) return {};
    return image;
}

TForm_Logo::TForm_Logo(QWidget* parent, const std::string& programFolder)
    : QDialog(parent), programFolder_(programFolder.empty() ? ExecutableFolder() : programFolder) {
    setObjectName(QStringLiteral("Form_Logo"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);  // no border while it is the splash
    setWindowTitle(QString::fromUtf8(kCaption));
    QPalette navy = palette();
    navy.setColor(QPalette::WindowText, QColor(0, 0, 128));
    setPalette(navy);
    resize(595, 493);

    Image_Logo = new QLabel(this);
    Image_Logo->setObjectName(QStringLiteral("Image_Logo"));
    Image_Logo->setGeometry(0, 0, 595, 330);
    Image_Ad = new QLabel(this);
    Image_Ad->setObjectName(QStringLiteral("Image_Ad"));
    Image_Ad->setGeometry(0, 330, 595, 163);
    Image_Ad->hide();
    Image_Explorer = new QLabel(this);
    Image_Explorer->setObjectName(QStringLiteral("Image_Explorer"));
    Image_Explorer->setGeometry(408, 248, 125, 73);
    Image_Explorer->setCursor(Qt::PointingHandCursor);
    // The area is a plain label without a clicked signal, so its mouse events are caught in
    // eventFilter.
    Image_Explorer->installEventFilter(this);
    Image_Explorer->hide();
    Label_Version = new QLabel(this);
    Label_Version->setObjectName(QStringLiteral("Label_Version"));
    Label_Version->move(168, 44);
    Label_DLLVersion = new QLabel(this);
    Label_DLLVersion->setObjectName(QStringLiteral("Label_DLLVersion"));
    Label_DLLVersion->move(4, 296);
    Label_DLLVersion->setProperty("tag", 0);
    Label_DLLVersion->hide();
    Label_Locale = new QLabel(this);
    Label_Locale->setObjectName(QStringLiteral("Label_Locale"));
    Label_Locale->move(4, 312);
    // Labels draw no background of their own: they stand transparent on the picture.
    for (QLabel* label : {Label_Version, Label_DLLVersion, Label_Locale}) label->setTextFormat(Qt::PlainText);
    // The pictures lie below the labels and the click area.
    Image_Logo->lower();
    Image_Ad->lower();

    // Texts, pictures and size are settled before the form appears. show() then leads to the first
    // FormShow from within the constructor.
    FormCreate();
    show();
}

void TForm_Logo::FormCreate() {
    QFont f = font();
    f.setFamily(QString::fromStdString(GetUiFontName()));
    setFont(f);

    const int primary = SystemPrimaryLanguage;
    const int sub = SystemSublanguage;
    char locale[32];
    // Both parts are two hex digits: primary 17 and sub 1 give "Locale:1101".
    std::snprintf(locale, sizeof locale, "Locale:%02x%02x", primary, sub);
    Label_Locale->setText(QString::fromLatin1(locale));

    std::string version;
    GetFileVersionText(ExecutableFolder() + ExecutableFileName(), version);
    Label_Version->setText(QString::fromStdString("Ver " + version));

    const LogoPictures pictures = ChooseLogoPictures(primary, sub);
    loadPicture(Image_Logo, FindLogoPicture(programFolder_, pictures.logo));
    loadPicture(Image_Ad, FindLogoPicture(programFolder_, pictures.ad));

    QFont big = Label_Version->font();
    big.setPointSize(18);
    Label_Version->setFont(big);
    QPalette blue = Label_Version->palette();
    blue.setColor(QPalette::WindowText, Qt::blue);
    Label_Version->setPalette(blue);
    // Measured after the larger font is set; with the old size the text would be clipped.
    Label_Version->adjustSize();
    Label_Version->move(168, 44);

    Label_Locale->adjustSize();
    // Stands on the lower edge of the logo as loaded: a picture 330 high and a label 16 high give
    // y = 314, and the library line goes directly above it.
    Label_Locale->move(Image_Logo->x() + 4, Image_Logo->height() - Label_Locale->height());
    Label_DLLVersion->adjustSize();
    Label_DLLVersion->move(Label_Locale->x(), Label_Locale->y() - Label_DLLVersion->height());

    fitToContents();
}

// The tag steps from 0 to 1 on the first show, which displays nothing, and from 1 to 2 on the
// second, which looks up the version. From then on neither the tag nor the line changes.
void TForm_Logo::ShowSupportLibraryVersion() {
    const int tag = Label_DLLVersion->property("tag").toInt();
    if (tag == 1) {
        std::string path = GetSupportLibraryPath();
        std::string version;
        if (!path.empty() && GetFileVersionText(path, version)) {
            Label_DLLVersion->setText(QString::fromStdString("Zunda:" + version));
            Label_DLLVersion->adjustSize();
            Label_DLLVersion->move(Label_Locale->x(), Label_Locale->y() - Label_DLLVersion->height());
            Label_DLLVersion->show();
        } else {
            Label_DLLVersion->hide();
        }
    }
    if (tag == 0 || tag == 1) Label_DLLVersion->setProperty("tag", tag + 1);
}

void TForm_Logo::FormShow() {
    ShowSupportLibraryVersion();
    // Fitting comes before centring, which uses the final width and height.
    fitToContents();
    // Centred on the desktop.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

void TForm_Logo::FormClose() {
    Image_Ad->show();
    Image_Explorer->show();
    Image_Explorer->raise();
    // From now on the form is the About box, with a dialog frame.
    if (windowFlags() & Qt::FramelessWindowHint) setWindowFlags(Qt::Dialog);
    // The second picture and the click area now count, so the form grows: with the designed sizes
    // from 330 to 493 pixels high.
    fitToContents();
}

void TForm_Logo::FormKeyPress(int key) {
    if (key == 27) close();
}

void TForm_Logo::Image_ExplorerClick() {
    OpenWithDesktop(LogoWebAddress(SystemPrimaryLanguage, SystemSublanguage));
}

void TForm_Logo::fitToContents() {
    QRect used = childrenRect();  // hidden controls do not count
    // QRect's right and bottom are the last pixel inside, hence the + 1: a picture 330 high ends
    // at 329. The floor of 1 covers an empty rectangle.
    setFixedSize(std::max(1, used.right() + 1), std::max(1, used.bottom() + 1));
}

void TForm_Logo::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) FormShow();
}

void TForm_Logo::closeEvent(QCloseEvent* event) {
    QDialog::closeEvent(event);
    // Runs after the base class has hidden the dialog, as changing window flags hides a visible
    // window anyway.
    FormClose();
}

void TForm_Logo::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // Escape is routed through close(). QDialog's own handling would call reject(), which
        // hides the form without a close event, and FormClose would not run.
        FormKeyPress(27);
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TForm_Logo::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Image_Explorer && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        Image_ExplorerClick();
        // The release is consumed here; other events pass on to the label as usual.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
