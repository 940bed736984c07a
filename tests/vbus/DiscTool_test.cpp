// The disc tool as a person uses it: list, insert a pressed or blank disc,
// eject, export; the bus file it leaves is one the provider loads.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "CdDrive.h"
#include "DriveFixture.h"

using namespace vbustest;

namespace {

Outcome tool(const ScratchDir& dir, const std::string& arguments) { return runDiscTool(dir, arguments); }

TEST(DiscTool, InsertsListsEjectsAndExports) {
    ScratchDir dir;
    std::vector<uint8_t> image = patternBlocks(320, 2048, 60);
    std::ofstream(dir.file("pressed.iso"), std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));

    Outcome listed = tool(dir, "list");  // the first use makes the default bus
    ASSERT_EQ(listed.status, 0) << listed.output;
    EXPECT_NE(listed.output.find("0:0:0  cd-recorder"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("blank, 0 session(s)"), std::string::npos) << listed.output;

    ASSERT_EQ(tool(dir, "insert 0:2:0 pressed '" + dir.file("pressed.iso") + "'").status, 0);
    ASSERT_EQ(tool(dir, "insert 0:0:0 blank cd-rw rw.disc").status, 0);
    ASSERT_EQ(tool(dir, "insert 0:1:0 blank dvd+rw plus.disc").status, 0);
    listed = tool(dir, "list");
    // A pressed .iso in a DVD drive is a DVD-ROM.
    EXPECT_NE(listed.output.find("dvd-rom, image"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("complete, 0 session(s) closed, 0 track(s), 320 of 320"), std::string::npos)
        << listed.output;
    EXPECT_NE(listed.output.find("dvd+rw, file"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("cd-rw, file"), std::string::npos) << listed.output;

    // The provider's bus sees the change.
    std::string error;
    auto bus = vbus::Bus::fromFile(dir.file("bus.json"), &error);
    ASSERT_TRUE(bus) << error;
    EXPECT_EQ(bus->drive(0, 2, 0)->discType(), vbus::MediumType::DvdRom);
    EXPECT_EQ(bus->drive(0, 1, 0)->discType(), vbus::MediumType::DvdPlusRw);
    EXPECT_EQ(bus->drive(0, 0, 0)->discType(), vbus::MediumType::CdRw);

    ASSERT_EQ(tool(dir, "export 0:2:0 iso '" + dir.file("out.iso") + "'").status, 0);
    std::ifstream in(dir.file("out.iso"), std::ios::binary);
    std::vector<uint8_t> back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(back, image);

    ASSERT_EQ(tool(dir, "eject 0:2:0").status, 0);
    bus = vbus::Bus::fromFile(dir.file("bus.json"), &error);
    ASSERT_TRUE(bus) << error;
    EXPECT_FALSE(bus->drive(0, 2, 0)->hasDisc());

    struct Refusal {
        const char* arguments;
        const char* message;
    } refusals[] = {
        {"eject 0:9:0", "no drive at 0:9:0"},
        {"insert 0:0:0 blank cd-r pressed.iso", "exists"},
        {"insert 0:2:0 pressed nowhere.iso", "nowhere.iso"},
        {"export 0:0:0 iso x.iso", "no data track"},
        {"export 0:0:0 toc x.toc", "no track"},
        {"export 0:2:0 wav x.wav", "usage"},
        {"insert 0:0:0 blank dvd-r d.disc", "a DVD goes into a DVD recorder only"},
        {"export 0:1:0 iso y.iso", "the disc holds no data"},
        {"export 0:1:0 bincue y.cue", "a DVD exports as .iso only"},
    };
    for (const Refusal& r : refusals) {
        Outcome o = tool(dir, r.arguments);
        EXPECT_NE(o.status, 0) << r.arguments;
        EXPECT_NE(o.output.find(r.message), std::string::npos) << r.arguments << ": " << o.output;
    }
}

// Bus files written by hand: a number written as text addresses its drive as
// the bus reads it; a key of the wrong type is reported with the file and the
// key, never by an abort.
TEST(DiscTool, HandWrittenBusFilesAreReadAsTheBusReadsThem) {
    ScratchDir dir;
    std::ofstream(dir.file("bus.json"))
        << R"({"adapters": [{"devices": [{"target": "0x1", "kind": "cd-recorder", "medium": {"type": "cd-r"}}]}]})";
    Outcome o = tool(dir, "eject 0:1:0");
    EXPECT_EQ(o.status, 0) << o.output;
    std::string error;
    auto bus = vbus::Bus::fromFile(dir.file("bus.json"), &error);
    ASSERT_TRUE(bus) << error;
    EXPECT_FALSE(bus->drive(0, 1, 0)->hasDisc());

    std::ofstream(dir.file("bus.json"), std::ios::trunc)
        << R"({"adapters": [{"devices": [{"target": 1, "kind": "cd-recorder"}]}], "faults": [{"never": 1}]})";
    for (const char* arguments : {"list", "eject 0:1:0", "export 0:1:0 iso x.iso"}) {
        o = tool(dir, arguments);
        EXPECT_EQ(o.status, 1) << arguments << ": " << o.output;
        EXPECT_NE(o.output.find(dir.file("bus.json")), std::string::npos) << arguments << ": " << o.output;
        EXPECT_NE(o.output.find("\"never\" must be true or false"), std::string::npos)
            << arguments << ": " << o.output;
    }
}

}  // namespace
