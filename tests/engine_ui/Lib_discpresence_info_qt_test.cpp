// The disc tree and the session menu in Qt widgets: texts as written, nothing
// read as markup or as a shortcut mark.
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "Lib_discpresence_info.h"

namespace {

// Widgets can only be built while a QApplication exists, so the suite makes one unless another
// suite of this process already has. In that case app_ stays null and the teardown deletes nothing
// that belongs to others.
class DiscInfoTreeView : public ::testing::Test {
protected:
    // An application made here is taken down again, so that the font caches it
    // loaded are released before the process ends.
    static void SetUpTestSuite() {
        // QApplication keeps referring to argc and argv as long as it lives, so they are static
        // and outlast this function.
        static int argc = 1;
        static char name[] = "engine_ui_tests";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) app_ = new QApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }
    static inline QApplication* app_ = nullptr;
};

// The sample has one root without children and one with two sessions of one track each, so three
// levels of the tree are covered.
DiscInfoTree TwoSessions() {
    DiscInfoTree tree;
    tree.sessionsLabel = "[Sessions]  2";
    tree.tracksLabel = "[Tracks]  2";
    // A QLabel left to guess its format would take these tags for markup and show a bold No; the
    // test wants the tags themselves on the screen.
    tree.erasableLabel = "[Re-Writable Disc]  <b>No</b>";
    tree.freeBlocksLabel = "[Free Blocks]  100 Blocks";
    tree.roots.push_back({"ATIP:[97m24s15f]", {}});
    DiscInfoNode sessions{"[Sessions Information]", {}};
    sessions.children.push_back(
        {"Session 01 : Track 01 - 01  Lead Out : 000852  Complete",
         {{"Track 01 : Start = 000000  Length = 000702  (Data)", {}}}});
    sessions.children.push_back(
        {"Session 02 : Track 02 - 02  Lead Out : 012654  InComplete",
         {{"Track 02 : Start = 012102  Length = 000400  (Data)", {}}}});
    // The node is copied into the roots, so both sessions have to be in it before this line.
    // sessionsRoot is its index there: 1, after the ATIP root at 0.
    tree.roots.push_back(sessions);
    tree.sessionsRoot = 1;
    return tree;
}

TEST_F(DiscInfoTreeView, TreeAndLabelsShowTheTextsAsWritten) {
    QTreeWidget view;
    // An old entry has to go when the tree is filled; if it stayed, the count below would be 3
    // instead of 2.
    view.addTopLevelItem(new QTreeWidgetItem(QStringList{"left over"}));
    QLabel sessions, tracks, erasable, freeBlocks;
    const DiscInfoTree tree = TwoSessions();
    ShowDiscInfoTree(tree, &sessions, &tracks, &erasable, &freeBlocks, &view);

    ASSERT_EQ(view.topLevelItemCount(), 2);
    EXPECT_EQ(view.topLevelItem(0)->text(0), "ATIP:[97m24s15f]");
    QTreeWidgetItem* root = view.topLevelItem(1);
    EXPECT_EQ(root->text(0), "[Sessions Information]");
    EXPECT_TRUE(root->isExpanded());
    ASSERT_EQ(root->childCount(), 2);
    EXPECT_EQ(root->child(1)->text(0), "Session 02 : Track 02 - 02  Lead Out : 012654  InComplete");
    ASSERT_EQ(root->child(1)->childCount(), 1);
    EXPECT_EQ(root->child(1)->child(0)->text(0), "Track 02 : Start = 012102  Length = 000400  (Data)");
    // A view left with its updates off would no longer repaint.
    EXPECT_TRUE(view.updatesEnabled());

    EXPECT_EQ(sessions.text(), "[Sessions]  2");
    EXPECT_EQ(tracks.text(), "[Tracks]  2");
    EXPECT_EQ(erasable.text(), "[Re-Writable Disc]  <b>No</b>");
    EXPECT_EQ(erasable.textFormat(), Qt::PlainText);
    EXPECT_EQ(freeBlocks.text(), "[Free Blocks]  100 Blocks");

    // Absent labels are left out.
    ShowDiscInfoTree(tree, nullptr, nullptr, nullptr, nullptr, &view);
    // Filling the same view again replaces the two roots; appending them would give 4.
    EXPECT_EQ(view.topLevelItemCount(), 2);
}

TEST_F(DiscInfoTreeView, SessionMenuShowsAnAmpersandAsItself) {
    QMenu menu;
    menu.addAction("first");
    AddSessionMenuItem(&menu, "# Session 2 - [R&B & MORE] (ISO9660)", 12102);
    ASSERT_EQ(menu.actions().size(), 2);
    QAction* item = menu.actions()[1];
    // Qt takes a single & in a menu text as the mark of a shortcut letter and shows && as one &,
    // so each & of the title is doubled. iconText drops such marks again and gives back the title
    // as it was passed in.
    EXPECT_EQ(item->text(), "# Session 2 - [R&&B && MORE] (ISO9660)");
    EXPECT_EQ(item->iconText(), "# Session 2 - [R&B & MORE] (ISO9660)");
    EXPECT_EQ(item->data().toInt(), 12102);
    EXPECT_EQ(item->shortcut(), QKeySequence());
}

}  // namespace
