/*
 * Checks the compilation's files against their sources on disk and supplies the texts, totals and
 * hidden-bit changes that the property dialogs use. VerifySourceFiles walks the file list, asks
 * about each source that is missing or changed, and reports progress through the display while
 * messages keep being processed. The selection helpers treat files and folders alike, though a
 * file keeps its hidden bit in attribute and a folder in stateIndex.
 */
#include "Tunedisk_sourcecheck.h"

#include <cstdio>

#include "AppSeams.h"
#include "Lib_global.h"
#include "Stringtable.h"

bool VerifyAbort = false;
bool VerifyShowing = false;

std::string GroupedCount(uint64_t value) {
    std::string text = std::to_string(value);
    GroupThousands(text);
    return text;
}

int VerifySourceFiles(Compilation& compilation, VerifyDisplay& display) {
    const CompilationFileList& files = compilation.Files();
    int count = int(files.size());
    display.ShowVerify(count);
    // Cleared at the start so that an abort from an earlier run does not end this one. The loop
    // tests the flag before each file, so code run by ProcessMessages can stop it there.
    VerifyAbort = false;
    int deleted = 0;
    int i = 0;
    while (i < count && !VerifyAbort) {
        CompilationFile& file = *files[size_t(i)];
        // Files with a nonzero discPos have no source to compare and only move the progress on.
        if (file.discPos == 0) {
            SourceFacts facts;
            const bool present = ReadSourceFacts(file.pathName, facts);
            // The facts are compared only when the source could be read; a difference in date,
            // time or size is enough to count as changed.
            const bool changed = present && (CompareNames(facts.date, file.date) != 0 ||
                                             CompareNames(facts.time, file.time) != 0 || facts.size != file.size);
            if (!present || changed) {
                const std::string text =
                    GetMessageText(245) + " : " + Compilation::GetFolderPath(compilation.FindFolderNode(file.key)) +
                    file.caption + "\n\n" + GetMessageText(6322) + " : " + file.pathName +
                    GetMessageText(present ? 6324 : 6323);
                const int answer = MessageBoxToFront(text, GetMessageText(1), MB_YESNOCANCEL | MB_ICONSTOP);
                if (answer == IDYES) {
                    // The index stays put because the next file moves into the freed place: with 3
                    // files and i = 1, deleting leaves count = 2 and the former third file is
                    // next. The file reference must not be used after this call.
                    compilation.DeleteFile(&file);
                    ++deleted;
                    --count;
                    display.SetVerifyMax(count);
                    display.SetVerifyProgress(i);
                    ProcessMessages();
                    continue;
                }
                // Cancel keeps the current file and ends the loop at its next test; No keeps it
                // and goes on.
                if (answer == IDCANCEL) VerifyAbort = true;
            }
        }
        ++i;
        display.SetVerifyProgress(i);
        ProcessMessages();
    }
    display.CloseVerify();
    MessageBoxToFront(GetMessageText(6325), GetMessageText(3), MB_OK | MB_ICONINFORMATION);
    return deleted;
}

std::string PropertySizeText(uint64_t bytes) {
    const std::string unit = GetMessageText(5307);
    // Up to and including 1048576 bytes only the grouped count is shown; 1572864 bytes give "1.50
    // MB" with the grouped count in brackets.
    if (bytes <= 1048576) return GroupedCount(bytes) + unit;
    char mb[64];
    std::snprintf(mb, sizeof mb, "%.2f MB", double(bytes) / 1048576.0);
    return mb + std::string("  (") + GroupedCount(bytes) + unit + ")";
}

std::string PropertyCreatedText(const CompilationFile& file) { return file.date + "    " + file.time; }

SelectionFacts CountSelection(const Compilation& compilation, const std::vector<SelectedItem>& items) {
    SelectionFacts facts;
    bool first = true;
    for (const SelectedItem& item : items) {
        bool hidden;
        if (item.file) {
            ++facts.files;
            facts.bytes += item.file->size;
            hidden = (item.file->attribute & 2) != 0;
        } else if (item.folder) {
            SubtreeCount count = compilation.CountSubtree(item.folder);
            // The selected folder itself is added to its subfolders, so a folder with two of them
            // counts as three.
            facts.folders += 1 + count.folders;
            facts.files += count.files;
            facts.bytes += count.bytes;
            hidden = (item.folder->stateIndex & 2) != 0;
        } else {
            continue;
        }
        // The first counted item sets the reference value and any later difference sets mixed,
        // which then stays set. Items with neither file nor folder are skipped before this and do
        // not count as first.
        if (first) facts.hidden = hidden;
        else if (hidden != facts.hidden) facts.mixed = true;
        first = false;
    }
    return facts;
}

void SetSelectionHidden(const std::vector<SelectedItem>& items, bool hidden) {
    for (const SelectedItem& item : items) {
        if (item.file) item.file->attribute = hidden ? 2 : 0;
        else if (item.folder) item.folder->stateIndex = hidden ? 2 : 0;
    }
}
