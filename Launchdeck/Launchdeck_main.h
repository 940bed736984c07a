// Launchdeck_main: the launcher's window (three pages of program buttons,
// About, Exit and Hide), its tray icon and menu, and the program start.
#pragma once

#include <QIcon>
#include <QStringList>
#include <QWidget>
#include <map>
#include <string>
#include <vector>

#include "Launchdeck_programs.h"

class QAction;
class QMenu;
class QSystemTrayIcon;
class QTabWidget;
class QToolButton;

namespace launchdeck {

// The application title: the window's caption.
constexpr char kApplicationTitle[] = "Vandrel Manager (+DVD)";
constexpr char kTrayHint[] = "Tallowin Vandrel Vurizi (+DVD)";

// The picture of an ImageList index (0 CD, 1 DVD, 2 tools, 3 About, 6 Exit,
// 7 Hide, 8 to 22 the programs).
QIcon ImageListIcon(int index);

// True when the first argument (after the program name) is "/DVD" in any case.
bool OpensDvdPage(const QStringList& arguments);

class TForm_Main : public QWidget {
    Q_OBJECT
public:
    // arguments: the command line, program name first.
    explicit TForm_Main(const QStringList& arguments = {}, QWidget* parent = nullptr);
    ~TForm_Main() override;

    QTabWidget* PageControl = nullptr;
    QWidget* Page_CD = nullptr;
    QWidget* Page_DVD = nullptr;
    QWidget* Page_Tools = nullptr;
    QToolButton* BTN_About = nullptr;
    QToolButton* BTN_Exit = nullptr;
    QToolButton* BTN_Hide = nullptr;
    QSystemTrayIcon* TrayIcon = nullptr;  // shown in the tray once a tray host runs
    QMenu* Menu_TrayIcon = nullptr;
    QMenu* TrayMenu_CD = nullptr;
    QMenu* TrayMenu_DVD = nullptr;
    QMenu* TrayMenu_Tools = nullptr;
    QAction* TrayMenu_About = nullptr;
    QAction* TrayMenu_Exit = nullptr;

    // The program button and tray item of a SuiteProgramList name.
    QToolButton* programButton(const std::string& name) const;
    QAction* programItem(const std::string& name) const;

    void FormCreate();
    void FormShow();
    void BTN_AboutClick();
    void BTN_HideClick();
    void BTN_ExitClick();
    // The shared handler of a program's button and tray item.
    void ProgramClick(const SuiteProgram& program);
    // Brings the window back from the tray or the task bar to the front.
    void RestoreToFront();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QStringList arguments_;
    std::map<std::string, QToolButton*> buttons_;
    std::map<std::string, QAction*> items_;
    bool shownOnce_ = false;
};

// The program entry: single-instance rule, then the window and the message loop.
int WinMain(int argc, char** argv);

}  // namespace launchdeck
