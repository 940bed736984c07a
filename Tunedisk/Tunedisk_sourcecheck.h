// Tunedisk_sourcecheck: what the compilation editor tells of its source files
// without a window: the verify check (every source file still there and
// unchanged since it was added) and the size texts and counts the property
// dialogs show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Tunedisk_compilation.h"

// Set by the verify form's Abort button; cleared when the check starts.
extern bool VerifyAbort;
// Set while the verify form is shown.
extern bool VerifyShowing;

// The verify form as the check drives it.
class VerifyDisplay {
public:
    virtual ~VerifyDisplay() = default;
    virtual void ShowVerify(int files) = 0;  // modeless, gauge 0 of files
    virtual void SetVerifyMax(int files) = 0;
    virtual void SetVerifyProgress(int done) = 0;
    virtual void CloseVerify() = 0;
};

// Checks every file still to be written against its source; a missing file or
// one whose date, time or size differ from the stored facts is reported (Yes
// deletes it from the compilation, No keeps it, Cancel stops the check). Ends
// with message 6325. Returns the number of files deleted.
int VerifySourceFiles(Compilation& compilation, VerifyDisplay& display);

// A count with thousands groups ("1,048,576").
std::string GroupedCount(uint64_t value);
// "1,048,576 Bytes" up to 1048576 bytes, above "1.00 MB  (1,048,577 Bytes)".
std::string PropertySizeText(uint64_t bytes);
// "YYYY/MM/DD    hh:mm:ss" of a file row.
std::string PropertyCreatedText(const CompilationFile& file);

// What the property dialog of a multiple selection shows.
struct SelectionFacts {
    uint32_t folders = 0;
    uint32_t files = 0;
    uint64_t bytes = 0;
    bool hidden = false;  // the first item's hidden bit
    bool mixed = false;   // the items' hidden bits differ
};
// One selected row: a file, or a folder (with everything below it).
struct SelectedItem {
    CompilationFile* file = nullptr;
    CompilationFolder* folder = nullptr;
};
SelectionFacts CountSelection(const Compilation& compilation, const std::vector<SelectedItem>& items);
// Gives every item the hidden bit (files attribute 2/0, folders state index 2/0).
void SetSelectionHidden(const std::vector<SelectedItem>& items, bool hidden);
