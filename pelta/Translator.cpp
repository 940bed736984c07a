/*
 * Keeps pairs of text and translation in one sorted vector that the whole process shares. TranFind
 * does the searching for both TranGet and TranSet, and the position it returns for a missing text
 * is where TranSet inserts, which keeps the order intact. Nothing here takes a lock, so callers
 * must not change the table while another thread uses it.
 */
#include "Translator.h"

#include <utility>
#include <vector>

namespace pelta {

namespace {

struct TranEntry {
    std::string text;
    std::string translation;
};

// Ascending by a case-sensitive byte comparison of the source text, without
// duplicates.
std::vector<TranEntry>* gTable = nullptr;  // made on first use, released at unload

std::vector<TranEntry>& Table() {
    if (!gTable) gTable = new std::vector<TranEntry>;
    return *gTable;
}

constexpr size_t kTranSlack = 256;

}  // namespace

bool TranFind(const std::string& text, int& index) {
    const std::vector<TranEntry>& t = Table();
    if (t.empty()) {
        index = 0;
        return false;
    }
    int lo = 0, hi = int(t.size()) - 1, mid = 0, cmp = 0;
    // The bounds move to mid itself, not past it, so the loop stops with two neighbours left and
    // both are compared below. Looking for "b" in a, c, e ends at lo 0 and hi 1 and gives index 1.
    do {
        mid = (lo + hi) / 2;
        cmp = text.compare(t[size_t(mid)].text);
        if (cmp < 0) hi = mid;
        else if (cmp > 0) lo = mid;
    } while (cmp != 0 && hi - lo > 1);
    if (cmp == 0) {
        index = mid;
        return true;
    }
    if ((cmp = text.compare(t[size_t(lo)].text)) <= 0) {
        index = lo;
        return cmp == 0;
    }
    if ((cmp = text.compare(t[size_t(hi)].text)) <= 0) {
        index = hi;
        return cmp == 0;
    }
    index = hi + 1;
    return false;
}

std::string TranGet(const std::string& text) {
    int index;
    return TranFind(text, index) ? Table()[size_t(index)].translation : text;
}

void TranSet(const std::string& text, const std::string& translation) {
    std::vector<TranEntry>& t = Table();
    int index;
    bool found = TranFind(text, index);
    if (found && translation.empty()) {
        t.erase(t.begin() + index);
        // Memory is given back only once more than 256 entries lie unused.
        if (t.capacity() - t.size() > kTranSlack) t.shrink_to_fit();
    } else if (found) {
        t[size_t(index)].translation = translation;
    } else if (!translation.empty()) {
        t.insert(t.begin() + index, TranEntry{text, translation});
    }
}

void TranClear() {
    Table().clear();
    Table().shrink_to_fit();
}

int TranCount() { return int(Table().size()); }

void TranRelease() {
    delete gTable;
    gTable = nullptr;
}

}  // namespace pelta
