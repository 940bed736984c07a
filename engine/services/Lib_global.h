// Lib_global: plain helpers every disc program shares. Message boxes, number
// grouping, 64-bit file facts, name ordering and file opening are Qt-free and
// live in Lib_global.cpp; the folder browser, shell icons and file-type texts
// need Qt and live in Lib_global_qt.cpp (library engine_ui).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class QIcon;
class QString;
class QWidget;

// Open modes of OpenFileHandle: one access mode, optionally or-ed with one
// sharing flag (sharing flags are accepted and have no effect here).
enum : int {
    fmOpenRead = 0x00,
    fmOpenWrite = 0x01,
    fmOpenReadWrite = 0x02,
    fmShareExclusive = 0x10,
    fmShareDenyWrite = 0x20,
    fmShareDenyNone = 0x40,
};

// Brings the application to the front, then shows the message box with the
// Win32 flags (MB_* of AppSeams.h); returns IDOK, IDCANCEL, IDYES or IDNO.
int MessageBoxToFront(const std::string& text, const std::string& caption, unsigned flags);

// Rewrites a positive decimal number with "," every three digits from the right
// (1234567 -> 1,234,567). Zero, negative numbers and texts that are not a
// decimal number are left as they are.
void GroupThousands(std::string& text);

// Lets the user choose a folder below the file-system root; on 1 `path` holds the
// chosen folder without a trailing "/" ("/" itself stays "/"). 0 when cancelled. Qt.
int BrowseForFolder(QWidget* owner, const std::string& title, std::string& path);

// A Windows file filter "description|*.a;*.b" as a file dialog's name filter
// "description (*.a *.b)": the description without the patterns it names, and
// the patterns after the bar separated by spaces, which is how a file dialog
// reads them (';' would make one pattern that matches nothing).
std::string NameFilterText(const std::string& filter);
// NameFilterText as a QString. Qt.
QString NameFilterOf(const std::string& filter);

// 64-bit facts of an open file handle. FileSizeOf and FilePositionOf give -1 when
// the handle cannot seek; IsEndOfFile is 1 when the position is at or past the size.
int IsEndOfFile(int handle);
int64_t FileSizeOf(int handle);
int64_t FilePositionOf(int handle);

// The large and small icons the desktop shows for `path`; either out may be
// nullptr; an icon the desktop has none for is left null. Qt.
void GetShellIcons(const std::string& path, QIcon* largeIcon, QIcon* smallIcon);

// Upper case of a UTF-8 text by the Unicode simple upper-case mapping, character
// by character; bytes that are not valid UTF-8 are kept as they are.
std::string UpperCaseName(std::string_view name);

// The order of folder and file names everywhere: both names upper-cased, then
// compared byte by byte as signed 8-bit numbers with "~" counting as 1; the end
// of a name counts as 0. Returns first minus second at the first difference, 0
// when equal. So "~" sorts after the end of a name and before every other
// printable character, and a byte of 0x80 or above sorts before the end.
int CompareNames(std::string_view a, std::string_view b);

// The desktop's description of the file type of `path` by its extension, or the
// extension without its dot in upper case, a blank and `word` ("MP3 File"; a
// name without extension gives " File"). Qt.
void GetFileTypeText(const std::string& path, std::string& text, const std::string& word);

// Size (64-bit decimal, no grouping), last-write date "YYYY/MM/DD" and time
// "hh:mm:ss" in local time (seconds rounded down to even, as the packed
// stamps have them) and type text of a file. Hidden files (leading dot) are
// found; folders are not. 1 when found; 0 leaves the outputs untouched. Qt.
int GetFileInfoTexts(const std::string& path, std::string& size, std::string& date, std::string& time,
                     std::string& type, const std::string& word);

// Opens `path` in `mode` (fmOpen* | fmShare*) and returns a handle above 0, or a
// negative value on failure. fmOpenWrite first creates the file, or empties an
// existing one, with `createPermissions` (read and write for the owner only
// unless asked; the user's umask applies), and then opens it for reading and
// writing. Handles are not inherited by child processes.
int OpenFileHandle(const std::string& path, int mode, unsigned createPermissions = 0600);
// The permissions of a file the user keeps (a rip): what the user's umask leaves of these.
constexpr unsigned kUserFilePermissions = 0666;

// Creates `path` for reading and writing, owner only; -1 when the name exists
// (a link included: it is never followed).
int CreateFileExclusive(const std::string& path);

// Reads up to n bytes (retrying short reads); the bytes read, or -1 on an error.
int64_t ReadFull(int handle, uint8_t* destination, size_t n);
// Writes n bytes (retrying short writes); false when not all were written.
bool WriteFull(int handle, const uint8_t* source, size_t n);
// The same at a byte offset of the file, leaving the file position alone.
bool WriteFullAt(int handle, const uint8_t* source, size_t n, uint64_t offset);
