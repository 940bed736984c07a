// The message catalogues of every program of the suite, and the English
// language file made from them at build time (StringTable/0901.txt), so that a
// start in the English locale finds every text defined.
#pragma once

#include <string>
#include <vector>

#include "Stringtable.h"

struct NamedCatalogue {
    const char* program;
    MessageCatalogue* catalogue;
};

// One entry per program that has a catalogue.
std::vector<NamedCatalogue> SuiteMessageCatalogues();

// The English language file: a remark line, then one line "English":="English"
// for each distinct English text of the catalogues (line feeds written as
// backslash-n), in the order of first appearance. Returns false, with the
// offending program, id and reason in *error, when a text cannot be written as
// a language-file line that reads back as itself.
bool MakeEnglishLanguageFile(const std::vector<NamedCatalogue>& catalogues, std::string& out, std::string* error);
