// A provider whose answers a test scripts per opcode and LUN: status, transport
// and SCSI status, sense and reply bytes, so that the judgement of replies no
// emulated drive gives (a lost request, a status reply in any order) can be
// played. Every request is kept with its CDB and data.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "Lib_aspi.h"

namespace scripted {

struct Answer {
    uint8_t status = ASPI_STATUS_DONE;
    uint8_t hostStatus = 0;
    uint8_t targetStatus = 0;
    uint8_t key = 0, asc = 0, ascq = 0;
    std::vector<uint8_t> reply;  // data in

    static Answer Done(std::vector<uint8_t> reply = {}) {
        Answer a;
        a.reply = std::move(reply);
        return a;
    }
    static Answer Check(uint8_t key, uint8_t asc, uint8_t ascq) {
        Answer a;
        a.status = ASPI_STATUS_ERROR;
        a.targetStatus = 2;
        a.key = key;
        a.asc = asc;
        a.ascq = ascq;
        return a;
    }
    static Answer Lost() {
        Answer a;
        a.status = ASPI_STATUS_ERROR;
        a.hostStatus = 0x11;
        return a;
    }
};

struct Sent {
    uint8_t lun;
    uint8_t flags;
    uint32_t dataLength;
    std::vector<uint8_t> cdb;
    std::vector<uint8_t> dataOut;
};

class Provider {
public:
    static Provider& Get() {
        static Provider p;
        return p;
    }
    // Binds the provider and forgets every script and request.
    void Bind() {
        Reset();
        BindAspiProvider(&SupportInfo, &Send);
    }
    void Reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        script_.clear();
        sent_.clear();
    }
    // Answers for opcode on lun (-1: any LUN), used in order; the last repeats.
    // Without a script a command is done with no data.
    void Script(uint8_t opcode, int lun, std::vector<Answer> answers) {
        std::lock_guard<std::mutex> lock(mutex_);
        script_[{opcode, lun}] = std::deque<Answer>(answers.begin(), answers.end());
    }
    std::vector<Sent> SentOf(uint8_t opcode) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Sent> out;
        for (const Sent& s : sent_)
            if (s.cdb[0] == opcode) out.push_back(s);
        return out;
    }
    std::vector<Sent> All() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_;
    }

private:
    static uint32_t SupportInfo() { return (1u << 8) | 1u; }
    static uint32_t Send(void* request) {
        auto* bytes = static_cast<uint8_t*>(request);
        if (bytes[0] != ASPI_CMD_EXEC_SCSI) {
            // Not a command (a drive claim): a provider that knows no such request.
            std::atomic_ref<uint8_t>(bytes[1]).store(ASPI_STATUS_BAD_REQUEST, std::memory_order_release);
            return ASPI_STATUS_BAD_REQUEST;
        }
        return Get().Respond(static_cast<AspiExecRequest*>(request));
    }

    uint8_t Respond(AspiExecRequest* r) {
        scripted::Answer a;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            Sent s{r->lun, r->flags, r->dataLength, std::vector<uint8_t>(r->cdb, r->cdb + r->cdbLength), {}};
            if ((r->flags & ASPI_FLAG_DATA_OUT) && r->data)
                s.dataOut.assign(static_cast<uint8_t*>(r->data), static_cast<uint8_t*>(r->data) + r->dataLength);
            sent_.push_back(std::move(s));
            auto it = script_.find({r->cdb[0], r->lun});
            if (it == script_.end()) it = script_.find({r->cdb[0], -1});
            if (it != script_.end() && !it->second.empty()) {
                a = it->second.front();
                if (it->second.size() > 1) it->second.pop_front();
            }
        }
        if ((r->flags & ASPI_FLAG_DATA_IN) && r->data && !a.reply.empty())
            std::memcpy(r->data, a.reply.data(), std::min<size_t>(a.reply.size(), r->dataLength));
        std::memset(r->sense, 0, sizeof r->sense);
        if (a.targetStatus == 2) {
            r->sense[0] = 0x70;
            r->sense[2] = a.key;
            r->sense[7] = 10;
            r->sense[12] = a.asc;
            r->sense[13] = a.ascq;
        }
        r->hostStatus = a.hostStatus;
        r->targetStatus = a.targetStatus;
        std::atomic_ref<uint8_t>(r->status).store(a.status, std::memory_order_release);
        return a.status;
    }

    mutable std::mutex mutex_;
    std::map<std::pair<uint8_t, int>, std::deque<scripted::Answer>> script_;
    std::vector<Sent> sent_;
};

}  // namespace scripted
