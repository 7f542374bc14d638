// Operating-system primitives of the kov library: a millisecond sleep, the
// thread identity used as a lock-owner mark, the library's engine error
// numbers and the rendering of any error number as text.
#pragma once

#include <cstddef>

enum eEngineErrorTable {
  ENGINE_ERROR = -1,
  ENGINE_OK = 0,
  ENGINE_EPOLL = 100001,
  ENGINE_EPOLL_CLOSE,
  ENGINE_EPOLLERR,
  ENGINE_EPOLLHUP,
  ENGINE_EPOLLRDHUP,
  ENGINE_EPOLLPRI,
  ENGINE_ACCEPT,
  ENGINE_CONNECT,
  ENGINE_CONNECT_ADD,
  ENGINE_SEND,
  ENGINE_RECV,
  ENGINE_REMOVEFD,
  ENGINE_ONACCEPT,
  ENGINE_ONACCEPT_CLIENT_EXAUSTED,
  ENGINE_ONACCEPT_CLIENT_OPEN,
  ENGINE_ONACCEPT_CLIENT_ACCEPT,
  ENGINE_ONCONNECT,
  ENGINE_ONSEND,
  ENGINE_ONSENDNOOUT,
  ENGINE_ONSENDZERO,
  ENGINE_ONRECV,
  ENGINE_ONRECVNOIN,
  ENGINE_ONRECVZERO,
  ENGINE_ONADDPASSIVECLIENT,
  ENGINE_WAIT_ERR,
  ENGINE_WAIT_TIMEOUT,
  ENGINE_THREAD_INSERT,
  ENGINE_THREAD,
  ENGINE_THREAD_DETACH,
  ENGINE_THREAD_REMOVE,
  ENGINE_THREAD_CLOSE,
  ENGINE_THREAD_CLOSE_JOIN,
  ENGINE_EVENT_INV,
  ENGINE_EVENT_EST_INV,
  ENGINE_MESSAGE_INV,
  ENGINE_OPEN_SOCKET,
  ENGINE_ADD_CLIENT,
  ENGINE_ROLLBACK_MESSAGE,
  ENGINE_LAST_ERROR  // end marker, never rendered
};

// Texts of the engine errors: slot i holds the text of code 100001 + i.
extern const char eEngineErrorTableStr[39][100];

// Last engine error of the calling thread, kept by the engine: each worker
// sets its own, so one never overwrites another's.
extern thread_local int pelum_errno;

// Sleeps with one nanosleep: 0, or -1 when a signal cut it short.
int OS_Sleep(long milliseconds);

// The calling thread's POSIX handle (not the kernel thread number).
unsigned long pelumGetTID();

// "(ERROR = <code>) " and the text of the code: a resolver error for
// 200001..200209 (200000 - resolver code), an engine error for
// 100001..100038, otherwise the C library's text for an errno value.
// Always terminated within outStrSize bytes.
void OS_GetLastErrorMessage(unsigned long errorCode, char* outStr, unsigned long outStrSize);

// One line on standard error: time, error text, optMsg, [file:line].
// errCode 0 reports a state of the caller's own. Returns fprintf's result.
int OS_PrintError(int errCode, const char* file, int line, const char* optMsg);
