// Stopwatch of locks and waits: its start is seconds since local midnight,
// so a start read from a lock-state stream keeps counting on another server.
#pragma once

// Seconds since local midnight, in milliseconds, advancing by the kernel's
// tick (1-4 ms).
double LockSecondsOfDay();

class tLockTimer {
 public:
  void Start() { start_ = LockSecondsOfDay(); }
  void Start(double value) { start_ = value; }
  double GetStart() const { return start_; }
  // A negative difference is a wrap past midnight.
  double Elapsed() const {
    double d = LockSecondsOfDay() - start_;
    return d < 0 ? d + 86400.0 : d;
  }

 private:
  double start_ = 0;  // never started: reads the seconds since midnight
};
