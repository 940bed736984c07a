// Several programs holding the same medium file: what one records, erases or
// is writing reaches the others' drives at their next command (a unit
// attention, then the disc as it now is), and none writes from an old copy of
// the disc over what another recorded. Programs run here in processes of
// their own, each loading the provider library on one bus file, and as
// buses of this process on one medium file.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "DriveFixture.h"

extern char** environ;

using namespace vbustest;

namespace {

constexpr const char* kOtherProgramVariable = "VBUS_TEST_OTHER_PROGRAM";
constexpr int kAnswerMs = 60000;  // a command of the other program, or its end
constexpr vbus::Sense kMediumChanged{0x06, 0x28, 0x00};

// Reads exactly n bytes, waiting at most timeoutMs for each part of them;
// false at the end of the stream, on an error or when the time runs out.
bool readAll(int fd, void* buffer, size_t n, int timeoutMs) {
    auto* p = static_cast<uint8_t*>(buffer);
    while (n) {
        pollfd waitFor{fd, POLLIN, 0};
        const int ready = ::poll(&waitFor, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t got = ::read(fd, p, n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= size_t(got);
    }
    return true;
}

bool writeAll(int fd, const void* buffer, size_t n) {
    auto* p = static_cast<const uint8_t*>(buffer);
    while (n) {
        const ssize_t put = ::write(fd, p, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        p += put;
        n -= size_t(put);
    }
    return true;
}

// Another program on the same machine: a child process of this test binary
// that loads the provider library on the given bus file and sends it each
// request this process hands it over a pipe (the request record, then the
// data going out), answering with the record as the provider left it and the
// data that came in.
class OtherProgram : public DriveCommands {
public:
    explicit OtherProgram(const std::string& busPath)
        : DriveCommands([this](void* request) { return relay(static_cast<AspiExecRequest*>(request)); }) {
        int requests[2], replies[2];
        if (::pipe2(requests, O_CLOEXEC) != 0 || ::pipe2(replies, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return;
        }
        // Everything the child needs is made before the fork: between fork and
        // exec it only hands on two descriptors.
        std::vector<std::string> variables;
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("VANDREL_BUS=", 0) != 0 && v.rfind("VANDREL_REAL_DRIVES=", 0) != 0) variables.push_back(v);
        }
        variables.push_back("VANDREL_BUS=" + busPath);
        variables.push_back("VANDREL_REAL_DRIVES=0");
        variables.push_back(std::string(kOtherProgramVariable) + "=" + std::to_string(requests[0]) + "," +
                            std::to_string(replies[1]));
        std::vector<char*> envp;
        for (std::string& v : variables) envp.push_back(v.data());
        envp.push_back(nullptr);
        char name[] = "vbus_tests", all[] = "--gtest_also_run_disabled_tests",
             filter[] = "--gtest_filter=OtherProgram.DISABLED_ServesItsParent";
        char* argv[] = {name, all, filter, nullptr};
        pid_ = ::fork();
        if (pid_ == 0) {
            ::fcntl(requests[0], F_SETFD, 0);
            ::fcntl(replies[1], F_SETFD, 0);
            ::execve("/proc/self/exe", argv, envp.data());
            ::_exit(127);
        }
        ::close(requests[0]);
        ::close(replies[1]);
        toChild_ = requests[1];
        fromChild_ = replies[0];
        if (pid_ < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
    }
    ~OtherProgram() override { finish(); }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    // Ends the program (its provider unloads as at a program's exit) and
    // gives its exit status; -1 when it did not end in time and was killed.
    int finish() {
        if (toChild_ >= 0) ::close(toChild_);
        if (fromChild_ >= 0) ::close(fromChild_);
        toChild_ = fromChild_ = -1;
        if (pid_ <= 0) return status_;
        for (int waited = 0; waited < kAnswerMs; waited += 10) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            ::usleep(10000);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return status_ = -1;
    }

private:
    uint32_t relay(AspiExecRequest* r) {
        const bool out = r->flags & ASPI_FLAG_DATA_OUT, in = r->flags & ASPI_FLAG_DATA_IN;
        AspiExecRequest back{};
        const bool answered = toChild_ >= 0 && writeAll(toChild_, r, sizeof *r) &&
                              (!out || writeAll(toChild_, r->data, r->dataLength)) &&
                              readAll(fromChild_, &back, sizeof back, kAnswerMs) &&
                              (!in || readAll(fromChild_, r->data, r->dataLength, kAnswerMs));
        if (!answered) {
            ADD_FAILURE() << "the other program did not answer";
            vbus::publishStatus(&r->status, ASPI_STATUS_ERROR);
            return ASPI_STATUS_ERROR;
        }
        r->hostStatus = back.hostStatus;
        r->targetStatus = back.targetStatus;
        std::memcpy(r->sense, back.sense, sizeof r->sense);
        vbus::publishStatus(&r->status, back.status);
        return back.status;
    }

    pid_t pid_ = -1;
    int toChild_ = -1, fromChild_ = -1;
    int status_ = -1;
};

// The other program's side: run only in the child an OtherProgram starts.
TEST(OtherProgram, DISABLED_ServesItsParent) {
    const char* descriptors = std::getenv(kOtherProgramVariable);
    if (!descriptors) GTEST_SKIP() << "runs in the process a shared-medium test starts";
    int requests = -1, replies = -1;
    ASSERT_EQ(std::sscanf(descriptors, "%d,%d", &requests, &replies), 2);
    void* provider = dlopen((std::string(VANDREL_BIN_DIR) + "/libVandrelASPI.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(provider, nullptr) << dlerror();
    auto send = reinterpret_cast<SendASPI32CommandFn>(dlsym(provider, "SendASPI32Command"));
    ASSERT_NE(send, nullptr);
    AspiExecRequest r;
    // The parent ends the program by closing its pipe.
    while (readAll(requests, &r, sizeof r, 10 * kAnswerMs)) {
        std::vector<uint8_t> data(r.dataLength);
        if (r.flags & ASPI_FLAG_DATA_OUT) {
            ASSERT_TRUE(readAll(requests, data.data(), data.size(), kAnswerMs));
        }
        r.data = data.empty() ? nullptr : data.data();
        r.completion = nullptr;
        r.status = ASPI_STATUS_PENDING;
        send(&r);
        for (int polls = 0; polls < kAnswerMs &&
                            std::atomic_ref<uint8_t>(r.status).load(std::memory_order_acquire) == ASPI_STATUS_PENDING;
             ++polls)
            ::usleep(1000);
        ASSERT_TRUE(writeAll(replies, &r, sizeof r));
        if (r.flags & ASPI_FLAG_DATA_IN) {
            ASSERT_TRUE(writeAll(replies, data.data(), data.size()));
        }
    }
}

const std::vector<uint8_t> kPrevent = cdbOf({0x1E, 0, 0, 0, 1, 0});
const std::vector<uint8_t> kAllow = cdbOf({0x1E, 0, 0, 0, 0, 0});
const std::vector<uint8_t> kEject = cdbOf({0x1B, 0, 0, 0, 0x02, 0});
const std::vector<uint8_t> kLoad = cdbOf({0x1B, 0, 0, 0, 0x03, 0});
const std::vector<uint8_t> kDiscInformation = cdbOf({0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0});

// One track of 32 blocks and its session, recorded track at once from start
// as a program records them, the disc then unlocked and ejected as a program
// does at the end of its job.
void recordSession(DriveCommands& program, int32_t start, int track, uint32_t seed) {
    ASSERT_TRUE(program.setWriteParameters(1, 8).good());
    ASSERT_TRUE(program.none(kPrevent).good());
    ASSERT_TRUE(program.writeRun(start, patternBlocks(32, 2048, seed), 2048).good());
    ASSERT_TRUE(program.synchronize().good());
    ASSERT_TRUE(program.closeTrack(track).good());
    ASSERT_TRUE(program.closeSession().good());
    ASSERT_TRUE(program.none(kAllow).good());
    ASSERT_TRUE(program.none(kEject).good());
}

std::string recorderWith(const char* kind, const char* medium) {
    return std::string(R"([{"target": 1, "kind": ")") + kind + R"(", "spinUpMs": 0, "medium": {"type": ")" + medium +
           R"(", "file": "shared.disc"}}])";
}

// Wipebasic left open on a CD-RW while Soundpress records onto it: the
// eraser learns of the recording at its next command, and its complete erase
// blanks the disc for every program.
TEST(SharedMedium, AProgramHoldingACdRwSeesItRecordedByAnotherAndItsEraseBlanksIt) {
    ScratchDir dir;
    std::ofstream(dir.file("bus.json")) << R"({"adapters": [{"name": "Drives", "devices": )"
                                        << recorderWith("cd-recorder", "cd-rw") << "}]}";
    OtherProgram eraser(dir.file("bus.json"));
    OtherProgram recorder(dir.file("bus.json"));
    ASSERT_TRUE(eraser.tur().good());
    const DiscInfo blank = eraser.discInfo();
    EXPECT_EQ(blank.status, 0);
    EXPECT_TRUE(blank.erasable);

    ASSERT_TRUE(recorder.tur().good());
    recordSession(recorder, 0, 1, 1);

    EXPECT_EQ(eraser.in(kDiscInformation, 34).sense, kMediumChanged);
    const DiscInfo recorded = eraser.discInfo();
    EXPECT_EQ(recorded.status, 1) << "the recorded session";
    EXPECT_TRUE(recorded.erasable);
    ASSERT_TRUE(eraser.none(kPrevent).good());
    ASSERT_TRUE(eraser.none(cdbOf({0xA1, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})).good()) << "a complete erase";
    ASSERT_TRUE(eraser.none(kAllow).good());
    EXPECT_EQ(eraser.discInfo().status, 0);
    ASSERT_TRUE(eraser.none(kEject).good());

    // The recorder, its tray pushed in again, finds the disc blank.
    ASSERT_TRUE(recorder.none(kLoad).good());
    EXPECT_EQ(recorder.tur().sense, kMediumChanged);
    EXPECT_EQ(recorder.discInfo().status, 0);
    EXPECT_EQ(recorder.trackInfo(0xFF).start, 0);

    EXPECT_EQ(eraser.finish(), 0);
    EXPECT_EQ(recorder.finish(), 0);
    const Outcome listed = runDiscTool(dir, "list");
    EXPECT_NE(listed.output.find("blank, 0 session(s)"), std::string::npos) << listed.output;
}

struct StaleCase {
    const char* name;
    const char* kind;
    const char* medium;
};

void PrintTo(const StaleCase& c, std::ostream* os) { *os << c.name; }

class StaleCopy : public ::testing::TestWithParam<StaleCase> {
protected:
    std::string devices() const { return recorderWith(GetParam().kind, GetParam().medium); }

    // What a third program finds: the first session as the first program
    // recorded it, then the second program's.
    void expectBothSessions() {
        DriveBus reader(devices(), scratch.path());
        ASSERT_TRUE(reader.tur().good());
        const DiscInfo info = reader.discInfo();
        EXPECT_EQ(info.status, 1);
        const TrackInfo first = reader.trackInfo(1), second = reader.trackInfo(2);
        EXPECT_EQ(first.session, 1);
        EXPECT_EQ(second.session, 2);
        Reply r = reader.read10(first.start, 32, 2048);
        ASSERT_TRUE(r.good());
        EXPECT_EQ(r.data, patternBlocks(32, 2048, 1));
        r = reader.read10(second.start, 32, 2048);
        ASSERT_TRUE(r.good());
        EXPECT_EQ(r.data, patternBlocks(32, 2048, 2));
    }

    ScratchDir scratch;
};

// A program that loaded the blank disc before another recorded a session
// onto it learns of the session at its next command; a write where its old
// copy of the disc would have put the first track is refused, and its own
// session follows the other's.
TEST_P(StaleCopy, AWriteFromAnOldCopyOfTheDiscIsRefused) {
    DriveBus holder(devices(), scratch.path());
    ASSERT_TRUE(holder.tur().good());
    ASSERT_EQ(holder.discInfo().status, 0);
    {
        DriveBus other(devices(), scratch.path());
        recordSession(other, 0, 1, 1);
    }
    EXPECT_EQ(holder.tur().sense, kMediumChanged);
    ASSERT_TRUE(holder.setWriteParameters(1, 8).good());
    EXPECT_EQ(holder.write10(0, patternBlocks(16, 2048, 2), 2048).sense, vbus::sense::kInvalidAddressForWrite);
    EXPECT_EQ(holder.discInfo().status, 1);
    recordSession(holder, holder.trackInfo(0xFF).start, 2, 2);
    expectBothSessions();
}

// While another program is writing the disc (its track still open), this
// program's writes are refused; once the other has finished, it writes after
// what the other recorded.
TEST_P(StaleCopy, ADiscAnotherProgramIsWritingTakesNoWritesFromThisOne) {
    DriveBus holder(devices(), scratch.path());
    DriveBus writer(devices(), scratch.path());
    ASSERT_TRUE(holder.tur().good());
    ASSERT_TRUE(writer.tur().good());
    ASSERT_TRUE(writer.setWriteParameters(1, 8).good());
    ASSERT_TRUE(writer.none(kPrevent).good());
    ASSERT_TRUE(writer.writeRun(0, patternBlocks(32, 2048, 1), 2048).good());

    ASSERT_TRUE(holder.setWriteParameters(1, 8).good());
    EXPECT_EQ(holder.write10(0, patternBlocks(16, 2048, 2), 2048).sense, vbus::sense::kCommandSequenceError);

    ASSERT_TRUE(writer.synchronize().good());
    ASSERT_TRUE(writer.closeTrack(1).good());
    ASSERT_TRUE(writer.closeSession().good());
    ASSERT_TRUE(writer.none(kAllow).good());
    ASSERT_TRUE(writer.none(kEject).good());

    EXPECT_EQ(holder.tur().sense, kMediumChanged);
    recordSession(holder, holder.trackInfo(0xFF).start, 2, 2);
    expectBothSessions();
}

INSTANTIATE_TEST_SUITE_P(Media, StaleCopy,
                         ::testing::Values(StaleCase{"CdRw", "cd-recorder", "cd-rw"},
                                           StaleCase{"DvdR", "dvd-recorder", "dvd-r"}),
                         [](const ::testing::TestParamInfo<StaleCase>& info) { return info.param.name; });

}  // namespace
