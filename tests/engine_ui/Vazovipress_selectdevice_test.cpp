// The multi-drive selection form: its rules as plain functions, and the window
// with check marks, the fixed writer row, OK enabling and failure marks posted
// from a writer thread.
#include <QApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "AppSeams.h"
#include "BridgeTarget.h"
#include "Lib_aspi.h"
#include "Lib_aspi_brimlet.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "QtAppSeams.h"
#include "Stringtable.h"
#include "TimeSeam.h"
#include "Vazovipress_selectdevice.h"
#include "VirtualBus.h"

namespace {

MessageRow gRows[] = {
    {8, "&OK"}, {9, "&Cancel"}, {2203, "Select Active Device"}, {2205, "Job Result"}, {-1, "?????"},
};
MessageCatalogue gCatalogue(gRows);

// Each text loses the blanks at both ends, and two blanks stand between the parts. An empty
// product keeps the separators on both its sides, which makes the four blanks between A and Rev.
TEST(SelectDeviceRules, Caption) {
    EXPECT_EQ(SelectDeviceCaption(0, 3, 2, "TALLOWIN", "CDRW-4816       ", "1.0 "),
              "[0,3,2]  TALLOWIN  CDRW-4816  Rev:1.0");
    EXPECT_EQ(SelectDeviceCaption(1, 15, 7, "  A ", "", "    "), "[1,15,7]  A    Rev:");
}

TEST(SelectDeviceRules, WriterRowIsFixedAndOkNeedsACheckedRow) {
    // The values are caption, result, LUN, slot, data and check mark. A data value of 1 marks the
    // writer's row, the one whose check mark is fixed.
    SelectDeviceRow writer{"[0,3,0]", "", 0, 5, 1, true};
    SelectDeviceRow other{"[0,3,1]", "", 1, 2, 0, false};
    EXPECT_FALSE(SelectDeviceCheckChangeAllowed(writer));
    EXPECT_TRUE(SelectDeviceCheckChangeAllowed(other));
    EXPECT_TRUE(SelectDeviceOkEnabled({writer, other}));
    // Setting the field directly goes past the rule for the fixed row, so that a list with no
    // checked row can be tried.
    writer.checked = false;
    EXPECT_FALSE(SelectDeviceOkEnabled({writer, other}));
    EXPECT_FALSE(SelectDeviceOkEnabled({}));
}

// The suite shares one application and one message catalogue, and each test gets a new form. The
// catalogue is prepared before the first form is built, since the form takes its captions from it.
class SelectDeviceForm : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "engine_ui_tests";
        static char* argv[] = {name, nullptr};
        // An application made here is taken down again, so that the font
        // caches it loaded are released before the process ends.
        if (!QApplication::instance()) app_ = new QApplication(argc, argv);
        MarkUiThread();
        InitMessageCatalogue(gCatalogue);
        LanguageFileSearch nowhere;
        nowhere.workingFolder = "/nonexistent-vandrel";
        ScopedMessageBoxRecorder quiet;  // no language file: the English texts, reported once
        PrepareMessageCatalogue(gCatalogue, nowhere);
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }
    void SetUp() override {
        form_ = std::make_unique<TForm_SelectDevice>();
        // Rows added out of order: the list sorts them by caption.
        form_->AddRow({"[0,3,2]  TALLOWIN  CDRW-4816  Rev:1.0", "", 2, 7, 0, true});
        form_->AddRow({"[0,3,0]  TALLOWIN  CDRW-4816  Rev:1.0", "", 0, 5, 1, true});
        form_->AddRow({"[0,3,1]  TALLOWIN  CDRW-4816  Rev:1.0", "", 1, 2, 0, false});
    }
    // The form goes while the application still exists. The poster is cleared because a test may
    // have installed one that refers to its own local variables, which are gone by now.
    void TearDown() override {
        form_.reset();
        SetUiPoster({});
    }
    // The index is the place in the sorted list, not the order of adding; with the rows from SetUp
    // it equals the LUN.
    QTreeWidgetItem* Row(int i) { return form_->ListView_Device->topLevelItem(i); }

    static inline QApplication* app_ = nullptr;
    std::unique_ptr<TForm_SelectDevice> form_;
};

TEST_F(SelectDeviceForm, ControlsAndCaptions) {
    // The form has not been shown yet, so these are the sizes it is built with; the next test
    // looks at it once shown.
    EXPECT_EQ(form_->size(), QSize(495, 173));
    EXPECT_EQ(form_->ListView_Device->geometry(), QRect(12, 12, 361, 153));
    EXPECT_EQ(form_->BTN_Ok->geometry(), QRect(388, 12, 97, 25));
    EXPECT_EQ(form_->BTN_Cancel->geometry(), QRect(388, 52, 97, 25));
    EXPECT_EQ(form_->BTN_Ok->text(), "&OK");
    EXPECT_EQ(form_->BTN_Cancel->text(), "&Cancel");
    EXPECT_EQ(form_->ListView_Device->headerItem()->text(0), "Select Active Device");
    EXPECT_EQ(form_->ListView_Device->headerItem()->text(1), "Job Result");
    EXPECT_EQ(form_->ListView_Device->columnCount(), 2);
    const std::vector<SelectDeviceRow> rows = form_->Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].lun, 0);
    EXPECT_EQ(rows[1].lun, 1);
    EXPECT_EQ(rows[2].lun, 2);
    // The slot has to move with its row when the list is sorted: LUN 0 was added second and still
    // has slot 5.
    EXPECT_EQ(rows[0].slot, 5);
    EXPECT_EQ(rows[2].slot, 7);
    EXPECT_TRUE(form_->BTN_Ok->isEnabled());
}

// Shown, the list gives every device name its whole width, a long one too.
TEST_F(SelectDeviceForm, DeviceNamesAreShownWhole) {
    form_->AddRow({"[0,3,3]  TALLOWIN  CDRW-4816 WITH A VERY LONG PRODUCT NAME  Rev:1.0", "", 3, 3, 0, false});
    form_->show();
    QTreeWidget* list = form_->ListView_Device;
    int needed = 0;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        needed = std::max(needed, list->fontMetrics().horizontalAdvance(list->topLevelItem(i)->text(0)));
    // The column must be wider than the longest text alone, since the check box takes room in it
    // too.
    EXPECT_GT(list->header()->sectionSize(0), needed);
    // Both columns fit in the visible part, so nothing has to be scrolled sideways, and the
    // buttons still stand to the right of the list.
    EXPECT_GE(list->viewport()->width(), list->header()->sectionSize(0) + list->header()->sectionSize(1));
    EXPECT_GE(form_->width(), list->geometry().right());
    EXPECT_GE(form_->BTN_Ok->x(), list->geometry().right());
    form_->hide();
}

TEST_F(SelectDeviceForm, WriterRowCannotBeUncheckedOthersCan) {
    // The change is made on the list item itself, not through the form, and the form still has to
    // keep the mark.
    Row(0)->setCheckState(0, Qt::Unchecked);  // the writer's row
    EXPECT_EQ(Row(0)->checkState(0), Qt::Checked);
    Row(2)->setCheckState(0, Qt::Unchecked);
    Row(1)->setCheckState(0, Qt::Checked);
    Row(1)->setCheckState(0, Qt::Unchecked);
    const std::vector<SelectDeviceRow> rows = form_->Rows();
    EXPECT_TRUE(rows[0].checked);
    EXPECT_FALSE(rows[1].checked);
    EXPECT_FALSE(rows[2].checked);
    EXPECT_TRUE(form_->BTN_Ok->isEnabled());

    // Only the checked rows remain for the run.
    form_->DeleteUncheckedRows();
    ASSERT_EQ(form_->Rows().size(), 1u);
    EXPECT_EQ(form_->Rows()[0].lun, 0);
}

TEST_F(SelectDeviceForm, OkFollowsTheCheckedRows) {
    // The writer's fixed row would keep OK enabled, so the list is emptied and filled with one
    // free row.
    form_->ClearRows();
    form_->AddRow({"[0,3,1]", "", 1, 2, 0, false});
    EXPECT_FALSE(form_->BTN_Ok->isEnabled());
    Row(0)->setCheckState(0, Qt::Checked);
    EXPECT_TRUE(form_->BTN_Ok->isEnabled());
    Row(0)->setCheckState(0, Qt::Unchecked);
    EXPECT_FALSE(form_->BTN_Ok->isEnabled());
}

TEST_F(SelectDeviceForm, OkAndCancelCloseWithTheirResults) {
    // show returns at once, whereas exec would wait in an event loop of its own and the test could
    // not go on to click.
    form_->show();
    form_->BTN_Ok->click();
    EXPECT_EQ(form_->result(), QDialog::Accepted);
    form_->show();
    form_->BTN_Cancel->click();
    EXPECT_EQ(form_->result(), QDialog::Rejected);
}

TEST_F(SelectDeviceForm, FailureMarkFromAWriterThreadArrivesThroughThePostedCall) {
    form_->DeleteUncheckedRows();  // LUN 0 and LUN 2 take part
    // The queue list is shared by the whole process, so it is emptied before and after. Its
    // entries are added in the order of the form's rows.
    ClearQueueLunList();
    ASSERT_TRUE(AddQueueLun(0, 5));
    ASSERT_TRUE(AddQueueLun(2, 7));
    std::mutex mutex;
    std::deque<std::function<void()>> posted;
    // The poster only keeps the call instead of running it, so the test can look at the list
    // before and after. The lock is there because the call comes from the writer thread.
    SetUiPoster([&](std::function<void()> fn) {
        std::lock_guard<std::mutex> lock(mutex);
        posted.push_back(std::move(fn));
    });
    // The argument is a position in the queue list, not a LUN: entry 1 is LUN 2, which is also the
    // form's second row.
    std::thread writer([] { QueueMarkFailed(1); });
    writer.join();
    // The writer thread changed nothing in the list.
    EXPECT_EQ(form_->Rows()[1].result, "");
    ASSERT_EQ(posted.size(), 1u);
    // The kept call runs here, on the thread that owns the widgets; only now may the list change.
    posted.front()();
    EXPECT_EQ(form_->Rows()[0].result, "");
    EXPECT_EQ(form_->Rows()[1].result, "X");
    ClearQueueLunList();
}

// ---- in a run: a bridge write refused by one recorder ----

const char* kBridgeBus = R"({"adapters": [{"name": "Bridge", "devices": [
  {"target": 3, "kind": "bridge", "luns": [
    {"lun": 0, "slot": 5, "spinUpMs": 0, "vendor": "TALLOWIN", "product": "CDRW-A", "medium": {"type": "cd-r"}},
    {"lun": 1, "slot": 2, "spinUpMs": 0, "vendor": "TALLOWIN", "product": "CDRW-B", "medium": {"type": "cd-r"}},
    {"lun": 2, "slot": 7, "spinUpMs": 0, "vendor": "TALLOWIN", "product": "CDRW-C", "medium": {"type": "cd-r"}}]}]}]})";

// The application and the catalogue come from the base class's suite setup. SetUp and TearDown
// replace the base's and do not call them, so the form starts without rows and the test fills it
// from the emulated bridge.
class SelectDeviceRun : public SelectDeviceForm {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vandrel-select-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        folder_ = pattern;
        useVirtualTime();
        std::string error;
        bus_ = vbus::Bus::fromJson(kBridgeBus, folder_, &error);
        ASSERT_TRUE(bus_) << error;
        const vbus::EntryPoints entry = vbus::bindEntryPoints(*bus_);
        ASSERT_EQ(BindAspiProvider(entry.getSupportInfo, entry.sendCommand), 1);
        // Posted calls go through the Qt event queue, as in the programs.
        InstallQtAppSeams();
        boxes_ = std::make_unique<ScopedMessageBoxRecorder>();
        ClearQueueLunList();
        ResetQueueBufferWait();
        form_ = std::make_unique<TForm_SelectDevice>();
    }
    // What uses something goes before what it uses: the form first, then the ASPI binding, then
    // the entry points, and the bus they lead to after them. Real time comes back for the tests
    // that follow.
    void TearDown() override {
        form_.reset();
        boxes_.reset();
        SetUiPoster({});
        SetMessagePump({});
        ClearQueueLunList();
        FreeAspiLibrary();
        vbus::unbindEntryPoints();
        bus_.reset();
        useRealTime();
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    std::string folder_;
    std::unique_ptr<vbus::Bus> bus_;
    std::unique_ptr<ScopedMessageBoxRecorder> boxes_;
};

TEST_F(SelectDeviceRun, RecorderThatFailsShowsXAndTheOtherCompletes) {
    // The rows as the recording orchestration fills them: the writer (LUN 0)
    // fixed, the others checked when ready.
    for (int lun = 0; lun < 3; ++lun) {
        SelectDeviceRow row;
        row.caption = SelectDeviceCaption(0, 3, lun, "TALLOWIN", std::string("CDRW-") + char('A' + lun), "1.00");
        row.lun = lun;
        row.slot = GetQueueLunSlot(0, 3, lun);
        row.data = lun == 0 ? 1 : 0;
        // The writer is checked without being asked whether it is ready; the other recorders are
        // checked only when they answer 1.
        row.checked = lun == 0 || TestUnitReady(0, 3, lun, 0) == 1;
        form_->AddRow(row);
    }
    form_->show();
    // The user leaves LUN 1 out and presses OK.
    form_->ListView_Device->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    form_->BTN_Ok->click();
    ASSERT_EQ(form_->result(), QDialog::Accepted);
    form_->DeleteUncheckedRows();
    // A failure is reported by its position in the queue list, so the entries have to follow the
    // order of the rows left in the form.
    for (const SelectDeviceRow& row : form_->Rows()) ASSERT_TRUE(AddQueueLun(row.lun, row.slot));
    ASSERT_EQ(QueueLunList.count.load(), 2);
    ASSERT_EQ(QueueSelectDrives(0, 3, QueueLunList.slotMask.load()), 0);
    for (int lun : {0, 2}) {
        ASSERT_EQ(TestUnitReady(0, 3, lun, 0), 1);
        ASSERT_EQ(SetWriteParams(0, 3, lun, 1, 0, 8, 1, 0, 150), 0);
    }
    // The third WRITE(10) to LUN 2 fails with a medium error, sense 03/0C/00. The rule is limited
    // to that LUN, so LUN 0 takes the same blocks without a fault.
    vbus::FaultRule fault = vbus::FaultRule::failNth(0x2A, 3, vbus::Sense{0x03, 0x0C, 0x00});
    fault.lun = 2;
    {
        std::lock_guard<std::mutex> lock(bus_->mutex());
        vbus::bridgeAt(*bus_, 0, 3)->addRecorderFault(fault);
    }

    // A writer thread sends 200 blocks through the bridge while this thread
    // keeps the window alive.
    std::vector<uint8_t> data(200 * 2048);
    // i * 7 alone repeats every 256 bytes and would make all sectors alike. Adding the sector
    // number, i >> 11, tells them apart: sector 0 begins with 0 and sector 1 with 1, so a block
    // read back from the wrong place shows.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + (i >> 11));
    std::atomic<bool> finished{false};
    std::atomic<int> result{-1};
    std::thread writer([&] {
        int status = REQUEST_DONE;
        // Ten writes of 20 blocks each. A call with data and a last argument of 0 starts a write;
        // while it is pending, the same call with no data and a 1 asks how it stands. The limit on
        // polls keeps a write that never finishes from hanging the test.
        for (int done = 0; done < 200 && status == REQUEST_DONE; done += 20) {
            WaitQueueBuffers(0, 3);
            status = QueueWriteDisc(0, 3, 2048, done, 20, data.data() + size_t(done) * 2048, 0);
            for (int polls = 0; status == REQUEST_PENDING && polls < 10000; ++polls) {
                sleepMs(1);
                status = QueueWriteDisc(0, 3, 2048, done, 20, nullptr, 1);
            }
        }
        result = status;
        finished = true;
    });
    for (int i = 0; i < 100000 && !finished; ++i) {
        // Calls posted by the writer thread wait in the Qt event queue and run only when this
        // thread handles events.
        QApplication::processEvents();
        sleepMs(10);
    }
    writer.join();
    // A call posted just before the thread ended may still be waiting, so the events are handled
    // once more before the rows are read.
    QApplication::processEvents();
    // The write as a whole counts as done although one recorder failed; the failure shows only in
    // that recorder's row.
    EXPECT_EQ(result, REQUEST_DONE);

    const std::vector<SelectDeviceRow> rows = form_->Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].result, "");
    EXPECT_EQ(rows[1].result, "X");
    // The recorder that went on holds every block.
    std::vector<uint8_t> back(200 * 2048);
    for (int done = 0; done < 200; done += 20)
        ASSERT_EQ(ReadDiskSector(0, 3, 0, 2048, uint32_t(done), 20, back.data() + size_t(done) * 2048), 0);
    EXPECT_EQ(back, data);
}

}  // namespace
