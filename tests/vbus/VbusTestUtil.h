// Helpers for the virtual bus tests: send one CDB as an ASPI request and see
// what came back, and a scratch folder per test.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "VirtualBus.h"
#include "aspi_provider.h"

namespace vbustest {

struct Reply {
    uint32_t returned = 0;  // what SendASPI32Command returned
    uint8_t status = 0;     // the request's status byte afterwards
    uint8_t hostStatus = 0;
    uint8_t targetStatus = 0;
    vbus::Sense sense{};
    uint8_t senseData[16] = {};  // the request's sense bytes as the provider left them
    std::vector<uint8_t> data;  // the data-in buffer after the command
    bool good() const { return status == ASPI_STATUS_DONE; }
};

inline std::vector<uint8_t> cdbOf(std::initializer_list<int> bytes) {
    std::vector<uint8_t> v;
    for (int b : bytes) v.push_back(uint8_t(b));
    return v;
}

inline void fillRequest(AspiExecRequest& r, int adapter, int target, int lun, const std::vector<uint8_t>& cdb) {
    r = AspiExecRequest{};
    r.command = ASPI_CMD_EXEC_SCSI;
    r.adapter = uint8_t(adapter);
    r.target = uint8_t(target);
    r.lun = uint8_t(lun);
    r.senseLength = 14;
    r.cdbLength = uint8_t(cdb.size());
    for (size_t i = 0; i < cdb.size() && i < 16; ++i) r.cdb[i] = cdb[i];
}

inline Reply readReply(const AspiExecRequest& r, uint32_t returned, std::vector<uint8_t> data) {
    Reply out;
    out.returned = returned;
    out.status = std::atomic_ref<const uint8_t>(r.status).load(std::memory_order_acquire);
    out.hostStatus = r.hostStatus;
    out.targetStatus = r.targetStatus;
    out.sense = vbus::Sense{uint8_t(r.sense[2] & 0x0F), r.sense[12], r.sense[13]};
    for (size_t i = 0; i < sizeof out.senseData; ++i) out.senseData[i] = r.sense[i];
    out.data = std::move(data);
    return out;
}

// Sends a command with inLength bytes of data in (0: no data).
template <typename Send>
Reply sendIn(Send send, int adapter, int target, int lun, const std::vector<uint8_t>& cdb, size_t inLength,
             uint8_t fill = 0) {
    AspiExecRequest r;
    fillRequest(r, adapter, target, lun, cdb);
    std::vector<uint8_t> data(inLength, fill);
    if (inLength) {
        r.flags = ASPI_FLAG_DATA_IN;
        r.data = data.data();
        r.dataLength = uint32_t(inLength);
    }
    const uint32_t returned = send(&r);
    return readReply(r, returned, std::move(data));
}

template <typename Send>
Reply sendOut(Send send, int adapter, int target, int lun, const std::vector<uint8_t>& cdb,
              std::vector<uint8_t> payload) {
    AspiExecRequest r;
    fillRequest(r, adapter, target, lun, cdb);
    r.flags = ASPI_FLAG_DATA_OUT;
    r.data = payload.data();
    r.dataLength = uint32_t(payload.size());
    const uint32_t returned = send(&r);
    return readReply(r, returned, {});
}

// A bus in this process, addressed at adapter 0 unless told otherwise.
struct BusSender {
    vbus::Bus* bus;
    uint32_t operator()(void* request) const { return bus->send(request); }
};

// A fresh folder under the system's temporary folder, removed afterwards.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vbus-test-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// An outside program's exit status and everything it printed (stdout and stderr).
struct Outcome {
    int status = -1;
    std::string output;
};

inline Outcome runCommand(const std::string& command) {
    Outcome o;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return o;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) o.output.append(buffer, n);
    const int status = pclose(p);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}

// The disc tool run on the bus file of a scratch folder.
inline Outcome runDiscTool(const ScratchDir& dir, const std::string& arguments) {
    return runCommand("VANDREL_BUS='" + dir.file("bus.json") + "' '" + VANDREL_BIN_DIR + "/VandrelDisc' " + arguments);
}

inline std::vector<uint8_t> readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string trimmed(const std::vector<uint8_t>& data, size_t offset, size_t length) {
    std::string s(data.begin() + long(offset), data.begin() + long(offset + length));
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// The ECC of a 2352-byte CD-ROM sector checked from its definition (ECMA-130
// annex A), independently of the emulator's table-driven encoder: bytes 12 to
// 2351 as 1170 16-bit words, each byte plane a set of Reed-Solomon codewords
// over GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1, whose two syndromes (the plain
// sum and the sum weighted by powers of alpha) must vanish. P: 43 columns of 24
// words plus 2 parity words; Q: 26 diagonals of 43 words plus 2 parity words.
// Mode 1 covers the header; Mode 2 Form 1 takes the header as zero.
inline bool EccSyndromesVanish(const uint8_t* sector, bool zeroHeader) {
    uint8_t exp[512], log[256] = {};
    int x = 1;
    for (int i = 0; i < 255; ++i) {
        exp[i] = exp[i + 255] = uint8_t(x);
        log[x] = uint8_t(i);
        x <<= 1;
        if (x & 0x100) x ^= 0x11D;
    }
    auto mul = [&](uint8_t a, int power) { return a == 0 ? uint8_t(0) : exp[(log[a] + power) % 255]; };
    std::vector<uint8_t> b(sector + 12, sector + 2352);
    if (zeroHeader) std::fill(b.begin(), b.begin() + 4, uint8_t(0));
    auto byteOf = [&](int word, int plane) { return b[size_t(2 * word + plane)]; };
    for (int plane = 0; plane < 2; ++plane) {
        for (int column = 0; column < 43; ++column) {
            uint8_t s0 = 0, s1 = 0;
            for (int i = 0; i < 26; ++i) {
                const uint8_t v = byteOf(43 * i + column, plane);
                s0 ^= v;
                s1 ^= mul(v, 25 - i);
            }
            if (s0 || s1) return false;
        }
        for (int diagonal = 0; diagonal < 26; ++diagonal) {
            uint8_t s0 = 0, s1 = 0;
            for (int i = 0; i < 45; ++i) {
                const int word = i < 43 ? (44 * i + 43 * diagonal) % 1118 : 1118 + 26 * (i - 43) + diagonal;
                const uint8_t v = byteOf(word, plane);
                s0 ^= v;
                s1 ^= mul(v, 44 - i);
            }
            if (s0 || s1) return false;
        }
    }
    return true;
}

}  // namespace vbustest
