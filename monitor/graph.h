// GraphicDisplay: the Information page's scrolling chart of two series, the
// newest sample at the right edge, one sample per 4 pixels.
#pragma once

#include <QFrame>
#include <QImage>

#include <vector>

class GraphicDisplay : public QFrame {
  Q_OBJECT
 public:
  explicit GraphicDisplay(QWidget* parent = nullptr, const char* name = nullptr);
  void createvalues();
  void setvalue(int first, int second);
  void setmaxval(int value) { fMax = value; }
  void animate();
  void reset();

  // For tests and the refresh.
  int count() const { return int(fFirst.size()); }
  int maxval() const { return fMax; }
  int phase() const { return fPhase; }
  const std::vector<int>& first() const { return fFirst; }
  const std::vector<int>& second() const { return fSecond; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void drawContents(QPainter* p);

 private:
  void shift(int a, int b);
  std::vector<int> fFirst, fSecond;
  int fMax = 50;
  int fPhase = 12;
  QImage fImage;  // reused between paints
};
