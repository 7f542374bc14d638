// The monitor relay: monitor requests that a master passes on to the slave
// server a session lives on. The master keeps one monitor-service link
// (kind '1', logged in with this server's own [general] user and password)
// per slave that holds a lock-service connection here; a link is made on
// first use and made again after a failure.
//
// Slaves are named "address:port", the address and service port of their
// lock-service connection (the form the master's user list shows in each
// slave user's seventeenth field).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "lib_base/mstypes.h"
#include "lib_base/tstring.h"

class tCommBuffer;
class tConfigCache;

// Forwards one monitor request to `slave`: `fill` writes the request's
// fields after its code (leave out any slave field: the slave serves the
// request as its own). On 0 the slave's whole reply replaces the contents
// of `reply`, ready to be sent back unchanged. Otherwise `reply` is left
// alone and the answer is -19 (no such slave, or its link cannot be made)
// or the link's failure (-88; the link goes and is made again next time).
// Requests to the slaves run one at a time.
msint16 RelayMonitorRequest(const char* slave, msint16 code, const std::function<void(tCommBuffer&)>& fill,
                            tCommBuffer& reply);

// The slaves' user lists joined (records end in 0x01, fields in 0x02),
// each user's seventeenth field replaced by its slave's "address:port";
// answers the number of users. A slave that cannot be reached is logged
// and skipped.
msint GatherSlaveUsers(velmorix::tString& text);

// The slaves as "address:port", in order of arrival.
std::vector<std::string> RelaySlaves();

// On a slave at start-up: makes its monitor link to its master at
// host:port, logged in with the [general] user and password of `cfg`; logs
// "[VELMORIX] Master Mode = %s" with the master's mode, or the failure (the
// start goes on; the link is made again on its next use).
void OpenMasterLink(const char* host, int port, tConfigCache* cfg);

// On a slave: the mean round trip in milliseconds of `count` requests to
// its master over the slave's monitor link to it (made again when it is
// down, its failure logged); 0 without a link or when count <= 0.
int PingMaster(int count);

// Whether the link to `slave` is up (it is not made here).
bool RelayHasLink(const std::string& slave);

// Drops every link, the master's included (at shutdown).
void CloseMonitorRelay();
