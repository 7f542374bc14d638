// Small builders the hand-ported forms share: a widget with its object
// name, a picture label, and the fixed-position rows of the settings pages.
#pragma once

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "monitor/logic.h"
#include "monitor/pictures.h"

namespace monitor::form {

template <class W, class P>
W* make(P* parent, const char* name) {
  W* w = new W(parent);
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

template <class W>
W* placed(QWidget* parent, const char* name, const QRect& g) {
  W* w = make<W>(parent, name);
  w->setGeometry(g);
  return w;
}

inline QLabel* picLabel(QWidget* parent, const char* name, const char* role, bool scaled) {
  auto* l = make<QLabel>(parent, name);
  l->setPixmap(monitor::picture(role));
  l->setScaledContents(scaled);
  return l;
}

inline QLineEdit* edit(QWidget* parent, const char* name, int x, int y, bool secret) {
  auto* e = make<QLineEdit>(parent, name);
  e->setGeometry(x, y, 170, 22);
  if (secret) e->setEchoMode(QLineEdit::Password);
  return e;
}

inline QLabel* label(QWidget* parent, const char* name, int x, int y) {
  auto* l = make<QLabel>(parent, name);
  l->setGeometry(x, y, 120, 22);
  return l;
}

inline QGroupBox* group(QWidget* parent, const char* name, int x, int y, int w, int h) {
  auto* g = make<QGroupBox>(parent, name);
  g->setGeometry(x, y, w, h);
  return g;
}

inline QCheckBox* check(QWidget* parent, const char* name, int x, int y, int w = 280) {
  auto* c = make<QCheckBox>(parent, name);
  c->setGeometry(x, y, w, 22);
  return c;
}

// Under the partner branding a dialog takes the partner's small logo as icon.
// A page's brand logo at its fixed size.
inline QLabel* brandLogo(QWidget* parent, const char* name, const char* role) {
  auto* l = picLabel(parent, name, role, false);
  l->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  l->setMaximumSize(110, 45);
  return l;
}

inline void brandIcon(QWidget* dlg, QLabel* trelm) {
  if (tCompany::instance()->getCompany() == tCompany::eTrelm && !trelm->pixmap(Qt::ReturnByValue).isNull())
    dlg->setWindowIcon(QIcon(trelm->pixmap(Qt::ReturnByValue)));
}

}  // namespace monitor::form
