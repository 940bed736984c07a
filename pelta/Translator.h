// Unit Translator: the translation table. A host can supply translations of the
// library's English texts (dialog texts and error texts) at run time; the table
// maps a text to its translation. The walk over a form's controls is TranControls
// in the Qt part (TranslatorUi).
#pragma once

#include <string>

namespace pelta {

// The translation, or the text itself when it has none.
std::string TranGet(const std::string& text);
// Adds or replaces the entry; an empty translation removes it.
void TranSet(const std::string& text, const std::string& translation);
void TranClear();
// Binary search; index is the entry's position, or where the text would be
// inserted.
bool TranFind(const std::string& text, int& index);
int TranCount();
// At unload: releases the table.
void TranRelease();

}  // namespace pelta
