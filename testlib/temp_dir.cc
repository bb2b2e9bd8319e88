/*
 * Makes a uniquely named directory under TMPDIR or /tmp, serves files in it by relative name, and
 * deletes the whole tree at scope end. Changing the current directory is a scope of its own.
 * Declared after the temporary directory, it ends first, so the process has left the tree before
 * it is removed.
 */
#include "testlib/temp_dir.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

TEMP_DIR::TEMP_DIR() {
  const char* base = getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/corvane_test_XXXXXX";
  char* made = mkdtemp(&templ[0]);
  if (made) path_ = made;
}

TEMP_DIR::~TEMP_DIR() {
  if (path_.empty()) return;
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TEMP_DIR::file(const std::string& name) const { return path_ + "/" + name; }

void TEMP_DIR::write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TEMP_DIR::read(const std::string& name) const {
  std::ifstream in(file(name), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

SCOPED_CHDIR::SCOPED_CHDIR(const std::string& dir) {
  char buf[4096];
  if (getcwd(buf, sizeof(buf))) previous = buf;
  if (chdir(dir.c_str()) != 0) perror("chdir");
}

SCOPED_CHDIR::~SCOPED_CHDIR() {
  if (!previous.empty() && chdir(previous.c_str()) != 0) perror("chdir");
}
