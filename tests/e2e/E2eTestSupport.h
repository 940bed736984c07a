// Whole-program tests: files dropped onto a window, message boxes answered by
// a script, modal windows answered as they come up.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "AppSeams.h"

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

}  // namespace e2etest
