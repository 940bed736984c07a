// The registry file shared by the suite's programs: any bytes as its content,
// read, then changed and read back. A file that cannot be parsed is set aside
// and the store starts empty.
#include "FuzzSupport.h"
#include "Registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::ClearFolder();
    const std::string path = fuzzsupport::PutFile("registry.json", data, size);
    FileRegistryStore store(path);
    const std::string key = "Software\\Tallowin\\Vandrel Vurizi\\Tunedisk";
    store.value(RegRoot::CurrentUser, key, "Language");
    store.keyExists(RegRoot::LocalMachine, "Software");
    if (store.createKey(RegRoot::CurrentUser, key))
        store.setValue(RegRoot::CurrentUser, key, "Speed", RegValue::Dword(4));
    store.read();
    return 0;
}
