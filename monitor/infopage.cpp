/*
 * Puts the figures of a refresh on the page's counters and its graph. showTotals() has to come
 * first, since it turns the input/output total into fRate, which showLoad() and showRate() then
 * draw or display. The graph gets its sample from showLoad(), or from showRate() with a load of 0
 * when there are no load figures.
 */
#include "monitor/infopage.h"

#include <QCoreApplication>
#include <QLCDNumber>
#include <QPushButton>

#include "monitor/graph.h"

namespace monitor {

namespace {

// The texts keep the window's translation context.
QString tr(const char* text) { return QCoreApplication::translate("monitorDialog", text); }

}  // namespace

// Adds to what io and tables already hold, so the caller sets their start and may sum several
// lists.
void tInformationPage::sum(const std::vector<tRecord>& records, long long& io, long long& tables) {
  for (const auto& r : records) {
    io += atoiField(r, 2);
    tables += atoiField(r, 3);
  }
}

void tInformationPage::showConnections(int count) { f.UsersLCD->display(count); }

void tInformationPage::showTotals(long long tables, long long io, int divisor, bool resized) {
  f.TablesLCD->display(int(tables));
  fRate = fIo.feed(io, divisor);
  if (resized) f.Graph->createvalues();
}

void tInformationPage::showLoad(double memory, double figure, int processors, bool unixServer) {
  f.AppMEMLCD->display(QString::number(memory / 1024.0, 'f', 2));
  f.AppCPU->display(cpuShown(figure, unixServer));
  f.Graph->setvalue(fRate, cpuSample(figure, unixServer, processors));
}

void tInformationPage::showRate(bool withLoad) {
  // With a load, showLoad() is the one that adds the sample; a second one here would scroll the
  // graph twice.
  if (!withLoad) f.Graph->setvalue(fRate, 0);
  f.IOLCD->display(fRate);
  f.MaxIOLCD->display(fIo.maxRate);
}

void tInformationPage::reset() {
  f.Graph->reset();
  f.MaxIOLCD->display(0);
  fIo.reset();
}

void tInformationPage::showConnectionsAccepted(bool accepted) {
  QPalette p = f.btnConnection->palette();
  if (accepted) {
    f.btnConnection->setText(tr("Desabilitar conexões"));
    p.setColor(QPalette::ButtonText, Qt::black);
  } else {
    f.btnConnection->setText(tr("Habilitar conexões"));
    p.setColor(QPalette::ButtonText, QColor(255, 0, 0));
  }
  f.btnConnection->setPalette(p);
}

}  // namespace monitor
