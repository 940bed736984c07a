// The provider libraries as a program loads them: exactly two exports, the
// virtual adapter from the bus file, and no real drives when told so.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "VbusTestUtil.h"

using namespace vbustest;

namespace {

std::string slurpText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> definedDynamicSymbols(const std::string& library) {
    std::set<std::string> out;
    FILE* p = popen(("nm -D --defined-only '" + library + "'").c_str(), "r");
    if (!p) return out;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        const size_t space = s.rfind(' ');
        if (space != std::string::npos) out.insert(s.substr(space + 1));
    }
    pclose(p);
    return out;
}

class ProviderLibrary : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        setenv("VANDREL_REAL_DRIVES", "0", 1);
        busPath = scratch.file("bus.json");
        setenv("VANDREL_BUS", busPath.c_str(), 1);
        // A private copy: the provider is never unloaded, so each test loads a
        // library file of its own to start from a fresh provider even when the
        // tests share one process.
        path = scratch.file(std::string("lib") + GetParam() + ".so");
        std::filesystem::copy_file(std::string(VANDREL_BIN_DIR) + "/lib" + GetParam() + ".so", path);
    }
    void TearDown() override {
        if (handle) dlclose(handle);
    }
    bool load() {
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) return false;
        support = reinterpret_cast<GetASPI32SupportInfoFn>(dlsym(handle, "GetASPI32SupportInfo"));
        send = reinterpret_cast<SendASPI32CommandFn>(dlsym(handle, "SendASPI32Command"));
        return support && send;
    }

    ScratchDir scratch;
    std::string busPath;
    std::string path;
    void* handle = nullptr;
    GetASPI32SupportInfoFn support = nullptr;
    SendASPI32CommandFn send = nullptr;
};

TEST_P(ProviderLibrary, ExportsExactlyTheTwoEntryPoints) {
    EXPECT_EQ(definedDynamicSymbols(path), (std::set<std::string>{"GetASPI32SupportInfo", "SendASPI32Command"}));
}

// A worker thread may still be inside a request, or about to return from the
// kernel into the provider, when the program frees the layer: the library is
// marked never to be unmapped, and freeing it leaves it loaded.
TEST_P(ProviderLibrary, StaysMappedAfterTheProgramFreesIt) {
    const Outcome dynamic = runCommand("readelf -d --wide '" + path + "'");
    ASSERT_EQ(dynamic.status, 0) << dynamic.output;
    const size_t flags = dynamic.output.find("(FLAGS_1)");
    const std::string line =
        flags == std::string::npos ? "" : dynamic.output.substr(flags, dynamic.output.find('\n', flags) - flags);
    EXPECT_NE(line.find("NODELETE"), std::string::npos) << dynamic.output;

    ASSERT_TRUE(load()) << dlerror();
    EXPECT_EQ(support() >> 8 & 0xFF, 1u);
    dlclose(handle);
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(handle, nullptr) << "unmapped when freed";
}

TEST_P(ProviderLibrary, AnswersFromTheBusFileNamedByTheEnvironment) {
    std::ofstream(busPath) << R"({"adapters": [{"name": "Bench", "devices": [
        {"target": 4, "lun": 0, "kind": "cd-recorder", "vendor": "PROV", "product": "Through The Lib",
         "revision": "9.9", "medium": {"type": "cd-r"}}]}]})";
    ASSERT_TRUE(load()) << dlerror();
    const uint32_t info = support();
    EXPECT_EQ(info >> 8 & 0xFF, 1u);
    EXPECT_EQ(info & 0xFF, 1u);  // the virtual adapter alone

    AspiAdapterInquiry q{};
    q.command = ASPI_CMD_HA_INQUIRY;
    ASSERT_EQ(send(&q), ASPI_STATUS_DONE);
    EXPECT_EQ(std::string(q.identifier, 5), "Bench");

    Reply r = sendIn(send, 0, 4, 0, cdbOf({0x12, 0, 0, 0, 56, 0}), 56);
    ASSERT_TRUE(r.good());
    EXPECT_EQ(trimmed(r.data, 8, 8), "PROV");
    EXPECT_EQ(trimmed(r.data, 16, 16), "Through The Lib");
    EXPECT_EQ(sendIn(send, 0, 5, 0, cdbOf({0x00, 0, 0, 0, 0, 0}), 0).status, ASPI_STATUS_NO_DEVICE);
    EXPECT_EQ(sendIn(send, 1, 4, 0, cdbOf({0x00, 0, 0, 0, 0, 0}), 0).status, ASPI_STATUS_BAD_ADAPTER);
}

TEST_P(ProviderLibrary, CreatesTheDefaultBusOnFirstUse) {
    ASSERT_TRUE(load()) << dlerror();
    EXPECT_EQ(support() & 0xFF, 1u);
    EXPECT_TRUE(std::ifstream(busPath).good());
    // The default set's recorder answers with its blank CD-R in place.
    Reply r = sendIn(send, 0, 0, 0, cdbOf({0x12, 0, 0, 0, 56, 0}), 56);
    ASSERT_TRUE(r.good());
    EXPECT_EQ(r.data[0], 0x05);
}

TEST_P(ProviderLibrary, ABrokenBusFileLeavesNoVirtualAdapter) {
    std::ofstream(busPath) << "{ \"adapters\": [ {";
    ASSERT_TRUE(load()) << dlerror();
    EXPECT_EQ(support(), 0x0100u);  // status 1, no adapter
    EXPECT_EQ(sendIn(send, 0, 0, 0, cdbOf({0x00, 0, 0, 0, 0, 0}), 0).status, ASPI_STATUS_BAD_ADAPTER);
}

// A key of the wrong type (a file that once threw out of the provider and took
// the real drives with it) costs the virtual adapters only.
TEST_P(ProviderLibrary, AWronglyTypedBusKeyLeavesNoVirtualAdapter) {
    const std::string text =
        slurpText(std::string(VANDREL_SOURCE_DIR) + "/fuzz/corpus/bus_fuzz/bus-never-not-bool.json");
    ASSERT_FALSE(text.empty());
    std::ofstream(busPath) << text;
    ASSERT_TRUE(load()) << dlerror();
    EXPECT_EQ(support(), 0x0100u);
    EXPECT_EQ(sendIn(send, 0, 0, 0, cdbOf({0x00, 0, 0, 0, 0, 0}), 0).status, ASPI_STATUS_BAD_ADAPTER);
}

INSTANTIATE_TEST_SUITE_P(BothNames, ProviderLibrary, ::testing::Values("VandrelASPI", "wnaspi32"));

}  // namespace
