// monitorDialogBase's virtual slots: each only warns until the logic class
// overrides it.
#include "monitor/formkit.h"
#include "monitor/mainform.h"

// The form's constructor connects signals to these virtuals, so a slot without an override still
// has a body to run. The texts handed to the macro are written by hand and have to follow a
// rename.
void monitorDialogBase::KillBtn_clicked() { MONITOR_STUB("monitorDialogBase", "KillBtn_clicked()"); }
// Besides the button, SetupScreen calls this slot directly when the server is no longer a master.
void monitorDialogBase::MonitorAllBtn_clicked() { MONITOR_STUB("monitorDialogBase", "MonitorAllBtn_clicked()"); }
void monitorDialogBase::RefreshGraph_clicked() { MONITOR_STUB("monitorDialogBase", "RefreshGraph_clicked()"); }
// ConnectServer calls this slot after switching to another server.
void monitorDialogBase::ResetGraph_clicked() { MONITOR_STUB("monitorDialogBase", "ResetGraph_clicked()"); }
// The argument is the tab's translated caption, including its '&' mark.
void monitorDialogBase::MainTabs_selected(const QString&) { MONITOR_STUB("monitorDialogBase", "MainTabs_selected(const QString&)"); }
void monitorDialogBase::UserList_selectionChanged() { MONITOR_STUB("monitorDialogBase", "UserList_selectionChanged()"); }
// The list's connection uses this overload. The signature in the text keeps the Qt 3 class name,
// so it differs from the parameter type.
void monitorDialogBase::UserList_selectionChanged(q3::ListViewItem*) { MONITOR_STUB("monitorDialogBase", "UserList_selectionChanged(QListViewItem*)"); }
void monitorDialogBase::TraceBtn_clicked() { MONITOR_STUB("monitorDialogBase", "TraceBtn_clicked()"); }
void monitorDialogBase::ClearLog_clicked() { MONITOR_STUB("monitorDialogBase", "ClearLog_clicked()"); }
void monitorDialogBase::RefreshLog_clicked() { MONITOR_STUB("monitorDialogBase", "RefreshLog_clicked()"); }
void monitorDialogBase::SaveLog_clicked() { MONITOR_STUB("monitorDialogBase", "SaveLog_clicked()"); }
// Six edit fields share this slot, and no argument says which one changed.
void monitorDialogBase::UserPsw_changed() { MONITOR_STUB("monitorDialogBase", "UserPsw_changed()"); }
void monitorDialogBase::Key_changed() { MONITOR_STUB("monitorDialogBase", "Key_changed()"); }
void monitorDialogBase::Config_selected(const QString&) { MONITOR_STUB("monitorDialogBase", "Config_selected(const QString&)"); }
void monitorDialogBase::SaveCfg_clicked() { MONITOR_STUB("monitorDialogBase", "SaveCfg_clicked()"); }
void monitorDialogBase::DelCfgBtn_clicked() { MONITOR_STUB("monitorDialogBase", "DelCfgBtn_clicked()"); }
void monitorDialogBase::AuditTrail_clicked() { MONITOR_STUB("monitorDialogBase", "AuditTrail_clicked()"); }
// Runs for the audit level, port and server alike.
void monitorDialogBase::AuditTrail_changed() { MONITOR_STUB("monitorDialogBase", "AuditTrail_changed()"); }
void monitorDialogBase::AuditAll_clicked() { MONITOR_STUB("monitorDialogBase", "AuditAll_clicked()"); }
void monitorDialogBase::AuditSome_clicked() { MONITOR_STUB("monitorDialogBase", "AuditSome_clicked()"); }
void monitorDialogBase::AuditConfig_clicked() { MONITOR_STUB("monitorDialogBase", "AuditConfig_clicked()"); }
// An edit of the server field calls this slot first and AuditTrail_changed right after it.
void monitorDialogBase::AuditServer_changed() { MONITOR_STUB("monitorDialogBase", "AuditServer_changed()"); }
void monitorDialogBase::TstConnectBtn_clicked() { MONITOR_STUB("monitorDialogBase", "TstConnectBtn_clicked()"); }
void monitorDialogBase::MonitorIndexBtn_clicked() { MONITOR_STUB("monitorDialogBase", "MonitorIndexBtn_clicked()"); }
void monitorDialogBase::VirtualIndexBtn_clicked() { MONITOR_STUB("monitorDialogBase", "VirtualIndexBtn_clicked()"); }
void monitorDialogBase::LocksBtn_clicked() { MONITOR_STUB("monitorDialogBase", "LocksBtn_clicked()"); }
void monitorDialogBase::btnSnapShot_clicked() { MONITOR_STUB("monitorDialogBase", "btnSnapShot_clicked()"); }
void monitorDialogBase::btnConnect_clicked() { MONITOR_STUB("monitorDialogBase", "btnConnect_clicked()"); }
void monitorDialogBase::btnOpLog_clicked() { MONITOR_STUB("monitorDialogBase", "btnOpLog_clicked()"); }
// Reached from VirtualIndexBtn_2.
void monitorDialogBase::SaveDiag_clicked() { MONITOR_STUB("monitorDialogBase", "SaveDiag_clicked()"); }
// Five check boxes lead here. The unusual spelling is part of the name: an override spelled
// otherwise would not replace this one.
void monitorDialogBase::AuditComplement_cliqued() { MONITOR_STUB("monitorDialogBase", "AuditComplement_cliqued()"); }
// Shared by the three thread fields, which also report text set by code, and three check boxes,
// which report clicks alone.
void monitorDialogBase::Advanced_changed() { MONITOR_STUB("monitorDialogBase", "Advanced_changed()"); }
void monitorDialogBase::Check_Orlit_changed() { MONITOR_STUB("monitorDialogBase", "Check_Orlit_changed()"); }
void monitorDialogBase::Disable_clicked() { MONITOR_STUB("monitorDialogBase", "Disable_clicked()"); }
// Runs on a click by the user; readGuestCanKill sets the same box with setChecked, which does not
// come through here.
void monitorDialogBase::Check_GuestCanKill_changed() { MONITOR_STUB("monitorDialogBase", "Check_GuestCanKill_changed()"); }
