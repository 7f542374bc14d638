// The forms of the main tabs' own pages, each a part of the main window's
// form: its widgets, how it is built into the tab set and how it is
// captioned. The main form (mainform.h) derives from all four, so a page's
// widgets keep their names on the window.
#pragma once

#include "monitor/compat.h"

class GraphicDisplay;
class QFrame;
class QGroupBox;
class QLabel;
class QLCDNumber;
class QPushButton;
class QTabWidget;
class QWidget;

namespace monitor::form {

// The Information page: the server's header, the counters, the graph and
// the button that blocks new connections.
struct tInformationForm {
  QWidget* InfoPage;
  QFrame* Frame3;
  QLabel* ProductLabel;
  QLabel* BuildLbl;
  QLabel* TextLabel1;
  QLabel *ImgSUN, *ImgHP, *ImgItanium, *ImgIBM, *ImgAS400, *ImgLINUX, *ImgWIN;
  QLabel* pixmapOrlitIcon;
  QLabel* pixmapOrlit;
  QLabel* quvarIcon;
  QLabel* trelmIcon;
  QFrame* frame18;
  QFrame* frame8_4;
  QLabel *UsersLbl_4, *TablesLbl_4, *IOLbl_4, *MaxIOLbl_4, *MaxIOLbl_4_2, *MaxIOLbl_4_2_2;
  QLCDNumber *UsersLCD, *TablesLCD, *IOLCD, *MaxIOLCD, *AppMEMLCD, *AppCPU;
  QLabel* pixmapTrelm1;
  QLabel* pixmapQuvar1;
  QFrame* frame10;
  GraphicDisplay* Graph;
  QFrame* line3;
  QLabel* textLabel1_5;
  QFrame* line5;
  QLabel* textLabel2_5;
  QPushButton* btnConnection;
  void setupInformation(QTabWidget* tabs);
  void retranslateInformation();
};

// The Users page: the session list and the actions on a session.
struct tUsersForm {
  QWidget* UserPage;
  q3::ListView* UserList;
  QLabel* pixmapQuvar2;
  QPushButton *btnMonitorAll, *btnSnapShot, *LocksBtn, *TraceBtn, *KillUsrBtn;
  void setupUsers(QTabWidget* tabs);
  void retranslateUsers();
};

// The Messages page: the server's log and its actions.
struct tMessagesForm {
  QWidget* ErrorsPage;
  q3::ListView* ErrorLog;
  QLabel* pixmapQuvar3;
  QPushButton *RefreshMsgBtn, *ClearMsgBtn, *SaveMsgBtn;
  void setupMessages(QTabWidget* tabs);
  void retranslateMessages();
};

// The Assistants page: the four tools, each a button beside its texts.
struct tAssistantsForm {
  QWidget* TabPage_7;
  QLabel* pixmapQuvar5;
  QFrame* frame44;
  QGroupBox *buttonGroup2, *IndexMonitorGroup, *VirtualIndexGroup, *VirtualIndexGroup_2;
  QPushButton *TstConnectBtn, *MonitorIndexBtn, *VirtualIndexBtn, *VirtualIndexBtn_2;
  QLabel *textLabel1_2, *textLabel2_2, *textLabel1_2_2, *textLabel2_2_2, *textLabel1_2_2_2, *textLabel2_2_2_2,
      *textLabel1_2_2_2_2, *textLabel2_2_2_2_2;

  void setupAssistants(QTabWidget* tabs);
  void retranslateAssistants();
};

}  // namespace monitor::form
