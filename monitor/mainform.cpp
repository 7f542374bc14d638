/*
 * Builds the main window's widgets, gives them their captions and routes their signals to virtual
 * slots. The constructor first creates the pages, then calls languageChange for the texts, and
 * connects the signals last, so that filling the form does not set off a slot. Captions are kept
 * out of the building code: tabs may be added empty and are named in languageChange, which
 * therefore needs the pages to exist. A subclass changes behaviour by overriding slots and needs
 * no connections of its own for the signals handled here.
 */
#include "monitor/mainform.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLCDNumber>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QTabWidget>
#include <QVBoxLayout>

#include "monitor/formkit.h"
#include "monitor/graph.h"
#include "monitor/pictures.h"

using namespace monitor::form;


monitorDialogBase::monitorDialogBase(QWidget* parent, const char* name, bool modal, Qt::WindowFlags fl)
    : QDialog(parent, fl) {
  setObjectName(QString::fromLatin1(name ? name : "monitorDialogBase"));
  QSizePolicy sp(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
  sp.setHorizontalStretch(1);
  sp.setVerticalStretch(1);
  setSizePolicy(sp);
  // 32767 leaves the window practically free to grow, so the layout's stretch factors decide how
  // extra room is shared.
  setMaximumSize(32767, 32767);
  QFont f = font();
  f.setPointSize(10);
  setFont(f);
  setCursor(Qt::ArrowCursor);
  setWindowIcon(QIcon(monitor::picture("icon")));
  setSizeGripEnabled(true);
  setModal(modal);

  monitorDialogBaseLayout = new QGridLayout(this);
  monitorDialogBaseLayout->setObjectName(QStringLiteral("monitorDialogBaseLayout"));
  monitorDialogBaseLayout->setContentsMargins(11, 11, 11, 11);
  monitorDialogBaseLayout->setSpacing(6);
  frame9 = make<QFrame>(this, "frame9");
  frame9->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  frame9->setMinimumHeight(10);
  frame9->setMaximumHeight(20);
  frame9->setFrameShape(QFrame::NoFrame);
  frame9->setFrameShadow(QFrame::Plain);
  frame9->setLineWidth(2);
  monitorDialogBaseLayout->addWidget(frame9, 0, 0);
  MainTabs = make<QTabWidget>(this, "MainTabs");
  QSizePolicy tp(QSizePolicy::Expanding, QSizePolicy::Expanding);
  tp.setVerticalStretch(10);
  MainTabs->setSizePolicy(tp);
  MainTabs->setMinimumSize(700, 400);
  monitorDialogBaseLayout->addWidget(MainTabs, 1, 0);

  // languageChange names the main tabs by position, with the configuration page at 3, so these
  // five calls must keep this order.
  setupInformation(MainTabs);
  setupUsers(MainTabs);
  setupMessages(MainTabs);
  buildConfigPage();
  setupAssistants(MainTabs);
  // A virtual call inside a constructor runs this class's own version, so an override in a
  // subclass is not reached here.
  languageChange();
  // Comes after the captions because their length affects minimumSizeHint; the window opens at 741
  // by 471 or larger where the hint asks for it.
  resize(QSize(741, 471).expandedTo(minimumSizeHint()));

  // Qt 3's selected(const QString&) of the page set: the label of the page shown.
  connect(MainTabs, &QTabWidget::currentChanged, this,
          [this](int i) { MainTabs_selected(MainTabs->tabText(i)); });
  // Each lambda calls a virtual slot through this, so a click reaches the subclass's override.
  connect(btnConnection, &QPushButton::clicked, this, [this] { btnConnect_clicked(); });
  connect(btnMonitorAll, &QPushButton::clicked, this, [this] { MonitorAllBtn_clicked(); });
  connect(btnSnapShot, &QPushButton::clicked, this, [this] { btnSnapShot_clicked(); });
  connect(LocksBtn, &QPushButton::clicked, this, [this] { LocksBtn_clicked(); });
  connect(TraceBtn, &QPushButton::clicked, this, [this] { TraceBtn_clicked(); });
  connect(KillUsrBtn, &QPushButton::clicked, this, [this] { KillBtn_clicked(); });
  // The signal is overloaded, so qOverload names the form that carries the item; the matching slot
  // overload receives it.
  connect(UserList, qOverload<q3::ListViewItem*>(&q3::ListView::selectionChanged), this,
          [this](q3::ListViewItem* i) { UserList_selectionChanged(i); });
  connect(RefreshMsgBtn, &QPushButton::clicked, this, [this] { RefreshLog_clicked(); });
  connect(ClearMsgBtn, &QPushButton::clicked, this, [this] { ClearLog_clicked(); });
  connect(SaveMsgBtn, &QPushButton::clicked, this, [this] { SaveLog_clicked(); });
  connect(SaveCfgBtn, &QPushButton::clicked, this, [this] { SaveCfg_clicked(); });
  connect(DelCfgBtn, &QPushButton::clicked, this, [this] { DelCfgBtn_clicked(); });
  connect(chkCanKillUser, &QCheckBox::clicked, this, [this] { Check_GuestCanKill_changed(); });
  // textChanged also fires when code sets the text, so loading values into these fields runs the
  // slot just as typing does. The check boxes below use clicked, which setChecked does not emit.
  for (QLineEdit* e : {UserName, Password, RetypePsw, UserName_2, Password_2, RetypePsw_2})
    connect(e, &QLineEdit::textChanged, this, [this] { UserPsw_changed(); });
  for (QLineEdit* e : {m_ThreadMin, m_ThreadMax, m_ThreadInc})
    connect(e, &QLineEdit::textChanged, this, [this] { Advanced_changed(); });
  for (QCheckBox* c : {m_GlbProfiler, m_ThreadInfo, m_LogFull})
    connect(c, &QCheckBox::clicked, this, [this] { Advanced_changed(); });
  connect(m_Disable, &QCheckBox::clicked, this, [this] { Disable_clicked(); });
  // The slot gets the translated caption, not an index, so a handler that compares it has to use
  // the same translation.
  connect(ConfigTab, &QTabWidget::currentChanged, this, [this](int i) { Config_selected(ConfigTab->tabText(i)); });
  connect(TstConnectBtn, &QPushButton::clicked, this, [this] { TstConnectBtn_clicked(); });
  connect(MonitorIndexBtn, &QPushButton::clicked, this, [this] { MonitorIndexBtn_clicked(); });
  connect(VirtualIndexBtn, &QPushButton::clicked, this, [this] { VirtualIndexBtn_clicked(); });
  // This button saves the diagnosis, unlike VirtualIndexBtn, whose name it nearly shares.
  connect(VirtualIndexBtn_2, &QPushButton::clicked, this, [this] { SaveDiag_clicked(); });
  connectOtherPages();
}

monitorDialogBase::~monitorDialogBase() = default;

void monitorDialogBase::languageChange() {
  setWindowTitle(tr("Tarnwicke"));
  retranslateInformation();
  retranslateUsers();
  retranslateMessages();
  retranslateAssistants();
  MainTabs->setTabText(0, tr("&Informações"));
  MainTabs->setTabText(1, tr("&Usuários"));
  MainTabs->setTabText(2, tr("&Mensagens"));
  MainTabs->setTabText(3, tr("&Configurações"));
  MainTabs->setTabText(4, tr("&Assistentes"));
  // These tabs are found by their page and not by number, because the places of the kinds' tabs
  // come from their forms.
  ConfigTab->setTabText(ConfigTab->indexOf(GeneralPage), tr("Gerais"));
  ConfigTab->setTabText(ConfigTab->indexOf(TabPage), tr("Avançado"));
  ConfigTab->setTabText(ConfigTab->indexOf(TabPage_2), tr("Audit Trail"));
  retranslateGeneral();
  retranslateAdvanced();
// Expands once for each entry of kindpages.def, naming that kind's tab and refreshing its texts.
// buildConfigPage expands the same list to create the pages, so a new entry is picked up in both
// places.
#define MONITOR_KIND_PAGE(name, label, page)                                                     \
  ConfigTab->setTabText(ConfigTab->indexOf(monitor::form::t##page##Form::tabPage()), tr(label)); \
  retranslate##page();
#include "monitor/kindpages.def"
#undef MONITOR_KIND_PAGE
  retranslateAudit();
  SaveCfgBtn->setText(tr("&Salvar"));
  // Must follow setText, which replaces a button's shortcut with the one marked by '&' in the
  // text.
  SaveCfgBtn->setShortcut(QKeySequence(tr("Alt+S")));
  DelCfgBtn->setText(tr("&Excluir"));
  DelCfgBtn->setShortcut(QKeySequence(tr("Alt+E")));
}
