/*
 * Reads a text cue sheet line by line into a list of files and a list of tracks. Each command acts
 * on what came before it: a TRACK belongs to the latest FILE and session, and INDEX, gap and FLAGS
 * lines change the latest track, so their order in the text matters. Parsing stops at the first
 * bad line with its number in the message. A last pass makes sure that there is at least one track
 * and that each has an INDEX 01, which code using the result can then rely on.
 */
#include "CueSheetFile.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace vbus {

namespace {

struct TypeInfo {
    const char* name;
    uint32_t size;
    uint8_t mode;
};
// The sector size alone does not tell the mode, since 2352 appears for audio, Mode 1 and Mode 2.
// Names are compared in upper case.
constexpr TypeInfo kTypes[] = {
    {"AUDIO", 2352, 0},      {"MODE1/2048", 2048, 1}, {"MODE1/2352", 2352, 1}, {"MODE2/2336", 2336, 2},
    {"MODE2/2352", 2352, 2}, {"CDI/2336", 2336, 2},   {"CDI/2352", 2352, 2},
};

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

bool parseTime(const std::string& text, int32_t* frames) {
    unsigned m = 0, s = 0, f = 0;
    char tail = 0;
    // The extra %c catches trailing characters: "00:02:00" converts three fields and passes as 150
    // frames, while "00:02:00x" converts four and is refused.
    if (std::sscanf(text.c_str(), "%u:%u:%u%c", &m, &s, &f, &tail) != 3 || s >= 60 || f >= 75 || m > 99)
        return false;
    *frames = int32_t((m * 60 + s) * 75 + f);
    return true;
}

// The next word of a line; a word in double quotes may hold blanks.
bool nextWord(std::istringstream& in, std::string* out) {
    in >> std::ws;
    // A quoted word ends at the next quote, or at the end of the line when there is none. An empty
    // pair of quotes counts as a word, so the caller checks for an empty name itself.
    if (in.peek() == '"') {
        in.get();
        std::getline(in, *out, '"');
        return bool(in) || !out->empty();
    }
    return bool(in >> *out);
}

}  // namespace

// On failure, out keeps the entries read up to the bad line, so use it only when the result is
// true.
bool CueSheetFile::parse(const std::string& text, CueSheetFile* out, std::string* error) {
    *out = CueSheetFile{};
    std::istringstream lines(text);
    std::string line;
    int lineNumber = 0;
    int session = 1;
    auto fail = [&](const std::string& what) {
        *error = "cue sheet line " + std::to_string(lineNumber) + ": " + what;
        return false;
    };
    while (std::getline(lines, line)) {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A UTF-8 byte order mark would otherwise become part of the first keyword and make it
        // unknown.
        if (lineNumber == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        std::istringstream in(line);
        std::string keyword;
        if (!(in >> keyword)) continue;
        keyword = upper(keyword);
        if (keyword == "FILE") {
            std::string name, kind;
            if (!nextWord(in, &name) || name.empty()) return fail("FILE without a name");
            in >> kind;
            // A missing type leaves kind empty and is refused here too.
            if (upper(kind) != "BINARY") return fail("only BINARY files are supported");
            out->files.push_back(name);
        } else if (keyword == "TRACK") {
            if (out->files.empty()) return fail("TRACK before FILE");
            int number = 0;
            std::string type;
            if (!(in >> number >> type) || number < 1 || number > 99) return fail("TRACK needs a number 1-99 and a mode");
            // The first track may have any number from 1 to 99; after that each number is one
            // higher than the last.
            if (!out->tracks.empty() && number != out->tracks.back().number + 1)
                return fail("track numbers must follow one another");
            CueTrackEntry t;
            t.number = number;
            t.session = session;
            t.file = int(out->files.size()) - 1;
            t.type = upper(type);
            const TypeInfo* info = nullptr;
            for (const auto& ti : kTypes)
                if (t.type == ti.name) info = &ti;
            if (!info) return fail("unsupported track mode " + type);
            t.sectorSize = info->size;
            t.mode = info->mode;
            out->tracks.push_back(t);
        } else if (keyword == "INDEX") {
            if (out->tracks.empty()) return fail("INDEX before TRACK");
            int number = -1;
            std::string time;
            int32_t frames = 0;
            if (!(in >> number >> time) || number < 0 || number > 99 || !parseTime(time, &frames))
                return fail("INDEX needs a number and mm:ss:ff");
            CueTrackEntry& t = out->tracks.back();
            if (number == 0) {
                // INDEX 00 may come once and only ahead of INDEX 01, so index1 - index0 is never
                // negative.
                if (t.index0 >= 0 || t.index1 >= 0) return fail("INDEX 00 out of order");
                t.index0 = frames;
            } else if (number == 1) {
                if (t.index1 >= 0 || (t.index0 >= 0 && frames < t.index0)) return fail("INDEX 01 out of order");
                t.index1 = frames;
            } else if (t.index1 < 0 || frames < t.index1) {
                return fail("INDEX out of order");
            }
        } else if (keyword == "PREGAP" || keyword == "POSTGAP") {
            if (out->tracks.empty()) return fail(keyword + " before TRACK");
            std::string time;
            int32_t frames = 0;
            if (!(in >> time) || !parseTime(time, &frames)) return fail(keyword + " needs mm:ss:ff");
            (keyword == "PREGAP" ? out->tracks.back().pregap : out->tracks.back().postgap) = frames;
        } else if (keyword == "FLAGS") {
            if (out->tracks.empty()) return fail("FLAGS before TRACK");
            std::string flag;
            while (in >> flag) {
                flag = upper(flag);
                // These are the low control bits of the Q sub-channel. SCMS is accepted without
                // setting a bit.
                if (flag == "PRE") out->tracks.back().flags |= 1;
                else if (flag == "DCP") out->tracks.back().flags |= 2;
                else if (flag == "4CH") out->tracks.back().flags |= 8;
                else if (flag != "SCMS") return fail("unknown flag " + flag);
            }
        } else if (keyword == "REM") {
            std::string what;
            int number = 0;
            if ((in >> what) && upper(what) == "SESSION") {
                // Ahead of the first track only session 1 is accepted; later each number must be
                // one above the current session.
                if (!(in >> number) || number != (out->tracks.empty() ? 1 : session + 1))
                    return fail("sessions must follow one another");
                session = number;
            }
        } else if (keyword == "CATALOG" || keyword == "ISRC" || keyword == "TITLE" || keyword == "PERFORMER" ||
                   keyword == "SONGWRITER" || keyword == "CDTEXTFILE") {
            // Descriptive entries carry nothing the disc layout needs.
        } else {
            return fail("unknown command " + keyword);
        }
    }
    if (out->tracks.empty()) {
        *error = "cue sheet without tracks";
        return false;
    }
    // This can be checked only after the whole text is read, because an INDEX may follow its TRACK
    // at any later line. There is no single line to blame, so the message names the track.
    for (const CueTrackEntry& t : out->tracks)
        if (t.index1 < 0) {
            *error = "cue sheet: track " + std::to_string(t.number) + " has no INDEX 01";
            return false;
        }
    return true;
}

}  // namespace vbus
