// The entry of the video disc programs. The application is the MP3 disc
// program's (an exception that reaches the message loop is shown and ends the
// program with status 1); its header does not mix with the video units'.
#include <QMainWindow>
#include <memory>
#include <string>

#include "Lib_getwnver.h"
#include "QtAppSeams.h"
#include "Stringtable.h"
#include "Tunedisk_main.h"

enum class VideoDiscProgram;

namespace reelmaster {

std::string ProgramTitle(VideoDiscProgram program);
QMainWindow* NewMainWindow(VideoDiscProgram program);

int WinMain(int argc, char** argv, VideoDiscProgram program, MessageCatalogue& catalogue) {
    GetWindowsVersion();
    TunediskApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(ProgramTitle(program)));
    InstallQtAppSeams();
    InitMessageCatalogue(catalogue);
    const std::unique_ptr<QMainWindow> main(NewMainWindow(program));
    main->show();
    return app.exec();
}

}  // namespace reelmaster
