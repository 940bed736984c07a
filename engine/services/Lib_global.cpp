/*
 * Collects helpers for message boxes, number and filter texts, file names and raw file
 * descriptors. Name comparison and upper-casing share one decoder and one case table, so both fold
 * letters alike; the comparison walks the two names byte by byte without building new strings. The
 * descriptor helpers hide short transfers and interrupted calls, and report failure through their
 * return value.
 */
#include "Lib_global.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <iterator>

#include "AppSeams.h"
#include "Utf8.h"

namespace {

// Unicode 14.0 simple upper-case mapping: every code point c in [first, last]
// with (c - first) % stride == 0 maps to c + delta.
struct UpperRange {
    char32_t first;
    char32_t last;
    int32_t delta;
    // Stride 2 serves alphabets where capitals and small letters alternate: in 0x0101 to 0x012F
    // only the odd code points are small letters.
    uint32_t stride;
};

// Entries must stay in ascending order without overlap, because upperOf finds them by binary
// search.
constexpr UpperRange kUpperRanges[] = {
    {0x0061, 0x007A, -32, 1}, {0x00B5, 0x00B5, 743, 1}, {0x00E0, 0x00F6, -32, 1}, {0x00F8, 0x00FE, -32, 1},
    {0x00FF, 0x00FF, 121, 1}, {0x0101, 0x012F, -1, 2}, {0x0131, 0x0131, -232, 1}, {0x0133, 0x0137, -1, 2},
    {0x013A, 0x0148, -1, 2}, {0x014B, 0x0177, -1, 2}, {0x017A, 0x017E, -1, 2}, {0x017F, 0x017F, -300, 1},
    {0x0180, 0x0180, 195, 1}, {0x0183, 0x0185, -1, 2}, {0x0188, 0x0188, -1, 1}, {0x018C, 0x018C, -1, 1},
    {0x0192, 0x0192, -1, 1}, {0x0195, 0x0195, 97, 1}, {0x0199, 0x0199, -1, 1}, {0x019A, 0x019A, 163, 1},
    {0x019E, 0x019E, 130, 1}, {0x01A1, 0x01A5, -1, 2}, {0x01A8, 0x01A8, -1, 1}, {0x01AD, 0x01AD, -1, 1},
    {0x01B0, 0x01B0, -1, 1}, {0x01B4, 0x01B6, -1, 2}, {0x01B9, 0x01B9, -1, 1}, {0x01BD, 0x01BD, -1, 1},
    {0x01BF, 0x01BF, 56, 1}, {0x01C5, 0x01C5, -1, 1}, {0x01C6, 0x01C6, -2, 1}, {0x01C8, 0x01C8, -1, 1},
    {0x01C9, 0x01C9, -2, 1}, {0x01CB, 0x01CB, -1, 1}, {0x01CC, 0x01CC, -2, 1}, {0x01CE, 0x01DC, -1, 2},
    {0x01DD, 0x01DD, -79, 1}, {0x01DF, 0x01EF, -1, 2}, {0x01F2, 0x01F2, -1, 1}, {0x01F3, 0x01F3, -2, 1},
    {0x01F5, 0x01F5, -1, 1}, {0x01F9, 0x021F, -1, 2}, {0x0223, 0x0233, -1, 2}, {0x023C, 0x023C, -1, 1},
    {0x023F, 0x0240, 10815, 1}, {0x0242, 0x0242, -1, 1}, {0x0247, 0x024F, -1, 2}, {0x0250, 0x0250, 10783, 1},
    {0x0251, 0x0251, 10780, 1}, {0x0252, 0x0252, 10782, 1}, {0x0253, 0x0253, -210, 1}, {0x0254, 0x0254, -206, 1},
    {0x0256, 0x0257, -205, 1}, {0x0259, 0x0259, -202, 1}, {0x025B, 0x025B, -203, 1}, {0x025C, 0x025C, 42319, 1},
    {0x0260, 0x0260, -205, 1}, {0x0261, 0x0261, 42315, 1}, {0x0263, 0x0263, -207, 1}, {0x0265, 0x0265, 42280, 1},
    {0x0266, 0x0266, 42308, 1}, {0x0268, 0x0268, -209, 1}, {0x0269, 0x0269, -211, 1}, {0x026A, 0x026A, 42308, 1},
    {0x026B, 0x026B, 10743, 1}, {0x026C, 0x026C, 42305, 1}, {0x026F, 0x026F, -211, 1}, {0x0271, 0x0271, 10749, 1},
    {0x0272, 0x0272, -213, 1}, {0x0275, 0x0275, -214, 1}, {0x027D, 0x027D, 10727, 1}, {0x0280, 0x0280, -218, 1},
    {0x0282, 0x0282, 42307, 1}, {0x0283, 0x0283, -218, 1}, {0x0287, 0x0287, 42282, 1}, {0x0288, 0x0288, -218, 1},
    {0x0289, 0x0289, -69, 1}, {0x028A, 0x028B, -217, 1}, {0x028C, 0x028C, -71, 1}, {0x0292, 0x0292, -219, 1},
    {0x029D, 0x029D, 42261, 1}, {0x029E, 0x029E, 42258, 1}, {0x0345, 0x0345, 84, 1}, {0x0371, 0x0373, -1, 2},
    {0x0377, 0x0377, -1, 1}, {0x037B, 0x037D, 130, 1}, {0x03AC, 0x03AC, -38, 1}, {0x03AD, 0x03AF, -37, 1},
    {0x03B1, 0x03C1, -32, 1}, {0x03C2, 0x03C2, -31, 1}, {0x03C3, 0x03CB, -32, 1}, {0x03CC, 0x03CC, -64, 1},
    {0x03CD, 0x03CE, -63, 1}, {0x03D0, 0x03D0, -62, 1}, {0x03D1, 0x03D1, -57, 1}, {0x03D5, 0x03D5, -47, 1},
    {0x03D6, 0x03D6, -54, 1}, {0x03D7, 0x03D7, -8, 1}, {0x03D9, 0x03EF, -1, 2}, {0x03F0, 0x03F0, -86, 1},
    {0x03F1, 0x03F1, -80, 1}, {0x03F2, 0x03F2, 7, 1}, {0x03F3, 0x03F3, -116, 1}, {0x03F5, 0x03F5, -96, 1},
    {0x03F8, 0x03F8, -1, 1}, {0x03FB, 0x03FB, -1, 1}, {0x0430, 0x044F, -32, 1}, {0x0450, 0x045F, -80, 1},
    {0x0461, 0x0481, -1, 2}, {0x048B, 0x04BF, -1, 2}, {0x04C2, 0x04CE, -1, 2}, {0x04CF, 0x04CF, -15, 1},
    {0x04D1, 0x052F, -1, 2}, {0x0561, 0x0586, -48, 1}, {0x10D0, 0x10FA, 3008, 1}, {0x10FD, 0x10FF, 3008, 1},
    {0x13F8, 0x13FD, -8, 1}, {0x1C80, 0x1C80, -6254, 1}, {0x1C81, 0x1C81, -6253, 1}, {0x1C82, 0x1C82, -6244, 1},
    {0x1C83, 0x1C84, -6242, 1}, {0x1C85, 0x1C85, -6243, 1}, {0x1C86, 0x1C86, -6236, 1}, {0x1C87, 0x1C87, -6181, 1},
    {0x1C88, 0x1C88, 35266, 1}, {0x1D79, 0x1D79, 35332, 1}, {0x1D7D, 0x1D7D, 3814, 1}, {0x1D8E, 0x1D8E, 35384, 1},
    {0x1E01, 0x1E95, -1, 2}, {0x1E9B, 0x1E9B, -59, 1}, {0x1EA1, 0x1EFF, -1, 2}, {0x1F00, 0x1F07, 8, 1},
    {0x1F10, 0x1F15, 8, 1}, {0x1F20, 0x1F27, 8, 1}, {0x1F30, 0x1F37, 8, 1}, {0x1F40, 0x1F45, 8, 1},
    {0x1F51, 0x1F57, 8, 2}, {0x1F60, 0x1F67, 8, 1}, {0x1F70, 0x1F71, 74, 1}, {0x1F72, 0x1F75, 86, 1},
    {0x1F76, 0x1F77, 100, 1}, {0x1F78, 0x1F79, 128, 1}, {0x1F7A, 0x1F7B, 112, 1}, {0x1F7C, 0x1F7D, 126, 1},
    {0x1FB0, 0x1FB1, 8, 1}, {0x1FBE, 0x1FBE, -7205, 1}, {0x1FD0, 0x1FD1, 8, 1}, {0x1FE0, 0x1FE1, 8, 1},
    {0x1FE5, 0x1FE5, 7, 1}, {0x214E, 0x214E, -28, 1}, {0x2170, 0x217F, -16, 1}, {0x2184, 0x2184, -1, 1},
    {0x24D0, 0x24E9, -26, 1}, {0x2C30, 0x2C5F, -48, 1}, {0x2C61, 0x2C61, -1, 1}, {0x2C65, 0x2C65, -10795, 1},
    {0x2C66, 0x2C66, -10792, 1}, {0x2C68, 0x2C6C, -1, 2}, {0x2C73, 0x2C73, -1, 1}, {0x2C76, 0x2C76, -1, 1},
    {0x2C81, 0x2CE3, -1, 2}, {0x2CEC, 0x2CEE, -1, 2}, {0x2CF3, 0x2CF3, -1, 1}, {0x2D00, 0x2D25, -7264, 1},
    {0x2D27, 0x2D27, -7264, 1}, {0x2D2D, 0x2D2D, -7264, 1}, {0xA641, 0xA66D, -1, 2}, {0xA681, 0xA69B, -1, 2},
    {0xA723, 0xA72F, -1, 2}, {0xA733, 0xA76F, -1, 2}, {0xA77A, 0xA77C, -1, 2}, {0xA77F, 0xA787, -1, 2},
    {0xA78C, 0xA78C, -1, 1}, {0xA791, 0xA793, -1, 2}, {0xA794, 0xA794, 48, 1}, {0xA797, 0xA7A9, -1, 2},
    {0xA7B5, 0xA7C3, -1, 2}, {0xA7C8, 0xA7CA, -1, 2}, {0xA7D1, 0xA7D1, -1, 1}, {0xA7D7, 0xA7D9, -1, 2},
    {0xA7F6, 0xA7F6, -1, 1}, {0xAB53, 0xAB53, -928, 1}, {0xAB70, 0xABBF, -38864, 1}, {0xFF41, 0xFF5A, -32, 1},
    {0x10428, 0x1044F, -40, 1}, {0x104D8, 0x104FB, -40, 1}, {0x10597, 0x105A1, -39, 1}, {0x105A3, 0x105B1, -39, 1},
    {0x105B3, 0x105B9, -39, 1}, {0x105BB, 0x105BC, -39, 1}, {0x10CC0, 0x10CF2, -64, 1}, {0x118C0, 0x118DF, -32, 1},
    {0x16E60, 0x16E7F, -32, 1}, {0x1E922, 0x1E943, -34, 1},
};

// Gives the simple one-to-one capital of a code point, or the code point itself when the table has
// none.
char32_t upperOf(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
    // Searches for the first range whose last is not below c. That range may still start after c,
    // or its stride may pass over c, so both are tested afterwards. For 0x0103 the range from
    // 0x0101 matches with offset 2 and gives 0x0102; 0x0102 has offset 1 and stays.
    size_t lo = 0, hi = std::size(kUpperRanges);
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (kUpperRanges[mid].last < c) lo = mid + 1;
        else hi = mid;
    }
    if (lo == std::size(kUpperRanges)) return c;
    const UpperRange& r = kUpperRanges[lo];
    if (c < r.first || (c - r.first) % r.stride != 0) return c;
    return char32_t(int32_t(c) + r.delta);
}

// Decodes one well-formed UTF-8 sequence at s[i]; returns its length, 0 when the
// bytes there are not one (overlong forms, surrogates and cut sequences included).
size_t decodeUtf8(std::string_view s, size_t i, char32_t& c) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    unsigned char b0 = b(0);
    size_t len;
    // The smallest code point that needs this many bytes. A lower result is an overlong form: C0
    // 80 decodes to 0, below 0x80, and is refused.
    char32_t min;
    if (b0 < 0x80) {
        c = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // Checked before the continuation bytes are read, so a sequence cut off at the end of the text
    // is not read past it.
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((b(k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: C3 A9 starts as 0x03 and becomes 0xE9.
        c = (c << 6) | (b(k) & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return len;
}

// A name byte's weight in the order: signed, with "~" pulled down to 1 so that
// short-name tails ("A~1") sort right after the end of a name.
int nameByteWeight(char byte) {
    if (byte == '~') return 1;
    // The explicit signed cast gives the same order on platforms where plain char is unsigned.
    // Bytes from 0x80 up weigh less than 0, so they sort before the end of a name and before
    // ASCII.
    return static_cast<signed char>(byte);
}

}  // namespace

int MessageBoxToFront(const std::string& text, const std::string& caption, unsigned flags) {
    return ShowMessageBox(text, caption, flags, true);
}

// Rewrites the text in place with a comma between groups of three digits. Zero, negative numbers
// and values too large for int64_t are left as they are.
void GroupThousands(std::string& text) {
    int64_t value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // from_chars accepts a minus sign but no plus, so a leading plus is stepped over; it is absent
    // from the rewritten text.
    if (first != last && *first == '+') ++first;
    auto [end, ec] = std::from_chars(first, last, value);
    // Only a whole decimal number is rewritten; anything else stays as it is.
    if (ec != std::errc() || end != last || value <= 0) return;
    std::string result;
    // Builds the text from the right: 1234567 gives ",567", then ",234,567", and the remaining 1
    // is put in front after the loop.
    while (value >= 1000) {
        int group = int(value % 1000);
        // Three digits are written even for a small group, so 1005 becomes 1,005 and not 1,5.
        const char digits[3] = {char('0' + group / 100), char('0' + group / 10 % 10), char('0' + group % 10)};
        result.insert(0, digits, 3);
        value /= 1000;
        if (value > 0) result.insert(0, ",");
    }
    result.insert(0, std::to_string(value));
    text = result;
}

// Makes one display text from a "description|patterns" filter: "Images (*.bmp)|*.bmp;*.png"
// becomes "Images (*.bmp *.png)". Patterns already in the description are replaced by those after
// the bar.
std::string NameFilterText(const std::string& filter) {
    const size_t bar = filter.find('|');
    std::string description = filter.substr(0, bar);
    std::string patterns;
    if (bar != std::string::npos) {
        patterns = filter.substr(bar + 1);
    } else {
        // Only a description: its own parenthesised patterns, if any.
        const size_t open = description.rfind('(');
        // Without a closing parenthesis at the very end there are no patterns to reformat, and the
        // text is returned unchanged. An empty description leaves by the first test, before back()
        // would be called on it.
        if (open == std::string::npos || description.back() != ')') return description;
        // The length leaves out both parentheses: "Text (*.txt)" has 12 characters with the
        // opening one at 5, so 5 characters are taken from position 6.
        patterns = description.substr(open + 1, description.size() - open - 2);
    }
    const size_t open = description.rfind('(');
    if (open != std::string::npos && description.back() == ')') description.resize(open);
    while (!description.empty() && description.back() == ' ') description.pop_back();
    std::string spaced;
    // Semicolons and spaces both separate patterns. A run of them gives one space, and leading
    // ones give none.
    for (char c : patterns) {
        if (c == ';' || c == ' ') {
            if (!spaced.empty() && spaced.back() != ' ') spaced += ' ';
        } else {
            spaced += c;
        }
    }
    while (!spaced.empty() && spaced.back() == ' ') spaced.pop_back();
    return description + " (" + spaced + ")";
}

// A position beyond the end also counts as the end. On a handle that cannot seek, both values are
// -1 and the answer is 1.
int IsEndOfFile(int handle) {
    int64_t position = FilePositionOf(handle);
    int64_t size = FileSizeOf(handle);
    return position >= size ? 1 : 0;
}

// Measures by seeking to the end and back. The offset belongs to the open file and is shared with
// duplicated descriptors, so no other thread may read or write through it meanwhile. Returns -1
// when the handle cannot seek.
int64_t FileSizeOf(int handle) {
    off_t here = ::lseek(handle, 0, SEEK_CUR);
    if (here < 0) return -1;
    off_t end = ::lseek(handle, 0, SEEK_END);
    ::lseek(handle, here, SEEK_SET);
    return end;
}

int64_t FilePositionOf(int handle) { return ::lseek(handle, 0, SEEK_CUR); }

namespace {

// Walks the upper-cased bytes of a name without building it: ASCII directly,
// a multi-byte character through a buffer of at most four bytes.
class UpperBytes {
public:
    // Keeps only a view, so the name's storage must outlive the walker.
    explicit UpperBytes(std::string_view name) : name_(name) {}
    // The next byte, or '\0' at the end.
    char Next() {
        // Hands out the rest of a multi-byte capital before the name is read any further.
        if (at_ < count_) return buffer_[at_++];
        if (i_ >= name_.size()) return '\0';
        const char byte = name_[i_];
        if (static_cast<unsigned char>(byte) < 0x80) {
            ++i_;
            return (byte >= 'a' && byte <= 'z') ? char(byte - 32) : byte;
        }
        char32_t c;
        const size_t len = decodeUtf8(name_, i_, c);
        // A byte that starts no valid sequence is passed on unchanged and alone, so the walk moves
        // on and badly encoded names can still be compared.
        if (len == 0) {
            ++i_;
            return byte;
        }
        i_ += len;
        count_ = uint8_t(EncodeUtf8(upperOf(c), buffer_));
        // The first byte is returned right here, so the buffer resumes at index 1. For C3 A9 the
        // buffer holds C3 89: this call returns C3 and the next one 89.
        at_ = 1;
        return buffer_[0];
    }

private:
    std::string_view name_;
    size_t i_ = 0;
    char buffer_[4] = {};
    uint8_t count_ = 0;
    uint8_t at_ = 0;
};

}  // namespace

// Applies the same folding as UpperBytes, and the two must change together or names that compare
// equal would have different upper-case forms. Unlike CompareNames it carries on past an embedded
// zero byte.
std::string UpperCaseName(std::string_view name) {
    std::string out;
    // Only an estimate, since a capital may have another length: U+023F grows from two bytes to
    // three, and U+0131 shrinks to the single byte "I".
    out.reserve(name.size());
    size_t i = 0;
    while (i < name.size()) {
        const char byte = name[i];
        if (static_cast<unsigned char>(byte) < 0x80) {
            out += (byte >= 'a' && byte <= 'z') ? char(byte - 32) : byte;
            ++i;
            continue;
        }
        char32_t c;
        size_t len = decodeUtf8(name, i, c);
        if (len == 0) {
            out += name[i++];
            continue;
        }
        // The mapped code point is encoded anew instead of being patched in place, because its
        // byte count may differ.
        AppendUtf8(out, upperOf(c));
        i += len;
    }
    return out;
}

// Returns a negative number, zero or a positive number for the order without regard to case. The
// first differing byte decides: "a" against "A~1" compares the end, weight 0, with "~", weight 1,
// and gives -1.
int CompareNames(std::string_view a, std::string_view b) {
    // Compared as the zero-terminated texts they are on the disc: a name ends at
    // its end or at an embedded zero byte.
    UpperBytes ua(a), ub(b);
    for (;;) {
        const char ca = ua.Next();
        const char cb = ub.Next();
        if (ca != cb) return nameByteWeight(ca) - nameByteWeight(cb);
        // Equal zero bytes mean that both names ended together. The walk has to stop here, as
        // UpperBytes would carry on behind an embedded zero.
        if (ca == '\0') return 0;
    }
}

// The low two bits of mode choose the access and the others are ignored. A handle that is returned
// is above 0, and every failure gives -1.
int OpenFileHandle(const std::string& path, int mode, unsigned createPermissions) {
    int access = mode & 0x03;
    // Write mode creates or empties the file first, then opens it again for reading and writing.
    // The second open is checked against the file's permissions, so createPermissions without
    // owner read and write make it fail for an ordinary user.
    if (access == fmOpenWrite) {
        int created = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode_t(createPermissions));
        if (created < 0) return -1;
        ::close(created);
        access = fmOpenReadWrite;
    }
    int flags = O_CLOEXEC;
    switch (access) {
    case fmOpenRead: flags |= O_RDONLY; break;
    case fmOpenReadWrite: flags |= O_RDWR; break;
    default: return -1;
    }
    int handle = ::open(path.c_str(), flags);
    if (handle == 0) {
        // Callers take 0 for "no handle": never hand out descriptor 0, even when
        // the process runs with its standard input closed.
        int moved = ::fcntl(handle, F_DUPFD_CLOEXEC, 3);
        ::close(handle);
        handle = moved;
    }
    return handle < 0 ? -1 : handle;
}

// Reads until n bytes have arrived or the file ends, so a result below n means the end was
// reached. An error gives -1 even when earlier rounds already stored bytes and moved the file
// position.
int64_t ReadFull(int handle, uint8_t* destination, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t got = ::read(handle, destination + done, n - done);
        // A signal arrived before any data did; the same read is simply tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += size_t(got);
    }
    return int64_t(done);
}

// Repeats after partial writes until all bytes are out. On false, some of them may already be in
// the file.
bool WriteFull(int handle, const uint8_t* source, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t put = ::write(handle, source + done, n - done);
        if (put < 0 && errno == EINTR) continue;
        // A result of 0 is treated as failure too, since retrying it could loop forever.
        if (put <= 0) return false;
        done += size_t(put);
    }
    return true;
}

// Like WriteFull, but pwrite takes its own offset and leaves the handle's file position alone, so
// a sequential reader or writer of the same handle is not disturbed.
bool WriteFullAt(int handle, const uint8_t* source, size_t n, uint64_t offset) {
    size_t done = 0;
    while (done < n) {
        ssize_t put = ::pwrite(handle, source + done, n - done, off_t(offset + done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += size_t(put);
    }
    return true;
}

// O_EXCL makes creation and the existence test one step: the call fails with -1 if the path exists
// in any form, a dangling symbolic link included. The new file is open to its owner only.
int CreateFileExclusive(const std::string& path) {
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}
