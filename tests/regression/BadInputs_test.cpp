// Inputs that once made a reader or a set-up step misbehave (a crash, an
// overflow, a clean success on cut data, gigabytes for a few bytes), each fed
// to the reader or the step it troubled: every one is refused with its error
// or handled without harm. The files are in tests/data/fuzz3; every file there
// has its row.
//
// The ".bin" files are drive replies and image headers in the layouts of the
// harnesses that found them:
// - copy-*.bin: byte 0 options (bit 1 an .rmg image, bit 2 a test pass, bits
//   3-5 the destination's VendorType, bit 7 the session-at-once copy instead
//   of the raw tables); bytes 1-3 and 5-7 the ATIP lead-in and the lead-in
//   start as minutes, seconds and frames; bytes 9-12 and 13-16 the next
//   writable address and the free blocks (little-endian); then the image header.
// - dvd-*.bin: byte 0 the reply's kind, bytes 1-2 its length (big-endian),
//   then the reply as the drive sends it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "AppSeams.h"
#include "Lib_aspi.h"
#include "Lib_aspi_dvd.h"
#include "Lib_cdcopy.h"
#include "Lib_copysource.h"
#include "Lib_cpmimage.h"
#include "Lib_devicescan.h"
#include "Lib_dvdinfo.h"
#include "Lib_global.h"
#include "Lib_leadintoc.h"
#include "Lib_record.h"
#include "Lib_writemachine.h"
#include "Lib_writetable.h"
#include "ScriptedProvider.h"
#include "Stringtable.h"
#include "TimeSeam.h"

#include "Basic.h"
#include "ConForm.h"
#include "Errors.h"
#include "FF_GIF.h"
#include "FF_OGG.h"
#include "ImgBasic.h"
#include "SndBasic.h"
#include "UniIO.h"
#include "winutils.h"

// libvorbisfile leaks inside itself on some damaged chained files (the
// library is stripped, so only the module names it); leaks of ours stay reported.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvorbisfile.so\nleak:libvorbis.so\n"; }

namespace {

namespace fs = std::filesystem;

enum class Reader {
    Picture,    // the still dispatch (ImgLoad)
    Probe,      // the universal reader's format probe (UniInfo), then ImgLoad
    Ogg,        // the Ogg Vorbis reader
    CopySetUp,  // the copy set-up against a recorder answering as the file says
    DvdSpeeds,  // the DVD speed list and drive text over a GET PERFORMANCE reply
};

struct Row {
    const char* file;
    Reader reader;
    const char* error;  // pictures: the library's error ("group:code")
    bool alpha = false;  // pictures: asked with a mask
};

const Row kRows[] = {
    // 35 bytes declaring 30000 x 30000.
    {"gif-huge-declared-loads.gif", Reader::Picture, "7:3"},
    // 450 bytes declaring a screen of 18315 x 17993, asked with a mask.
    {"gif-huge-declared-fuzzer.gif", Reader::Picture, "7:3", true},
    // A 64 x 64 picture without any image data.
    {"gif-cut-loads.gif", Reader::Picture, "7:3"},
    // 1,198 bytes declaring 25000 x 25000 (libjpeg's errors come as codec messages).
    {"jpeg-huge-declared-loads.jpg", Reader::Picture, "1:2147483647"},
    // A 37 x 23 picture cut to 400 bytes.
    {"jpeg-cut-loads.jpg", Reader::Picture, "1:2147483647"},
    // A 54-byte header of 2147483647 x 2147483647 at 32 bits.
    {"bmp-info-huge-dims.bmp", Reader::Probe, nullptr},
    // A whole Ogg file and 60 bytes of a second link.
    {"ogg-cut-chained-leak.ogg", Reader::Ogg, nullptr},
    // A damaged file of two links.
    {"ogg-damaged-chained-leak.ogg", Reader::Ogg, nullptr},
    // Raw tables; the destination's free blocks 0x7FFFFFFF.
    {"copy-raw-free-blocks-int-max.bin", Reader::CopySetUp, nullptr},
    // Raw tables of a test pass; the next writable address 0x7FFFFFFF.
    {"copy-raw-test-pass-nwa-int-max.bin", Reader::CopySetUp, nullptr},
    // The session-at-once cue sheet of a test pass; the same address.
    {"copy-sao-test-pass-nwa-int-max.bin", Reader::CopySetUp, nullptr},
    // A write speed of 0x7FFFFFFF KB/s.
    {"dvd-write-speed-int-max.bin", Reader::DvdSpeeds, nullptr},
};

std::string Input(const std::string& name) { return std::string(VANDREL_TEST_DATA_DIR) + "/fuzz3/" + name; }

std::vector<uint8_t> ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

template <class Fn>
std::string ErrorOf(Fn&& fn) {
    pelta::MonProcQuiet("test.ErrorOf", std::forward<Fn>(fn));
    return std::to_string(pelta::MonGetErrorGroup()) + ":" + std::to_string(pelta::MonGetErrorCode());
}

// The texts the set-up steps show, as the running catalogue.
void InstallMessages() {
    static MessageRow rows[] = {
        {1, "Error"},
        {2002, "Waiting destination ..."},
        {kMsgStartUnreadable, "The disc's next writable address cannot be read !"},
        {-1, "?????"},
    };
    static MessageCatalogue catalogue(rows);
    if (RunningMessageCatalogue() == &catalogue) return;
    InitMessageCatalogue(catalogue);
    for (MessageRow& row : rows) {
        row.text = row.english;
        row.loaded = row.id != -1 ? 1 : 0;
    }
    std::call_once(catalogue.preparation(), [] {});
}

class BadInputs : public ::testing::Test {
protected:
    void SetUp() override {
        useVirtualTime();
        MarkUiThread();
        InstallMessages();
        pelta::SetUiHooks({});
    }
    void TearDown() override {
        DeviceTable.count = 0;
        CurrentWriter.index.store(-1);
        JobRunFlag.store(0);
        FreeAspiLibrary();
        useRealTime();
        pelta::MemReport();
        pelta::MonClearError();
    }

    static scripted::Provider& provider() { return scripted::Provider::Get(); }

    // Refused with the error the row names; no picture, mask or file is left.
    void Picture(const Row& row) {
        pelta::GIFFreeCache();
        pelta::Qimg image, alpha;
        EXPECT_EQ(ErrorOf([&] { pelta::ImgLoad(Input(row.file), image, pelta::K_AUTO, row.alpha ? &alpha : nullptr); }),
                  row.error);
        EXPECT_FALSE(pelta::ImgIsAllocated(image));
        EXPECT_FALSE(pelta::ImgIsAllocated(alpha));
        EXPECT_EQ(pelta::FileCount(), 0);
        pelta::ImgFree(image);
        pelta::ImgFree(alpha);
        pelta::MonClearError();
    }

    // The probe takes the header's size without overflow; the picture is refused.
    void Probe(const Row& row) {
        pelta::UniInfoRec info;
        if (pelta::UniInfo(Input(row.file), info, 4, 0, nullptr, nullptr)) {
            EXPECT_EQ(info.width, 2147483647);
            EXPECT_DOUBLE_EQ(info.videoBytes, 2147483647.0 * 2147483647.0 * 4.0 * info.frames);
        }
        pelta::MonClearError();
        pelta::Qimg image;
        EXPECT_NE(ErrorOf([&] { pelta::ImgLoad(Input(row.file), image, pelta::K_AUTO, nullptr); }), "0:0");
        EXPECT_FALSE(pelta::ImgIsAllocated(image));
        EXPECT_EQ(pelta::FileCount(), 0);
        pelta::ImgFree(image);
        pelta::MonClearError();
    }

    // Described, opened, read to its end, sought and closed: whatever the
    // reader says, no file stays open and no block of ours stays allocated.
    void Ogg(const Row& row) {
        const std::string file = Input(row.file);
        pelta::MonProcQuiet("test.OggInfo", [&] {
            pelta::MediaInfo info;
            pelta::OggInfo(file, info);
        });
        pelta::OggFile ogg;
        pelta::SndRec sound;
        pelta::MonProcQuiet("test.OggRead", [&] {
            pelta::OggOpen(ogg, file);
            int32_t at = 0;
            for (int i = 0; i < 256; ++i) {
                pelta::OggLoad(ogg, sound, at, 0, 4096);
                if (sound.frames == 0) break;
                at += sound.frames;
            }
            pelta::OggSeek(ogg, 0);
        });
        pelta::MonProcQuiet("test.OggClose", [&] {
            pelta::OggClose(ogg);
            pelta::SndFree(sound);
        });
        pelta::MonClearError();
        EXPECT_EQ(pelta::FileCount(), 0);
        EXPECT_EQ(pelta::MemHandleCount(), 0);
    }

    // The recorder answers the disc and track information the file holds; the
    // set-up ends with the box of an unreadable next writable address, and
    // nothing (write parameters, cue sheet, data) reaches the recorder.
    void CopySetUp(const Row& row) {
        const std::vector<uint8_t> bytes = ReadWhole(Input(row.file));
        ASSERT_EQ(bytes.size(), 17 + sizeof(DiscLayoutRecord));
        const uint8_t options = bytes[0];
        const bool rmg = options & 0x02, testPass = options & 0x04, sessionAtOnce = options & 0x80;
        const int vendorType = (options >> 3) & 0x07;
        DiscLayoutRecord header{};
        std::memcpy(&header, bytes.data() + 17, sizeof header);
        // The source is a usable image: what is refused is the recorder's answer.
        ASSERT_EQ(CheckImageHeader(header, -1, rmg ? kRmgImageName : kCpmImageName), IMAGE_HEADER_OK);

        const auto discInfo = [](const uint8_t* msf) {
            std::vector<uint8_t> reply(34, 0);
            reply[1] = 32;
            reply[2] = 0x01;  // an appendable disc
            reply[17] = msf[0];
            reply[18] = msf[1];
            reply[19] = msf[2];
            return scripted::Answer::Done(reply);
        };
        std::vector<uint8_t> track(36, 0);
        track[1] = 34;
        track[2] = track[3] = 1;
        track[6] = 0x40;  // blank
        track[7] = 0x01;  // the next writable address is valid
        const uint32_t nextWritable = Le32(bytes.data() + 9), freeBlocks = Le32(bytes.data() + 13);
        for (int i = 0; i < 4; ++i) {
            // The invisible track starts at the next writable address.
            track[8 + i] = track[12 + i] = uint8_t(nextWritable >> (24 - 8 * i));
            track[16 + i] = uint8_t(freeBlocks >> (24 - 8 * i));
        }
        provider().Bind();
        provider().Script(0x51, -1, {discInfo(bytes.data() + 1), discInfo(bytes.data() + 5)});
        provider().Script(0x52, -1, {scripted::Answer::Done(track)});

        ScopedMessageBoxRecorder boxes;
        JobRunFlag.store(1);
        if (sessionAtOnce) {
            CopySource.record = header;
            SetWriterTarget(0, 1, 0, vendorType, "VANDREL", "CD-RW VR-4816");
            EXPECT_EQ(BuildCopyCueSheet(0, 1, 0, testPass ? 1 : 0, 0), 0);
            EXPECT_EQ(CopyCueEntries(), 0);
        } else {
            RawSourceLayout = header;
            DeviceTable.count = 1;
            DeviceTable.entries[0].vendorType = vendorType;
            CurrentWriter.index.store(0);
            BuildRawCueSheet(0, 1, 0, testPass ? 1 : 0, 0);
            EXPECT_EQ(RawCueSheetLength, 0);
        }
        EXPECT_EQ(JobRunFlag.load(), 0);
        ASSERT_EQ(boxes->shown().size(), 1u);
        EXPECT_EQ(boxes->shown()[0].text, GetMessageText(kMsgStartUnreadable));
        for (uint8_t opcode : {0x55, 0x5D, 0x2A, 0xAA})
            EXPECT_TRUE(provider().SentOf(opcode).empty()) << "opcode " << int(opcode) << " was sent";
    }

    // The speed list counts as unreadable: one entry for 1x, selected; the
    // drive text shows no speed.
    void DvdSpeeds(const Row& row) {
        const std::vector<uint8_t> bytes = ReadWhole(Input(row.file));
        ASSERT_GE(bytes.size(), 3u);
        const size_t length = size_t(bytes[1]) << 8 | bytes[2];
        ASSERT_EQ(bytes.size(), 3 + length);
        provider().Bind();
        provider().Script(kGetPerformance, -1, {scripted::Answer::Done({bytes.begin() + 3, bytes.end()})});
        WriteSpeedList list;
        FillDvdWriteSpeeds(0, 1, 0, 0, list);
        EXPECT_EQ(list.speeds, std::vector<int>{1380});
        EXPECT_EQ(list.texts, std::vector<std::string>{"1x (1380 KB/Sec)"});
        EXPECT_EQ(list.selected, 0);
        EXPECT_EQ(BuildDvdDriveInfoText(0, 1, 0, DVD_CLASS_WRITER, 0, "VANDREL DVD-RW"), "VANDREL DVD-RW");
    }

    static constexpr uint8_t kGetPerformance = 0xAC;
};

TEST_F(BadInputs, EachIsRefusedOrHandled) {
    std::set<std::string> rows;
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.file);
        rows.insert(row.file);
        ASSERT_TRUE(fs::exists(Input(row.file)));
        switch (row.reader) {
        case Reader::Picture: Picture(row); break;
        case Reader::Probe: Probe(row); break;
        case Reader::Ogg: Ogg(row); break;
        case Reader::CopySetUp: CopySetUp(row); break;
        case Reader::DvdSpeeds: DvdSpeeds(row); break;
        }
    }
    for (const auto& entry : fs::directory_iterator(std::string(VANDREL_TEST_DATA_DIR) + "/fuzz3"))
        EXPECT_EQ(rows.count(entry.path().filename().string()), 1u) << entry.path() << " has no row";
}

}  // namespace
