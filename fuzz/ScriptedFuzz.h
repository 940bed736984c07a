// Shared part of the fuzz targets whose drive answers come from the input: an
// ASPI provider of one adapter that answers every execute request at once as
// the input scripts it, and every adapter inquiry with the adapter's name.
//
// Input: replies of [opcode index][length, 2 bytes][bytes], the index (bits
// 0-6, modulo the target's opcode table) picking the command answered, bit 7
// answering with CHECK CONDITION instead (sense key from the first byte, ASC
// and ASCQ from the next two). Replies of one opcode are used in order, the
// last repeating (for an opcode the target names as not repeating, the
// address does not answer once its replies are used up); a command without a
// reply is done with no data.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "EngineFuzz.h"
#include "Lib_aspi.h"

namespace scriptedfuzz {

struct Answer {
    bool check = false;
    uint8_t key = 0, asc = 0, ascq = 0;
    std::vector<uint8_t> reply;
};

struct ScriptState {
    std::map<uint8_t, std::deque<Answer>> answers;
    std::vector<uint8_t> notRepeating;  // opcodes whose last reply is not repeated
    char adapterName[16] = {'f', 'u', 'z', 'z'};
    size_t commands = 0;  // execute requests answered since Script
};

inline ScriptState& State() {
    static ScriptState state;
    return state;
}

inline void Publish(uint8_t* status, uint8_t value) {
    std::atomic_ref<uint8_t>(*status).store(value, std::memory_order_release);
}

inline uint32_t SupportInfo() { return (1u << 8) | 1u; }

inline uint32_t Send(void* request) {
    ScriptState& s = State();
    const uint8_t command = *static_cast<uint8_t*>(request);
    if (command == ASPI_CMD_HA_INQUIRY) {
        auto* q = static_cast<AspiAdapterInquiry*>(request);
        q->adapterCount = 1;
        std::memcpy(q->identifier, s.adapterName, sizeof q->identifier);
        Publish(&q->status, q->adapter == 0 ? ASPI_STATUS_DONE : ASPI_STATUS_BAD_ADAPTER);
        return q->status;
    }
    if (command != ASPI_CMD_EXEC_SCSI) {
        auto* a = static_cast<AspiAbortRequest*>(request);
        Publish(&a->status, ASPI_STATUS_BAD_REQUEST);
        return ASPI_STATUS_BAD_REQUEST;
    }
    auto* r = static_cast<AspiExecRequest*>(request);
    ++s.commands;
    Answer a;
    auto it = s.answers.find(r->cdb[0]);
    const bool repeats = std::find(s.notRepeating.begin(), s.notRepeating.end(), r->cdb[0]) == s.notRepeating.end();
    if (it != s.answers.end() && !it->second.empty()) {
        a = it->second.front();
        if (it->second.size() > 1 || !repeats) it->second.pop_front();
    } else if (!repeats) {
        // Nobody at this address.
        std::memset(r->sense, 0, sizeof r->sense);
        r->hostStatus = ASPI_HOST_SELECTION_TIMEOUT;
        r->targetStatus = 0;
        Publish(&r->status, ASPI_STATUS_ERROR);
        return ASPI_STATUS_ERROR;
    }
    if ((r->flags & ASPI_FLAG_DATA_IN) && r->data && !a.check && !a.reply.empty())
        std::memcpy(r->data, a.reply.data(), std::min<size_t>(a.reply.size(), r->dataLength));
    std::memset(r->sense, 0, sizeof r->sense);
    r->hostStatus = 0;
    r->targetStatus = a.check ? 2 : 0;
    if (a.check) {
        r->sense[0] = 0x70;
        r->sense[2] = a.key;
        r->sense[7] = 10;
        r->sense[12] = a.asc;
        r->sense[13] = a.ascq;
    }
    const uint8_t status = a.check ? ASPI_STATUS_ERROR : ASPI_STATUS_DONE;
    Publish(&r->status, status);
    return status;
}

// Binds the provider with the input's script (every earlier one forgotten).
inline void Script(const uint8_t* data, size_t size, std::span<const uint8_t> opcodes,
                   std::vector<uint8_t> notRepeating = {}) {
    enginefuzz::Prepare();
    static const bool marked = (MarkUiThread(), true);
    (void)marked;
    ScriptState& s = State();
    s.answers.clear();
    s.notRepeating = std::move(notRepeating);
    s.commands = 0;
    for (size_t at = 0; at + 3 <= size;) {
        const uint8_t pick = data[at];
        const size_t length = std::min<size_t>(size_t(data[at + 1]) << 8 | data[at + 2], size - at - 3);
        const uint8_t* bytes = data + at + 3;
        at += 3 + length;
        Answer a;
        if (pick & 0x80) {
            a.check = true;
            a.key = length > 0 ? bytes[0] & 0x0F : 3;
            a.asc = length > 1 ? bytes[1] : 0x11;
            a.ascq = length > 2 ? bytes[2] : 0;
        } else {
            a.reply.assign(bytes, bytes + length);
        }
        s.answers[opcodes[(pick & 0x7F) % opcodes.size()]].push_back(std::move(a));
    }
    BindAspiProvider(&SupportInfo, &Send);
}

}  // namespace scriptedfuzz
