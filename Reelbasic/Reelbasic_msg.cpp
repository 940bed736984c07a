/*
 * Copies another program's message rows, skipping one id and replacing one text, so the source
 * table stays unchanged.
 */
#include "Reelbasic_msg.h"

#include <vector>

#include "Reelmaster_msg.h"

MessageCatalogue& ReelbasicMessageCatalogue() {
    static std::vector<MessageRow> rows = [] {
        std::vector<MessageRow> out;
        const MessageRow* from = ReelmasterMessageCatalogue.rows();
        for (int i = 0; i < ReelmasterMessageCatalogue.count(); ++i) {
            if (from[i].id == 445) continue;
            out.push_back({from[i].id, from[i].english});
            if (from[i].id == 194) out.back().english = "mpeg File (*.mpeg;*.mpg;*.mpe;*.dat)|*.mpeg;*.mpg;*.mpe;*.dat";
        }
        return out;
    }();
    // rows is static and declared first, so it is filled before the catalogue gets its address and
    // keeps that address afterwards.
    static MessageCatalogue catalogue(rows.data(), int(rows.size()));
    return catalogue;
}

void InitReelbasicMessages() { InitMessageCatalogue(ReelbasicMessageCatalogue()); }
