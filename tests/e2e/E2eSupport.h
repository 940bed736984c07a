// Helpers of the whole-program tests: scripted message boxes and answers to
// modal windows.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "AppSeams.h"

namespace e2e {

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

}  // namespace e2e
