// Launchdeck's tests: an offscreen application with Launchdeck's catalogue, a
// private temporary folder, and stand-in programs that leave a marker file.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "AppSeams.h"
#include "Launchdeck_msg.h"
#include "Stringtable.h"
#include "Launchdeck_programs.h"

namespace launchtest {

namespace fs = std::filesystem;

class LaunchdeckTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "launchdeck_tests";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) app_ = new QApplication(argc, argv);
        MarkUiThread();
        // The catalogue prepared from the built English language file, once.
        static const bool installed = [] {
            InitLaunchdeckMessages();
            LanguageFileSearch search;
            search.workingFolder = "/nonexistent-working-folder";
            search.executableFolder = std::string(VANDREL_BIN_DIR) + "/";
            PrepareMessageCatalogue(LaunchdeckMessageCatalogue, search);
            return true;
        }();
        (void)installed;
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }
    static inline QApplication* app_ = nullptr;

    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "launchdeck-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        markers_ = root_ / "markers";
        fs::create_directories(markers_);
        fs::create_directories(root_ / "bin");
        SetLaunchFolderForTests((root_ / "bin").string());
    }
    void TearDown() override {
        SetLaunchFolderForTests("");
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

public:
    // A stand-in program at path that writes markers/<name> when started.
    void writeStandIn(const fs::path& path, const std::string& name, bool executable = true) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\necho started > '" << (markers_ / name).string() << "'\n";
        fs::permissions(path, executable ? fs::perms(0755) : fs::perms(0644));
    }

    // Waits (by polling, for at most a few seconds) for the stand-in's marker.
    bool markerAppears(const std::string& name) {
        QElapsedTimer limit;
        limit.start();
        while (limit.elapsed() < 10000) {
            if (fs::exists(markers_ / name)) return true;
            QThread::msleep(10);
        }
        return false;
    }
    bool markerExists(const std::string& name) const { return fs::exists(markers_ / name); }

    fs::path root_;
    fs::path markers_;
};

}  // namespace launchtest
