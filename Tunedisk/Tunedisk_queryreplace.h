// Tunedisk_queryreplace: the duplicate-name question of the compilation editor.
// Compilation::QueryReplaceItem fills it through Ask; its answer is the modal
// result of the button pressed (6 Yes, 10 Yes to all, 7 No, 9 No to all;
// Escape and the close box answer No).
#pragma once

#include <QDialog>

struct ReplaceQuestion;
class QLabel;
class QPushButton;

class TForm_QueryReplace : public QDialog {
    Q_OBJECT
public:
    explicit TForm_QueryReplace(QWidget* parent = nullptr);

    QLabel* Label_Ask_1 = nullptr;
    QLabel* Image_1 = nullptr;
    QLabel* Label_File_1 = nullptr;
    QLabel* Label_Ask_2 = nullptr;
    QLabel* Image_2 = nullptr;
    QLabel* Label_File_2 = nullptr;
    QPushButton* Button_Yes = nullptr;
    QPushButton* Button_YesToAll = nullptr;
    QPushButton* Button_No = nullptr;
    QPushButton* Button_NoToAll = nullptr;

    void FormCreate();
    void FormShow();
    // Fills both sides, shows the question modally and gives its answer.
    int Ask(const ReplaceQuestion& question);

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;
};
