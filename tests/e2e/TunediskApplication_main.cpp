// The program's application on its own (one application a process): an
// exception thrown by an event handler is caught at the message loop, shown in
// a box, and the program ends with status 1.
#include <QEvent>
#include <QTimer>
#include <cstdio>
#include <stdexcept>

#include "AppSeams.h"
#include "Stringtable.h"
#include "TunediskTestSupport.h"
#include "Tunedisk_main.h"

int main(int argc, char** argv) {
    TunediskApplication app(argc, argv);
    MarkUiThread();
    UseTunediskMessages();
    ScopedMessageBoxRecorder boxes;
    QObject thrower;
    QTimer::singleShot(0, &thrower, [] { throw std::runtime_error("a handler failed"); });
    // Were the exception to escape, the loop would never end on its own.
    QTimer::singleShot(20000, [] { QCoreApplication::exit(2); });
    const int status = app.exec();
    const auto shown = boxes->shown();
    const bool boxed = shown.size() == 1 && shown[0].text == GetMessageText(30106) + "\n\na handler failed" &&
                       shown[0].title == GetMessageText(1) && (shown[0].flags & 0xF0) == MB_ICONSTOP;
    std::printf("status %d, %zu box(es)%s\n", status, shown.size(), boxed ? "" : " (not the expected box)");
    return status == 1 && boxed ? 0 : 1;
}
