// The result record of the local IPC operations: a connection code, a return
// code and the timestamped messages that an operation and everything it
// called appended. The record is written to the library log as one entry
// when it is destroyed (or at once for messages logged with flush).
// Not thread-safe: one record belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <ctime>
#include <list>

enum CON_COD {
  CON_COD_OK = 0,
  CON_COD_ERR_PARMS = 1,
  CON_COD_ERR_EXE = 2,
  CON_COD_ERR_COM = 3,
  CON_COD_ERR_DB = 4,
  CON_COD_CANCELED = 5
};

class ExecutionInfo {
 public:
  class MESSAGE {
   public:
    static constexpr size_t DATA_SIZE = 8196;
    MESSAGE();
    virtual ~MESSAGE();
    MESSAGE(const MESSAGE&) = delete;
    MESSAGE& operator=(const MESSAGE&) = delete;

    clock_t clocks;
    char* data;
    char* rawData;
    unsigned long rawDataLen;
  };

  ExecutionInfo();
  virtual ~ExecutionInfo();
  ExecutionInfo(const ExecutionInfo&) = delete;
  ExecutionInfo& operator=(const ExecutionInfo&) = delete;

  void logMessage(bool flush, const char* fileName, int line, int conCode, long retCode, void* rawData,
                  unsigned long rawDataLen, const char* format, ...) __attribute__((format(printf, 9, 10)));
  void writeLog();

  bool conCodeOk() const { return m_conCode == CON_COD_OK; }
  int conCode() const { return m_conCode; }
  long retCode() const { return m_retCode; }
  void conCode(int c) { m_conCode = c; }
  void retCode(long r) { m_retCode = r; }
  const char* retMsg() const { return m_retMsg; }
  unsigned long retMsgSize() const { return m_retMsgSize; }
  size_t messageCount() const { return m_messages.size(); }

  void allocRetMsg(unsigned long size);
  void deleteRetMsg();

  static char* formatDateAndTime(char* buffer, unsigned long size, long time);
  static char* extractFileName(char* path);
  static const char* extractFileName(const char* path);
  static void getSource();
  static const char* source();

 private:
  int m_conCode;
  long m_retCode;
  unsigned long m_retMsgSize;
  char* m_retMsg;
  std::list<MESSAGE*> m_messages;
  unsigned long m_messagesLength;
};

// Appends a message with this source file and line.
#define IPC_LOG(info, flush, conCode, retCode, ...) \
  (info)->logMessage((flush), __FILE__, __LINE__, (conCode), (retCode), nullptr, 0, __VA_ARGS__)
