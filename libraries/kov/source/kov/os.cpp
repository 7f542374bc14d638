/*
 * Turns error numbers into text, prints timestamped error lines, and wraps a sleep and the thread
 * handle. OS_PrintError passes its code to OS_GetLastErrorMessage, which writes a common prefix
 * and then picks the resolver, engine or C library text by number range. Both build their text in
 * a buffer of fixed size, cutting what does not fit.
 */
#include "libraries/kov/source/kov/os.h"

#include <netdb.h>
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <ctime>

// Looked up by code minus ENGINE_EPOLL, so the order must follow eEngineErrorTable: ENGINE_ACCEPT,
// 100007, reads slot 6. A code added to the enum needs its text at the same place here.
const char eEngineErrorTableStr[39][100] = {
    "Erro na criacao do epoll",
    "Erro ao fechar o epoll",
    "Erro nao especificado na conexao",
    "Conexao abortada pelo outro lado",
    "Conexao fechada pelo outro lado",
    "Existem dados urgentes para leitura",
    "Erro no accept",
    "Erro no connect",
    "Erro no conect ao adicionar no epoll",
    "Erro no send",
    "Erro no receive",
    "Erro no removeFD",
    "Erro no onaccept",
    "Nao tem mais clientes disponiveis",
    "Erro ao fazer o open do client",
    "Erro ao fazer o accept do client",
    "Erro no onconnect",
    "Erro no onsend",
    "Erro no onsend, nao tem dados para envio",
    "Erro no onsend, enviou zero bytes",
    "Erro no onreceive",
    "Erro no onreceive, nao tem dados para receber",
    "Erro no onreceive, recebeu zero bytes",
    "Erro ao adicionar o Passive Client ao Epoll",
    "Erro no wait de eventos do epoll (pegar o errno)",
    "Erro no wait de eventos do epoll (timeout/sem eventos)",
    "Erro ao inserir uma nova thread",
    "Erro na criacao da thread",
    "Erro na criacao da thread (detach)",
    "Erro ao remover uma thread",
    "Erro ao fechar a Thread",
    "Erro ao fechar a Treahd no join",
    "Evento invalido",
    "Estado invalido de evento",
    "Erro ao obter uma mensagem",
    "Erro na criacao do socket",
    "Erro ao adicionar um cliente",
    "Erro devolver a mensagem para posted",
    "INVALIDO",
};

thread_local int pelum_errno = 0;

int OS_Sleep(long milliseconds) {
  timespec ts;
  ts.tv_sec = milliseconds / 1000;
  // nanosleep wants less than a full second here: 1500 ms becomes 1 s and 500000000 ns.
  ts.tv_nsec = (milliseconds % 1000) * 1000000L;
  return nanosleep(&ts, nullptr);
}

unsigned long pelumGetTID() { return static_cast<unsigned long>(pthread_self()); }

void OS_GetLastErrorMessage(unsigned long errorCode, char* outStr, unsigned long outStrSize) {
  if (!outStr || outStrSize == 0) return;
  int w = snprintf(outStr, outStrSize, "(ERROR = %zu) ", static_cast<size_t>(errorCode));
  // snprintf returns the length it wanted to write, which may exceed the buffer, hence the clamp
  // below.
  size_t n = w < 0 ? 0 : static_cast<size_t>(w);
  if (n >= outStrSize) n = outStrSize - 1;  // prefix itself was cut
  char* place = outStr + n;
  const char* text;
  if (errorCode >= 200001 && errorCode <= 200209) {
    // Resolver codes are negative here: 200002 becomes -2.
    text = gai_strerror(static_cast<int>(200000 - static_cast<long>(errorCode)));
  } else if (errorCode >= ENGINE_EPOLL && errorCode <= ENGINE_ROLLBACK_MESSAGE) {
    text = eEngineErrorTableStr[errorCode - ENGINE_EPOLL];
  } else {
    // This form of strerror_r returns a pointer that may be its own static text instead of place,
    // so the copy below runs only when they differ.
    text = strerror_r(static_cast<int>(errorCode), place, outStrSize - n);
  }
  if (text != place && outStrSize - n > 1) {
    size_t room = outStrSize - n - 1;
    size_t len = strnlen(text, room);
    memmove(place, text, len);
    place[len] = '\0';
  }
  outStr[outStrSize - 1] = '\0';
}

int OS_PrintError(int errCode, const char* file, int line, const char* optMsg) {
  char when[64];
  time_t now = time(nullptr);
  if (!ctime_r(&now, when)) when[0] = '\0';
  size_t l = strlen(when);
  if (l && when[l - 1] == '\n') when[l - 1] = '\0';
  char err[512];
  // Going through unsigned int keeps a negative code at 32 bits: -1 is shown as 4294967295.
  OS_GetLastErrorMessage(static_cast<unsigned long>(static_cast<unsigned int>(errCode)), err, sizeof err);
  if (optMsg) return fprintf(stderr, "%s, %s. %s; [%s:%d]\n", when, err, optMsg, file, line);
  return fprintf(stderr, "%s, %s [%s:%d]\n", when, err, file, line);
}
