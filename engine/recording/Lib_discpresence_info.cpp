/*
 * Turns what a drive reports about its disc and itself into display text, without touching any
 * widget. BuildDiscInfoTree reads the table of contents into a layout record, lets AddOpenSession
 * append a session that is not closed yet, and then formats sessions and tracks from that one
 * record. The order matters, because counts, track ends and labels must be taken after the append.
 * Formatted lines go through FormatMessageText, which checks a translated format against the
 * English one before passing it arguments. BuildDriveInfoText is independent of the tree and adds
 * speed factors to a description.
 */
#include "Lib_discpresence_info.h"

#include <cstdarg>
#include <cstdio>
#include <string_view>

#include "Lib_aspi.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Stringtable.h"

namespace {

// The conversions of a printf format, in order ("%02d" -> "d", "%06ld" -> "ld");
// false for a conversion this code does not pass ("%s", "%n", "*").
bool Conversions(const std::string& format, std::string& out) {
    // Flags and width are skipped because they do not change the argument's type. "Track %02d -
    // %06ld" gives "d,ld,", and "%%" adds nothing. A precision, a second 'l' or a lone '%' at the
    // end returns false.
    out.clear();
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        if (++i >= format.size()) return false;
        if (format[i] == '%') continue;
        while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos) ++i;
        while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
        if (i < format.size() && format[i] == 'l') {
            out += 'l';
            ++i;
        }
        if (i >= format.size() || (format[i] != 'd' && format[i] != 'u')) return false;
        // An unsigned conversion is noted as 'd' too, since it takes an argument of the same size.
        out += 'd';
        out += ',';
    }
    return true;
}

bool IsRecorder(int writerKind) { return writerKind == 1 || writerKind == 2; }

int TrackModeMessageId(int mode) {
    switch (mode) {
    case TRACK_MODE_AUDIO: return 111;
    case TRACK_MODE_1: return 112;
    case TRACK_MODE_2: return 113;
    default: return 114;
    }
}

// Adds the tracks of a session written track at once but not closed: the
// tracks from nextTrack on whose track information shows no free blocks. The
// session's lead-out is the start of the first track that was not added.
void AddOpenSession(const DiscRecorder& recorder, DiscInfoTree& tree, int nextTrack) {
    const int a = recorder.adapter, t = recorder.target, l = recorder.lun;
    DiscLayoutRecord& r = tree.layout;
    SetWriteParams(a, t, l, WRITE_TYPE_TAO, 0, DATA_BLOCK_MODE1, 0, 0, 150);
    int start = 0, freeBlocks = -1, trackMode = 0;
    if (nextTrack > kLayoutMaxTracks ||
        ReadTrackInfoRetry(a, t, l, nextTrack, &start, nullptr, &freeBlocks, &trackMode) != 0) {
        return;
    }
    // Stored before the checks below, so the free blocks are reported even when no open session is
    // added.
    tree.freeBlocks = freeBlocks;
    const int session = LayoutSessionCount(r);
    // Free blocks in the next track mean it has not been written, so there is no open session to
    // add. The session limit is tested here because the count is used as an array index below.
    if (freeBlocks != 0 || session >= kLayoutMaxSessions) return;
    tree.openSession = 1;
    r.sessionCount = session + 1;
    r.sessionFirstTrack[session] = nextTrack;
    r.sessionLastTrack[session] = nextTrack - 1;
    for (int track = nextTrack; track <= kLayoutMaxTracks; ++track) {
        // The first pass uses the values already read above, so at least one track is added.
        // Suppose nextTrack is 3, tracks 3 and 4 have no free blocks, and track 5 starts at 50000
        // with some left: the session becomes 3 to 4 with its lead-out at 50000.
        if (track > nextTrack &&
            (ReadTrackInfoRetry(a, t, l, track, &start, nullptr, &freeBlocks, &trackMode) != 0 || freeBlocks != 0)) {
            tree.freeBlocks = freeBlocks;
            break;
        }
        r.trackStart[track - 1] = start;
        // Bit 0x04 of the control field marks a data track; only then is the drive asked which
        // data mode it has.
        r.trackMode[track - 1] = (trackMode & 0x04)
                                     ? GetTrackDataMode(a, t, l, recorder.readMethod, 0, start)
                                     : TRACK_MODE_AUDIO;
        r.sessionLastTrack[session] = track;
        r.trackCount = track;
        // Cleared so that a loop running past the last possible track leaves a lead-out of 0
        // instead of the last track's start.
        start = 0;
    }
    r.sessionLeadOut[session] = start;
}

}  // namespace

std::string FormatMessageText(int id, const char* english, ...) {
    const std::string& text = GetMessageText(id);
    std::string want, got;
    // The sequences must agree in order and size. A translation with "%d" where the English text
    // has "%ld" would make vsnprintf read the wrong argument type, so the English format is used
    // instead.
    const bool usable = Conversions(english, want) && Conversions(text, got) && want == got;
    const char* format = usable ? text.c_str() : english;
    // Longer text is cut to 511 bytes and the terminator.
    char buffer[512];
    va_list args;
    va_start(args, english);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

DiscInfoTree BuildDiscInfoTree(const DiscRecorder& recorder, int writerKind, int mode) {
    DiscInfoTree tree;
    const int a = recorder.adapter, t = recorder.target, l = recorder.lun;
    if (mode != DISC_INFO_BRIEF)
        tree.erasableLabel = GetMessageText(102) + GetMessageText(IsDiscErasable(a, t, l) == 1 ? 103 : 104);
    PauseResume(a, t, l);
    // A drive that is not a recorder is not asked and counts as blank; the value shows only when
    // no session is found.
    const bool blank = IsRecorder(writerKind) ? IsDiscBlank(a, t, l) == 1 : true;

    DiscLayoutRecord& r = tree.layout;
    if (ReadTocRecord(recorder, r) == 0) TrimTrackEnds(recorder, 0, r);

    // "0" stands for no ATIP text and adds no root below.
    std::string atip = "0";
    if (mode == DISC_INFO_FULL) {
        atip = ReadAtip(a, t, l);
        int last = 0;
        const int sessions = LayoutSessionCount(r);
        // The track after the last session's last one, or 1 when there is no session or the last
        // one holds no tracks.
        const int nextTrack =
            sessions > 0 && LayoutSessionTracks(r, sessions - 1, nullptr, &last) ? last + 1 : 1;
        AddOpenSession(recorder, tree, nextTrack);
        // Repeated because AddOpenSession fills in no last readable block for the tracks it
        // appends, and the lengths below are computed from it.
        TrimTrackEnds(recorder, 0, r);
    }

    const int sessions = LayoutSessionCount(r);
    tree.sessionsLabel = GetMessageText(1021) + std::to_string(sessions);
    tree.tracksLabel = GetMessageText(1022) + std::to_string(LayoutTrackCount(r));

    if (atip != "0") tree.roots.push_back({atip, {}});
    if (sessions == 0) {
        tree.sessionsLabel = GetMessageText(115) + (blank ? "Yes" : "No");
        tree.tracksLabel.clear();
    } else {
        DiscInfoNode root{GetMessageText(105), {}};
        for (int s = 0; s < sessions; ++s) {
            int first = 0, last = 0;
            const bool hasTracks = LayoutSessionTracks(r, s, &first, &last);
            DiscInfoNode node;
            node.text = FormatMessageText(106, "Session %02d : Track %02d - %02d  Lead Out : %06ld", s + 1,
                                          int(r.sessionFirstTrack[s]), int(r.sessionLastTrack[s]),
                                          long(r.sessionLeadOut[s]));
            // An appended open session is the last in the record, so only that position can get
            // the incomplete mark.
            if (mode == DISC_INFO_FULL)
                node.text += GetMessageText(s == sessions - 1 && tree.openSession == 1 ? 107 : 108);
            for (int track = first; hasTracks && track <= last; ++track) {
                const int i = track - 1;
                DiscInfoNode item;
                // Both ends count towards the length: a track from 1000 to 2999 is shown as 2000
                // blocks.
                item.text = FormatMessageText(110, "Track %02d : Start = %06ld  Length = %06ld  ", track,
                                              long(r.trackStart[i]),
                                              long(r.trackLastReadable[i]) - long(r.trackStart[i]) + 1);
                item.text += GetMessageText(TrackModeMessageId(r.trackMode[i]));
                node.children.push_back(std::move(item));
            }
            root.children.push_back(std::move(node));
        }
        // Taken before the push, so it is 1 when an ATIP root comes first and 0 otherwise.
        tree.sessionsRoot = int(tree.roots.size());
        tree.roots.push_back(std::move(root));
    }
    if (mode == DISC_INFO_FULL)
        tree.freeBlocksLabel = GetMessageText(118) + std::to_string(tree.freeBlocks) + GetMessageText(119);
    return tree;
}

std::string BuildDriveInfoText(const DiscRecorder& recorder, int writerKind, const std::string& description) {
    const int a = recorder.adapter, t = recorder.target, l = recorder.lun;
    std::string text = description;
    int maxRead = 0, maxWrite = 0;
    // All three rounds run whatever they return. The speeds start at 0, which is shown as message
    // 147 instead of a factor if no round supplies one.
    for (int i = 0; i < 3; ++i) {
        TestUnitReady(a, t, l, 0);
        GetDriveCapabilities(a, t, l, nullptr, nullptr, nullptr, nullptr, &maxRead, &maxWrite, nullptr, nullptr,
                             nullptr, nullptr);
    }
    const auto factor = [](int kbps) {
        return kbps > 0 ? std::to_string(KbpsToSpeedFactor(kbps)) + "x" : GetMessageText(147);
    };
    const bool isRecorder = IsRecorder(writerKind);
    text += GetMessageText(146) + factor(maxRead);
    if (isRecorder) text += GetMessageText(148) + factor(maxWrite);
    // Current speeds are added only when the drive reports ready; the maximum speeds above are
    // shown either way.
    if (TestUnitReady(a, t, l, 0) == 1) {
        int readSpeed = 0, writeSpeed = 0;
        GetCurrentSpeeds(a, t, l, &readSpeed, &writeSpeed);
        text += GetMessageText(177) + factor(readSpeed);
        if (isRecorder) text += GetMessageText(179) + factor(writeSpeed);
    }
    return text;
}
