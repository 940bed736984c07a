// XPM files (XPM 3): the C array of strings that X programs include, read and
// written as 24-bit pictures.
#include "img.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Bounds of what a reader accepts from a header.
constexpr int64_t kMaxSide = 65535;
// 1048576 colours; the header's count must also be matched by as many strings before any colour
// table is allocated.
constexpr int64_t kMaxColours = 1 << 20;
// With at most 65535 pixels a row, a row needs at most 524280 characters.
constexpr int64_t kMaxCharsPerPixel = 8;
// 1 GiB, checked before the text buffer is sized, because the file is held in memory whole.
constexpr int64_t kMaxFileBytes = int64_t(1) << 30;

// The strings of the file, in order, outside comments.
bool Strings(const std::string& text, std::vector<std::string>& out) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        if (text.compare(i, 2, "/*") == 0) {
            size_t e = text.find("*/", i + 2);
            // An unclosed comment ends the scan but keeps the strings found so far.
            if (e == std::string::npos) return true;
            i = e + 2;
        } else if (text.compare(i, 2, "//") == 0) {
            size_t e = text.find('\n', i);
            i = e == std::string::npos ? n : e + 1;
        } else if (text[i] == '"') {
            std::string s;
            ++i;
            while (i < n && text[i] != '"') {
                // Drops the backslash and takes the next character as it stands, so an escaped
                // quote does not end the string. Escapes are not translated: \n gives the letter
                // n.
                if (text[i] == '\\' && i + 1 < n) ++i;
                s += text[i++];
            }
            if (i >= n) return false;  // a string without its end
            ++i;
            out.push_back(std::move(s));
        } else {
            ++i;
        }
    }
    return true;
}

// Makes names comparable: "Light Blue" and "LightBlue" both become "lightblue". Only spaces are
// dropped, not tabs.
std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    std::string t;
    for (char c : s)
        if (c != ' ') t += c;
    return t;
}

// The X colour database by lower-case name without spaces; a few names are
// known without it.
const std::unordered_map<std::string, uint32_t>& ColourNames() {
    // Built at the first lookup and kept for the life of the process, so later changes to the
    // database files are not seen.
    static const std::unordered_map<std::string, uint32_t> names = [] {
        std::unordered_map<std::string, uint32_t> m = {
            {"black", 0x000000}, {"white", 0xFFFFFF}, {"red", 0xFF0000},  {"green", 0x00FF00},
            {"blue", 0x0000FF},  {"yellow", 0xFFFF00}, {"cyan", 0x00FFFF}, {"magenta", 0xFF00FF},
            {"gray", 0xBEBEBE},  {"grey", 0xBEBEBE},
        };
        // The first file that opens is the only one read, and its entries replace the built-in
        // ones of the same name.
        for (const char* file : {"/usr/share/X11/rgb.txt", "/etc/X11/rgb.txt"}) {
            std::ifstream in(file);
            if (!in) continue;
            for (std::string line; std::getline(in, line);) {
                int r, g, b, used = 0;
                if (line.empty() || line[0] == '!') continue;
                // %n stores the offset of the name but is not counted in the result, hence 3. For
                // "255 250 250", two tabs and "snow", used is 13.
                if (std::sscanf(line.c_str(), " %d %d %d %n", &r, &g, &b, &used) != 3 || used <= 0) continue;
                std::string name = Lower(line.substr(size_t(used)));
                while (!name.empty() && (name.back() == '\r' || name.back() == '\t')) name.pop_back();
                if (!name.empty() && r >= 0 && r < 256 && g >= 0 && g < 256 && b >= 0 && b < 256)
                    m[name] = uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
            }
            break;
        }
        return m;
    }();
    return names;
}

// A colour value as 0xRRGGBB: "#" with 1 to 4 hex digits a component, a name,
// or "None" (transparent, kept black).
bool ParseColour(const std::string& value, uint32_t& rgb) {
    if (value.empty()) return false;
    if (value[0] == '#') {
        const std::string hex = value.substr(1);
        // At most 12 digits means at most 4 a component, which keeps the arithmetic below within
        // 32 bits.
        if (hex.empty() || hex.size() % 3 != 0 || hex.size() > 12) return false;
        for (char c : hex)
            if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        const size_t d = hex.size() / 3;
        rgb = 0;
        for (int k = 0; k < 3; ++k) {
            const uint32_t v = uint32_t(std::stoul(hex.substr(k * d, d), nullptr, 16));
            // The component's top byte, digits widened as X does (#F is #FFFF).
            const uint32_t max = (1u << (4 * d)) - 1;
            // Scales to 0..255 with rounding to the nearest: in #F80 the digit 8 gives (8 * 255 +
            // 7) / 15 = 136, so the colour is 0xFF8800.
            rgb = rgb << 8 | (v * 255 + max / 2) / max;
        }
        return true;
    }
    const std::string name = Lower(value);
    if (name == "none") {
        rgb = 0;
        return true;
    }
    const auto& names = ColourNames();
    auto it = names.find(name);
    if (it == names.end()) return false;
    rgb = it->second;
    return true;
}

// The colour of one colour line after its characters: the value of the key
// "c", else of "g", "g4" or "m"; values may hold spaces (colour names).
bool LineColour(const std::string& rest, uint32_t& rgb) {
    // Splits the line at white space and gathers the words that follow each key.
    std::istringstream in(rest);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    static const char* const keys[] = {"c", "g", "g4", "m", "s"};
    std::map<std::string, std::string> values;
    std::string key;
    for (const std::string& w : words) {
        bool isKey = false;
        for (const char* k : keys)
            if (w == k) isKey = true;
        // A key word counts as a key only when the current key already has a value. In "s m c red"
        // the m is therefore the value of s, and c starts the next pair.
        if (isKey && (key.empty() || !values[key].empty())) {
            key = w;
            values[key];
        } else if (!key.empty()) {
            if (!values[key].empty()) values[key] += ' ';
            values[key] += w;
        }
    }
    // "s" is left out because it holds a symbolic name, not a colour; it is recognised above so
    // that its words do not join the value before it. The first key with a value decides, even if
    // that value fails to parse.
    for (const char* k : {"c", "g", "g4", "m"}) {
        auto it = values.find(k);
        if (it != values.end() && !it->second.empty()) return ParseColour(it->second, rgb);
    }
    return false;
}

bool ReadWhole(const std::string& name, std::string& text) {
    std::ifstream in(name, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    // A failed seek or open position gives -1, which the test below rejects.
    const std::streamoff size = in.tellg();
    if (size < 0 || size > kMaxFileBytes) return false;
    in.seekg(0);
    text.resize(size_t(size));
    return bool(in.read(text.data(), size));
}

}  // namespace

// Meant to be called twice: with null pixels it stores only the size, then with a buffer of width
// * height * 3 bytes it decodes. Returns 1 for an unreadable file, 2 for a bad header or too few
// strings or short rows, 3 for a bad colour line or unknown code, 4 for an exception and 5 when
// the size differs from the descriptor's.
int ReadXpm(const std::string& name, XpmDescriptor& d) {
    try {
        std::string text;
        if (!ReadWhole(name, text)) return 1;
        if (text.find("XPM") == std::string::npos) return 2;
        std::vector<std::string> s;
        if (!Strings(text, s) || s.empty()) return 2;
        int64_t w = 0, h = 0, colours = 0, cpp = 0;
        {
            std::istringstream in(s[0]);
            // Only the first four numbers are read; anything after them, such as a hot spot, is
            // ignored.
            if (!(in >> w >> h >> colours >> cpp)) return 2;
        }
        if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || colours <= 0 || colours > kMaxColours || cpp <= 0 ||
            cpp > kMaxCharsPerPixel)
            return 2;
        // One header string, then the colours, then the rows; further strings are ignored.
        if (int64_t(s.size()) < 1 + colours + h) return 2;
        // Every row must be there, so that the picture is never larger than
        // its file.
        for (int64_t y = 0; y < h; ++y)
            if (int64_t(s[size_t(1 + colours + y)].size()) < w * cpp) return 2;
        // Leaves before the colours are parsed, so a size query can succeed on a file whose
        // decoding returns 3.
        if (!d.pixels) {
            d.width = int32_t(w);
            d.height = int32_t(h);
            return 0;
        }
        // The pixels hold the size the descriptor gives.
        if (w != d.width || h != d.height) return 5;
        // Codes of up to two characters index a table; longer ones a map.
        std::vector<int64_t> table(cpp <= 2 ? 65536 : 0, -1);
        std::unordered_map<std::string, int64_t> map;
        std::vector<uint32_t> rgb(static_cast<size_t>(colours));
        auto key2 = [](const char* p, int64_t n) {
            // The casts keep characters above 127 from giving negative indices. "ab" gives 97 *
            // 256 + 98 = 24930.
            return n == 1 ? uint32_t(uint8_t(p[0])) : uint32_t(uint8_t(p[0])) << 8 | uint8_t(p[1]);
        };
        for (int64_t i = 0; i < colours; ++i) {
            const std::string& line = s[size_t(1 + i)];
            if (int64_t(line.size()) < cpp) return 3;
            if (!LineColour(line.substr(size_t(cpp)), rgb[size_t(i)])) return 3;
            // When a code is defined twice, the later line wins.
            if (cpp <= 2) table[key2(line.data(), cpp)] = i;
            else map[line.substr(0, size_t(cpp))] = i;
        }
        for (int64_t y = 0; y < h; ++y) {
            const std::string& row = s[size_t(1 + colours + y)];
            // Rows are packed without padding, the top row first.
            uint8_t* out = d.pixels + y * w * 3;
            for (int64_t x = 0; x < w; ++x, out += 3) {
                int64_t index;
                if (cpp <= 2) {
                    index = table[key2(row.data() + x * cpp, cpp)];
                } else {
                    auto it = map.find(row.substr(size_t(x * cpp), size_t(cpp)));
                    index = it == map.end() ? -1 : it->second;
                }
                // -1 marks a code that no colour line defined.
                if (index < 0) return 3;
                const uint32_t c = rgb[size_t(index)];
                // Stored blue, green, red.
                out[0] = uint8_t(c);
                out[1] = uint8_t(c >> 8);
                out[2] = uint8_t(c >> 16);
            }
        }
        return 0;
    } catch (...) {
        return 4;
    }
}

// Numbers the distinct colours, picks the shortest code length that fits them, builds the whole
// text in memory and then writes it.
int WriteXpm(const std::string& name, const XpmDescriptor& d) {
    try {
        if (d.width <= 0 || d.height <= 0 || !d.pixels) return 2;
        // Widened before multiplying, since the pixel count may exceed 32 bits.
        const int64_t n = int64_t(d.width) * d.height;
        std::unordered_map<uint32_t, int64_t> index;
        std::vector<uint32_t> colours;
        for (int64_t i = 0; i < n; ++i) {
            const uint8_t* p = d.pixels + 3 * i;
            const uint32_t c = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
            // emplace succeeds only for a colour not seen before, so colours are numbered by first
            // appearance and index[c] is its place in the list.
            if (index.emplace(c, int64_t(colours.size())).second) colours.push_back(c);
        }
        // Printable characters except the quote and the backslash.
        std::string alphabet;
        for (char c = ' '; c <= '~'; ++c)
            if (c != '"' && c != '\\') alphabet += c;
        const int64_t base = int64_t(alphabet.size());
        int64_t cpp = 1;
        // The alphabet has 93 characters: up to 93 colours take one, 94 to 8649 take two.
        for (int64_t room = base; room < int64_t(colours.size()); room *= base) ++cpp;
        auto code = [&](int64_t i) {
            std::string s;
            // Digits in base 93, lowest first, padded to cpp with the space that stands for 0.
            // With two characters, colour 95 is 2 + 1 * 93, written "#!".
            for (int64_t k = 0; k < cpp; ++k, i /= base) s += alphabet[size_t(i % base)];
            return s;
        };
        // The leading comment supplies the "XPM" that ReadXpm looks for.
        std::string out = "/* XPM */\nstatic char *image[] = {\n";
        out += "\"" + std::to_string(d.width) + " " + std::to_string(d.height) + " " +
               std::to_string(colours.size()) + " " + std::to_string(cpp) + "\",\n";
        for (size_t i = 0; i < colours.size(); ++i) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%06X", colours[i]);
            out += "\"" + code(int64_t(i)) + " c #" + hex + "\",\n";
        }
        std::vector<std::string> codes(colours.size());
        for (size_t i = 0; i < colours.size(); ++i) codes[i] = code(int64_t(i));
        for (int64_t y = 0; y < d.height; ++y) {
            out += '"';
            for (int64_t x = 0; x < d.width; ++x) {
                const uint8_t* p = d.pixels + 3 * (y * d.width + x);
                // The first pass entered every pixel's colour, so this lookup always finds one and
                // adds nothing.
                out += codes[size_t(index[uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]])];
            }
            out += y + 1 < d.height ? "\",\n" : "\"\n";
        }
        out += "};\n";
        std::ofstream file(name, std::ios::binary | std::ios::trunc);
        if (!file) return 1;
        file.write(out.data(), std::streamsize(out.size()));
        file.close();
        // Tested after closing, because buffered data may fail to reach the disk only then; the
        // partial file is removed.
        if (!file) {
            std::remove(name.c_str());
            return 3;
        }
        return 0;
    } catch (...) {
        std::remove(name.c_str());
        return 4;
    }
}
