// The registry stand-in: keys under a root hold named values of three types
// (string, DWORD, binary), with the programs' own key paths and value names
// ("Software\Tallowin\Vandrel Vurizi\<exe>", "AudioCD\Shell", ...).
//
// The suite keeps one store per user in a JSON file under the configuration
// folder. Every program of the suite shares that file, so every change is a
// locked read-modify-write of the whole file followed by an atomic replace.
// Tests use the in-memory store.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

enum class RegRoot { ClassesRoot, CurrentUser, LocalMachine };

// Value types with their Win32 numbers.
enum class RegType : uint32_t { String = 1, Binary = 3, Dword = 4 };

struct RegValue {
    RegType type = RegType::String;
    std::string text;             // String: UTF-8, without the terminator
    uint32_t dword = 0;           // Dword
    std::vector<uint8_t> binary;  // Binary

    static RegValue String(std::string s);
    static RegValue Dword(uint32_t v);
    static RegValue Binary(std::vector<uint8_t> bytes);

    // Size as Win32 reports it (a string counts its terminator).
    size_t byteSize() const;

    bool operator==(const RegValue&) const = default;
};

// The whole content of a store. Key paths use "\" and, as on Windows, key
// paths and value names compare without regard to ASCII case; the default value
// of a key has the empty name.
class RegistryTree {
public:
    bool keyExists(RegRoot root, const std::string& path) const;
    // Creates the key and every missing parent.
    void createKey(RegRoot root, const std::string& path);
    // Removes the key, its values and its subkeys; false if it did not exist.
    bool deleteKey(RegRoot root, const std::string& path);

    std::optional<RegValue> value(RegRoot root, const std::string& path, const std::string& name) const;
    // Sets a value of an existing key; false (nothing changed) when the key is missing.
    bool setValue(RegRoot root, const std::string& path, const std::string& name, const RegValue& v);
    // False when the key or the value is missing.
    bool deleteValue(RegRoot root, const std::string& path, const std::string& name);

    // Names of the values of a key in stored spelling (empty when the key is missing).
    std::vector<std::string> valueNames(RegRoot root, const std::string& path) const;

    bool operator==(const RegistryTree& other) const;

    // The file form: {"version": 1, "keys": {"HKEY_CURRENT_USER\\Software\\...":
    // {"WinLeft": {"type": "REG_DWORD", "data": 10}, ...}}}. Binary data is a hex string.
    std::string toJson() const;
    // Parses the file form; nullopt (with a reason in *error) when it is not one.
    static std::optional<RegistryTree> fromJson(const std::string& text, std::string* error = nullptr);

private:
    struct Value {
        std::string name;  // stored spelling
        RegValue value;
    };
    struct Key {
        std::string path;                   // stored spelling, with the root name in front
        std::map<std::string, Value> values;  // by lower-cased name
    };
    // By lower-cased full path ("hkey_current_user\software\...").
    std::map<std::string, Key> keys_;

    Key* find(RegRoot root, const std::string& path);
    const Key* find(RegRoot root, const std::string& path) const;
};

// A store of registry keys. Reads see one consistent state; every change runs
// as one transaction, so a program's several values land together.
class RegistryStore {
public:
    virtual ~RegistryStore() = default;

    // The current content.
    virtual RegistryTree read() = 0;
    // Runs change on the current content and keeps the result if change returns
    // true. Returns false when the store could not be written (nothing changed).
    virtual bool update(const std::function<bool(RegistryTree&)>& change) = 0;

    // Shorthands, each one read or one transaction.
    bool keyExists(RegRoot root, const std::string& path);
    std::optional<RegValue> value(RegRoot root, const std::string& path, const std::string& name);
    // Sets a value of an existing key; false when the key is missing or the store failed.
    bool setValue(RegRoot root, const std::string& path, const std::string& name, const RegValue& v);
    bool createKey(RegRoot root, const std::string& path);
};

// Kept in memory only (tests).
class MemoryRegistryStore : public RegistryStore {
public:
    MemoryRegistryStore() = default;
    explicit MemoryRegistryStore(RegistryTree initial) : tree_(std::move(initial)) {}
    RegistryTree read() override;
    bool update(const std::function<bool(RegistryTree&)>& change) override;
    // Transactions that changed the content.
    int writeCount() const { return writes_; }

private:
    RegistryTree tree_;
    int writes_ = 0;
};

// Kept in a file shared by every program of the suite. Each operation locks
// "<file>.lock" (flock), reads the file, and a change is written to a fresh
// temporary file in the same folder, synced and renamed over the file, so the
// file is always either the old or the new content. A file that cannot be
// parsed is renamed aside ("<file>.corrupt-<time>") and the store starts empty.
// One object is used by one thread at a time (the programs' user-interface
// thread); other processes and other objects are kept apart by the lock.
class FileRegistryStore : public RegistryStore {
public:
    explicit FileRegistryStore(std::string path);
    RegistryTree read() override;
    bool update(const std::function<bool(RegistryTree&)>& change) override;

    const std::string& path() const { return path_; }
    // What went wrong last (cannot write, corrupt file set aside); empty when nothing did.
    std::string lastError() const { return lastError_; }
    // Called after the new content is synced and before the rename (tests stop a
    // process there to show that a crash keeps the old file).
    void setBeforeRenameHook(std::function<void()> hook) { beforeRename_ = std::move(hook); }

private:
    std::string path_;
    std::string lastError_;
    std::function<void()> beforeRename_;

    int lock();
    RegistryTree load(bool locked);
    bool store(const RegistryTree& tree);
};

// "$XDG_CONFIG_HOME/vandrel/registry.json" (default "~/.config/vandrel/registry.json").
std::string DefaultRegistryPath();

// The store the programs use: the file store at DefaultRegistryPath() unless a
// store was installed (tests install a MemoryRegistryStore; not owned; nullptr
// restores the default).
RegistryStore& GetRegistry();
void SetRegistry(RegistryStore* store);

// Win32 names of the roots ("HKEY_CURRENT_USER", ...).
const char* RegRootName(RegRoot root);
