// A running program and the disc tool: a disc the tool changes in the bus file
// reaches the program's drive as a disc swap (a unit attention, then the new
// disc), and the tool leaves alone a disc that the program is writing.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "DriveFixture.h"

using namespace vbustest;

namespace {

const char* kDevices = R"([{"target": 1, "kind": "cd-recorder", "vendor": "VANDREL", "product": "CD-RW VR-4816",
  "spinUpMs": 0, "medium": {"type": "cd-r", "file": "first.disc"}}])";

constexpr vbus::Sense kMediumChanged{0x06, 0x28, 0x00};

void WriteBusFile(const ScratchDir& dir) {
    std::ofstream(dir.file("bus.json")) << R"({"adapters": [{"name": "Drives", "devices": )" << kDevices << "}]}";
}

void WritePressedIso(const ScratchDir& dir) {
    const std::vector<uint8_t> image = patternBlocks(64, 2048, 9);
    std::ofstream(dir.file("pressed.iso"), std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
}

// The first answer to TEST UNIT READY after a change, then the next one.
template <typename Send>
std::pair<Reply, Reply> TwoTurs(Send send) {
    Reply first = sendIn(send, 0, 1, 0, cdbOf({0, 0, 0, 0, 0, 0}), 0);
    Reply second = sendIn(send, 0, 1, 0, cdbOf({0, 0, 0, 0, 0, 0}), 0);
    return {first, second};
}

TEST(MediumChange, TheBusFollowsTheDiscToolAndKeepsADiscBeingWritten) {
    ScratchDir dir;
    WriteBusFile(dir);
    WritePressedIso(dir);
    DriveBus d(kDevices, dir.path());
    std::string error;
    d.bus = vbus::Bus::fromFile(dir.file("bus.json"), &error);
    ASSERT_TRUE(d.bus) << error;
    d.bus->followFile(dir.file("bus.json"));
    const BusSender send{d.bus.get()};
    for (int i = 0; i < 3 && !d.tur().good(); ++i) {
    }
    ASSERT_TRUE(d.tur().good());

    // A track written: the program's disc is in use until it allows removal.
    ASSERT_TRUE(d.setWriteParameters(1, 8).good());
    ASSERT_TRUE(d.writeRun(0, patternBlocks(32, 2048, 3), 2048).good());
    Outcome refused = runDiscTool(dir, "eject 0:1:0");
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.output.find("is being written by a running program"), std::string::npos) << refused.output;
    refused = runDiscTool(dir, "insert 0:1:0 pressed '" + dir.file("pressed.iso") + "'");
    EXPECT_NE(refused.status, 0) << refused.output;
    ASSERT_TRUE(d.tur().good()) << "the drive keeps its disc";
    ASSERT_TRUE(d.synchronize().good());
    ASSERT_TRUE(d.closeTrack(1).good());
    EXPECT_EQ(d.discInfo().status, 1) << "appendable";

    // Removal allowed: the tool ejects, and the drive has no disc.
    ASSERT_TRUE(d.none(cdbOf({0x1E, 0, 0, 0, 1, 0})).good());
    ASSERT_TRUE(d.none(cdbOf({0x1E, 0, 0, 0, 0, 0})).good());
    Outcome ejected = runDiscTool(dir, "eject 0:1:0");
    ASSERT_EQ(ejected.status, 0) << ejected.output;
    Reply gone = d.tur();
    EXPECT_FALSE(gone.good());
    EXPECT_EQ(gone.sense, vbus::sense::kNoMedium);

    // A pressed disc inserted: the drive reports the change once, then the disc.
    Outcome inserted = runDiscTool(dir, "insert 0:1:0 pressed '" + dir.file("pressed.iso") + "'");
    ASSERT_EQ(inserted.status, 0) << inserted.output;
    auto [attention, ready] = TwoTurs(send);
    EXPECT_EQ(attention.sense, kMediumChanged);
    EXPECT_TRUE(ready.good());
    EXPECT_EQ(d.discInfo().status, 2) << "complete";

    // A blank disc in a new file: blank again.
    inserted = runDiscTool(dir, "insert 0:1:0 blank cd-r second.disc");
    ASSERT_EQ(inserted.status, 0) << inserted.output;
    std::tie(attention, ready) = TwoTurs(send);
    EXPECT_EQ(attention.sense, kMediumChanged);
    EXPECT_TRUE(ready.good());
    EXPECT_EQ(d.discInfo().status, 0) << "blank";
}

// A program ejects the disc at the end of every job. A disc put in with the
// tool after that is pushed in as a person pushes one in: the program sees it
// (a unit attention, then ready) without sending Load, also when it is the
// same pressed disc again.
TEST(MediumChange, ADiscInsertedAfterTheProgramEjectedIsSeenWithoutLoad) {
    ScratchDir dir;
    WriteBusFile(dir);
    WritePressedIso(dir);
    std::string error;
    std::unique_ptr<vbus::Bus> bus = vbus::Bus::fromFile(dir.file("bus.json"), &error);
    ASSERT_TRUE(bus) << error;
    bus->followFile(dir.file("bus.json"));
    const BusSender send{bus.get()};
    const std::string pressed = "insert 0:1:0 pressed '" + dir.file("pressed.iso") + "'";
    const struct {
        const char* what;
        std::string arguments;
        int discStatus;
    } cases[] = {
        {"a blank disc", "insert 0:1:0 blank cd-rw second.disc", 0},
        {"a pressed disc", pressed, 2},
        {"the same pressed disc again", pressed, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(sendIn(send, 0, 1, 0, cdbOf({0x1B, 0, 0, 0, 0x02, 0}), 0).good()) << "the job's eject";
        EXPECT_EQ(sendIn(send, 0, 1, 0, cdbOf({0, 0, 0, 0, 0, 0}), 0).sense, vbus::sense::kNoMedium);
        const Outcome inserted = runDiscTool(dir, c.arguments);
        ASSERT_EQ(inserted.status, 0) << inserted.output;
        auto [attention, ready] = TwoTurs(send);
        EXPECT_EQ(attention.sense, kMediumChanged);
        EXPECT_TRUE(ready.good()) << int(ready.sense.key) << "/" << int(ready.sense.asc);
        Reply info = sendIn(send, 0, 1, 0, cdbOf({0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}), 34);
        ASSERT_TRUE(info.good());
        EXPECT_EQ(info.data[2] & 3, c.discStatus);
    }
}

// The provider a program loads follows its bus file the same way.
TEST(MediumChange, TheProviderFollowsItsBusFile) {
    ScratchDir dir;
    WriteBusFile(dir);
    WritePressedIso(dir);
    setenv("VANDREL_REAL_DRIVES", "0", 1);
    setenv("VANDREL_BUS", dir.file("bus.json").c_str(), 1);
    void* handle = dlopen((std::string(VANDREL_BIN_DIR) + "/libVandrelASPI.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto send = reinterpret_cast<SendASPI32CommandFn>(dlsym(handle, "SendASPI32Command"));
    ASSERT_NE(send, nullptr);
    Reply r;
    for (int i = 0; i < 3 && !(r = sendIn(send, 0, 1, 0, cdbOf({0, 0, 0, 0, 0, 0}), 0)).good(); ++i) {
    }
    EXPECT_TRUE(r.good());
    Outcome inserted = runDiscTool(dir, "insert 0:1:0 pressed '" + dir.file("pressed.iso") + "'");
    EXPECT_EQ(inserted.status, 0) << inserted.output;
    auto [attention, ready] = TwoTurs(send);
    EXPECT_EQ(attention.sense, kMediumChanged);
    EXPECT_TRUE(ready.good());
    dlclose(handle);
}

}  // namespace
