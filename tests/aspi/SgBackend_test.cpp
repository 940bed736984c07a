// The real-drive backend behind a stand-in kernel: what the kernel answers to
// SG_IO becomes the request's ASPI status, host status, target status and
// sense; discovery walks a made-up sysfs; completions arrive on the drive's
// worker while the caller polls, as the engine does.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "SgBackend.h"
#include "TimeSeam.h"

namespace {

using aspi::SgAnswer;
using aspi::SgBackend;

// A kernel made of tables: sysfs as folders, attributes and links; device
// nodes as open results; SG_IO as a function the test sets.
class FakeKernel final : public aspi::SgSystem {
public:
    std::map<std::string, std::vector<std::string>> dirs;
    std::map<std::string, std::string> texts;
    std::map<std::string, std::string> links;
    std::map<std::string, int> openResult;  // fd, or -errno; missing: -ENOENT
    std::function<int(int fd, sg_io_hdr_t* h)> sgIoFn = [](int, sg_io_hdr_t*) { return 0; };

    std::mutex mutex;
    std::vector<std::pair<std::string, bool>> opens;  // path, exclusive
    std::set<int> closed;
    std::vector<std::vector<uint8_t>> cdbs;

    // One SG_CD drive: sysfs entries for sg node `sg` at H:C:T:L, with an sr node.
    void addSg(const std::string& sg, const std::string& hctl, int type = 5, const std::string& sr = "",
               int level = 6) {
        dirs["/sys/class/scsi_generic"].push_back(sg);
        const std::string device = "/sys/class/scsi_generic/" + sg + "/device";
        texts[device + "/type"] = std::to_string(type);
        texts[device + "/scsi_level"] = std::to_string(level);
        links[device] = "../../../devices/pci0000:00/host0/target/" + hctl;
        if (!sr.empty()) dirs[device + "/block"].push_back(sr);
    }
    void addSr(const std::string& sr, const std::string& hctl) {
        dirs["/sys/block"].push_back(sr);
        links["/sys/block/" + sr + "/device"] = "../../devices/x/" + hctl;
    }

    std::vector<std::string> listDir(const std::string& path) override {
        auto it = dirs.find(path);
        return it == dirs.end() ? std::vector<std::string>{} : it->second;
    }
    bool readText(const std::string& path, std::string* text) override {
        auto it = texts.find(path);
        if (it == texts.end()) return false;
        *text = it->second;
        return true;
    }
    std::string readLink(const std::string& path) override {
        auto it = links.find(path);
        return it == links.end() ? std::string() : it->second;
    }
    int open(const std::string& path, bool, bool exclusive) override {
        std::lock_guard<std::mutex> lock(mutex);
        opens.emplace_back(path, exclusive);
        auto it = openResult.find(path);
        return it == openResult.end() ? -ENOENT : it->second;
    }
    void close(int fd) override {
        std::lock_guard<std::mutex> lock(mutex);
        closed.insert(fd);
    }
    int sgIo(int fd, sg_io_hdr_t* h) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            cdbs.emplace_back(h->cmdp, h->cmdp + h->cmd_len);
        }
        return sgIoFn(fd, h);
    }
};

void FillRequest(AspiExecRequest& r, int target, int lun, std::initializer_list<uint8_t> cdb, uint8_t flags = 0,
                 void* data = nullptr, uint32_t length = 0) {
    std::memset(&r, 0, sizeof r);
    r.command = ASPI_CMD_EXEC_SCSI;
    r.target = uint8_t(target);
    r.lun = uint8_t(lun);
    r.senseLength = 14;
    r.cdbLength = uint8_t(cdb.size());
    std::copy(cdb.begin(), cdb.end(), r.cdb);
    r.flags = flags;
    r.data = data;
    r.dataLength = length;
}

uint8_t Status(const AspiExecRequest& r) {
    return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(r.status)).load(std::memory_order_acquire);
}

// Polls as the engine does; real time, bounded.
uint8_t WaitDone(const AspiExecRequest& r) {
    for (int i = 0; i < 5000 && Status(r) == ASPI_STATUS_PENDING; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return Status(r);
}

// One drive on host 0 at id 1 through /dev/sg0, held open as descriptor 7.
struct OneDrive {
    FakeKernel kernel;
    SgBackend backend{kernel};
    explicit OneDrive(int lun = 0, int level = 6) {
        kernel.addSg("sg0", "0:0:1:" + std::to_string(lun), 5, "sr0", level);
        kernel.openResult["/dev/sg0"] = 7;
        kernel.openResult["/dev/sr0"] = 8;
        backend.scan();
    }
};

struct AnswerCase {
    const char* name;
    uint8_t opcode;
    SgAnswer answer;
    uint8_t aspiStatus, hostStatus, targetStatus;
    uint8_t senseKey, asc, ascq;
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

SgAnswer Answer(int error, uint8_t status, uint16_t host, uint16_t driver, int resid,
                std::initializer_list<uint8_t> sense = {}) {
    SgAnswer a;
    a.error = error;
    a.status = status;
    a.hostStatus = host;
    a.driverStatus = driver;
    a.resid = resid;
    a.senseWritten = int(sense.size());
    std::copy(sense.begin(), sense.end(), a.sense);
    return a;
}

const std::initializer_list<uint8_t> kFixedMediumError = {0x70, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11, 0x05};
// Descriptor format: key 5, 24/00, with a sense-key specific descriptor.
const std::initializer_list<uint8_t> kDescriptorIllegal = {0x72, 0x05, 0x24, 0x00, 0, 0, 0, 8,
                                                           0x02, 0x06, 0, 0, 0xC0, 0x00, 0x02, 0};

const AnswerCase kAnswers[] = {
    {"good", 0x00, Answer(0, 0, 0, 0, 0), ASPI_STATUS_DONE, 0, 0, 0, 0, 0},
    {"check condition, fixed sense", 0x28, Answer(0, 2, 0, 8, 0, kFixedMediumError), ASPI_STATUS_ERROR, 0, 2, 3,
     0x11, 0x05},
    {"check condition, descriptor sense", 0x55, Answer(0, 2, 0, 8, 0, kDescriptorIllegal), ASPI_STATUS_ERROR, 0, 2,
     5, 0x24, 0x00},
    {"check condition without sense", 0x2A, Answer(0, 2, 0, 0, 0), ASPI_STATUS_ERROR, ASPI_HOST_SENSE_FAILED, 2, 0,
     0, 0},
    {"driver says sense, none came", 0x2A, Answer(0, 2, 0, 8, 0), ASPI_STATUS_ERROR, ASPI_HOST_SENSE_FAILED, 2, 0,
     0, 0},
    {"garbage sense", 0x2A, Answer(0, 2, 0, 8, 0, {0x12, 0x34}), ASPI_STATUS_ERROR, ASPI_HOST_SENSE_FAILED, 2, 0,
     0, 0},
    {"short read", 0x28, Answer(0, 0, 0, 0, 2048), ASPI_STATUS_ERROR, ASPI_HOST_DATA_OVERRUN_UNDERRUN, 0, 0, 0, 0},
    {"short write", 0x2A, Answer(0, 0, 0, 0, 512), ASPI_STATUS_ERROR, ASPI_HOST_DATA_OVERRUN_UNDERRUN, 0, 0, 0, 0},
    {"short vendor write", 0xE1, Answer(0, 0, 0, 0, 2352), ASPI_STATUS_ERROR, ASPI_HOST_DATA_OVERRUN_UNDERRUN, 0, 0,
     0, 0},
    {"short bridge queue write 10", 0xF0, Answer(0, 0, 0, 0, 2048), ASPI_STATUS_ERROR,
     ASPI_HOST_DATA_OVERRUN_UNDERRUN, 0, 0, 0, 0},
    {"short bridge queue write 12", 0xF1, Answer(0, 0, 0, 0, 1), ASPI_STATUS_ERROR, ASPI_HOST_DATA_OVERRUN_UNDERRUN,
     0, 0, 0, 0},
    {"short bridge queue continued write", 0xF2, Answer(0, 0, 0, 0, 4096), ASPI_STATUS_ERROR,
     ASPI_HOST_DATA_OVERRUN_UNDERRUN, 0, 0, 0, 0},
    {"short mode sense is normal", 0x5A, Answer(0, 0, 0, 0, 200), ASPI_STATUS_DONE, 0, 0, 0, 0, 0},
    {"busy", 0x00, Answer(0, 8, 0, 0, 0), ASPI_STATUS_ERROR, 0, 8, 0, 0, 0},
    {"host: no connect", 0x00, Answer(0, 0, 0x01, 0, 0), ASPI_STATUS_ERROR, ASPI_HOST_SELECTION_TIMEOUT, 0, 0, 0, 0},
    {"host: time out", 0x2A, Answer(0, 0, 0x03, 0, 0), ASPI_STATUS_ERROR, ASPI_HOST_COMMAND_TIMEOUT, 0, 0, 0, 0},
    {"host: reset", 0x2A, Answer(0, 0, 0x08, 0, 0), ASPI_STATUS_ERROR, ASPI_HOST_BUS_RESET, 0, 0, 0, 0},
    {"host: error", 0x2A, Answer(0, 0, 0x07, 0, 0), ASPI_STATUS_ERROR, ASPI_HOST_PHASE_ERROR, 0, 0, 0, 0},
    {"driver: timeout", 0x35, Answer(0, 0, 0, 0x06, 0), ASPI_STATUS_ERROR, ASPI_HOST_COMMAND_TIMEOUT, 0, 0, 0, 0},
    {"driver: hard error", 0x35, Answer(0, 0, 0, 0x07, 0), ASPI_STATUS_ERROR, ASPI_HOST_PHASE_ERROR, 0, 0, 0, 0},
    {"ioctl: EACCES", 0x00, Answer(-EACCES, 0, 0, 0, 0), ASPI_STATUS_ERROR, ASPI_HOST_ACCESS_DENIED, 0, 0, 0, 0},
    {"ioctl: ENODEV", 0x00, Answer(-ENODEV, 0, 0, 0, 0), ASPI_STATUS_ERROR, ASPI_HOST_SELECTION_TIMEOUT, 0, 0, 0, 0},
    {"ioctl: ENOMEM", 0x28, Answer(-ENOMEM, 0, 0, 0, 0), ASPI_STATUS_ERROR, ASPI_HOST_SYSTEM_ERROR, 0, 0, 0, 0},
};

class KernelAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(KernelAnswers, BecomeAspiOutcomes) {
    const AnswerCase& c = GetParam();
    OneDrive d;
    d.kernel.sgIoFn = [&](int fd, sg_io_hdr_t* h) {
        EXPECT_EQ(fd, 7);
        if (c.answer.error) return c.answer.error;
        h->status = c.answer.status;
        h->masked_status = c.answer.status >> 1;
        h->host_status = c.answer.hostStatus;
        h->driver_status = c.answer.driverStatus;
        h->resid = c.answer.resid;
        h->sb_len_wr = uint8_t(std::min<int>(c.answer.senseWritten, h->mx_sb_len));
        std::memcpy(h->sbp, c.answer.sense, h->sb_len_wr);
        return 0;
    };
    uint8_t data[4096] = {};
    AspiExecRequest r;
    FillRequest(r, 1, 0, {c.opcode, 0, 0, 0, 0, 0, 0, 0, 2, 0}, ASPI_FLAG_DATA_IN, data, sizeof data);
    r.sense[0] = 0xEE;  // stale bytes of an earlier use of the request
    EXPECT_EQ(d.backend.execute(&r, 0), ASPI_STATUS_PENDING);
    ASSERT_EQ(WaitDone(r), c.aspiStatus);
    EXPECT_EQ(r.hostStatus, c.hostStatus);
    EXPECT_EQ(r.targetStatus, c.targetStatus);
    EXPECT_EQ(r.sense[2] & 0x0F, c.senseKey);
    EXPECT_EQ(r.sense[12], c.asc);
    EXPECT_EQ(r.sense[13], c.ascq);
    if (c.senseKey) {
        EXPECT_EQ(r.sense[0] & 0x7F, 0x70);
    }
    // The command log keeps the errno of a refused ioctl.
    const auto log = d.backend.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].cdb[0], c.opcode);
    EXPECT_EQ(log[0].error, -c.answer.error);
    EXPECT_EQ(log[0].aspiStatus, c.aspiStatus);
}

INSTANTIATE_TEST_SUITE_P(Table, KernelAnswers, ::testing::ValuesIn(kAnswers),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

TEST(SgSense, DescriptorFormatCarriesInformationAndSpecificBytes) {
    // Key 3, 11/00, information 0x1234 (valid), sense-key specific 80 00 10.
    const uint8_t sense[] = {0x72, 0x03, 0x11, 0x00, 0, 0, 0, 20,
                             0x00, 0x0A, 0x80, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34,
                             0x02, 0x06, 0, 0, 0x80, 0x00, 0x10, 0};
    uint8_t fixed[18];
    ASSERT_TRUE(aspi::ToFixedSense(sense, sizeof sense, fixed, sizeof fixed));
    const uint8_t expected[18] = {0xF0, 0, 0x03, 0, 0, 0x12, 0x34, 10, 0, 0, 0, 0, 0x11, 0x00, 0, 0x80, 0x00, 0x10};
    EXPECT_EQ(0, std::memcmp(fixed, expected, sizeof expected));
    // A descriptor claiming more bytes than arrived is not read past the end.
    const uint8_t cut[] = {0x73, 0x03, 0x11, 0x00, 0, 0, 0, 200, 0x00, 0x0A, 0x80};
    ASSERT_TRUE(aspi::ToFixedSense(cut, sizeof cut, fixed, sizeof fixed));
    EXPECT_EQ(fixed[0], 0x71);
    EXPECT_EQ(fixed[5], 0);
}

TEST(SgBackend, ReadDataArrivesBeforeTheStatus) {
    OneDrive d;
    d.kernel.sgIoFn = [](int, sg_io_hdr_t* h) {
        EXPECT_EQ(h->dxfer_direction, SG_DXFER_FROM_DEV);
        std::memset(h->dxferp, 0x5A, h->dxfer_len);
        return 0;
    };
    uint8_t data[2048] = {};
    AspiExecRequest r;
    FillRequest(r, 1, 0, {0x28, 0, 0, 0, 0, 16, 0, 0, 1, 0}, ASPI_FLAG_DATA_IN, data, sizeof data);
    d.backend.execute(&r, 0);
    ASSERT_EQ(WaitDone(r), ASPI_STATUS_DONE);
    EXPECT_EQ(data[0], 0x5A);
    EXPECT_EQ(data[2047], 0x5A);
}

// Several callers send while the kernel is slow; each polls its own request
// and finds its data complete once the status says done.
TEST(SgBackend, CompletionsArriveWhileCallersPoll) {
    FakeKernel kernel;
    kernel.addSg("sg0", "0:0:1:0", 5);
    kernel.addSg("sg1", "0:0:2:0", 5);
    kernel.openResult["/dev/sg0"] = 10;
    kernel.openResult["/dev/sg1"] = 11;
    kernel.sgIoFn = [](int fd, sg_io_hdr_t* h) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        auto* bytes = static_cast<uint8_t*>(h->dxferp);
        for (unsigned i = 0; i < h->dxfer_len; ++i) bytes[i] = uint8_t(h->cmdp[5] + fd + i);
        return 0;
    };
    SgBackend backend(kernel);
    backend.scan();
    std::vector<std::thread> callers;
    std::atomic<int> wrong{0};
    for (int caller = 0; caller < 4; ++caller)
        callers.emplace_back([&, caller] {
            for (int i = 0; i < 50; ++i) {
                uint8_t data[64];
                AspiExecRequest r;
                const int target = 1 + caller % 2;
                FillRequest(r, target, 0, {0x28, 0, 0, 0, 0, uint8_t(i), 0, 0, 1, 0}, ASPI_FLAG_DATA_IN, data,
                            sizeof data);
                backend.execute(&r, 0);
                while (Status(r) == ASPI_STATUS_PENDING) std::this_thread::sleep_for(std::chrono::microseconds(50));
                for (unsigned k = 0; k < sizeof data; ++k)
                    if (data[k] != uint8_t(i + 9 + target + k)) ++wrong;
            }
        });
    for (auto& t : callers) t.join();
    EXPECT_EQ(wrong, 0);
}

// A request the waiting side gave up (status set to its own time-out value)
// is not written to when the kernel finally answers.
TEST(SgBackend, AGivenUpRequestIsNotWrittenAfterwards) {
    OneDrive d;
    std::mutex gate;
    std::condition_variable opened;
    bool release = false, entered = false;
    d.kernel.sgIoFn = [&](int, sg_io_hdr_t* h) {
        std::unique_lock<std::mutex> lock(gate);
        entered = true;
        opened.notify_all();
        opened.wait(lock, [&] { return release; });
        std::memset(h->dxferp, 0x77, h->dxfer_len);
        h->status = 2;
        h->sb_len_wr = 14;
        std::memcpy(h->sbp, "\x70\x00\x03", 3);
        return 0;
    };
    uint8_t data[512] = {};
    AspiExecRequest r;
    FillRequest(r, 1, 0, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, ASPI_FLAG_DATA_IN, data, sizeof data);
    d.backend.execute(&r, 0);
    {
        std::unique_lock<std::mutex> lock(gate);
        opened.wait(lock, [&] { return entered; });
    }
    uint8_t expected = ASPI_STATUS_PENDING;
    ASSERT_TRUE(std::atomic_ref<uint8_t>(r.status).compare_exchange_strong(expected, 0xF0));
    {
        std::lock_guard<std::mutex> lock(gate);
        release = true;
    }
    opened.notify_all();
    for (int i = 0; i < 5000 && d.backend.log().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(d.backend.log().size(), 1u);
    EXPECT_EQ(Status(r), 0xF0);
    EXPECT_EQ(data[0], 0);
    EXPECT_EQ(r.sense[2], 0);
}

// A kernel whose SG_IO calls wait, one by one, until the test lets them go;
// each then fills a read with the first byte of its CDB's LBA.
struct HeldKernel {
    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0, released = 0, returned = 0;
    std::vector<std::vector<uint8_t>> outData;  // what each write carried

    int sgIo(sg_io_hdr_t* h) {
        std::unique_lock<std::mutex> lock(mutex);
        const int mine = entered++;
        if (h->dxfer_direction == SG_DXFER_TO_DEV)
            outData.emplace_back(static_cast<uint8_t*>(h->dxferp), static_cast<uint8_t*>(h->dxferp) + h->dxfer_len);
        changed.notify_all();
        changed.wait(lock, [&] { return released > mine; });
        if (h->dxfer_direction == SG_DXFER_FROM_DEV) std::memset(h->dxferp, h->cmdp[5], h->dxfer_len);
        ++returned;
        changed.notify_all();
        return 0;
    }
    void waitEntered(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered >= n; }));
    }
    void release(int n) {
        std::lock_guard<std::mutex> lock(mutex);
        released = n;
        changed.notify_all();
    }
    void waitReturned(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return returned >= n; }));
    }
};

// The engine gives a read up (its 60-second bound) and frees its buffer; the
// kernel answers late. Under AddressSanitizer a write into the freed buffer
// or the given-up request would fail the run; the late answer is reported as
// nobody's result, and the next read gets its own data.
TEST(SgBackend, AReadGivenUpAndAnsweredLateCorruptsNothing) {
    OneDrive d;
    HeldKernel held;
    d.kernel.sgIoFn = [&](int, sg_io_hdr_t* h) { return held.sgIo(h); };

    auto* first = new AspiExecRequest;
    auto* firstData = new uint8_t[4096];
    std::memset(firstData, 0, 4096);
    FillRequest(*first, 1, 0, {0x28, 0, 0, 0, 0, 0x11, 0, 0, 2, 0}, ASPI_FLAG_DATA_IN, firstData, 4096);
    ASSERT_EQ(d.backend.execute(first, 0), ASPI_STATUS_PENDING);
    held.waitEntered(1);

    // Sent again while it runs: refused, and not sent a second time.
    EXPECT_EQ(d.backend.execute(first, 0), ASPI_STATUS_BAD_REQUEST);
    // Given up: aborted; its buffer goes away at once.
    first->status = ASPI_STATUS_PENDING;  // as the engine still sees it
    EXPECT_EQ(d.backend.abandon(first), ASPI_STATUS_DONE);
    EXPECT_EQ(Status(*first), ASPI_STATUS_ABORTED);
    delete[] firstData;
    first->data = nullptr;

    // The next read, in a block and buffer of its own, waits behind it.
    std::vector<uint8_t> secondData(4096, 0);
    AspiExecRequest second;
    FillRequest(second, 1, 0, {0x28, 0, 0, 0, 0, 0x22, 0, 0, 2, 0}, ASPI_FLAG_DATA_IN, secondData.data(), 4096);
    ASSERT_EQ(d.backend.execute(&second, 0), ASPI_STATUS_PENDING);
    held.release(1);
    held.waitReturned(1);
    held.waitEntered(2);
    EXPECT_EQ(Status(second), ASPI_STATUS_PENDING) << "the late answer is not the next read's";
    held.release(2);
    ASSERT_EQ(WaitDone(second), ASPI_STATUS_DONE);
    EXPECT_EQ(secondData.front(), 0x22);
    EXPECT_EQ(secondData.back(), 0x22);
    EXPECT_EQ(Status(*first), ASPI_STATUS_ABORTED) << "never reported done";
    ASSERT_EQ(d.kernel.cdbs.size(), 2u);
    const std::vector<aspi::SgLogEntry> log = d.backend.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].aspiStatus, ASPI_STATUS_ABORTED);
    EXPECT_EQ(log[1].aspiStatus, ASPI_STATUS_DONE);
    // The block is reusable once the kernel is done with it.
    std::vector<uint8_t> again(512, 0);
    FillRequest(*first, 1, 0, {0x28, 0, 0, 0, 0, 0x33, 0, 0, 1, 0}, ASPI_FLAG_DATA_IN, again.data(), 512);
    held.release(3);
    ASSERT_EQ(d.backend.execute(first, 0), ASPI_STATUS_PENDING);
    ASSERT_EQ(WaitDone(*first), ASPI_STATUS_DONE);
    EXPECT_EQ(again[0], 0x33);
    delete first;
}

// A request given up while still queued is never sent; what the caller
// changes in a queued request after sending it (command, length, data) is not
// what goes to the drive.
TEST(SgBackend, QueuedRequestsAreCopiedAndGivenUpOnesNeverSent) {
    OneDrive d;
    HeldKernel held;
    d.kernel.sgIoFn = [&](int, sg_io_hdr_t* h) { return held.sgIo(h); };
    uint8_t blocker[16] = {};
    AspiExecRequest running;
    FillRequest(running, 1, 0, {0x28, 0, 0, 0, 0, 1, 0, 0, 1, 0}, ASPI_FLAG_DATA_IN, blocker, sizeof blocker);
    d.backend.execute(&running, 0);
    held.waitEntered(1);

    std::vector<uint8_t> out(64, 0xAB);
    AspiExecRequest write;
    FillRequest(write, 1, 0, {0x2A, 0, 0, 0, 0, 7, 0, 0, 1, 0}, ASPI_FLAG_DATA_OUT, out.data(), 64);
    d.backend.execute(&write, 0);
    std::fill(out.begin(), out.end(), 0xCD);
    write.cdb[5] = 9;
    write.dataLength = 8;

    AspiExecRequest dropped;
    FillRequest(dropped, 1, 0, {0x00, 0, 0, 0, 0, 0});
    d.backend.execute(&dropped, 0);
    EXPECT_EQ(d.backend.abandon(&dropped), ASPI_STATUS_DONE);
    EXPECT_EQ(Status(dropped), ASPI_STATUS_ABORTED);

    held.release(3);
    ASSERT_EQ(WaitDone(running), ASPI_STATUS_DONE);
    ASSERT_EQ(WaitDone(write), ASPI_STATUS_DONE);
    held.waitReturned(2);
    ASSERT_EQ(d.kernel.cdbs.size(), 2u) << "the given-up request was sent";
    EXPECT_EQ(d.kernel.cdbs[1][5], 7);
    ASSERT_EQ(held.outData.size(), 1u);
    EXPECT_EQ(held.outData[0], std::vector<uint8_t>(64, 0xAB));
    EXPECT_EQ(d.backend.abandon(&write), ASPI_STATUS_BAD_REQUEST) << "no longer held";
}

// Closing the backend while a command is stuck in the kernel returns after a
// few seconds instead of waiting for it; the late answer writes into nothing.
TEST(SgBackend, ClosingDoesNotWaitForACommandStuckInTheKernel) {
    useVirtualTime();
    FakeKernel kernel;
    kernel.addSg("sg0", "0:0:1:0", 5, "sr0");
    kernel.openResult["/dev/sg0"] = 7;
    HeldKernel held;
    kernel.sgIoFn = [&](int, sg_io_hdr_t* h) { return held.sgIo(h); };
    auto request = std::make_unique<AspiExecRequest>();
    auto data = std::make_unique<uint8_t[]>(2048);
    {
        SgBackend backend(kernel);
        backend.scan();
        FillRequest(*request, 1, 0, {0x28, 0, 0, 0, 0, 5, 0, 0, 1, 0}, ASPI_FLAG_DATA_IN, data.get(), 2048);
        backend.execute(request.get(), 0);
        held.waitEntered(1);
        const uint64_t before = nowMs();
        // the destructor runs here
        (void)before;
    }
    // The program's memory goes away before the kernel answers.
    request.reset();
    data.reset();
    held.release(1);
    held.waitReturned(1);
    // The left worker closes its node and frees its drive once the kernel let it go.
    for (int i = 0; i < 5000; ++i) {
        {
            std::lock_guard<std::mutex> lock(kernel.mutex);
            if (kernel.closed.count(7)) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard<std::mutex> lock(kernel.mutex);
    EXPECT_EQ(kernel.closed.count(7), 1u);
    useRealTime();
}

TEST(SgBackend, DiscoveryListsSgNodesSrFallbacksAndRefusedDevices) {
    FakeKernel kernel;
    kernel.addSg("sg0", "0:0:0:0", 5, "sr0");
    kernel.addSg("sg1", "0:0:1:0", 0);  // a disk: not ours
    kernel.addSg("sg2", "2:0:1:0", 5);  // no permission, no sr node
    kernel.addSg("sg3", "0:1:4:0", 4);  // write-once device on channel 1
    kernel.addSg("sg4", "1:0:0:0", 5, "sr4");
    kernel.addSg("sg5", "4:0:3:0", 5);  // gone (ENXIO): not listed
    kernel.addSg("sg6", "5:0:20:0", 5); // an id ASPI cannot address
    kernel.addSr("sr0", "0:0:0:0");
    kernel.addSr("sr4", "1:0:0:0");
    kernel.addSr("sr9", "3:0:2:1");     // no sg node at all
    kernel.openResult = {{"/dev/sg0", 20}, {"/dev/sg2", -EACCES}, {"/dev/sg3", 23}, {"/dev/sg4", -ENODEV},
                         {"/dev/sr4", 24}, {"/dev/sg5", -ENXIO},  {"/dev/sr9", 29}, {"/dev/sg6", 26}};
    SgBackend backend(kernel);
    backend.scan();

    ASSERT_EQ(backend.adapterCount(), 5);
    EXPECT_EQ(backend.adapterName(0), "Linux SCSI 0");
    EXPECT_EQ(backend.adapterName(1), "Linux SCSI 0:1");
    EXPECT_EQ(backend.adapterName(2), "Linux SCSI 1");
    EXPECT_EQ(backend.adapterName(3), "Linux SCSI 2");
    EXPECT_EQ(backend.adapterName(4), "Linux SCSI 3");
    const auto devices = backend.devices();
    ASSERT_EQ(devices.size(), 5u);
    const struct {
        int adapter, target, lun;
        const char* path;
        int error;
    } expected[] = {{0, 0, 0, "/dev/sg0", 0},
                    {1, 4, 0, "/dev/sg3", 0},
                    {2, 0, 0, "/dev/sr4", 0},
                    {3, 1, 0, "/dev/sg2", EACCES},
                    {4, 2, 1, "/dev/sr9", 0}};
    for (size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(devices[i].adapter, expected[i].adapter);
        EXPECT_EQ(devices[i].target, expected[i].target);
        EXPECT_EQ(devices[i].lun, expected[i].lun);
        EXPECT_EQ(devices[i].path, expected[i].path);
        EXPECT_EQ(devices[i].openError, expected[i].error);
        // Reached through an sr node only: said up front.
        EXPECT_EQ(devices[i].blockNodeOnly, expected[i].path[5] == 's' && expected[i].path[6] == 'r');
    }

    // The refused device answers every request with the reason, at once.
    AspiExecRequest r;
    FillRequest(r, 1, 0, {0x12, 0, 0, 0, 36, 0});
    EXPECT_EQ(backend.execute(&r, 3), ASPI_STATUS_ERROR);
    EXPECT_EQ(r.hostStatus, ASPI_HOST_ACCESS_DENIED);
    FillRequest(r, 5, 0, {0x00, 0, 0, 0, 0, 0});
    EXPECT_EQ(backend.execute(&r, 0), ASPI_STATUS_NO_DEVICE);
    EXPECT_EQ(backend.execute(&r, 5), ASPI_STATUS_BAD_ADAPTER);
}

TEST(SgBackend, LunBitsAreClearedForNewerTargetsOnly) {
    for (const int level : {6, 3}) {
        SCOPED_TRACE(level);
        OneDrive d(/*lun=*/1, level);
        AspiExecRequest r;
        FillRequest(r, 1, 1, {0x5A, 0x20 | 0x08, 0x2A, 0, 0, 0, 0, 0, 0x20, 0});
        d.backend.execute(&r, 0);
        ASSERT_EQ(WaitDone(r), ASPI_STATUS_DONE);
        ASSERT_EQ(d.kernel.cdbs.size(), 1u);
        EXPECT_EQ(d.kernel.cdbs[0][1], level == 3 ? 0x28 : 0x08);
        EXPECT_EQ(r.cdb[1], 0x28);  // the caller's request is left as it was
    }
}

TEST(SgBackend, LongOperationsGetLongTimeouts) {
    OneDrive d;
    std::vector<uint32_t> timeouts;
    d.kernel.sgIoFn = [&](int, sg_io_hdr_t* h) {
        timeouts.push_back(h->timeout);
        return 0;
    };
    for (const uint8_t opcode : {0x00, 0x35, 0x5B, 0xA1, 0x04, 0xDD, 0xDE, 0x2A}) {
        AspiExecRequest r;
        FillRequest(r, 1, 0, {opcode, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        d.backend.execute(&r, 0);
        WaitDone(r);
    }
    ASSERT_EQ(timeouts.size(), 8u);
    EXPECT_LT(timeouts[0], 30u * 60 * 1000);
    for (size_t i = 1; i < 7; ++i) EXPECT_GE(timeouts[i], 30u * 60 * 1000) << i;
    EXPECT_LT(timeouts[7], 30u * 60 * 1000);
}

// Writes, the vendor continued write and the bridge queue writes get the plain
// time-out plus their length at the slowest speed.
TEST(SgBackend, DataCommandsGetTimeoutsSizedToTheirLength) {
    OneDrive d;
    std::vector<uint32_t> timeouts;
    d.kernel.sgIoFn = [&](int, sg_io_hdr_t* h) {
        timeouts.push_back(h->timeout);
        return 0;
    };
    const uint32_t big = 16u * 1024 * 1024;  // a large transfer: 16 MiB
    std::vector<uint8_t> data(big, 0);
    const uint8_t opcodes[] = {0x2A, 0xAA, 0xE1, 0xF0, 0xF1, 0xF2};
    for (const uint8_t opcode : opcodes) {
        AspiExecRequest r;
        FillRequest(r, 1, 0, {opcode, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ASPI_FLAG_DATA_OUT, data.data(), big);
        d.backend.execute(&r, 0);
        WaitDone(r);
    }
    ASSERT_EQ(timeouts.size(), std::size(opcodes));
    const uint32_t atSlowest = uint32_t(uint64_t(big) * 1000 / SgBackend::kSlowestBytesPerSecond);
    for (size_t i = 0; i < timeouts.size(); ++i) EXPECT_GE(timeouts[i], 120u * 1000 + atSlowest) << i;
}

TEST(SgBackend, RecordingClaimsTheBlockNodeUntilIdleOrEject) {
    useVirtualTime();
    OneDrive d;
    auto send = [&](std::initializer_list<uint8_t> cdb) {
        AspiExecRequest r;
        FillRequest(r, 1, 0, cdb);
        d.backend.execute(&r, 0);
        return WaitDone(r);
    };
    auto exclusiveOpens = [&] {
        int n = 0;
        for (const auto& [path, exclusive] : d.kernel.opens) n += exclusive && path == "/dev/sr0";
        return n;
    };
    d.kernel.openResult["/dev/sr0"] = 40;
    send({0x00, 0, 0, 0, 0, 0});
    EXPECT_EQ(exclusiveOpens(), 0);
    send({0x2A, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // WRITE(10)
    send({0x2A, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(exclusiveOpens(), 1);
    advanceVirtualTime(SgBackend::kClaimIdleMs - 1);
    send({0x00, 0, 0, 0, 0, 0});
    EXPECT_EQ(d.kernel.closed.count(40), 0u);
    advanceVirtualTime(1);
    send({0x00, 0, 0, 0, 0, 0});
    EXPECT_EQ(d.kernel.closed.count(40), 1u);

    d.kernel.openResult["/dev/sr0"] = 41;
    send({0x5D, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // SEND CUE SHEET
    EXPECT_EQ(exclusiveOpens(), 2);
    send({0x1B, 0, 0, 0, 0x02, 0});  // eject
    EXPECT_EQ(d.kernel.closed.count(41), 1u);
    useRealTime();
}

namespace claims {

struct ClaimedDrive : OneDrive {
    uint8_t send(std::initializer_list<uint8_t> cdb, AspiExecRequest* out = nullptr) {
        AspiExecRequest r;
        FillRequest(r, 1, 0, cdb);
        backend.execute(&r, 0);
        const uint8_t status = WaitDone(r);
        if (out) *out = r;
        return status;
    }
    int exclusiveOpens() {
        int n = 0;
        for (const auto& [path, exclusive] : kernel.opens) n += exclusive && path == "/dev/sr0";
        return n;
    }
    size_t sent(uint8_t opcode) {
        size_t n = 0;
        for (const auto& cdb : kernel.cdbs) n += cdb[0] == opcode;
        return n;
    }
};

const std::initializer_list<uint8_t> kWrite10 = {0x2A, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const std::initializer_list<uint8_t> kTestUnitReady = {0x00, 0, 0, 0, 0, 0};

// A job's claim is taken once, at its start, and held through pauses of any
// length (a long close polled by TEST UNIT READY) until the job lets go.
TEST(SgBackendClaims, AJobClaimsTheBlockNodeOnceAndHoldsItUntilItLetsGo) {
    useVirtualTime();
    ClaimedDrive d;
    d.kernel.openResult["/dev/sr0"] = 40;
    int error = -1;
    std::string device = "?";
    EXPECT_EQ(d.backend.claimForJob(0, 1, 0, true, &error, &device), ASPI_STATUS_DONE);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(d.exclusiveOpens(), 1);
    EXPECT_EQ(d.send(kWrite10), ASPI_STATUS_DONE);
    advanceVirtualTime(SgBackend::kClaimIdleMs * 10);
    EXPECT_EQ(d.send(kTestUnitReady), ASPI_STATUS_DONE);
    EXPECT_EQ(d.kernel.closed.count(40), 0u);
    EXPECT_EQ(d.send({0x5B, 0, 0x02, 0, 0, 0, 0, 0, 0, 0}), ASPI_STATUS_DONE);  // close session
    EXPECT_EQ(d.exclusiveOpens(), 1);
    EXPECT_EQ(d.backend.claimForJob(0, 1, 0, false, &error, &device), ASPI_STATUS_DONE);
    EXPECT_EQ(d.kernel.closed.count(40), 1u);
    EXPECT_EQ(d.backend.claimForJob(0, 9, 0, true, &error, &device), ASPI_STATUS_NO_DEVICE);
    useRealTime();
}

struct RefusalCase {
    const char* name;
    int openResult;  // of the exclusive open of the block node
    bool jobClaim;   // claimed by the job first, or only by the write itself
    uint8_t claimStatus;
    bool writeSent;
};

// Only a busy node (a mounted disc, a drive another program holds) keeps the
// writes from the drive; a node the user may not open leaves it as usable as
// it was without a claim.
const RefusalCase kRefusals[] = {
    {"mounted, job claim", -EBUSY, true, ASPI_STATUS_ERROR, false},
    {"mounted, claim by the write", -EBUSY, false, ASPI_STATUS_DONE, false},
    {"no rights on the block node", -EACCES, true, ASPI_STATUS_DONE, true},
    {"no block node", -ENOENT, false, ASPI_STATUS_DONE, true},
};

TEST(SgBackendClaims, ABusyBlockNodeEndsTheJobBeforeItsFirstWrite) {
    for (const RefusalCase& c : kRefusals) {
        SCOPED_TRACE(c.name);
        ClaimedDrive d;
        d.kernel.openResult["/dev/sr0"] = c.openResult;
        if (c.jobClaim) {
            int error = 0;
            std::string device;
            EXPECT_EQ(d.backend.claimForJob(0, 1, 0, true, &error, &device), c.claimStatus);
            if (c.claimStatus == ASPI_STATUS_ERROR) {
                EXPECT_EQ(error, EBUSY);
                EXPECT_EQ(device, "/dev/sr0");
            }
        }
        AspiExecRequest write;
        const uint8_t status = d.send(kWrite10, &write);
        EXPECT_EQ(d.sent(0x2A), c.writeSent ? 1u : 0u);
        EXPECT_EQ(status, c.writeSent ? ASPI_STATUS_DONE : ASPI_STATUS_ERROR);
        if (!c.writeSent) {
            EXPECT_EQ(write.hostStatus, ASPI_HOST_DEVICE_IN_USE);
            // Reading and asking still reach the drive.
            EXPECT_EQ(d.send(kTestUnitReady), ASPI_STATUS_DONE);
            EXPECT_EQ(d.sent(0x00), 1u);
        }
    }
}

// A job's claim taken before any command is let go when the backend closes.
TEST(SgBackendClaims, ClosingLetsGoOfAClaimNoCommandUsed) {
    FakeKernel kernel;
    kernel.addSg("sg0", "0:0:1:0", 5, "sr0");
    kernel.openResult["/dev/sg0"] = 7;
    kernel.openResult["/dev/sr0"] = 45;
    {
        SgBackend backend{kernel};
        backend.scan();
        int error = 0;
        std::string device;
        ASSERT_EQ(backend.claimForJob(0, 1, 0, true, &error, &device), ASPI_STATUS_DONE);
    }
    EXPECT_EQ(kernel.closed.count(45), 1u);
    EXPECT_EQ(kernel.closed.count(7), 1u);
}

// Once the disc is unmounted, the next job's claim succeeds and its writes go out.
TEST(SgBackendClaims, AClaimGrantedLaterLetsTheWritesThrough) {
    ClaimedDrive d;
    d.kernel.openResult["/dev/sr0"] = -EBUSY;
    int error = 0;
    std::string device;
    ASSERT_EQ(d.backend.claimForJob(0, 1, 0, true, &error, &device), ASPI_STATUS_ERROR);
    EXPECT_EQ(d.send(kWrite10), ASPI_STATUS_ERROR);
    d.kernel.openResult["/dev/sr0"] = 44;
    EXPECT_EQ(d.send(kWrite10), ASPI_STATUS_ERROR);  // still the refused job
    ASSERT_EQ(d.backend.claimForJob(0, 1, 0, true, &error, &device), ASPI_STATUS_DONE);
    EXPECT_EQ(d.send(kWrite10), ASPI_STATUS_DONE);
    EXPECT_EQ(d.sent(0x2A), 1u);
}

}  // namespace claims

}  // namespace
