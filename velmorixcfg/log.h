// Error lines of the configuration tool.
//
// Every error is one line "<source>:<line>\t ERROR( <message> )" on standard
// error. errorMsg builds the line for a throw (the catcher prints it);
// log_error prints it at once. Message and line are each cut to 255
// characters.
#pragma once

class Log {
 public:
  static constexpr int kBufferSize = 256;

  static Log* getInstance();
  // Deletes the singleton (end of main).
  static void release();

  // The finished line, in this object's buffer (valid until the next call).
  const char* errorMsg(const char* file, int line, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  void log_error(const char* file, int line, const char* format, ...)
      __attribute__((format(printf, 4, 5)));

 private:
  Log();
  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  char* messageBuffer;
};
