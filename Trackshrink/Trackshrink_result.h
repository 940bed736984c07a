// Trackshrink_result: TForm_Result, the window after a batch run: the message,
// and the batch list's columns and rows with the files made checked. The shown
// list cannot be changed.
#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QPushButton;
class QTreeWidget;

namespace trackshrink {

class TForm_Result : public QDialog {
    Q_OBJECT
public:
    explicit TForm_Result(QWidget* parent);

    QLabel* Label_Msg = nullptr;
    QLabel* Image_Source = nullptr;
    QTreeWidget* ListView_Tracks = nullptr;
    QPushButton* BTN_Close = nullptr;

    // Copies the columns (hidden ones stay hidden), rows and check marks of
    // `list` and the message; only while the window is closed.
    void Fill(const QTreeWidget* list, const std::string& message);
};

}  // namespace trackshrink
