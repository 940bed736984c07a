/*
 * Keeps a Windows-style registry as a tree of keys and typed values, held in memory or in a JSON
 * file. RegistryTree does the lookups and the JSON conversion; the stores wrap it, each read
 * handing out a whole tree and each update passing one to a callback whose result says whether to
 * keep the change. The file store does this under a lock file and replaces the JSON file by
 * rename, so cooperating processes take turns. GetRegistry picks the store the process uses.
 */
#include "Registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

namespace {

// Indexed by the integer value of RegRoot, and fromJson casts an index back to RegRoot, so the
// order must match the enum.
constexpr const char* kRootNames[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"};

// Folds ASCII letters only; names that differ in the case of other letters remain different keys.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// "\Software\\Tallowin\" -> "Software\Tallowin": empty parts are dropped.
std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '\\') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

// Joins the root name and the first count parts, which lets createKey name every ancestor in turn:
// count 1 of Software, Tallowin gives "HKEY_CURRENT_USER\Software".
std::string fullPath(RegRoot root, const std::vector<std::string>& parts, size_t count) {
    std::string s = RegRootName(root);
    for (size_t i = 0; i < count; ++i) s += "\\" + parts[i];
    return s;
}

std::string fullPath(RegRoot root, const std::string& path) {
    auto parts = splitPath(path);
    return fullPath(root, parts, parts.size());
}

// fromJson compares against these same spellings, so a change here must be made there too.
const char* typeName(RegType t) {
    switch (t) {
        case RegType::String: return "REG_SZ";
        case RegType::Binary: return "REG_BINARY";
        case RegType::Dword: return "REG_DWORD";
    }
    return "?";
}

// High nibble first: the bytes 0x0A 0xFF become "0aff".
std::string toHex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

bool fromHex(const std::string& s, std::vector<uint8_t>& out) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // Two digits make a byte, so an odd length is refused before out is touched. A bad digit
    // further on leaves out partly filled, and the caller must then discard it.
    if (s.size() % 2) return false;
    out.clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        int hi = nibble(s[i]), lo = nibble(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(uint8_t(hi << 4 | lo));
    }
    return true;
}

// Makes every missing folder of path (mode 0700, like the configuration folder).
void makeFolders(const std::string& folder) {
    // Starts at 1 to skip a leading "/": "/a/b" makes "/a", then "/a/b". Results of mkdir are
    // ignored because most folders normally exist; a real failure shows when the lock file is
    // opened.
    for (size_t pos = 1; pos <= folder.size(); ++pos) {
        if (pos == folder.size() || folder[pos] == '/') ::mkdir(folder.substr(0, pos).c_str(), 0700);
    }
}

std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : path.substr(0, slash));
}

bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    // write may take only part of the data, so the loop continues from what was done. A result of
    // 0 counts as failure, which prevents an endless loop.
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Written by start-up or a test before other threads use the registry.
std::atomic<RegistryStore*> gStore{nullptr};

}  // namespace

const char* RegRootName(RegRoot root) { return kRootNames[int(root)]; }

// Each of the three factories sets the type and its matching field, leaving the other fields at
// their defaults.
RegValue RegValue::String(std::string s) {
    RegValue v;
    v.type = RegType::String;
    v.text = std::move(s);
    return v;
}

RegValue RegValue::Dword(uint32_t d) {
    RegValue v;
    v.type = RegType::Dword;
    v.dword = d;
    return v;
}

RegValue RegValue::Binary(std::vector<uint8_t> bytes) {
    RegValue v;
    v.type = RegType::Binary;
    v.binary = std::move(bytes);
    return v;
}

size_t RegValue::byteSize() const {
    switch (type) {
        // The terminating zero is counted, as Windows does for strings: "abc" has size 4.
        case RegType::String: return text.size() + 1;
        case RegType::Dword: return 4;
        case RegType::Binary: return binary.size();
    }
    return 0;
}

// ---- RegistryTree ----

RegistryTree::Key* RegistryTree::find(RegRoot root, const std::string& path) {
    // The map is keyed by the lower-cased full path, which makes lookups ignore ASCII case;
    // Key::path keeps the spelling for output.
    auto it = keys_.find(lower(fullPath(root, path)));
    return it == keys_.end() ? nullptr : &it->second;
}

const RegistryTree::Key* RegistryTree::find(RegRoot root, const std::string& path) const {
    auto it = keys_.find(lower(fullPath(root, path)));
    return it == keys_.end() ? nullptr : &it->second;
}

bool RegistryTree::keyExists(RegRoot root, const std::string& path) const {
    // A bare root counts as existing although it has no entry in the map, so find returns null for
    // it and setValue fails on it.
    return splitPath(path).empty() || find(root, path) != nullptr;
}

void RegistryTree::createKey(RegRoot root, const std::string& path) {
    auto parts = splitPath(path);
    // Goes from the outermost key inwards, so no key is left without its parents. Keys already
    // there keep their values and their first spelling.
    for (size_t n = 1; n <= parts.size(); ++n) {
        std::string full = fullPath(root, parts, n);
        auto& key = keys_[lower(full)];
        if (key.path.empty()) key.path = full;
    }
}

bool RegistryTree::deleteKey(RegRoot root, const std::string& path) {
    // A root cannot be deleted.
    if (splitPath(path).empty()) return false;
    std::string prefix = lower(fullPath(root, path));
    if (keys_.erase(prefix) == 0) return false;
    // The added separator keeps siblings out: deleting "Foo" removes "Foo\Bar" but not "Foo2". The
    // map is sorted, so all subkeys lie in one run starting at lower_bound.
    prefix += '\\';
    for (auto it = keys_.lower_bound(prefix); it != keys_.end() && it->first.compare(0, prefix.size(), prefix) == 0;)
        it = keys_.erase(it);
    return true;
}

std::optional<RegValue> RegistryTree::value(RegRoot root, const std::string& path, const std::string& name) const {
    const Key* key = find(root, path);
    if (!key) return std::nullopt;
    auto it = key->values.find(lower(name));
    if (it == key->values.end()) return std::nullopt;
    return it->second.value;
}

bool RegistryTree::setValue(RegRoot root, const std::string& path, const std::string& name, const RegValue& v) {
    Key* key = find(root, path);
    // A missing key is not created here; callers create it first.
    if (!key) return false;
    auto& slot = key->values[lower(name)];
    // The first spelling of a name wins: setting "Path" and then "PATH" leaves one value, shown as
    // "Path", with the newer data and type.
    if (slot.name.empty()) slot.name = name;
    slot.value = v;
    return true;
}

bool RegistryTree::deleteValue(RegRoot root, const std::string& path, const std::string& name) {
    Key* key = find(root, path);
    return key && key->values.erase(lower(name)) > 0;
}

std::vector<std::string> RegistryTree::valueNames(RegRoot root, const std::string& path) const {
    std::vector<std::string> names;
    // A missing key and a key without values both give an empty list.
    if (const Key* key = find(root, path))
        for (const auto& [_, v] : key->values) names.push_back(v.name);
    return names;
}

bool RegistryTree::operator==(const RegistryTree& other) const {
    // Equal sizes are checked first because the loops advance both iterators together and test
    // only one for the end. Names compare in lower case, so a difference in spelling alone does
    // not count.
    if (keys_.size() != other.keys_.size()) return false;
    for (auto a = keys_.begin(), b = other.keys_.begin(); a != keys_.end(); ++a, ++b) {
        if (a->first != b->first || a->second.values.size() != b->second.values.size()) return false;
        for (auto va = a->second.values.begin(), vb = b->second.values.begin(); va != a->second.values.end(); ++va, ++vb)
            if (va->first != vb->first || !(va->second.value == vb->second.value)) return false;
    }
    return true;
}

std::string RegistryTree::toJson() const {
    // ordered_json keeps insertion order, so the file lists keys in the map's order and equal
    // trees give the same layout.
    nlohmann::ordered_json keys = nlohmann::ordered_json::object();
    for (const auto& [_, key] : keys_) {
        nlohmann::ordered_json values = nlohmann::ordered_json::object();
        for (const auto& [__, v] : key.values) {
            nlohmann::ordered_json entry;
            entry["type"] = typeName(v.value.type);
            switch (v.value.type) {
                case RegType::String: entry["data"] = v.value.text; break;
                case RegType::Dword: entry["data"] = v.value.dword; break;
                case RegType::Binary: entry["data"] = toHex(v.value.binary); break;
            }
            values[v.name] = entry;
        }
        keys[key.path] = values;
    }
    nlohmann::ordered_json doc;
    doc["version"] = 1;
    doc["keys"] = keys;
    // The replace handler writes a replacement character for invalid UTF-8 in a text; the default
    // handler would throw and the save would fail.
    return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<RegistryTree> RegistryTree::fromJson(const std::string& text, std::string* error) {
    // Any error rejects the whole document, so a caller gets a complete tree or none.
    auto fail = [&](const std::string& why) -> std::optional<RegistryTree> {
        if (error) *error = why;
        return std::nullopt;
    };
    // With exceptions turned off, a syntax error yields a discarded value, tested on the next
    // line.
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return fail("not a JSON object");
    if (!doc.contains("version") || doc["version"] != 1) return fail("unknown version");
    if (!doc.contains("keys") || !doc["keys"].is_object()) return fail("no \"keys\" object");

    RegistryTree tree;
    for (const auto& [fullName, values] : doc["keys"].items()) {
        auto parts = splitPath(fullName);
        if (parts.empty()) return fail("empty key name");
        int root = -1;
        for (int r = 0; r < 3; ++r)
            if (lower(parts[0]) == lower(kRootNames[r])) root = r;
        if (root < 0) return fail("unknown root in \"" + fullName + "\"");
        if (!values.is_object()) return fail("key \"" + fullName + "\" is not an object");
        std::string path;
        // Rebuilds the path without its root, since the tree's methods take the root separately.
        for (size_t i = 1; i < parts.size(); ++i) path += (i > 1 ? "\\" : "") + parts[i];
        if (path.empty()) return fail("a root cannot hold values");
        // Creates parents the file does not list as well. Key names differing only in ASCII case
        // end up as one key with their values merged.
        tree.createKey(RegRoot(root), path);
        for (const auto& [name, entry] : values.items()) {
            if (!entry.is_object() || !entry.contains("type") || !entry.contains("data") || !entry["type"].is_string())
                return fail("value \"" + name + "\" of \"" + fullName + "\" is malformed");
            const std::string type = entry["type"];
            const auto& data = entry["data"];
            RegValue v;
            if (type == "REG_SZ" && data.is_string()) {
                v = RegValue::String(data.get<std::string>());
            } else if (type == "REG_DWORD" && data.is_number_unsigned() && data.get<uint64_t>() <= 0xFFFFFFFFu) {
                // Reached only for whole numbers from 0 to 4294967295; a negative number, a
                // fraction or 4294967296 ends in the error branch.
                v = RegValue::Dword(uint32_t(data.get<uint64_t>()));
            } else if (type == "REG_BINARY" && data.is_string()) {
                std::vector<uint8_t> bytes;
                if (!fromHex(data.get<std::string>(), bytes)) return fail("value \"" + name + "\" has bad hex data");
                v = RegValue::Binary(std::move(bytes));
            } else {
                return fail("value \"" + name + "\" of \"" + fullName + "\" has a bad type or data");
            }
            tree.setValue(RegRoot(root), path, name, v);
        }
    }
    return tree;
}

// ---- RegistryStore ----

bool RegistryStore::keyExists(RegRoot root, const std::string& path) { return read().keyExists(root, path); }

std::optional<RegValue> RegistryStore::value(RegRoot root, const std::string& path, const std::string& name) {
    // Each lookup reads a fresh tree, so with the file store it sees what other processes have
    // written.
    return read().value(root, path, name);
}

bool RegistryStore::setValue(RegRoot root, const std::string& path, const std::string& name, const RegValue& v) {
    bool keyFound = false;
    // Two results are needed: update also reports success when the callback declines the change.
    // For a missing key nothing is stored, update returns true, and keyFound makes the call fail.
    bool written = update([&](RegistryTree& tree) { return keyFound = tree.setValue(root, path, name, v); });
    return written && keyFound;
}

bool RegistryStore::createKey(RegRoot root, const std::string& path) {
    return update([&](RegistryTree& tree) {
        // An existing key declines the change, which avoids a rewrite and still returns true to
        // the caller.
        if (tree.keyExists(root, path)) return false;
        tree.createKey(root, path);
        return true;
    });
}

RegistryTree MemoryRegistryStore::read() { return tree_; }

bool MemoryRegistryStore::update(const std::function<bool(RegistryTree&)>& change) {
    // The callback works on a copy, so a declined change, or one that throws, leaves tree_ as it
    // was. writes_ counts kept changes only.
    RegistryTree copy = tree_;
    if (change(copy)) {
        tree_ = std::move(copy);
        ++writes_;
    }
    return true;
}

// ---- FileRegistryStore ----

FileRegistryStore::FileRegistryStore(std::string path) : path_(std::move(path)) {}

int FileRegistryStore::lock() {
    makeFolders(folderOf(path_));
    // The lock sits on a separate file because store replaces the registry file by rename; a lock
    // on that file would stay with the old one. The returned descriptor holds the lock, and
    // closing it releases it.
    int fd = ::open((path_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        lastError_ = "cannot open " + path_ + ".lock: " + std::strerror(errno);
        return -1;
    }
    // Waits until the lock is free. Each call opens its own descriptor, so threads of one process
    // exclude each other too.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            lastError_ = "cannot lock " + path_ + ".lock: " + std::strerror(errno);
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

// Only the lock holder may set a corrupt file aside.
RegistryTree FileRegistryStore::load(bool locked) {
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // A missing file is the normal first start and gives an empty tree without an error text.
        if (errno != ENOENT) lastError_ = "cannot read " + path_ + ": " + std::strerror(errno);
        return {};
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, size_t(n));
    }
    ::close(fd);
    // An empty or blank file counts as an empty registry, not as a corrupt one.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return {};

    std::string why;
    if (auto tree = RegistryTree::fromJson(text, &why)) return *tree;
    if (!locked) {
        lastError_ = "registry file " + path_ + " is unreadable (" + why + ")";
        return {};
    }

    // Keep the unreadable file for the user instead of overwriting it.
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    std::string aside = path_ + ".corrupt-" + stamp;
    // Two corrupt files within one second get the same stamp, so the later one takes "-1", then
    // "-2", and so on, and no earlier copy is overwritten.
    for (int n = 1; ::access(aside.c_str(), F_OK) == 0; ++n) aside = path_ + ".corrupt-" + stamp + "-" + std::to_string(n);
    if (::rename(path_.c_str(), aside.c_str()) == 0)
        lastError_ = "registry file " + path_ + " was unreadable (" + why + "); kept as " + aside;
    else
        lastError_ = "registry file " + path_ + " was unreadable (" + why + ")";
    std::fprintf(stderr, "vandrel: %s\n", lastError_.c_str());
    return {};
}

bool FileRegistryStore::store(const RegistryTree& tree) {
    // Only the lock holder writes the temporary file, so one fixed name is enough;
    // a leftover from a crashed writer is removed first.
    const std::string temp = path_ + ".tmp";
    ::unlink(temp.c_str());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        lastError_ = "cannot create " + temp + ": " + std::strerror(errno);
        return false;
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the real name
    // pointing at an incomplete file.
    bool ok = writeAll(fd, tree.toJson()) && ::fsync(fd) == 0;
    // close comes first in the expression so that it runs even after a failed write.
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        lastError_ = "cannot write " + temp + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    // At this point the temporary file is complete and the old registry file is still in place.
    if (beforeRename_) beforeRename_();
    if (::rename(temp.c_str(), path_.c_str()) != 0) {
        lastError_ = "cannot replace " + path_ + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    // Make the rename itself durable.
    int dir = ::open(folderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new file is already in place, so a folder that cannot be opened does not turn the save
    // into a failure.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

RegistryTree FileRegistryStore::read() {
    // A read-only configuration folder has no lock file: still read what is there.
    int fd = lock();
    // Without the lock, load may read the file but not move it aside.
    RegistryTree tree = load(fd >= 0);
    if (fd >= 0) ::close(fd);
    return tree;
}

bool FileRegistryStore::update(const std::function<bool(RegistryTree&)>& change) {
    int fd = lock();
    if (fd < 0) return false;
    // Loading, changing and storing happen under one lock, so another process's update cannot slip
    // in between and be lost. The callback must not use this store itself: a nested call would
    // wait for the lock held here.
    RegistryTree tree = load(true);
    bool ok = true;
    // A callback that returns false leaves the file untouched, and the update still succeeds.
    if (change(tree)) ok = store(tree);
    ::close(fd);  // releases the lock
    return ok;
}

// ---- the process's store ----

std::string DefaultRegistryPath() {
    std::string base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask.
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        std::string h = home && home[0] ? home : "";
        if (h.empty()) {
            struct passwd pw, *result = nullptr;
            char buffer[4096];
            // pw_dir points into the local buffer, so it is copied into h before the buffer goes
            // out of scope.
            if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &result) == 0 && result) h = result->pw_dir;
        }
        base = (h.empty() ? std::string("/tmp") : h) + "/.config";
    }
    return base + "/vandrel/registry.json";
}

RegistryStore& GetRegistry() {
    if (RegistryStore* s = gStore.load(std::memory_order_acquire)) return *s;
    // Built on first use without a set store; the path is fixed then, and later changes to the
    // environment do not move it.
    static FileRegistryStore fileStore(DefaultRegistryPath());
    return fileStore;
}

// The caller keeps ownership and must keep the store alive while it is in use; null brings back
// the file store. The release pairs with the acquire in GetRegistry, so a thread that sees the
// pointer also sees the finished object.
void SetRegistry(RegistryStore* store) { gStore.store(store, std::memory_order_release); }
