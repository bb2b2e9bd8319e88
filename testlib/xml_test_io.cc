// Memory-backed streams for record reader and writer tests.
#include "testlib/xml_test_io.h"

#include <cstdlib>

XML_INPUT::XML_INPUT(const std::string& t) : text(t), stream(), reader(&stream) {
  // Reads from the member copy, so the caller's string need not outlive the constructor.
  stream.init_buf_read(text.c_str());
}

bool XML_INPUT::open(const char* root) {
  if (reader.get_tag()) return false;
  return reader.is_tag && reader.match_tag(root);
}

std::string capture_file(const std::function<void(FILE*)>& writer) {
  char* data = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  if (!f) return "<open_memstream failed>";
  writer(f);
  // Closing comes before data and size are used, because a memory stream brings them up to date
  // only on a flush or close. The buffer then belongs to this function, which frees it.
  fclose(f);
  std::string out(data ? data : "", size);
  free(data);
  return out;
}

std::string capture_mio(const std::function<void(MIO_STREAM&)>& writer) {
  return capture_file([&](FILE* f) {
    MIO_STREAM out;
    out.init_file(f);
    writer(out);
  });
}

FILE* file_with(const std::string& bytes) {
  FILE* f = tmpfile();
  if (!f) return nullptr;
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
  // Moves back to the start, so the caller's first read gets the first byte.
  rewind(f);
  return f;
}
