// Sets or removes one environment variable for the life of a scope.
#ifndef CORVANE_TESTLIB_SCOPED_ENV_H_
#define CORVANE_TESTLIB_SCOPED_ENV_H_

#include <stdlib.h>

#include <string>

struct SCOPED_ENV {
  // value null removes the variable.
  SCOPED_ENV(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    if (old) previous_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~SCOPED_ENV() {
    if (had_) {
      setenv(name_.c_str(), previous_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  SCOPED_ENV(const SCOPED_ENV&) = delete;
  SCOPED_ENV& operator=(const SCOPED_ENV&) = delete;

 private:
  std::string name_;
  std::string previous_;
  bool had_ = false;
};

#endif  // CORVANE_TESTLIB_SCOPED_ENV_H_
