// Stringtable: every user-visible text comes by number from the running
// program's message catalogue. Each row carries its English text, which is
// compiled in and doubles as the key of the language file; the first lookup of
// a run checks the table, reads the language file chosen by the system language
// and gives every row the file does not translate its English text.
//
// Each program owns its table (Tunedisk: Tunedisk_msg) and makes it the running
// program's catalogue at start with InitMessageCatalogue; shared code then asks
// GetMessageText(id) without knowing which program it runs in.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

// One row of a catalogue.
struct MessageRow {
    int32_t id;            // ascending; the last row has -1
    const char* english;   // the compiled text, UTF-8; the last row has "?????"
    std::string text{};    // what lookups return; empty until prepared
    uint8_t loaded = 0;    // 1 once a language-file line set the text (last row: prepared)
};

// A program's catalogue: its rows, the last of them {-1, "?????"}, and the
// once-flag under which the first lookup prepares it. Worker threads may look
// texts up at any time: a lookup that comes during preparation waits for it.
class MessageCatalogue {
public:
    template <size_t N>
    explicit MessageCatalogue(MessageRow (&rows)[N]) : rows_(rows), count_(int(N)) {}
    MessageCatalogue(MessageRow* rows, int count) : rows_(rows), count_(count) {}
    MessageCatalogue(const MessageCatalogue&) = delete;
    MessageCatalogue& operator=(const MessageCatalogue&) = delete;

    MessageRow* rows() const { return rows_; }
    // Row count, the closing row included.
    int count() const { return count_; }
    std::once_flag& preparation() { return prepared_; }

private:
    MessageRow* rows_;
    int count_;
    std::once_flag prepared_;
};

// Makes catalogue the running program's (program start, before any lookup).
// Its rows keep their texts: a catalogue is prepared once, by its first lookup.
void InitMessageCatalogue(MessageCatalogue& catalogue);
// The running program's catalogue, or nullptr before InitMessageCatalogue.
MessageCatalogue* RunningMessageCatalogue();

// The rows of a catalogue that is another program's with changes: the rows of
// `base` without the ids in `removed`, plus `added`, in id order and closed by
// base's closing row. The texts are base's (they live as long as the program).
std::vector<MessageRow> DerivedMessageRows(MessageCatalogue& base, const std::vector<int>& removed,
                                           const std::vector<MessageRow>& added);

// Text of a message of the running program's catalogue; "?????" for an id it
// lacks (or when no catalogue was installed). Valid for the rest of the run.
const std::string& GetMessageText(int id);

// Text of a message id of catalogue; prepares the catalogue on the first call.
// A binary search without allocation.
const std::string& LookupMessage(MessageCatalogue& catalogue, int id);

// Where the preparation looks for the language file.
struct LanguageFileSearch {
    unsigned primary = 9;          // Windows primary language
    unsigned sub = 1;              // sublanguage
    std::string workingFolder;     // "" = the process's working folder
    std::string executableFolder;  // "" = the executable's folder is not searched
};
// The system language and the executable's folder.
LanguageFileSearch DefaultLanguageFileSearch();

// Prepares catalogue once (the checks, the language file, the fill-in) with
// search; later calls and LookupMessage do nothing more. Tests prepare with
// their own search; programs let the first lookup prepare with the default.
void PrepareMessageCatalogue(MessageCatalogue& catalogue, const LanguageFileSearch& search);

// The language file name of a language: "%02x%02x.txt" of the low bytes.
std::string LanguageFileName(unsigned primary, unsigned sub);
// The language file the preparation reads: the names of (primary, sub),
// (primary, 1) and (9, 1) in turn, each tried as the bare name, ".\StringTable\"
// and "..\StringTable\" in the working folder and then in the executable's
// folder. "" when there is none.
std::string FindLanguageFile(const LanguageFileSearch& search);

// The steps of the preparation, each over rows [0, count) with the closing row
// last. Their reports are "Error" boxes with the stop icon.
void CheckMessageIdOrder(const MessageRow* rows, int count);
void CheckDuplicateMessages(const MessageRow* rows, int count);
// Reads the language file found by search into the rows; false when there is none.
bool LoadLanguageFile(MessageRow* rows, int count, const LanguageFileSearch& search);
// Reads an open language file: each "English" := "translation" line sets the
// row whose English text is the key (a later line wins). A translation field
// that is not quoted text (an empty translation among them) is reported and the
// row keeps its English text.
void ReadLanguageFile(std::FILE* file, MessageRow* rows, int count);
void FillUndefinedMessages(MessageRow* rows, int count);

// One line of a language file split into its key and its translation.
struct LanguageLine {
    std::string key;
    std::string text;
    bool keyMalformed = false;   // the key field was not quoted text (kept raw)
    bool textMalformed = false;  // the translation field was not quoted text (kept raw)
};
// Drops the line end, turns each backslash-n into a line feed and splits at the
// first ":=" (nothing when there is none or it starts the line); each side is
// cut to what its quotes enclose by TrimToQuotes.
LanguageLine SplitLanguageLine(std::string line);
// Keeps the bytes strictly between the first and the last double quote. A field
// with fewer than two quotes, or whose quotes enclose nothing, stays as it is,
// is shown in a box, and the result is false.
bool TrimToQuotes(std::string& field);

// The catalogue text of a peripheral device type (INQUIRY) and WriterKind
// (255 = any), from the table every disc program carries.
const std::string& DeviceTypeText(int type, int kind);
