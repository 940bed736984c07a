// Helpers of the disc layout and disc presence tests: the texts they need as a
// running catalogue, ISO 9660 volume descriptors, and recording tracks at once
// onto an emulated CD-R through the command layer.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Bytes.h"
#include "Lib_aspi.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Lib_aspi_write.h"
#include "Stringtable.h"
#include "TimeSeam.h"

namespace layouttest {

// Installs a fresh catalogue of these rows (a catalogue is prepared once, so
// other rows need a catalogue of their own). The rows count as read from a
// language file, so that no box reports them.
inline void UseRows(std::vector<MessageRow> rows) {
    static std::vector<std::unique_ptr<std::vector<MessageRow>>> tables;
    static std::vector<std::unique_ptr<MessageCatalogue>> catalogues;
    rows.push_back({-1, "?????"});
    tables.push_back(std::make_unique<std::vector<MessageRow>>(std::move(rows)));
    catalogues.push_back(std::make_unique<MessageCatalogue>(tables.back()->data(), int(tables.back()->size())));
    InitMessageCatalogue(*catalogues.back());
    for (MessageRow& row : *tables.back()) {
        row.text = row.english;
        row.loaded = row.id != -1 ? 1 : 0;
    }
    std::call_once(catalogues.back()->preparation(), [] {});
}

// The texts the disc layout and presence tests need.
inline void UseCatalogue() {
    UseRows({
        {102, "[Re-Writable Disc]  "},
        {103, "Yes"},
        {104, "No"},
        {105, "[Sessions Information]"},
        {106, "Session %02d : Track %02d - %02d  Lead Out : %06ld"},
        {107, "  InComplete"},
        {108, "  Complete"},
        {110, "Track %02d : Start = %06ld  Length = %06ld  "},
        {111, "(Audio)"},
        {112, "(Data)"},
        {113, "(CDXA)"},
        {114, "(UnKnown)"},
        {115, "[Empty Disc]  "},
        {118, "[Free Blocks]  "},
        {119, " Blocks"},
        {146, "\nMax Read : "},
        {147, "[UnKnown]"},
        {148, "\nMax Write : "},
        {177, "\nCurrent Read : "},
        {179, "\nCurrent Write : "},
        {190, "Disc Free Space: "},
        {191, "No Disc"},
        {246, "# Session"},
        {307, "Drive Info"},
        {1021, "[Sessions]  "},
        {1022, "[Tracks]  "},
    });
}

// A volume descriptor: type, "CD001", version 1, the volume identifier at 40.
inline void PutDescriptor(uint8_t* sector, uint8_t type, const std::string& label, bool ucs2) {
    std::memset(sector, 0, 2048);
    sector[0] = type;
    std::memcpy(sector + 1, "CD001", 5);
    sector[6] = 1;
    if (type == 255) return;
    uint8_t* id = sector + 40;
    if (ucs2) {
        std::memcpy(sector + 88, "%/E", 3);  // Joliet level 3
        for (int i = 0; i < 16; ++i) bytes::putBe16(id + 2 * i, i < int(label.size()) ? uint8_t(label[size_t(i)]) : ' ');
    } else {
        std::memset(id, ' ', 32);
        std::memcpy(id, label.data(), std::min<size_t>(32, label.size()));
    }
}

// A data session of `blocks` 2048-byte blocks: a primary descriptor at 16, a
// Joliet one at 17 when joliet is not empty, then the terminator; the rest a
// pattern.
inline std::vector<uint8_t> IsoSession(int blocks, const std::string& primary, const std::string& joliet) {
    std::vector<uint8_t> data(size_t(blocks) * 2048);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + (i >> 11));
    uint8_t* d = data.data() + 16 * 2048;
    PutDescriptor(d, 1, primary, false);
    d += 2048;
    if (!joliet.empty()) {
        PutDescriptor(d, 2, joliet, true);
        d += 2048;
    }
    PutDescriptor(d, 255, "", false);
    return data;
}

// Records one track at once at the next writable address of the recorder at
// 0:target:0 and closes it; then closes the session (another allowed) unless
// told not to. Returns the track's start, -1 on failure.
inline int RecordTrack(int target, int trackNumber, std::vector<uint8_t> data, int blockSize, int blockType,
                       bool closeSession) {
    if (SetWriteParams(0, target, 0, WRITE_TYPE_TAO, 0, blockType, 1, 0, 150) != 0) return -1;
    int nwa = -1;
    if (ReadTrackInfo(0, target, 0, 0xFF, nullptr, &nwa, nullptr, nullptr) != 0) return -1;
    const int blocks = int(data.size() / size_t(blockSize));
    for (int done = 0; done < blocks;) {
        const int n = std::min(20, blocks - done);
        const uint8_t status =
            WriteDisc(0, target, 0, blockSize, nwa + done, n, data.data() + size_t(done) * size_t(blockSize), 0, 0);
        if (status == REQUEST_LONG_WRITE) {
            sleepMs(10);
            continue;
        }
        if (status != REQUEST_DONE) return -1;
        done += n;
    }
    if (SynchronizeCache(0, target, 0) != 0 || CloseTrack(0, target, 0, trackNumber, 1, 1) != 0) return -1;
    if (WaitDiscReady(0, target, 0) != 0) return -1;
    if (closeSession && (CloseSession(0, target, 0, 1) != 0 || WaitDiscReady(0, target, 0) != 0)) return -1;
    return nwa;
}

}  // namespace layouttest
