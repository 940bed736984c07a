/*
 * Exercises the registry tree, its JSON form, and the file and memory stores: value types, lookup
 * without regard to case, rejected input, a crash during a write, and concurrent writers. File
 * tests share a fixture with a private folder and open several stores on one path, so that one
 * store reads from disk what another wrote. Crashes and rival programs are played by forked
 * children, which must leave through _exit; otherwise they would carry on with the parent's
 * remaining tests and cleanup.
 */
#include "Registry.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const std::string kProgramKey = "Software\\Tallowin\\Vandrel Vurizi\\Tunedisk";

// Reads in binary so that files compare byte for byte. A file that cannot be opened gives an empty
// string.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives each test a fresh temporary folder and removes it afterwards. SetUp only names the
// "vandrel" subfolder and does not create it, so a store's first write has to make it.
class RegistryFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vreg-XXXXXX").string();
        // mkdtemp replaces the X's in place, hence the writable data().
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        path_ = (dir_ / "vandrel" / "registry.json").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::vector<fs::path> filesStartingWith(const std::string& prefix) {
        std::vector<fs::path> out;
        // rfind with position 0 can match only at the start, which makes it a prefix test. The
        // "vandrel" folder must exist by now, or the iterator throws.
        for (auto& e : fs::directory_iterator(dir_ / "vandrel"))
            if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
        return out;
    }

    // Runs body in a child process and waits for it.
    static void inChild(const std::function<void()>& body) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            body();
            // Ends the child without running exit handlers or the fixture's TearDown, which would
            // delete the folder the parent still uses.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // A child killed by a signal fails here.
        ASSERT_TRUE(WIFEXITED(status));
    }

    fs::path dir_;
    std::string path_;
};

}  // namespace

TEST_F(RegistryFile, ValuesOfEveryTypeSurviveTheFile) {
    struct Case {
        RegRoot root;
        std::string key, name;
        RegValue value;
    };
    // The edge cases are a negative number stored as its unsigned 32-bit pattern, a value with an
    // empty name, an empty string, zero bytes of binary data, and text with quotes, backslashes
    // and non-ASCII letters, which JSON has to escape or carry as it is.
    const std::vector<Case> cases = {
        {RegRoot::CurrentUser, kProgramKey, "WinLeft", RegValue::Dword(0xFFFFFFECu)},  // -20
        {RegRoot::CurrentUser, kProgramKey, "WinState", RegValue::Dword(2)},
        {RegRoot::ClassesRoot, "AudioCD\\Shell", "", RegValue::String("play")},
        {RegRoot::ClassesRoot, "AudioCD\\Shell", "Empty", RegValue::String("")},
        {RegRoot::CurrentUser, kProgramKey, "Artist", RegValue::String("Ærø \"quoted\" \\ back")},
        {RegRoot::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer", "NoDriveTypeAutoRun",
         RegValue::Binary({0xB5, 0x00, 0x00, 0x00})},
        {RegRoot::CurrentUser, kProgramKey, "NoBytes", RegValue::Binary({})},
    };
    {
        FileRegistryStore store(path_);
        for (const auto& c : cases) {
            // Several cases share kProgramKey, so a key that is already there is accepted as well
            // as a new one.
            ASSERT_TRUE(store.createKey(c.root, c.key) || store.keyExists(c.root, c.key));
            ASSERT_TRUE(store.setValue(c.root, c.key, c.name, c.value)) << c.name;
        }
    }
    // A second store has no memory of the first, so these values must come from the file.
    FileRegistryStore again(path_);
    RegistryTree tree = again.read();
    for (const auto& c : cases) {
        auto v = tree.value(c.root, c.key, c.name);
        ASSERT_TRUE(v.has_value()) << c.name;
        EXPECT_EQ(*v, c.value) << c.name;
    }
    EXPECT_TRUE(again.lastError().empty()) << again.lastError();
    // The three permission bits for other users must all be clear.
    EXPECT_EQ((fs::status(path_).permissions() & fs::perms::others_all), fs::perms::none);
}

TEST(RegistryTree, KeysAndNamesIgnoreCaseAndParentsExist) {
    RegistryTree tree;
    EXPECT_FALSE(tree.setValue(RegRoot::CurrentUser, kProgramKey, "WinTop", RegValue::Dword(1)))
        << "values of a missing key must not be created";
    tree.createKey(RegRoot::CurrentUser, kProgramKey);
    EXPECT_TRUE(tree.keyExists(RegRoot::CurrentUser, "Software\\Tallowin"));
    // Lookup also accepts a trailing backslash.
    EXPECT_TRUE(tree.keyExists(RegRoot::CurrentUser, "SOFTWARE\\tallowin\\vandrel vurizi\\TUNEDISK\\"));
    EXPECT_FALSE(tree.keyExists(RegRoot::ClassesRoot, kProgramKey)) << "roots are separate";
    ASSERT_TRUE(tree.setValue(RegRoot::CurrentUser, kProgramKey, "WinTop", RegValue::Dword(1)));
    ASSERT_TRUE(tree.setValue(RegRoot::CurrentUser, kProgramKey, "wintop", RegValue::Dword(7)));
    EXPECT_EQ(tree.value(RegRoot::CurrentUser, kProgramKey, "WINTOP"), RegValue::Dword(7));
    // The write as "wintop" replaced the data, 1 by 7, but kept the spelling of the first write
    // and added no second name.
    EXPECT_EQ(tree.valueNames(RegRoot::CurrentUser, kProgramKey), std::vector<std::string>{"WinTop"});
    EXPECT_TRUE(tree.deleteValue(RegRoot::CurrentUser, kProgramKey, "WinTop"));
    EXPECT_FALSE(tree.value(RegRoot::CurrentUser, kProgramKey, "WinTop").has_value());
    // Deleting a key takes its subkeys along, while its parent "Software" stays.
    EXPECT_TRUE(tree.deleteKey(RegRoot::CurrentUser, "Software\\Tallowin"));
    EXPECT_FALSE(tree.keyExists(RegRoot::CurrentUser, kProgramKey));
    EXPECT_TRUE(tree.keyExists(RegRoot::CurrentUser, "Software"));
}

TEST(RegistryTree, RejectsMalformedFiles) {
    // Past the first three, which are not complete JSON objects, each text breaks one rule: a
    // version that is absent or not 1, an unknown root, values directly under a root, numbers just
    // outside 0 to 4294967295, an odd count of hex digits, digits that are not hex, an unsupported
    // type, absent data, or a key that is not an object.
    const char* broken[] = {
        "",
        "{",
        "[]",
        R"({"keys": {}})",
        R"({"version": 2, "keys": {}})",
        R"({"version": 1, "keys": {"HKEY_NOWHERE\\A": {}}})",
        R"({"version": 1, "keys": {"HKEY_CURRENT_USER": {"v": {"type": "REG_SZ", "data": "x"}}}})",
        R"({"version": 1, "keys": {"HKEY_CURRENT_USER\\A": {"v": {"type": "REG_DWORD", "data": -1}}}})",
        R"({"version": 1, "keys": {"HKEY_CURRENT_USER\\A": {"v": {"type": "REG_DWORD", "data": 4294967296}}}})",
        R"({"version": 1, "keys": {"HKEY_CURRENT_USER\\A": {"v": {"type": "REG_BINARY", "data": "b5f"}}}})",
        R"({"version": 1, "keys": {"HKEY_CURRENT_USER\\A": {"v": {"type": "REG_BINARY", "data": "zz"}}}})",
        R"({"version": 1, "keys": {"HKEY_CURRENT_USER\\A": {"v": {"type": "REG_MULTI_SZ", "data": "x"}}}})",
        R"({"version": 1, "keys": {"HKEY_CURRENT_USER\\A": {"v": {"type": "REG_SZ"}}}})",
        R"({"version": 1, "keys": {"HKEY_CURRENT_USER\\A": [1]}})",
    };
    for (const char* text : broken) {
        std::string why;
        EXPECT_FALSE(RegistryTree::fromJson(text, &why).has_value()) << text;
        EXPECT_FALSE(why.empty()) << text;
    }
}

TEST_F(RegistryFile, CrashBetweenWriteAndRenameKeepsTheOldFile) {
    {
        FileRegistryStore store(path_);
        ASSERT_TRUE(store.createKey(RegRoot::CurrentUser, kProgramKey));
        ASSERT_TRUE(store.setValue(RegRoot::CurrentUser, kProgramKey, "WinLeft", RegValue::Dword(100)));
    }
    // Kept to prove that the interrupted write leaves the file unchanged to the byte.
    const std::string before = readFile(path_);

    inChild([&] {
        FileRegistryStore store(path_);
        store.setBeforeRenameHook([] { _exit(0); });  // the process dies with the new content synced
        store.setValue(RegRoot::CurrentUser, kProgramKey, "WinLeft", RegValue::Dword(555));
        // Reached only if setValue returns, which means the hook did not end the process.
        _exit(1);
    });

    EXPECT_EQ(readFile(path_), before);
    FileRegistryStore store(path_);
    EXPECT_EQ(store.value(RegRoot::CurrentUser, kProgramKey, "WinLeft"), RegValue::Dword(100));
    EXPECT_TRUE(store.lastError().empty()) << store.lastError();

    // The next writer takes over the leftover and the store works on.
    ASSERT_TRUE(store.setValue(RegRoot::CurrentUser, kProgramKey, "WinTop", RegValue::Dword(7)));
    FileRegistryStore reader(path_);
    EXPECT_EQ(reader.value(RegRoot::CurrentUser, kProgramKey, "WinLeft"), RegValue::Dword(100));
    EXPECT_EQ(reader.value(RegRoot::CurrentUser, kProgramKey, "WinTop"), RegValue::Dword(7));
    // The prefix also matches temporary names with a suffix, so no leftover of either writer may
    // remain.
    EXPECT_TRUE(filesStartingWith("registry.json.tmp").empty());
}

TEST_F(RegistryFile, TwoProgramsWritingAtOnceLoseNothing) {
    // The common parent key is written before the fork, so both children start from the same file.
    FileRegistryStore(path_).createKey(RegRoot::CurrentUser, "Software\\Tallowin\\Vandrel Vurizi");
    constexpr int kWrites = 25;
    std::vector<pid_t> children;
    for (std::string program : {"Tunedisk", "Dataforge"}) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each child opens its own store, as a separate program would. Both change the same
            // file, so a writer that saved an outdated copy would wipe out values of the other.
            FileRegistryStore store(path_);
            std::string key = "Software\\Tallowin\\Vandrel Vurizi\\" + program;
            bool ok = store.createKey(RegRoot::CurrentUser, key) || store.keyExists(RegRoot::CurrentUser, key);
            for (int i = 0; i < kWrites && ok; ++i)
                ok = store.setValue(RegRoot::CurrentUser, key, "Value" + std::to_string(i), RegValue::Dword(i));
            // Test assertions in a child would not reach the parent, so the outcome travels as the
            // exit code.
            _exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    // Both writers must be finished before the file is read, when 2 x 25 = 50 values are expected.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    RegistryTree tree = FileRegistryStore(path_).read();
    for (std::string program : {"Tunedisk", "Dataforge"})
        for (int i = 0; i < kWrites; ++i)
            EXPECT_EQ(tree.value(RegRoot::CurrentUser, "Software\\Tallowin\\Vandrel Vurizi\\" + program,
                                 "Value" + std::to_string(i)),
                      RegValue::Dword(i))
                << program << " " << i;
}

TEST_F(RegistryFile, CorruptFileIsKeptAsideAndTheStoreStartsEmpty) {
    fs::create_directories(dir_ / "vandrel");
    // The four backslashes in the source are two in the file, which JSON reads as one.
    const std::string garbage = "{\"version\": 1, \"keys\": {\"HKEY_CURRENT_USER\\\\A\": ";  // cut short
    std::ofstream(path_) << garbage;

    FileRegistryStore store(path_);
    RegistryTree tree = store.read();
    EXPECT_EQ(tree, RegistryTree{});
    EXPECT_FALSE(store.lastError().empty());
    auto aside = filesStartingWith("registry.json.corrupt-");
    // Exactly one copy is expected, holding the original bytes.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFile(aside[0]), garbage);
    // The error names the file, why it did not read, and where it was kept.
    const std::string error = store.lastError();
    EXPECT_EQ(error.rfind("registry file " + path_ + " was unreadable (", 0), 0u) << error;
    EXPECT_TRUE(error.ends_with("); kept as " + aside[0].string())) << error;
    // The start and end of the message are already checked, so a message longer than both together
    // must have a reason between the parentheses.
    EXPECT_GT(error.size(), ("registry file " + path_ + " was unreadable (); kept as " + aside[0].string()).size())
        << "the reason is missing: " << error;

    ASSERT_TRUE(store.createKey(RegRoot::CurrentUser, kProgramKey));
    EXPECT_TRUE(FileRegistryStore(path_).keyExists(RegRoot::CurrentUser, kProgramKey));
    // Writing a new registry must not touch the copy that was set aside.
    EXPECT_EQ(readFile(aside[0]), garbage);
}

TEST(RegistryMemory, ChangesOnlyCountWhenTheTransactionSaysSo) {
    MemoryRegistryStore store;
    // Setting a value under a missing key fails and leaves the count at 0. The key and the value
    // that follow count one each, which gives 2.
    EXPECT_FALSE(store.setValue(RegRoot::ClassesRoot, "AudioCD\\Shell", "", RegValue::String("play")));
    EXPECT_EQ(store.writeCount(), 0);
    EXPECT_TRUE(store.createKey(RegRoot::ClassesRoot, "AudioCD\\Shell"));
    EXPECT_TRUE(store.setValue(RegRoot::ClassesRoot, "AudioCD\\Shell", "", RegValue::String("play")));
    EXPECT_EQ(store.writeCount(), 2);
    EXPECT_EQ(store.value(RegRoot::ClassesRoot, "audiocd\\shell", ""), RegValue::String("play"));
}

TEST(RegistryPath, FollowsXdgConfigHome) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    std::string keep = saved ? saved : "";
    setenv("XDG_CONFIG_HOME", "/cfg/here", 1);
    EXPECT_EQ(DefaultRegistryPath(), "/cfg/here/vandrel/registry.json");
    setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored, as the XDG rules say
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    // Without HOME there is no fallback path to compare, so the check is skipped.
    if (!home.empty()) {
        EXPECT_EQ(DefaultRegistryPath(), home + "/.config/vandrel/registry.json");
    }
    // A variable that was unset before must be removed again, not left empty.
    if (saved) {
        setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
}
