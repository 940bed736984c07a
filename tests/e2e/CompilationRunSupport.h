// The programs built on Tunedisk's window (Tunedisk, Dataforge, Tunestack,
// Dataloom, Moviestack) run as a new user runs them: files dropped onto the
// folder tree, Start once the window offers it, the playlist editor and the
// options form taken as they open; the disc exported by the disc tool, its
// files extracted by xorriso and compared with their sources by cmp. MP3
// files for the MP3 programs and a data tree for the data programs are made
// by tools.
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

// Two MP3 files made by sox and lame: music/intro.mp3 and music/Album/song.mp3.
inline const char* const kMakeMusic =
    "mkdir -p music/Album && sox -n -r 44100 -c 2 tone.wav synth 3 sine 440 && "
    "lame --quiet -b 128 tone.wav music/intro.mp3 && lame --quiet -b 192 tone.wav music/Album/song.mp3";
// A data tree: data/setup.bin (3 MB of random bytes) and data/docs/notes.txt.
inline const char* const kMakeData =
    "mkdir -p data/docs && head -c 3000000 /dev/urandom > data/setup.bin && seq 1 30000 > data/docs/notes.txt";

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

    // Sources made by `make` in the bus's folder; the window started and `drop`
    // (paths in that folder) dropped onto the root of its tree; the default
    // recording; the disc at `recorder` exported: isoinfo reads its volume and
    // xorriso extracts each of `files` (the path on the disc, the source's path
    // in the folder or an absolute one) equal to its source.
    void RecordDroppedFiles(const std::string& job, const std::string& make, const std::vector<std::string>& drop,
                            const char* recorder, const std::vector<std::pair<std::string, std::string>>& files) {
        ProgramBus& bus = *this->bus_;
        this->Make(make);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        this->StartWindow();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        std::vector<std::filesystem::path> paths;
        for (const std::string& name : drop) paths.push_back(bus.Path(name));
        DropOnFolder(paths);
        ASSERT_FALSE(this->form_->GetCompilation().Files().empty());
        RunDefaultRecording(job);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        this->CloseWindow();

        const std::string disc = bus.Export(recorder, "iso", "disc.iso");
        const ProgramOutput info = RunTool({"isoinfo", "-d", "-i", disc});
        EXPECT_NE(info.output.find("Volume id:"), std::string::npos) << info.output;
        std::vector<std::pair<std::string, std::string>> sources;
        for (const auto& [onDisc, source] : files)
            sources.emplace_back(onDisc, source[0] == '/' ? source : bus.Path(source));
        ExpectFilesOnDisc(disc, sources, bus.Path("extracted"));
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

}  // namespace e2etest
