// Vazovipress_selectdevice: the small modal window in which the user chooses
// which recorders behind a multi-drive bridge take part in a recording, and in
// which the outcome of each recorder is marked during the run.
//
// The rules the form follows are plain functions on SelectDeviceRow, so that
// they can be used and tested without a window.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "Lib_recordjob.h"  // SelectDeviceRow

class QPushButton;
class QShowEvent;
class QTreeWidget;
class QTreeWidgetItem;

// A row's check state may change only when it is not the current writer's.
bool SelectDeviceCheckChangeAllowed(const SelectDeviceRow& row);
// OK is enabled while at least one row is checked.
bool SelectDeviceOkEnabled(const std::vector<SelectDeviceRow>& rows);

class TForm_SelectDevice : public QDialog {
    Q_OBJECT
public:
    // Centred on `mainForm` when shown.
    explicit TForm_SelectDevice(QWidget* mainForm = nullptr);
    ~TForm_SelectDevice() override;

    QTreeWidget* ListView_Device = nullptr;
    QPushButton* BTN_Ok = nullptr;
    QPushButton* BTN_Cancel = nullptr;

    void FormCreate();
    // After any change of a row: OK enabled while a row is checked.
    void ListView_DeviceChange(QTreeWidgetItem* item, int column);
    // Whether a row may take a new check state (the current writer's may not).
    bool ListView_DeviceChanging(QTreeWidgetItem* item, bool newChecked);
    // Puts "X" into the result column of row `index` (in list order).
    void QueueMarkFailed(int index);

    // The rows, for the recording orchestration, in list order (sorted by caption).
    void ClearRows();
    void AddRow(const SelectDeviceRow& row);
    std::vector<SelectDeviceRow> Rows() const;
    // Removes the rows that are not checked.
    void DeleteUncheckedRows();
    // Sets the result column of row `index`.
    void SetRowResult(int index, const std::string& text);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ItemChanged(QTreeWidgetItem* item, int column);
    // The columns as wide as their texts, the form wider when they need it.
    void FitColumns();
    SelectDeviceRow RowOf(const QTreeWidgetItem* item) const;

    QWidget* mainForm_ = nullptr;
    bool reverting_ = false;
};
