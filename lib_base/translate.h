// Translation hook: every message text passes through msTr() before it is
// formatted or shown. Until a translator is installed the text comes back
// unchanged. An installed translator must return a pointer that stays valid
// for the life of the process (it may intern its results).
#pragma once

typedef const char* (*tTranslateFn)(const char* text);

// Translated text of `text`; null stays null.
const char* msTr(const char* text);

// Installs a translator; null restores the pass-through. Returns the previous one.
// Meant for start-up, before threads run.
tTranslateFn SetTranslateFn(tTranslateFn fn);
