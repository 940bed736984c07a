/*
 * Connects the program's message box, message pump and thread-posting hooks to Qt. A request made
 * on the user-interface thread is shown at once, and its button is translated back to an ID value;
 * one from another thread is copied, posted and answered with IDOK straight away.
 * InstallQtAppSeams has to run on the user-interface thread before these hooks are relied on.
 */
#include "QtAppSeams.h"

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QWidget>

#include "AppSeams.h"

namespace {

// The low four bits select one button set and the next four an icon, so each is masked and
// compared as a number, not tested bit by bit.
QMessageBox::StandardButtons buttonsOf(unsigned flags) {
    switch (flags & 0x0F) {
    case MB_OKCANCEL: return QMessageBox::Ok | QMessageBox::Cancel;
    case MB_ABORTRETRYIGNORE: return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
    case MB_YESNOCANCEL: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case MB_YESNO: return QMessageBox::Yes | QMessageBox::No;
    case MB_RETRYCANCEL: return QMessageBox::Retry | QMessageBox::Cancel;
    default: return QMessageBox::Ok;
    }
}

QMessageBox::Icon iconOf(unsigned flags) {
    switch (flags & 0xF0) {
    case MB_ICONSTOP: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONWARNING: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

// Any button not listed, OK included, counts as IDOK.
int answerOf(int button) {
    switch (button) {
    case QMessageBox::Cancel: return IDCANCEL;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    case QMessageBox::Retry: return IDRETRY;
    case QMessageBox::Abort: return IDABORT;
    case QMessageBox::Ignore: return IDIGNORE;
    default: return IDOK;
    }
}

// The window a box belongs over: the modal form in front, the active window,
// else the program's visible main window (a box of the start-up, before any
// window was activated).
QWidget* BoxOwner() {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    if (QWidget* active = QApplication::activeWindow()) return active;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(w) && w->isVisible() && !w->isMinimized()) return w;
    return nullptr;
}

int showNow(const MessageBoxRequest& request) {
    // The owner is chosen before minimized windows are restored, so restoring them cannot change
    // which window the box belongs to.
    QWidget* front = BoxOwner();
    if (request.toFront) {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && w->isMinimized()) w->showNormal();
        }
        if (front) {
            front->raise();
            front->activateWindow();
        }
    }
    QMessageBox box(iconOf(request.flags), QString::fromStdString(request.title),
                    QString::fromStdString(request.text), buttonsOf(request.flags), front);
    // Texts can carry drive-supplied bytes: never read them as rich text.
    box.setTextFormat(Qt::PlainText);
    // The second button is No in the Yes/No sets and Cancel in OK/Cancel and Retry/Cancel.
    if (request.flags & MB_DEFBUTTON2) {
        const bool yesNo = (request.flags & 0x0F) == MB_YESNO || (request.flags & 0x0F) == MB_YESNOCANCEL;
        box.setDefaultButton(yesNo ? QMessageBox::No : QMessageBox::Cancel);
    }
    return answerOf(box.exec());
}

class QtMessageBoxService : public MessageBoxService {
public:
    int show(const MessageBoxRequest& request) override {
        // Qt widgets may be used only on the user-interface thread, so only there can the box be
        // run and its real answer returned.
        if (IsUiThread()) return showNow(request);
        // A worker never waits for the user: the box is posted and the worker goes on.
        PostToUiThread([request] { showNow(request); });
        // This comes back before the user has answered, so a question whose answer matters must be
        // asked on the user-interface thread.
        return IDOK;
    }
};

// Static because only its address is handed over, so it has to last as long as boxes may be
// requested.
QtMessageBoxService gQtService;

}  // namespace

void InstallQtAppSeams() {
    MarkUiThread();
    SetMessageBoxService(&gQtService);
    // processEvents also delivers clicks and timers, so their handlers can run in the middle of
    // whatever code pumps.
    SetMessagePump([] { QApplication::processEvents(); });
    SetUiPoster([](std::function<void()> fn) {
        // A queued call waits for the event loop even when posted from the user-interface thread
        // itself. qApp is read at each post, so the application object must exist by then.
        QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
    });
}
