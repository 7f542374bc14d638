// Settings of the numbering service (core/settings.h), declared once each;
// a header of their own, so that the lock service, which includes
// valuefile.h, does not reach core.
#pragma once

#include "lib_velmorix/core/settings.h"

// [NUMBERINGSERVER] switches, integers read as on when not 0: the service
// runs, values are saved, saved by a thread of their own, keys are upper
// case, the status is shown.
inline constexpr tSetting<int> kEnableNumber{"NUMBERINGSERVER", "ENABLENUMBER", 1};
inline constexpr tSetting<int> kNumberVal{"NUMBERINGSERVER", "NUMBERVAL", 1};
inline constexpr tSetting<int> kAutoSaveNumber{"NUMBERINGSERVER", "AUTOSAVENUMBER", 1};
inline constexpr tSetting<int> kUpperCaseNumberKeys{"NUMBERINGSERVER", "UPPERCASENUMBERKEYS", 1};
inline constexpr tSetting<int> kShowStatus{"NUMBERINGSERVER", "SHOWSTATUS", 0};
// Directory of the value files; its default, the server's own directory, is
// given at the read.
inline constexpr tSetting<const char*> kDBNumberPath{"NUMBERINGSERVER", "DBNUMBERPATH", ""};
