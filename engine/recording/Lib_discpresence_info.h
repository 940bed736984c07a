// Lib_discpresence_info: what the destination group shows of a disc and a
// drive: the session and track tree of the disc information form, with the
// labels beside it, and the drive description of the Drive Info box. The trees
// are built Qt-free; Lib_discpresence_info_qt.cpp puts them into widgets.
#pragma once

#include <string>
#include <vector>

#include "Lib_disclayout.h"

class QLabel;
class QMenu;
class QTreeWidget;

// The session and track tree of a disc and the texts of the labels beside it.
struct DiscInfoNode {
    std::string text;
    std::vector<DiscInfoNode> children;
};
struct DiscInfoTree {
    std::string sessionsLabel;
    std::string tracksLabel;
    std::string erasableLabel;
    std::string freeBlocksLabel;
    std::vector<DiscInfoNode> roots;  // the ATIP text, the sessions root
    int sessionsRoot = -1;            // index of the sessions root in roots, -1 none
    DiscLayoutRecord layout{};
    uint8_t openSession = 0;
    int freeBlocks = 0;
};

// Modes of BuildDiscInfoTree: 1 leaves the erasable label empty; 2 is the full
// mode (ATIP, the open session, free blocks).
enum : int { DISC_INFO_BRIEF = 1, DISC_INFO_FULL = 2 };
// The tree of the disc in the recorder (WriterKind 1 and 2 are recorders). A
// session written track at once and not closed is added from the track
// information and marked "  InComplete" in the full mode.
DiscInfoTree BuildDiscInfoTree(const DiscRecorder& recorder, int writerKind, int mode);
// The drive description of the Drive Info box: the description text, then the
// maximum and, with a disc, the current speeds as factors.
std::string BuildDriveInfoText(const DiscRecorder& recorder, int writerKind, const std::string& description);

// A catalogue format with the arguments of its English text (only integer
// conversions): a translation whose conversions differ from the English ones is
// not used.
std::string FormatMessageText(int id, const char* english, ...);

// Qt: the tree into the labels (any may be null) and the tree widget, in one
// batch, cleared first; the sessions root expanded and scrolled into view.
// Every text is plain.
void ShowDiscInfoTree(const DiscInfoTree& tree, QLabel* sessionsLabel, QLabel* tracksLabel, QLabel* erasableLabel,
                      QLabel* freeBlocksLabel, QTreeWidget* treeView);
// Qt: PopupMenu_Session's item for a session (image index 1): its caption shown
// as written ("&" stays "&"), the session start as its data.
void AddSessionMenuItem(QMenu* menu, const std::string& caption, int sessionStart);
