/*
 * Runs the AutoPlay switch-off and its restoration against a registry held in memory. Each test
 * builds a tree from a short description, installs the store, switches off, looks at the two
 * settings and restores. The registry, the broadcast handler and the version word are set
 * process-wide, so a test puts them back before its local store goes away. The number of writes is
 * checked along with the values, so a needless change shows even when the result is right.
 */
#include "Lib_autorun.h"

#include <gtest/gtest.h>

#include "Registry.h"
#include "SystemInfo.h"

namespace {

using Value = std::optional<RegValue>;

// The key flags are separate from the values, so a key that exists without a value can be
// described as well as a missing one.
struct Found {
    bool audioKey;
    Value audioDefault;
    bool policyKey;
    Value policy;
};

struct Seen {
    Value audioDefault;
    Value policy;
    bool operator==(const Seen&) const = default;
};

RegistryTree makeTree(const Found& s) {
    RegistryTree tree;
    if (s.audioKey) tree.createKey(RegRoot::ClassesRoot, kAudioCdShellKey);
    if (s.audioDefault) tree.setValue(RegRoot::ClassesRoot, kAudioCdShellKey, "", *s.audioDefault);
    if (s.policyKey) tree.createKey(RegRoot::CurrentUser, kAutoRunPolicyKey);
    if (s.policy) tree.setValue(RegRoot::CurrentUser, kAutoRunPolicyKey, kAutoRunPolicyValue, *s.policy);
    return tree;
}

// Works on the tree as read at this moment; call it again after each step.
Seen look(RegistryStore& store) {
    RegistryTree t = store.read();
    return {t.value(RegRoot::ClassesRoot, kAudioCdShellKey, ""), t.value(RegRoot::CurrentUser, kAutoRunPolicyKey, kAutoRunPolicyValue)};
}

// The text holds the type as well as the data, so comparing it tells equal numbers of different
// types apart: 0xB5 gives "REG_DWORD 181" or "REG_BINARY 181 0 0 0".
std::string show(const Value& v) {
    if (!v) return "absent";
    switch (v->type) {
        case RegType::String: return "REG_SZ \"" + v->text + "\"";
        case RegType::Dword: return "REG_DWORD " + std::to_string(v->dword);
        case RegType::Binary: {
            std::string s = "REG_BINARY";
            for (auto b : v->binary) s += " " + std::to_string(b);
            return s;
        }
    }
    return "?";
}

const RegValue kDwordB5 = RegValue::Dword(0xB5);
const RegValue kBinaryB5 = RegValue::Binary({0xB5, 0, 0, 0});

}  // namespace

// While a program runs AutoPlay is off; afterwards every setting is exactly as
// found (absent stays absent, a present value keeps its type and bytes), and a
// run that found nothing to change writes nothing.
TEST(CdAutorun, SwitchesOffAndRestoresExactlyWhatWasFound) {
    struct Case {
        const char* name;
        uint32_t versionWord;
        Found setup;
        Seen whileRunning;
        // A setting that is changed counts twice, once for the switch-off and once for the
        // restoration, so two changed settings give 4.
        int writes;      // store changes over the whole run
        // One per phase that changed something, however many values it touched: 4 writes and 2
        // writes both go with 2 announcements.
        int broadcasts;  // settings-changed announcements over the whole run
    };
    constexpr uint32_t kNt = 0x0A280105u, k98 = 0x80000A04u, kWin32s = 0x80000003u;
    // The policy values 0x95 and 0x91 both become 0xB5. The version decides the type written: a
    // DWORD for kNt, four bytes for k98 whatever type was found, and nothing for kWin32s. Five
    // bytes of policy are left as they are.
    const Case cases[] = {
        {"nothing there", kNt, {false, {}, false, {}}, {{}, {}}, 0, 0},
        {"keys without values", kNt, {true, {}, true, {}}, {{}, {}}, 0, 0},
        {"defaults of an NT system", kNt, {true, RegValue::String("play"), true, RegValue::Dword(0x95)},
         {RegValue::String(""), kDwordB5}, 4, 2},
        {"user's own choices", kNt, {true, RegValue::String("open"), true, RegValue::Dword(0x91)},
         {RegValue::String(""), kDwordB5}, 4, 2},
        {"binary policy on NT", kNt, {true, {}, true, RegValue::Binary({0x95, 0, 0, 0})}, {{}, kDwordB5}, 2, 2},
        {"short binary policy", kNt, {true, {}, true, RegValue::Binary({0x91})}, {{}, kDwordB5}, 2, 2},
        {"policy too large to read", kNt, {true, {}, true, RegValue::Binary({1, 2, 3, 4, 5})},
         {{}, RegValue::Binary({1, 2, 3, 4, 5})}, 0, 0},
        {"already off", kNt, {true, RegValue::String(""), true, kDwordB5}, {RegValue::String(""), kDwordB5}, 0, 0},
        {"Windows 98 writes binary", k98, {false, {}, true, RegValue::Binary({0x95, 0, 0, 0})}, {{}, kBinaryB5}, 2, 2},
        {"Windows 98 over a DWORD", k98, {false, {}, true, RegValue::Dword(0x95)}, {{}, kBinaryB5}, 2, 2},
        {"Win32s leaves the policy", kWin32s, {true, RegValue::String("play"), true, RegValue::Dword(0x95)},
         {RegValue::String(""), RegValue::Dword(0x95)}, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetSystemVersionWordForTests(c.versionWord);
        MemoryRegistryStore store(makeTree(c.setup));
        // Taken before anything runs, for the comparison of the whole tree after the restoration.
        const RegistryTree before = store.read();
        SetRegistry(&store);
        int broadcasts = 0;
        SetSettingChangeBroadcast([&] { ++broadcasts; });

        DisableCdAutorun();
        Seen running = look(store);
        EXPECT_EQ(show(running.audioDefault), show(c.whileRunning.audioDefault));
        EXPECT_EQ(show(running.policy), show(c.whileRunning.policy));
        EXPECT_EQ(store.read().keyExists(RegRoot::ClassesRoot, kAudioCdShellKey), c.setup.audioKey) << "never creates a key";
        EXPECT_EQ(store.read().keyExists(RegRoot::CurrentUser, kAutoRunPolicyKey), c.setup.policyKey);

        RestoreCdAutorun();
        EXPECT_TRUE(store.read() == before) << show(look(store).audioDefault) << " / " << show(look(store).policy);
        EXPECT_EQ(store.writeCount(), c.writes);
        EXPECT_EQ(broadcasts, c.broadcasts);

        // The handler refers to this round's counter and the registry pointer to this round's
        // store, so both are detached before the round ends.
        SetSettingChangeBroadcast({});
        SetRegistry(nullptr);
    }
    SetSystemVersionWordForTests(std::nullopt);
}

TEST(CdAutorun, PolicyHalvesWorkOnTheirOwn) {
    MemoryRegistryStore store(makeTree({true, RegValue::String("play"), true, RegValue::Dword(0x95)}));
    SetRegistry(&store);
    DisableAutoRunPolicy();
    EXPECT_EQ(look(store), (Seen{RegValue::String("play"), kDwordB5}));
    // If this call saved what it finds, 0xB5 would replace 0x95 as the value to restore.
    DisableAutoRunPolicy();  // a second switch-off keeps the first value found
    RestoreAutoRunPolicy();
    EXPECT_EQ(look(store), (Seen{RegValue::String("play"), RegValue::Dword(0x95)}));
    RestoreAutoRunPolicy();  // nothing left to restore
    // One write for the first switch-off and one for the first restoration; the repeated calls add
    // none.
    EXPECT_EQ(store.writeCount(), 2);
    SetRegistry(nullptr);
}

TEST(CdAutorun, RestorePutsBackAValueRemovedMeanwhileButNotAKey) {
    MemoryRegistryStore store(makeTree({true, RegValue::String("play"), true, RegValue::Dword(0x95)}));
    SetRegistry(&store);
    DisableCdAutorun();
    // Changes the registry between the two phases, as another program might: one setting loses
    // only its value, the other its whole key.
    store.update([](RegistryTree& t) {
        t.deleteValue(RegRoot::ClassesRoot, kAudioCdShellKey, "");
        t.deleteKey(RegRoot::CurrentUser, kAutoRunPolicyKey);
        return true;
    });
    RestoreCdAutorun();
    // The shell key is still there, so its value comes back. The policy key is gone, and restoring
    // must not create it again.
    EXPECT_EQ(look(store).audioDefault, RegValue::String("play"));
    EXPECT_FALSE(store.read().keyExists(RegRoot::CurrentUser, kAutoRunPolicyKey));
    SetRegistry(nullptr);
}
