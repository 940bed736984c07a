// The programs built on Tunedisk's window (Tunedisk, Dataforge, Tunestack,
// Dataloom, Moviestack) run as a new user runs them: files dropped onto the
// folder tree, Start once the window offers it, the playlist editor and the
// options form taken as they open; the disc exported by the disc tool, its
// files extracted by xorriso and compared with their sources by cmp.
#pragma once

#include <gtest/gtest.h>

// Before any Qt header: the cache ring has a member named like a Qt keyword.
#include "Lib_recstate.h"

#include <QPushButton>
#include <QTreeWidget>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ProgramRunSupport.h"
#include "Tunedisk_m3ueditor.h"
#include "Tunedisk_main.h"
#include "Tunedisk_option.h"

namespace e2etest {

template <class Form>
class CompilationRunTest : public ProgramRunTest<Form> {
protected:
    // Files and folders dropped onto the folder node `key` (the root when 0).
    void DropOnFolder(const std::vector<std::filesystem::path>& paths, FolderKey key = 0) {
        Form& f = *this->form_;
        QTreeWidgetItem* item = f.FolderItem(key ? key : f.GetCompilation().Root()->key);
        ASSERT_NE(item, nullptr);
        const QPoint at = f.TreeView_Folder->visualItemRect(item).center();
        DropUrls(f, paths, f.TreeView_Folder->viewport()->mapTo(&f, at));
    }

    // Start once the window offers it (the disc presence poll has read the
    // recorder's disc), the playlist and the options forms as they open: the
    // job under its deadline, ended with "Disc copy job successfully !".
    void RunDefaultRecording(const std::string& job) {
        Form& f = *this->form_;
        this->WaitUntil([&f] { return f.BTN_Start->isEnabled(); }, "Start is offered");
        if (::testing::Test::HasFatalFailure()) return;
        this->AnswerModals([&f](QWidget* w) {
            if (f.Form_M3UEditor && w == f.Form_M3UEditor) f.Form_M3UEditor->BTN_OK->click();
            else if (w == f.Form_Option) f.Form_Option->BTN_Start->click();
        });
        this->RunJob(job, [&f] { f.BTN_Start->click(); });
        if (::testing::Test::HasFatalFailure()) return;
        this->ExpectLastBox(169);
    }
};

// The files of an exported image as xorriso extracts them (the Joliet names
// when there are any): each of `files` (the path on the disc, its source)
// equals its source byte for byte.
inline void ExpectFilesOnDisc(const std::string& image, const std::vector<std::pair<std::string, std::string>>& files,
                              const std::string& out) {
    const ProgramOutput x = RunTool({"xorriso", "-abort_on", "FAILURE", "-osirrox", "on", "-indev", image, "-extract",
                                     "/", out});
    RunTool({"chmod", "-R", "u+w", out});
    ASSERT_EQ(x.status, 0) << x.output;
    for (const auto& [onDisc, source] : files) ExpectSameBytes(source, out + onDisc);
}

}  // namespace e2etest
