// Driving the library's modal dialogs from tests: an offscreen application, a
// step that runs once the next modal dialog is up, a picture of the dialog for
// a person to look at, and the check that no control is cut off or covers another.
#pragma once

#include "PeltaTestUtil.h"
#include "VCLUtils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QTimer>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace dialogtest {

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "pelta_tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
    return *qobject_cast<QApplication*>(QApplication::instance());
}

// Runs step on the next modal dialog that comes up (polled from the event loop
// the dialog itself runs). A dialog still open after the step is rejected, so
// no test can hang on it.
inline QList<QTimer*>& PendingSteps() {
    static QList<QTimer*> pending;
    return pending;
}

inline void OnModal(std::function<void(QDialog&)> step) {
    auto* timer = new QTimer;
    PendingSteps().append(timer);
    QObject::connect(timer, &QTimer::timeout, [timer, step] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        timer->stop();
        PendingSteps().removeAll(timer);
        timer->deleteLater();
        QApplication::processEvents();
        step(*dialog);
        if (dialog->isVisible()) dialog->reject();
    });
    timer->start(5);
}

// Chooses the menu item with the caption (or dismisses the menu with an empty
// caption) as soon as the pop-up menu is up.
inline void OnPopup(const QString& caption) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, caption] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        timer->stop();
        timer->deleteLater();
        for (QAction* action : menu->actions())
            if (!caption.isEmpty() && action->text() == caption) {
                menu->setActiveAction(action);
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
        menu->close();
    });
    timer->start(5);
}

template <class T>
T* Child(QWidget& form, const char* name) {
    T* child = form.findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// Saves the dialog as drawn under artifacts/pelta/<name>.png.
inline void SaveScreenshot(QWidget& form, const std::string& name) {
    const QString dir = QString(VANDREL_ARTIFACT_DIR) + "/pelta";
    QDir().mkpath(dir);
    EXPECT_TRUE(form.grab().save(dir + "/" + QString::fromStdString(name) + ".png"));
}

// Every visible control lies inside its parent, shows its text in full and
// overlaps none of its visible siblings.
inline ::testing::AssertionResult ControlsFitAndDoNotOverlap(QWidget& form) {
    std::string problems;
    const std::function<void(QWidget&)> walk = [&](QWidget& parent) {
        QList<QWidget*> shown;
        for (QObject* object : parent.children())
            if (auto* w = qobject_cast<QWidget*>(object); w && w->isVisible() && !w->isWindow()) shown.append(w);
        for (int i = 0; i < shown.size(); ++i) {
            QWidget* w = shown[i];
            const std::string name = (w->objectName().isEmpty() ? std::string(w->metaObject()->className())
                                                                : w->objectName().toStdString());
            if (!parent.rect().contains(w->geometry()))
                problems += name + " leaves its parent; ";
            if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty() &&
                                                        label->width() < label->sizeHint().width())
                problems += name + " cuts its text; ";
            if (auto* button = qobject_cast<QAbstractButton*>(w);
                button && !button->text().isEmpty() && button->width() < button->minimumSizeHint().width())
                problems += name + " cuts its text; ";
            if (auto* combo = qobject_cast<QComboBox*>(w); combo && combo->width() < combo->sizeHint().width())
                problems += name + " cuts its items; ";
            for (int j = i + 1; j < shown.size(); ++j)
                if (w->geometry().intersects(shown[j]->geometry()))
                    problems += name + " overlaps " + shown[j]->objectName().toStdString() + "; ";
            walk(*w);
        }
    };
    walk(form);
    if (problems.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << problems;
}

// Message boxes answered at once, their texts kept in shown.
inline void RecordBoxes(std::vector<std::string>& shown) {
    pelta::UiHooks hooks = pelta::GetUiHooks();
    hooks.showBox = [&shown](const pelta::BoxRequest& r) {
        shown.push_back(r.text);
        return pelta::kBoxIdOk;
    };
    pelta::SetUiHooks(hooks);
}

// Pictures and checks the dialog; then the test's own step.
inline void Inspect(QDialog& dialog, const std::string& name) {
    SaveScreenshot(dialog, name);
    EXPECT_TRUE(ControlsFitAndDoNotOverlap(dialog)) << name;
}

class DialogTest : public PeltaTest {
protected:
    void SetUp() override {
        PeltaTest::SetUp();
        App();
        pelta::VCLUtilsInit();
    }
    void TearDown() override {
        // A step whose dialog never came up fails the test that set it.
        EXPECT_TRUE(PendingSteps().isEmpty()) << "a dialog the test waited for never came up";
        qDeleteAll(PendingSteps());
        PendingSteps().clear();
        pelta::SetUiHooks({});
        PeltaTest::TearDown();
    }
};

}  // namespace dialogtest
