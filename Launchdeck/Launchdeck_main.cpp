/*
 * Builds the launcher's window, tray icon and tray menu, and runs them as one instance per user. A
 * row of SuiteProgramList becomes a page button and a tray item, and both lead through
 * ProgramClick to LaunchProgram. The constructor makes the widgets and FormCreate then writes the
 * captions, so WinMain must install the message catalogue before it constructs the window.
 * FormShow places the window at its first showing only. Hiding leaves the program running, while
 * closing the window ends it.
 */
#include "Launchdeck_main.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "Launchdeck_instance.h"
#include "Launchdeck_msg.h"
#include "Lib_font.h"
#include "Lib_getwnver.h"
#include "Lib_vandrel_dll.h"
#include "QtAppSeams.h"
#include "Stringtable.h"
#include "Vazovipress_logo.h"

namespace launchdeck {

namespace {

QString text(int id) { return QString::fromStdString(GetMessageText(id)); }

// Null letters mean that ImageListIcon takes them from the program's name.
struct Picture {
    QColor colour;
    const char* letters;
};

// The fixed pictures come first, then the program table. Index 8 passes the switch and matches
// Vazovipress on the CD page, which gives blue and null letters; index 4 matches nothing and gives
// a gray "?".
Picture pictureOf(int index) {
    switch (index) {
        case 0: return {QColor(0, 0, 128), "CD"};
        case 1: return {QColor(128, 0, 128), "DVD"};
        case 2: return {QColor(96, 96, 96), "T"};
        case 3: return {QColor(0, 128, 128), "i"};
        case 6: return {QColor(160, 0, 0), "X"};
        case 7: return {QColor(0, 120, 0), "_"};
        default: break;
    }
    for (const SuiteProgram& p : SuiteProgramList) {
        if (p.image != index) continue;
        QColor c = p.page == LaunchPage::CD ? QColor(30, 80, 170)
                   : p.page == LaunchPage::DVD ? QColor(120, 40, 140)
                                               : QColor(90, 90, 90);
        return {c, nullptr};
    }
    return {Qt::gray, "?"};
}

}  // namespace

// Draws the icon afresh at each call: a coloured disc with a white hole and letters across its
// top. An unknown index still gives a usable icon, through the fallback in pictureOf.
QIcon ImageListIcon(int index) {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    Picture picture = pictureOf(index);
    painter.setBrush(picture.colour);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(1, 1, 30, 30));
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(13, 13, 6, 6));
    QString letters = picture.letters ? QString(picture.letters) : QString();
    if (!picture.letters) {
        // Index 8 becomes "Va" and index 15 "Du".
        for (const SuiteProgram& p : SuiteProgramList)
            if (p.image == index) letters = QString(p.name).left(2);
    }
    QFont font = painter.font();
    font.setBold(true);
    // "DVD" has three letters and gets the smaller size to fit the disc; one or two letters get 12
    // pixels.
    font.setPixelSize(letters.size() > 2 ? 10 : 12);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(0, 0, 32, 14), Qt::AlignCenter, letters);
    // Ends the painting before the icon takes the pixmap, so no painter is still active on pixels
    // the two share.
    painter.end();
    return QIcon(pixmap);
}

// The size is tested first because at(1) must not be called on a shorter list. "/dvd" matches,
// "/DVD2" does not, and later arguments are ignored.
bool OpensDvdPage(const QStringList& arguments) {
    return arguments.size() >= 2 && arguments.at(1).compare("/DVD", Qt::CaseInsensitive) == 0;
}

TForm_Main::TForm_Main(const QStringList& arguments, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint),
      arguments_(arguments) {
    setObjectName("TForm_Main");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);

    PageControl = new QTabWidget(this);
    PageControl->setObjectName("PageControl");
    PageControl->setDocumentMode(true);
    PageControl->setIconSize(QSize(32, 32));
    Page_CD = new QWidget;
    Page_DVD = new QWidget;
    Page_Tools = new QWidget;
    Page_CD->setObjectName("Page_CD");
    Page_DVD->setObjectName("Page_DVD");
    Page_Tools->setObjectName("Page_Tools");
    // FormShow asks for the tabs by number (0 CD, 1 DVD, 2 Tools), so this order must stay in step
    // with it.
    PageControl->addTab(Page_CD, ImageListIcon(0), QString());
    PageControl->addTab(Page_DVD, ImageListIcon(1), QString());
    PageControl->addTab(Page_Tools, ImageListIcon(2), QString());
    layout->addWidget(PageControl);

    auto pageOf = [this](LaunchPage page) {
        return page == LaunchPage::CD ? Page_CD : page == LaunchPage::DVD ? Page_DVD : Page_Tools;
    };
    // The grids must exist before the program loop below, which casts each page's layout to
    // QGridLayout.
    for (QWidget* page : {Page_CD, Page_DVD, Page_Tools}) {
        auto* grid = new QGridLayout(page);
        grid->setContentsMargins(4, 4, 4, 4);
        grid->setSpacing(4);
        grid->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    }

    auto makeButton = [this](const char* name, int image, QSize size) {
        auto* button = new QToolButton(this);
        button->setObjectName(name);
        button->setIcon(ImageListIcon(image));
        button->setIconSize(QSize(32, 32));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setFixedSize(size);
        return button;
    };

    Menu_TrayIcon = new QMenu(this);
    Menu_TrayIcon->setObjectName("Menu_TrayIcon");
    TrayMenu_CD = Menu_TrayIcon->addMenu(ImageListIcon(0), "CD");
    TrayMenu_DVD = Menu_TrayIcon->addMenu(ImageListIcon(1), "DVD");
    TrayMenu_Tools = Menu_TrayIcon->addMenu(ImageListIcon(2), QString());
    TrayMenu_CD->setObjectName("TrayMenu_CD");
    TrayMenu_DVD->setObjectName("TrayMenu_DVD");
    TrayMenu_Tools->setObjectName("TrayMenu_Tools");

    for (const SuiteProgram& program : SuiteProgramList) {
        QWidget* page = pageOf(program.page);
        QToolButton* button = makeButton(("BTN_" + std::string(program.name)).c_str(), program.image, QSize(90, 60));
        button->setParent(page);
        // Two buttons to a row: place 5 (Tunedisk) gives row 5 / 2 = 2 and column 5 % 2 = 1, the
        // right-hand one.
        static_cast<QGridLayout*>(page->layout())->addWidget(button, program.place / 2, program.place % 2);
        QMenu* submenu = program.page == LaunchPage::CD ? TrayMenu_CD
                         : program.page == LaunchPage::DVD ? TrayMenu_DVD
                                                          : TrayMenu_Tools;
        QAction* item = submenu->addAction(ImageListIcon(program.image), QString());
        item->setObjectName(QString("TrayMenu_") + program.name);
        // The handlers keep a pointer into the static table, which outlives the window.
        const SuiteProgram* row = &program;
        connect(button, &QToolButton::clicked, this, [this, row] { ProgramClick(*row); });
        connect(item, &QAction::triggered, this, [this, row] { ProgramClick(*row); });
        // The name is the key, so it must be unique in the table: a second row of the same name
        // would replace the first one's button and item here.
        buttons_[program.name] = button;
        items_[program.name] = item;
    }

    Menu_TrayIcon->addSeparator();
    TrayMenu_About = Menu_TrayIcon->addAction(ImageListIcon(3), QString());
    TrayMenu_Exit = Menu_TrayIcon->addAction(ImageListIcon(6), QString());
    TrayMenu_About->setObjectName("TrayMenu_About");
    TrayMenu_Exit->setObjectName("TrayMenu_Exit");
    connect(TrayMenu_About, &QAction::triggered, this, &TForm_Main::BTN_AboutClick);
    connect(TrayMenu_Exit, &QAction::triggered, this, &TForm_Main::BTN_ExitClick);

    // About and Exit side by side below the pages, Hide as wide as both below them.
    auto* bottom = new QGridLayout;
    bottom->setSpacing(4);
    BTN_About = makeButton("BTN_About", 3, QSize(90, 60));
    BTN_Exit = makeButton("BTN_Exit", 6, QSize(90, 60));
    // 184 is two buttons of 90 plus the spacing of 4 between them.
    BTN_Hide = makeButton("BTN_Hide", 7, QSize(184, 44));
    BTN_Hide->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bottom->addWidget(BTN_About, 0, 0);
    bottom->addWidget(BTN_Exit, 0, 1);
    bottom->addWidget(BTN_Hide, 1, 0, 1, 2);
    bottom->setAlignment(Qt::AlignHCenter);
    layout->addLayout(bottom);
    connect(BTN_About, &QToolButton::clicked, this, &TForm_Main::BTN_AboutClick);
    connect(BTN_Exit, &QToolButton::clicked, this, &TForm_Main::BTN_ExitClick);
    connect(BTN_Hide, &QToolButton::clicked, this, &TForm_Main::BTN_HideClick);

    // A right click on the Tools page opens the tray menu.
    Page_Tools->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Page_Tools, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { Menu_TrayIcon->popup(Page_Tools->mapToGlobal(at)); });

    // Made and shown whether or not a tray host runs yet: the icon joins a host
    // that starts after the launcher (a panel that comes up later at log-in).
    TrayIcon = new QSystemTrayIcon(ImageListIcon(0), this);
    TrayIcon->setToolTip(kTrayHint);
    TrayIcon->setContextMenu(Menu_TrayIcon);
    connect(TrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick) RestoreToFront();
    });
    TrayIcon->show();

    FormCreate();
}

TForm_Main::~TForm_Main() = default;

// Must run after the widgets and both maps are filled. The font is set before the captions are
// measured, and the support library loaded here is released in closeEvent.
void TForm_Main::FormCreate() {
    LoadSupportLibrary();
    QFont f = font();
    std::string family = GetUiFontName();
    if (!family.empty()) f.setFamily(QString::fromStdString(family));
    setFont(f);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 0, 128));
    palette.setColor(QPalette::ButtonText, QColor(0, 0, 128));
    setPalette(palette);
    setWindowTitle(kApplicationTitle);

    BTN_Exit->setText(text(16));
    BTN_About->setText(text(17));
    BTN_Hide->setText(text(18));
    for (const SuiteProgram& program : SuiteProgramList) {
        buttons_[program.name]->setText(text(program.captionId));
        // Copied from the button, so that the two captions cannot differ.
        items_[program.name]->setText(buttons_[program.name]->text());
    }
    TrayMenu_Tools->setTitle(text(27));
    TrayMenu_About->setText(BTN_About->text());
    TrayMenu_Exit->setText(BTN_Exit->text());

    PageControl->setCurrentWidget(Page_CD);
    adjustSize();
    // Comes last because the size hint depends on the font and captions set above.
    setFixedSize(sizeHint());
}

void TForm_Main::FormShow() {
    if (QScreen* screen = this->screen()) {
        QRect area = screen->geometry();
        QRect frame = frameGeometry();
        // QRect::right() is left + width - 1, hence the + 1. On a screen 1920 wide starting at 0,
        // a frame of 300 goes to 1919 + 1 - 300 = 1620, flush with the right edge.
        move(area.right() + 1 - frame.width(), area.top());
    }
    TrayMenu_CD->menuAction()->setVisible(PageControl->isTabVisible(0));
    TrayMenu_DVD->menuAction()->setVisible(PageControl->isTabVisible(1));
    TrayMenu_Tools->menuAction()->setVisible(PageControl->isTabVisible(2));
    // isHidden, not isVisible: a button on a page behind the current tab is not visible, yet its
    // tray item must stay.
    for (const SuiteProgram& program : SuiteProgramList)
        items_[program.name]->setVisible(!buttons_[program.name]->isHidden());
    // Overrides the CD page chosen in FormCreate.
    if (OpensDvdPage(arguments_)) PageControl->setCurrentWidget(Page_DVD);
}

// Qt sends this event again when the window returns from the tray. The flag keeps FormShow from
// moving it back to the corner or changing the page the user left open.
void TForm_Main::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!shownOnce_) {
        shownOnce_ = true;
        FormShow();
    }
}

// The explicit quit is needed because WinMain turns off quitting with the last window.
void TForm_Main::closeEvent(QCloseEvent* event) {
    FreeSupportLibrary();
    TrayIcon->hide();
    event->accept();
    QApplication::quit();
}

// Uses find because operator[] would add a null entry for an unknown name; the caller gets null
// instead.
QToolButton* TForm_Main::programButton(const std::string& name) const {
    auto it = buttons_.find(name);
    return it == buttons_.end() ? nullptr : it->second;
}

QAction* TForm_Main::programItem(const std::string& name) const {
    auto it = items_.find(name);
    return it == items_.end() ? nullptr : it->second;
}

void TForm_Main::BTN_AboutClick() {
    // The dialog lives on the stack, which works because exec returns only once it is closed.
    TForm_Logo about(this);
    about.exec();
}

void TForm_Main::BTN_HideClick() {
    // Into the tray where a host runs now; elsewhere to the task bar, so that
    // the window can always be brought back.
    if (QSystemTrayIcon::isSystemTrayAvailable()) hide();
    else showMinimized();
}

// Goes through close so that closeEvent does the same clean-up as for the title bar's close
// button.
void TForm_Main::BTN_ExitClick() { close(); }

// For Tunedisk this tries Tunedisk in the launch folder, then ../Tunedisk/Tunedisk from there.
void TForm_Main::ProgramClick(const SuiteProgram& program) { LaunchProgram(program.file, program.folder); }

// Reached from a double click on the tray icon and from a second start. A minimized window needs
// showNormal, as show would leave it minimized; raise and activateWindow then bring it above other
// windows.
void TForm_Main::RestoreToFront() {
    if (isMinimized()) showNormal();
    else show();
    raise();
    activateWindow();
}

int WinMain(int argc, char** argv) {
    GetWindowsVersion();
    QApplication app(argc, argv);
    QApplication::setApplicationName(kApplicationTitle);
    // Otherwise closing the splash while the main window is hidden in the tray could end the
    // program.
    QApplication::setQuitOnLastWindowClosed(false);

    const QString socketPath = LaunchdeckSocketPath();
    if (socketPath.isEmpty())
        qWarning("Launchdeck: the temporary folder holds no private folder for the launcher's socket; "
                 "a second start opens a second launcher");
    SingleInstance instance(socketPath);
    // Asked before any window is made, so a second start ends without showing one. An empty path
    // gives false here and in listen, and the launcher simply runs on.
    if (instance.askRunningToShow()) return 0;
    instance.listen();

    InstallQtAppSeams();
    InitLaunchdeckMessages();
    TForm_Main main(QApplication::arguments());
    // Set before app.exec delivers the socket's signals, so a request that is already waiting
    // finds its handler.
    instance.setShowRequested([&main] { main.RestoreToFront(); });
    auto* splash = new TForm_Logo(&main);
    main.show();
    // The splash is also the timer's context object: if it is destroyed within the second, the
    // handler is not called on a dead pointer.
    QTimer::singleShot(1000, splash, [splash] {
        splash->close();
        splash->deleteLater();
    });
    return app.exec();
}

}  // namespace launchdeck
