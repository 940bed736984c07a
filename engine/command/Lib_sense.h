// Sense reporting: the table of sense conditions and the error box a failed
// command operation shows before it returns its failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Lib_aspi.h"

// One row of SenseTextTable; 255 in key, ASC or ASCQ matches any value.
struct SenseTextRow {
    int32_t key;
    int32_t asc;
    int32_t ascq;
    const char* text;
};

constexpr int32_t SENSE_ANY = 255;
constexpr size_t SENSE_TEXT_ROWS = 485;

// The key-specific sections (recorder-oriented texts) grouped by sense key, then
// the general section of additional-sense-code descriptions in ascending ASC and
// ASCQ order, then the catch-all row that matches every sense.
extern const SenseTextRow SenseTextTable[SENSE_TEXT_ROWS];

// The text of the first row matching key, ASC and ASCQ (whole bytes).
const char* SenseText(int key, int asc, int ascq);

// The box's message for a failed request: the operation name and an empty line
// (when a name is given), "Error Code = KKh / AAh / QQh", an empty line and the
// table's text.
std::string ScsiErrorMessage(const ScsiRequestBlock& srb, const char* operation);

// Shows the error box ("Error", OK, stop icon, application brought to the front)
// for a failed request. Changes nothing in the request. From a worker thread the
// box is posted to the user-interface thread and the call returns at once.
void ShowScsiError(const ScsiRequestBlock& srb, const char* operation = nullptr);
