// The ASPI layer: binds the provider loaded at run time, sends one request and
// waits for it, asks the provider about its host adapters, and holds the small
// disc-address conversions the command operations and the recording engine share.
// Everything runs on the calling thread; nothing here starts a thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "../../platform/aspi/aspi_provider.h"

// The execute-command request every command operation fills (the provider's
// record). Zeroed before every use; all bytes not set stay 0.
using ScsiRequestBlock = AspiExecRequest;

// RequestStatus: the status byte of a request.
enum : uint8_t {
    REQUEST_PENDING = 0,
    REQUEST_DONE = 1,
    // Put there by the write operations' judgement: the drive is busy with a long
    // write and the same command is to be sent again.
    REQUEST_LONG_WRITE = 229,
    // Ours: the provider did not finish the request within the wait's limit. The
    // request counts as failed; the provider may still finish it later.
    REQUEST_TIMED_OUT = 0xF0,
};

// Limits of the waits, in milliseconds of the time seam. The pumping operations
// (blank, synchronize cache, close track or session) may run a full-disc blank at
// the slowest speed without the immediate bit; everything else finishes in far
// less than the plain limit even with a drive's own retries.
constexpr uint32_t kScsiWaitLimitMs = 3u * 60u * 1000u;
constexpr uint32_t kScsiPumpedWaitLimitMs = 100u * 60u * 1000u;
constexpr uint32_t kAdapterInquiryLimitMs = 10u * 1000u;
// A request is polled every millisecond for this long, then every kScsiSlowPollMs.
constexpr uint32_t kScsiFastPollMs = 1000u;
constexpr uint32_t kScsiSlowPollMs = 10u;

// Loads the provider from the program's library folder by absolute path (NT
// family: libVandrelASPI.so, then libwnaspi32.so; the 9x family only the latter),
// binds its two entry points and asks for its support info. Returns the number
// of host adapters (0 to 255), or -1 when no provider could be loaded or bound or
// it does not answer with status 1.
int LoadAspiLibrary();
// Frees the provider if one was loaded (or unbinds an in-process one).
void FreeAspiLibrary();
// Binds an in-process provider with the same two entry points (the virtual bus
// linked into a test, or a test's own fake) in place of a loaded library, then
// asks for its support info as LoadAspiLibrary does.
int BindAspiProvider(GetASPI32SupportInfoFn supportInfo, SendASPI32CommandFn sendCommand);

// Sends the request and waits until the provider publishes its status (sense
// data is written before the status). pump = 1 lets window messages run while
// waiting (on the user-interface thread only) and allows the long limit. A
// request not finished within the limit gets REQUEST_TIMED_OUT. Without a bound
// provider the request fails at once with ASPI_STATUS_BAD_ADAPTER.
void ExecScsiCommand(ScsiRequestBlock* srb, int pump);
// While one of these lives on the user-interface thread, every command waited
// for there lets window messages run as pump = 1 does (the plain limit stays):
// a window's long probe of a disc (its layout read and its track ends
// trimmed) keeps the window answering. The window holds its busy flag and its
// drive timers stopped meanwhile, so nothing starts a second command on the
// drive from the messages it lets through.
class PumpedCommands {
public:
    PumpedCommands();
    ~PumpedCommands();
    PumpedCommands(const PumpedCommands&) = delete;
    PumpedCommands& operator=(const PumpedCommands&) = delete;
};
// The send-and-return path of the asynchronous forms: hands the request to the
// provider and returns its status at once (normally REQUEST_PENDING).
uint8_t SendScsiRequest(ScsiRequestBlock* srb);
// Gives a sent request up: the provider is told (it writes nothing into the
// request afterwards) and a request not finished gets REQUEST_TIMED_OUT. The
// block must then never be sent or freed again (ParkScsiRequest).
void AbandonScsiRequest(ScsiRequestBlock* srb);
// Keeps a given-up request's memory for the life of the process.
void ParkScsiRequest(std::shared_ptr<void> request);

// An asynchronous operation's request: every send gets a block of its own; a
// block given up or still unfinished when the next send comes is abandoned and
// parked, never sent again.
class AsyncScsiRequest {
public:
    AsyncScsiRequest();
    // A fresh zeroed block for the next send.
    ScsiRequestBlock& Fresh();
    // The block of the last send.
    ScsiRequestBlock& Current() { return *block_; }
    // Gives the last send up when it is still pending.
    void Abandon();

private:
    std::shared_ptr<ScsiRequestBlock> block_;
};

// The status byte as the provider published it, and a judgement's rewrite of it.
uint8_t GetRequestStatus(const ScsiRequestBlock& srb);
void SetRequestStatus(ScsiRequestBlock& srb, uint8_t status);

// Zeroes the request and fills command code, address, direction, data and CDB
// length. The LUN bits of CDB byte 1 are the operation's to set.
void PrepareScsiRequest(ScsiRequestBlock& srb, int adapter, int target, int lun, uint8_t flags, void* data,
                        uint32_t dataLength, uint8_t cdbLength);

// Sense data of a finished request (fixed format).
inline int SenseKey(const ScsiRequestBlock& srb) { return srb.sense[2] & 0x0F; }
inline int SenseAsc(const ScsiRequestBlock& srb) { return srb.sense[12]; }
inline int SenseAscq(const ScsiRequestBlock& srb) { return srb.sense[13]; }

// A synchronous command operation's request for one call: a zeroed block and a
// data buffer of its own, so that no two calls and no two threads share one.
// Only the asynchronous send-and-judge forms keep a static block between calls.
// A request whose wait timed out still belongs to the provider: instead of being
// freed it is parked for the life of the process, so that a late completion
// writes into live memory.
class ScsiCommand {
public:
    ScsiCommand(int adapter, int target, int lun, uint8_t flags, uint32_t dataLength, uint8_t cdbLength);
    ~ScsiCommand();
    ScsiCommand(const ScsiCommand&) = delete;
    ScsiCommand& operator=(const ScsiCommand&) = delete;

    ScsiRequestBlock& Srb();
    const ScsiRequestBlock& Srb() const;
    uint8_t* Cdb();
    // The command's data buffer (dataLength bytes, zeroed; nullptr when 0).
    uint8_t* Data();
    uint32_t DataLength() const;
    // ExecScsiCommand on the block; returns the final status.
    uint8_t Execute(int pump);
    uint8_t Status() const;

private:
    struct Request;
    std::unique_ptr<Request> request_;
};

// Sends a drive claim (request code 4) and waits for its status, bounded by
// kAdapterInquiryLimitMs (REQUEST_TIMED_OUT then). A provider that knows no
// claims answers ASPI_STATUS_BAD_REQUEST.
uint8_t SendClaimRequest(AspiClaimRequest& request);

// Host adapter inquiry of adapter 0: the number of host adapters, 0 when the
// inquiry fails or is not answered within kAdapterInquiryLimitMs.
int GetHostAdapterCount();
// Fills name (at least 17 bytes) with the adapter's identifier, cut at the first
// byte below 0x20 or above 0x7F.
void GetHostAdapterName(int adapter, char* name);

// Disc addresses: no 150-block offset is added or removed here.
int MsfToLba(int minutes, int seconds, int frames);
void LbaToMsf(int lba, int& minutes, int& seconds, int& frames);
int BcdToBin(uint8_t bcd);
// CD speed factor of a speed in KB/s (176 KB/s is 1x), truncated.
int KbpsToSpeedFactor(int kbps);

// Test seam: the folder LoadAspiLibrary looks in (empty: the executable's own
// folder). The Windows family comes from SystemVersionWord (bit 31: the 9x family).
void SetAspiLibraryFolder(const std::string& folder);
