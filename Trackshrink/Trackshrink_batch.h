// Trackshrink_batch: what the WAV and MP3 batch windows share: the track list
// with its gauge and folder bar, "Ignore read errors", Start / Cancel / Abort,
// and the batch run that rips the rows one after another into the chosen
// folder (overwrite question, open retries, a failed track deleted and left
// unchecked, the result window after a run nobody stopped).
#pragma once

#include <QDialog>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "Lib_wavrip.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace trackshrink {

class TForm_Result;

// A checked row of the main window's track list.
struct TrackPick {
    std::string caption;  // the track number
    std::string length;
};

class TBatchForm : public QDialog {
    Q_OBJECT
public:
    QWidget* Panel_Selected = nullptr;
    QLabel* Image_Source = nullptr;
    QProgressBar* PercentBar_Progress = nullptr;
    QTreeWidget* ListView_Tracks = nullptr;
    QLabel* StatusBar_Dir = nullptr;
    QWidget* Panel_Main = nullptr;
    QCheckBox* CheckBox_ErrorSkip = nullptr;
    QPushButton* BTN_Start = nullptr;
    QPushButton* BTN_Cancel = nullptr;
    QPushButton* BTN_Abort = nullptr;

    void BTN_StartClick();
    void BTN_AbortClick();
    bool FormCloseQuery() const { return !batchRunning_; }

    bool BatchRunning() const { return batchRunning_; }
    // Sectors the last run's error skip replaced with silence.
    int ReplacedSectors() const { return replacedSectors_; }
    // The result window the run fills (not owned).
    void SetResultForm(TForm_Result* form) { result_ = form; }

protected:
    struct Texts {
        int caption, done, abortQuestion;
    };
    TBatchForm(QWidget* parent, const QString& name, Texts texts);

    // The row's file name, first and last sector.
    virtual std::string RowFileName(QTreeWidgetItem* row) const = 0;
    virtual int RowFirst(QTreeWidgetItem* row) const = 0;
    virtual int RowLast(QTreeWidgetItem* row) const = 0;
    // Rips the row into the open file; a failure sets ripResult_ to -1.
    virtual void RipRow(QTreeWidgetItem* row, int handle, const RipReadOptions& options) = 0;
    // Further controls a run disables (and enables again).
    virtual void SetRunning(bool running) { (void)running; }

    // The list's rows begin: folder shown, gauge reset, list emptied.
    void BeginFilling(const std::string& folder);
    void EndFilling();
    void LayOut(QWidget* below);
    void SetProgress(int sector);
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

    std::string folder_;
    std::atomic<int32_t> ripResult_{0};

private:
    Texts texts_;
    TForm_Result* result_ = nullptr;
    bool batchRunning_ = false;
    bool batchAbort_ = false;
    int replacedSectors_ = 0;
};

// The leading number of a row's column text.
int ColumnNumber(QTreeWidgetItem* row, int column);

}  // namespace trackshrink
