// Operation codes and return codes shared by every service, with their names.
// A request frame starts with a 16-bit operation code, a reply normally with a
// 16-bit return code (0 success, negative error).
#pragma once

#include "lib_base/mstypes.h"

// X(code, name) for every operation code.
#define ZIX_OPERATION_CODES(X)                                                  \
  X(1, OP_STRCMTCTL) X(2, OP_ENDCMTCTL) X(3, OP_COMMIT) X(4, OP_ROLLBACK)       \
  X(5, OP_CREATEFILE) X(6, OP_DELETEFILE) X(7, OP_CANOPEN) X(8, OP_OPEN)        \
  X(9, OP_QUERY) X(10, OP_CREATEINDEX) X(11, OP_CLOSE) X(13, OP_SETKEY)         \
  X(19, OP_LOCK) X(20, OP_UNLOCK) X(21, OP_WRITE) X(22, OP_UPDATE)              \
  X(23, OP_DELETE) X(24, OP_RECALL) X(25, OP_PACK) X(26, OP_CLEAR)              \
  X(28, OP_SEEK) X(29, OP_GO) X(30, OP_SKIP) X(31, OP_FIRST) X(32, OP_LAST)     \
  X(33, OP_FILTER) X(34, OP_SETFIELDMAP) X(35, OP_BLOBREAD)                     \
  X(36, OP_BLOBWRITE) X(37, OP_REFRESHFILE) X(38, OP_SPEXIST)                   \
  X(40, OP_SETDUMMY) X(42, OP_INTERNALF) X(43, OP_GETERROR)                     \
  X(44, OP_SETDELEON) X(45, OP_SQLEXEC) X(46, OP_SPEXEC) X(47, OP_ALTERFILE)    \
  X(48, OP_SETPARAM) X(49, OP_UNIQUE) X(51, OP_FLOCK) X(52, OP_FUNLOCK)         \
  X(53, OP_VLOCK) X(54, OP_VUNLOCK) X(55, OP_NEXTRECNO) X(56, OP_SETRECCOUNT)   \
  X(57, OP_SOFTFLUSH) X(58, OP_ISVLOCK) X(63, OP_JUSTCLOSE) X(64, OP_INFO)      \
  X(66, OP_STARTTRACE) X(67, OP_STOPTRACE) X(68, OP_TRACECOUNT)                 \
  X(69, OP_GETTRACE) X(70, OP_KILLUSER) X(71, OP_READLOG) X(72, OP_CLEARLOG)    \
  X(73, OP_READINISTR) X(74, OP_WRITEINISTR) X(77, OP_DELSECTION)               \
  X(78, OP_READINIINT) X(79, OP_WRITEINIINT) X(81, OP_LOCKINFO)                 \
  X(82, OP_SET_CONNECTION_ENABLE) X(83, OP_IS_CONNECTION_ENABLED)               \
  X(84, OP_INSPECTLOCKS) X(87, OP_GETSID) X(89, OP_FILTEREX)                    \
  X(92, OP_SQLPREPARE) X(93, OP_SQLBIND) X(94, OP_SQLFREE) X(95, OP_GETDBSID)   \
  X(96, OP_WRITEAUDIT) X(97, OP_AUDITSTATS) X(98, OP_AUDITGETCFG)               \
  X(99, OP_AUDITSETCFG) X(100, OP_AUDITUSER) X(103, OP_DBINSERT2)               \
  X(104, OP_LOADNUMBERING) X(105, OP_SAVENUMBERING) X(118, OP_GETOPEN)          \
  X(119, OP_SOFTLOCK) X(120, OP_MULTLOCK) X(121, OP_GETLASTREC)                 \
  X(122, OP_SETOPEN) X(123, OP_SETCLOSE) X(124, OP_SETOWNERINFO)                \
  X(125, OP_SETUSERCNT) X(126, OP_GETLOCATION) X(127, OP_SETCACHELOC)           \
  X(128, OP_GETDIAGINFO) X(129, OP_GETDIAGLOG) X(134, OP_SETPORTORIG)           \
  X(137, OP_GETINFO) X(138, OP_PING) X(139, OP_GETIO) X(140, OP_GETOBJECT)      \
  X(141, OP_GETNOTIFY) X(142, OP_CHECKUP) X(143, OP_BLOBREAD2)                  \
  X(144, OP_GETDRIVERS) X(145, OP_LOCKSTATS) X(147, OP_CONNSETUP)               \
  X(148, OP_LOADLOCKS) X(149, OP_SAVELOCKS) X(150, OP_LOCKCOMMAND)              \
  X(151, OP_SETLOCATION) X(152, OP_CLEARLOCATION) X(156, OP_SETTHREADIDORI)     \
  X(157, OP_SQLTOARR) X(160, OP_WRITE2) X(161, OP_SKIPEX)                       \
  X(162, OP_CREATEVINDEX) X(163, OP_DELETEINDEX) X(164, OP_SETDELETED)          \
  X(165, OP_SQLREPLAY) X(166, OP_LCKGETSTRUCT) X(167, OP_LCKSETSTRUCT)          \
  X(168, OP_LCKFREETABLESTRUCT) X(169, OP_ISVIEW) X(170, OP_VIEWONE)            \
  X(171, OP_VIEWMULTI) X(172, OP_VIEWSTRUCT) X(173, OP_VIEW2DB)                 \
  X(174, OP_VIEWRENAME) X(175, OP_STRUCT) X(240, OP_BUILD) X(241, OP_BUILD2)    \
  X(242, OP_SEEK2) X(244, OP_SQLEXEC2) X(245, OP_QUERY2) X(246, OP_VERSION)     \
  X(247, OP_HASVIEW) X(248, OP_DBINSERT) X(249, OP_SECLEVEL)                    \
  X(252, OP_APICACHE) X(254, OP_DISCONNECT) X(255, OP_NULL)

// X(code, name) for every return code.
#define ZIX_RETURN_CODES(X)                                                     \
  X(0, ZQ_NO_ERROR) X(-1, NO_ROUTER_INSTALLED) X(-2, NO_CONNECTION)             \
  X(-4, NO_USER_SECURITY) X(-6, NO_MORE_CONNECTIONS) X(-10, INVALID_FILE)       \
  X(-11, UNKNOWN_FILE) X(-12, EXCLUSIVE_REQUIRED) X(-13, INVALID_OPERATION)     \
  X(-14, INVALID_KEY_NUM) X(-15, FILE_IN_USE) X(-16, TOO_MANY_FILES)            \
  X(-19, COMMAND_FAILED) X(-21, QUERY_FAILED) X(-23, OPEN_FAILED)               \
  X(-24, NOT_OPENED) X(-25, NO_RECORD_FOUND) X(-27, NO_WRITE_POSIBLE)           \
  X(-28, NO_RECORD_EQUAL) X(-29, UPDATE_FAILED) X(-30, DELETE_FAILED)           \
  X(-31, RECORD_LOCKED) X(-32, FILE_LOCKED) X(-33, NO_AUTORIZATION)             \
  X(-35, NO_DB_CONNECTION) X(-36, NO_CONN_ALLOWED) X(-37, INTEGRITY_FAILURE)    \
  X(-40, BUFFER_OVERFLOW) X(-41, INVALID_PARAMETERS) X(-42, INVALID_DLL_LOADED) \
  X(-43, DBSERVER_INITERROR) X(-44, LOCKCLIENT_FAILED) X(-45, OP_STILL_RUNNING) \
  X(-46, OP_KILLED) X(-50, NO_AUDIT_CONNECTION) X(-52, UNKNOW_OPERATION)        \
  X(-53, ACCESS_VIOLATION) X(-54, TRN_ROLLED_BACK) X(-55, DEADLOCK_DETECTED)    \
  X(-56, TOO_MANY_ROWS) X(-86, COMM_PARAM_ERROR) X(-88, COMM_PROGRAM_ERROR)     \
  X(-97, SKORV_OUTDATED) X(-98, CONNECTION_REFUSED) X(-99, INVALID_BUILD)       \
  X(-100, INVALID_ZIXAPI)

// Turns one list entry into a typed constant: X(9, OP_QUERY) becomes an inline constexpr msint16
// OP_QUERY with the value 9. The inline lets every source file include this header and still share
// one definition. The code must fit in 16 signed bits, and the name tables narrow that further:
// operation codes must lie in 0..255 and return codes in -100..0. A number used twice in one list
// still compiles, but the later entry then takes over the name shown for that code.
#define ZIX_DECLARE_CODE(code, name) inline constexpr msint16 name = (code);
// Both lists expand into the same scope, so a name may appear only once across the two. The prefix
// does not tell them apart: OP_STILL_RUNNING (-45) and OP_KILLED (-46) are return codes, not
// operations. The sign does, as operation codes start at 1 and return codes are 0 or negative.
// Adding a line to a list is enough to get both the constant and its printable name, since the
// lookup tables expand the same lists. The numbers travel in frames, so changing an existing one
// breaks peers built with the old value. Gaps such as 12 or -3 have no constant and print as
// unknown.
ZIX_OPERATION_CODES(ZIX_DECLARE_CODE)
ZIX_RETURN_CODES(ZIX_DECLARE_CODE)
#undef ZIX_DECLARE_CODE

// Name of an operation code; "OP_UNKNOWN" for any code without one.
mscpchar GetOperationStr(msint16 op);

// Name of a return code; "UNKNOW_STATUS" for any code without one.
mscpchar GetZixErrorStr(msint iError);

// True when the host stores the low-order byte of a 16-bit number first.
// Both ends of a connection compare this to agree on byte order.
msboolean BytesInverted();
