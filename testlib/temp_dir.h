// A scoped temporary directory that is removed even when an assertion fails.
#ifndef CORVANE_TESTLIB_TEMP_DIR_H_
#define CORVANE_TESTLIB_TEMP_DIR_H_

#include <string>

struct TEMP_DIR {
  TEMP_DIR();
  ~TEMP_DIR();
  TEMP_DIR(const TEMP_DIR&) = delete;
  TEMP_DIR& operator=(const TEMP_DIR&) = delete;

  // Absolute path of the directory, without a trailing slash.
  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string file(const std::string& name) const;
  // Writes the bytes to path() + "/" + name, creating or replacing it.
  void write(const std::string& name, const std::string& bytes) const;
  // Reads path() + "/" + name whole; empty when it cannot be read.
  std::string read(const std::string& name) const;

 private:
  std::string path_;
};

// Changes the current directory for the life of the scope.
struct SCOPED_CHDIR {
  explicit SCOPED_CHDIR(const std::string& dir);
  ~SCOPED_CHDIR();
  SCOPED_CHDIR(const SCOPED_CHDIR&) = delete;
  SCOPED_CHDIR& operator=(const SCOPED_CHDIR&) = delete;
  std::string previous;
};

#endif  // CORVANE_TESTLIB_TEMP_DIR_H_
