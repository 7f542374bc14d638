// The snapshot file's text: connections as the Users page lists them, their
// locks by connection and by table, and locks of connections not listed.
#pragma once

#include <QString>

#include <string>
#include <vector>

class tLockInfo;

namespace monitor {
// rows: the Users page's rows in list order, each its column texts.
std::string snapshotText(const std::vector<std::vector<QString>>& rows, tLockInfo& locks);
}  // namespace monitor
