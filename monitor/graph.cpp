/*
 * Keeps two equally long runs of samples and paints them as scrolling lines over a moving grid.
 * setvalue() and animate() both go through shift(), which drops the oldest pair and adds one at
 * the end, and then repaint. The first call that needs samples makes them through createvalues(),
 * so the width at that moment sets their number.
 */
#include "monitor/graph.h"

#include <QPainter>

#include <cstdlib>

GraphicDisplay::GraphicDisplay(QWidget* parent, const char* name) : QFrame(parent) {
  if (name) setObjectName(QString::fromLatin1(name));
  setLineWidth(3);
  setFrameShape(QFrame::Panel);
  setFrameShadow(QFrame::Sunken);
  setAttribute(Qt::WA_OpaquePaintEvent);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);
}

void GraphicDisplay::createvalues() {
  const QRect r = contentsRect();
  // One sample per 4 pixels and one more: with right - left at 200 this gives 200 / 4 + 1 = 51.
  // The + 1 keeps at least one sample, which drawContents() reads unchecked.
  const int n = std::abs((r.right() - r.left()) / 4) + 1;
  fFirst.assign(size_t(n), 0);
  fSecond.assign(size_t(n), 0);
}

void GraphicDisplay::shift(int a, int b) {
  if (fFirst.empty()) createvalues();
  fFirst.erase(fFirst.begin());
  fSecond.erase(fSecond.begin());
  fFirst.push_back(a);
  fSecond.push_back(b);
}

void GraphicDisplay::setvalue(int first, int second) {
  if (fFirst.empty()) createvalues();
  // The scale only grows here; reset() brings it back to 50.
  if (first > fMax) fMax = first;
  shift(first, second);
  repaint();
}

void GraphicDisplay::animate() {
  if (fFirst.empty()) createvalues();
  shift(fFirst.back(), fSecond.back());
  repaint();
}

void GraphicDisplay::reset() {
  fMax = 50;
  std::fill(fFirst.begin(), fFirst.end(), 0);
  std::fill(fSecond.begin(), fSecond.end(), 0);
}

void GraphicDisplay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  drawContents(&p);
  QFrame::drawFrame(&p);
}

void GraphicDisplay::drawContents(QPainter* widgetPainter) {
  if (fImage.size() != size()) fImage = QImage(size(), QImage::Format_RGB32);
  fImage.fill(Qt::black);
  QPainter p(&fImage);
  p.setPen(QColor(0, 100, 0));
  const QRect r = contentsRect();
  const int left = r.left(), right = r.right(), upper = r.top(), lower = r.bottom();
  for (int x = left; x < right; x += 12) p.drawLine(x + fPhase, upper, x + fPhase, lower);
  fPhase -= 3;
  // The grid's offset runs 12, 9, 6 and back to 12, one step per paint.
  if (fPhase == 3) fPhase = 12;
  for (int y = upper; y < lower; y += 12) p.drawLine(left, y, right, y);
  if (fFirst.empty()) createvalues();
  const int h = lower - upper;
  // With fMax 50 and h 100, a value of 25 lies 50 pixels above the bottom; the second series has a
  // fixed scale of 100.
  auto y1 = [&](int v) { return lower - (v * h) / (fMax > 0 ? fMax : 1); };
  auto y2 = [&](int v) { return lower - (v * h) / 100; };
  int x = left, py1 = y1(fFirst[0]), py2 = y2(fSecond[0]);
  for (size_t i = 1; i < fFirst.size(); ++i) {
    const int n1 = y1(fFirst[i]), n2 = y2(fSecond[i]);
    p.setPen(Qt::yellow);
    p.drawLine(x, py1, x + 4, n1);
    p.setPen(Qt::red);
    p.drawLine(x, py2, x + 4, n2);
    py1 = n1;
    py2 = n2;
    x += 4;
  }
  p.end();
  widgetPainter->drawImage(0, 0, fImage);
}
