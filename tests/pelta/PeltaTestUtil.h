// Shared fixture of the library's tests: a private folder for files and the
// trace, and a library state that starts and ends empty.
#pragma once

#include "Basic.h"
#include "Errors.h"
#include "winutils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

class PeltaTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pelta-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_EQ(pelta::MonDepth(), 0);
        // Headless unless a test installs the Qt hooks itself: no box may block.
        pelta::SetUiHooks({});
        // The tools the tests run (ImageMagick above all) on one thread: their
        // idle worker threads spin, which costs more than they save on pictures
        // this small. Their output does not depend on it.
        setenv("OMP_NUM_THREADS", "1", 0);
    }

    void TearDown() override {
        pelta::TraceReset();
        pelta::MemReport();  // releases whatever a test left registered
        pelta::MonClearError();
        std::filesystem::remove_all(dir_);
    }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    std::string MakeFile(const std::string& name, const std::string& content) const {
        std::ofstream(Path(name), std::ios::binary) << content;
        return Path(name);
    }

    // Starts the trace into this test's folder.
    std::string StartTrace() {
        std::string file = Path("trace.txt");
        pelta::TraceSetFile(file);
        pelta::TraceStart("Pelta test");
        EXPECT_TRUE(pelta::TraceIsOn());
        return file;
    }

    static std::vector<std::string> Lines(const std::string& file) {
        std::ifstream in(file);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Runs fn as an exported function does: whatever the library raises ends here.
    template <class Fn>
    static std::string CatchAtExport(Fn&& fn) {
        try {
            fn();
        } catch (const pelta::EMon& e) {
            return std::string("EMon:") + e.what();
        } catch (const std::exception& e) {
            return std::string("other:") + e.what();
        }
        return "none";
    }

    std::string dir_;
};
