/*
 * Loads a Qt translation resource and registers QtTranslate as the function that looks up texts in
 * it. Each translation is encoded once in the local 8-bit codec and then kept, so a codec meant
 * for it has to be set before its first use. Removal unhooks the function and forgets the
 * translator.
 */
#include "server/translator.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTextCodec>
#include <QTranslator>

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "lib_base/translate.h"

namespace {

QTranslator* gTranslator = nullptr;
// Counts the translators installed: each has texts of its own.
unsigned gGeneration = 0;

// Translated texts are handed out as C strings that live for the process,
// one per translator and text.
const char* QtTranslate(const char* text) {
  if (!gTranslator) return text;
  QString t = gTranslator->translate("velmorix", text);
  if (t.isEmpty()) return text;
  static std::mutex m;
  static auto* interned = new std::unordered_map<std::string, std::string>;
  // Text "a" under the second translator gets the key "2", a zero byte, "a", and so never meets an
  // entry made under the first.
  std::string key = std::to_string(gGeneration);
  key.push_back('\0');
  key += text;
  std::lock_guard<std::mutex> g(m);
  auto it = interned->find(key);
  if (it == interned->end()) it = interned->emplace(std::move(key), t.toLocal8Bit().toStdString()).first;
  return it->second.c_str();
}

}  // namespace

bool InstallTranslator(QCoreApplication& app, const char* language) {
  QString lang = (language && *language) ? QString::fromLocal8Bit(language) : QLocale::system().name();
  if (lang == "ru_RU" || QLocale::system().language() == QLocale::Russian)
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("Windows-1251"));
  auto* tr = new QTranslator(&app);
  if (!tr->load(QString(":/velmorix_%1.qm").arg(lang))) {
    delete tr;
    return false;
  }
  app.installTranslator(tr);
  ++gGeneration;
  gTranslator = tr;
  SetTranslateFn(QtTranslate);
  return true;
}

void RemoveTranslator() {
  SetTranslateFn(nullptr);
  gTranslator = nullptr;
}
