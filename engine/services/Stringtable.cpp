/*
 * Answers message ids with text, translated from a language file where one is found and in English
 * otherwise. The first use of a catalogue prepares it once: its rows are checked, a language file
 * is searched for and read, and rows still without text get their English. Later lookups are
 * binary searches over the finished rows. The language file is keyed by the English text, not by
 * id, and the last row of a table is a closing row that answers unknown ids.
 */
#include "Stringtable.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "AppSeams.h"
#include "Paths.h"
#include "SystemInfo.h"

namespace {

// Set once at program start by InitMessageCatalogue; read by every thread.
std::atomic<MessageCatalogue*> gRunning{nullptr};

// Lives as long as the program because lookups return it by reference.
const std::string kUnknown = "?????";

void errorBox(const std::string& text) { ShowMessageBox(text, "Error", MB_OK | MB_ICONSTOP); }

struct DeviceTypeName {
    int type;
    int kind;  // WriterKind, 255 = any
    int id;
};

// Ended by the row of type 255.
constexpr DeviceTypeName kDeviceTypeNameTable[] = {
    {0, 255, 30011}, {1, 255, 30012}, {2, 255, 30013}, {3, 255, 30014}, {4, 1, 30015},
    {4, 2, 30016},   {4, 255, 30015}, {5, 255, 30017}, {6, 255, 30018}, {7, 255, 30019},
    {8, 255, 30020}, {9, 255, 30021}, {255, 255, 30022},
};

// Follows symbolic links; a folder that happens to bear the file's name is rejected.
bool isRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Only the address is kept, so the catalogue must outlive every lookup. The release store pairs
// with the acquire load below: a thread that sees the pointer also sees the catalogue as it was
// set up before this call.
void InitMessageCatalogue(MessageCatalogue& catalogue) {
    gRunning.store(&catalogue, std::memory_order_release);
}

MessageCatalogue* RunningMessageCatalogue() { return gRunning.load(std::memory_order_acquire); }

// Builds a new table from id and English text only; translations are not carried over. The base
// needs at least its closing row, which is left out of removal and sorting and appended last,
// whatever its id. The English pointers are shared, so those strings must outlive the result.
std::vector<MessageRow> DerivedMessageRows(MessageCatalogue& base, const std::vector<int>& removed,
                                           const std::vector<MessageRow>& added) {
    const MessageRow* rows = base.rows();
    const int count = base.count();
    std::vector<MessageRow> out;
    for (int i = 0; i + 1 < count; ++i)
        if (std::find(removed.begin(), removed.end(), rows[i].id) == removed.end())
            out.push_back({rows[i].id, rows[i].english});
    for (const MessageRow& row : added) out.push_back({row.id, row.english});
    std::stable_sort(out.begin(), out.end(), [](const MessageRow& a, const MessageRow& b) { return a.id < b.id; });
    out.push_back({rows[count - 1].id, rows[count - 1].english});
    return out;
}

// The reference points into the catalogue's row, so it is valid only while the catalogue exists.
const std::string& GetMessageText(int id) {
    MessageCatalogue* catalogue = RunningMessageCatalogue();
    return catalogue ? LookupMessage(*catalogue, id) : kUnknown;
}

LanguageFileSearch DefaultLanguageFileSearch() {
    uint16_t langId = SystemDefaultLangId();
    LanguageFileSearch search;
    // The low ten bits are the primary language, the upper six the sublanguage: 0x0407 splits into
    // 7 and 1, which leads to the file 0701.txt.
    search.primary = langId & 0x3FF;
    search.sub = langId >> 10;
    search.executableFolder = ExecutableFolder();
    return search;
}

namespace {

// The order matters: filling must follow loading, because it gives English to exactly the rows the
// file did not mark as loaded. The two checks only report and change no row.
void prepare(MessageCatalogue& catalogue, const LanguageFileSearch& search) {
    MessageRow* rows = catalogue.rows();
    int count = catalogue.count();
    if (count <= 0) return;
    CheckMessageIdOrder(rows, count);
    CheckDuplicateMessages(rows, count);
    LoadLanguageFile(rows, count, search);
    FillUndefinedMessages(rows, count);
    // The closing row answers every id the table lacks.
    rows[count - 1].text = rows[count - 1].english;
    rows[count - 1].loaded = 1;
}

}  // namespace

// Has an effect only before the first lookup in this catalogue; afterwards the once-flag is spent
// and the given search is ignored.
void PrepareMessageCatalogue(MessageCatalogue& catalogue, const LanguageFileSearch& search) {
    std::call_once(catalogue.preparation(), [&] { prepare(catalogue, search); });
}

const std::string& LookupMessage(MessageCatalogue& catalogue, int id) {
    // Concurrent first callers wait here until one of them has finished preparing, so the search
    // below reads rows that no longer change.
    std::call_once(catalogue.preparation(), [&] { prepare(catalogue, DefaultLanguageFileSearch()); });
    const MessageRow* rows = catalogue.rows();
    int count = catalogue.count();
    if (count <= 0) return kUnknown;
    // Needs ascending ids before the closing row. With ids 10, 20, 30 and a closing -1, looking
    // for 25 probes 20, then 30, and falls through to the closing row. That last row is probed
    // only once all ids before it proved smaller, so its own id need not fit the order.
    int low = 0, high = count - 1;
    while (low <= high) {
        int middle = (low + high) / 2;
        if (rows[middle].id == id) return rows[middle].text;
        if (rows[middle].id < id) low = middle + 1;
        else high = middle - 1;
    }
    return rows[count - 1].text;
}

// Equal ids count as out of order too. Only the first offending pair is reported, by its second
// id, and an id of -1 ends the check.
void CheckMessageIdOrder(const MessageRow* rows, int count) {
    for (int i = 0; i + 1 < count && rows[i].id != -1 && rows[i + 1].id != -1; ++i) {
        if (rows[i].id >= rows[i + 1].id) {
            errorBox("MessageID is larger then the previous one !  " + std::to_string(rows[i + 1].id));
            return;
        }
    }
}

// Equal English texts matter because ReadLanguageFile gives a line to the first matching row only,
// so a later twin gets no translation. Each row is paired with its next twin: three equal rows A,
// B, C are reported as A-B and B-C.
void CheckDuplicateMessages(const MessageRow* rows, int count) {
    std::string report;
    for (int i = 0; i < count - 1; ++i) {
        for (int j = i + 1; j < count; ++j) {
            if (std::strcmp(rows[i].english, rows[j].english) == 0) {
                report += "    " + std::to_string(rows[i].id) + "  " + rows[i].english + "\n    " +
                          std::to_string(rows[j].id) + "  " + rows[j].english + "\n";
                break;
            }
        }
    }
    if (!report.empty()) errorBox("MessageID defined the same string  \n\n" + report);
}

std::string LanguageFileName(unsigned primary, unsigned sub) {
    char name[16];
    // The masks hold each part to two hex digits, so the name is eight characters and fits the
    // buffer.
    std::snprintf(name, sizeof name, "%02x%02x.txt", primary & 0xFF, sub & 0xFF);
    return name;
}

std::string FindLanguageFile(const LanguageFileSearch& search) {
    const std::pair<unsigned, unsigned> languages[] = {{search.primary, search.sub}, {search.primary, 1}, {9, 1}};
    std::vector<std::string> bases = {search.workingFolder};
    // Programs started from a desktop launcher run in the home folder, so the
    // executable's own folder is searched as well.
    if (!search.executableFolder.empty()) bases.push_back(search.executableFolder);
    // Language is the outer loop, so an exact match in any folder beats a fallback in a nearer
    // one. For 7 and 2 the names tried are 0702.txt, 0701.txt and 0901.txt.
    for (const auto& [primary, sub] : languages) {
        const std::string name = LanguageFileName(primary, sub);
        for (const std::string& base : bases) {
            for (const char* folder : {"", ".\\StringTable\\", "..\\StringTable\\"}) {
                std::string path = ResolveProgramPath(folder + name, base);
                if (isRegularFile(path)) return path;
            }
        }
    }
    return "";
}

// On false the rows are untouched, and FillUndefinedMessages then turns them all to English and
// lists them.
bool LoadLanguageFile(MessageRow* rows, int count, const LanguageFileSearch& search) {
    std::string path = FindLanguageFile(search);
    if (path.empty()) return false;
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return false;
    ReadLanguageFile(file, rows, count);
    std::fclose(file);
    return true;
}

void ReadLanguageFile(std::FILE* file, MessageRow* rows, int count) {
    char buffer[2048];
    bool first = true;
    while (std::fgets(buffer, sizeof buffer, file)) {
        std::string line(buffer);
        if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);  // UTF-8 byte-order mark
        first = false;
        LanguageLine split = SplitLanguageLine(std::move(line));
        if (split.key.empty()) continue;
        // The closing row is not offered for translation. When a key occurs on several lines, the
        // last one wins.
        for (int i = 0; i < count - 1; ++i) {
            if (split.key == rows[i].english) {
                // A translation that is not quoted text has been reported; the
                // row shows its English text rather than the raw field.
                rows[i].text = split.textMalformed ? std::string(rows[i].english) : split.text;
                rows[i].loaded = 1;
                break;
            }
        }
    }
}

void FillUndefinedMessages(MessageRow* rows, int count) {
    std::string report;
    for (int i = 0; i < count - 1; ++i) {
        if (rows[i].loaded) continue;
        report += "   " + std::to_string(rows[i].id);
        rows[i].text = rows[i].english;
    }
    if (!report.empty()) errorBox("Not defined MessageID\n\n" + report);
}

LanguageLine SplitLanguageLine(std::string line) {
    // A CR LF line end is harmless in either order.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();

    // Done before splitting so that keys match English texts holding real line breaks. Stepping
    // past the inserted character resumes the search behind it.
    for (size_t pos = 0; (pos = line.find("\\n", pos)) != std::string::npos; ++pos) line.replace(pos, 2, "\n");

    LanguageLine out;
    // For "Cancel":="Abbrechen" the key part is "Cancel" and the text part ="Abbrechen"; trimming
    // to the quotes drops the equals sign. Lines without ":=", such as blank ones, return an empty
    // key and are skipped by the reader.
    size_t split = line.find(":=");
    if (split == std::string::npos || split == 0) return out;
    out.key = line.substr(0, split);
    out.text = line.substr(split + 1);  // from the "="
    out.keyMalformed = !TrimToQuotes(out.key);
    out.textMalformed = !TrimToQuotes(out.text);
    return out;
}

bool TrimToQuotes(std::string& field) {
    size_t first = field.find('"');
    size_t last = field.rfind('"');
    // Fails on no quote, a single quote, or nothing between the quotes; the field then stays as it
    // was. Taking the outermost pair keeps inner quotes: "Say "yes"" gives Say "yes".
    if (first == std::string::npos || first == last || last == first + 1) {
        errorBox(field);
        return false;
    }
    field = field.substr(first + 1, last - first - 1);
    return true;
}

const std::string& DeviceTypeText(int type, int kind) {
    // The first matching row wins, so rows for a specific kind must stand before the 255 row of
    // their type. Type 4 with kind 2 gives 30016, with kind 7 it gives 30015, and type 12 runs on
    // to the closing 30022.
    for (const DeviceTypeName& row : kDeviceTypeNameTable) {
        if (row.type == 255 || (row.type == type && (row.kind == 255 || row.kind == kind)))
            return GetMessageText(row.id);
    }
    return GetMessageText(30022);
}
