// Tunedisk_m3ueditor: the playlist editor shown before a recording or an image
// file is made. The user moves selected entries up or down, shuffles them or
// sorts them back; OK (1) accepts the order, Cancel and Escape (2) end the job.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "Tunedisk_playlistorder.h"

class QPushButton;
class QToolButton;
class QTreeWidget;

class TForm_M3UEditor : public QDialog {
    Q_OBJECT
public:
    explicit TForm_M3UEditor(QWidget* parent = nullptr);

    QTreeWidget* ListView_MP3 = nullptr;
    QToolButton* BTN_MoveUp = nullptr;    // the spin button's up half
    QToolButton* BTN_MoveDown = nullptr;  // its down half
    QPushButton* BTN_Random = nullptr;
    QPushButton* BTN_Reset = nullptr;
    QPushButton* BTN_OK = nullptr;
    QPushButton* BTN_Cancel = nullptr;

    void FormCreate();
    void BTN_MoveUpClick();
    void BTN_MoveDownClick();
    void BTN_RandomClick();
    void BTN_ResetClick();

    void SetEntries(const std::vector<std::string>& entries);
    std::vector<std::string> Entries() const;

protected:
    void reject() override;

private:
    PlaylistRows Rows() const;
    void ShowRows(const PlaylistRows& rows, int scrollTo);
};

// Fills the editor with the entries, shows it modally and, on OK, gives 1 with
// the entries in the editor's order; otherwise 0 with the entries untouched.
int EditPlaylist(TForm_M3UEditor& editor, std::vector<std::string>& entries);
