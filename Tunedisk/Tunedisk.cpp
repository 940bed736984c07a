// Tunedisk: the MP3 disc program. The program entry (WinMain of the design):
// the system facts, the application and its seams, the windows, the message
// loop. An exception that reaches the message loop is shown in a box and ends
// the program with exit status 1.
#include <QApplication>
#include <exception>

#include "AppSeams.h"
#include "Lib_getwnver.h"
#include "Lib_global.h"
#include "QtAppSeams.h"
#include "Stringtable.h"
#include "Tunedisk_main.h"
#include "Tunedisk_msg.h"

namespace {

class TunediskApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            Fail(e.what());
        } catch (...) {
            Fail("");
        }
        return false;
    }

private:
    void Fail(const char* what) {
        if (failed_) return;
        failed_ = true;
        std::string text = GetMessageText(30106);
        if (what && *what) text += std::string("\n\n") + what;
        MessageBoxToFront(text, GetMessageText(1), MB_OK | MB_ICONSTOP);
        // Every event loop ends, the innermost first; the program's status is 1.
        QCoreApplication::exit(1);
    }
    bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    GetWindowsVersion();
    TunediskApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kTunediskTitle));
    InstallQtAppSeams();
    InitTunediskMessages();
    TForm_Main main;
    main.show();
    return app.exec();
}
