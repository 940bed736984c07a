// Whole-program tests: files dropped onto a window, message boxes answered by
// a script, modal windows answered as they come up.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "AppSeams.h"
#include "BusTestSupport.h"
#include "Lib_vandrel_dll.h"
#include "QtAppSeams.h"
#include "Registry.h"
#include "Tunedisk_iso9660.h"

namespace e2etest {

namespace fs = std::filesystem;

// Files dragged from a file manager and dropped at a point of the window.
inline void DropUrls(QWidget& window, const std::vector<fs::path>& paths, QPoint point) {
    QMimeData data;
    QList<QUrl> urls;
    for (const fs::path& p : paths) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(p.string())));
    data.setUrls(urls);
    QDragEnterEvent enter(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    ASSERT_TRUE(enter.isAccepted()) << "the window refuses the drag";
    QDropEvent drop(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
    ASSERT_TRUE(drop.isAccepted());
    // The files are added after the drag protocol has ended.
    QApplication::processEvents();
}

// Boxes by their text, answered by a function (IDOK without one).
class ScriptedBoxes : public MessageBoxService {
public:
    int show(const MessageBoxRequest& request) override {
        shown.push_back(request);
        return answer ? answer(request) : IDOK;
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const MessageBoxRequest& r : shown) out.push_back(r.text);
        return out;
    }
    std::vector<MessageBoxRequest> shown;
    std::function<int(const MessageBoxRequest&)> answer;
};

// Answers each modal window as it comes up.
class ModalAnswers {
public:
    explicit ModalAnswers(std::function<void(QWidget*)> handle) : handle_(std::move(handle)) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (QWidget* modal = QApplication::activeModalWidget()) handle_(modal);
        });
        timer_.start();
    }

private:
    std::function<void(QWidget*)> handle_;
    QTimer timer_;
};

// The seams of a program's window in a test: Qt's application seams, a
// registry in memory, the support library of the build (as beside the
// program; `folder` holds no other), `loader` as the window's ASPI loader
// (empty: the program's own, LoadAspiLibrary), boxes answered by a script.
template <class Window>
void InstallWindowSeams(std::function<int()> loader, const std::string& folder, RegistryStore& registry,
                        MessageBoxService& boxes) {
    InstallQtAppSeams();
    SetRegistry(&registry);
    SetSupportLibraryPlacesForTests(std::string(VANDREL_BIN_DIR) + "/", (fs::path(folder) / "none.so").string());
    Window::SetAspiLoader(std::move(loader));
    SetMessageBoxService(&boxes);
    SetMessagePump([] { QApplication::processEvents(); });
}

// The seams a program's window runs on in a test, once its bus is bound: those
// above, the window's ASPI loader counting the bus's adapters, and the
// recording clock at 2026-01-01 00:00:00 UTC. Window is the program's main
// window class.
template <class Window>
void InstallProgramSeams(bustest::BoundBus& bus, RegistryStore& registry, MessageBoxService& boxes) {
    const int adapters = (*bus).adapterCount();
    InstallWindowSeams<Window>([adapters] { return adapters; }, bus.folder(), registry, boxes);
    SetRecordingClockForTests(1767225600);
}

// Undoes InstallProgramSeams once the window is gone.
template <class Window>
void RemoveProgramSeams() {
    SetMessagePump([] { QApplication::processEvents(); });
    SetMessageBoxService(nullptr);
    InstallQtAppSeams();
    Window::SetAspiLoader(nullptr);
    SetSupportLibraryPlacesForTests("", "");
    SetRecordingClockForTests(0);
    SetRegistry(nullptr);
}

// Shows the window and waits (at most 10 s) for its start-up to end.
template <class Form>
void ShowUntilStarted(Form& form, const ScriptedBoxes& boxes) {
    form.show();
    QElapsedTimer waited;
    waited.start();
    while (!form.StartupComplete() && waited.elapsed() < 10000) QApplication::processEvents();
    ASSERT_TRUE(form.StartupComplete()) << ::testing::PrintToString(boxes.Texts());
}

}  // namespace e2etest
