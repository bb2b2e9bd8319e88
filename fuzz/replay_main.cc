// Runs a fuzz target without a fuzzing engine: every file of a seed corpus,
// then a fixed number of deterministic mutations of them (bit flips, byte
// insertions and deletions, truncations, splices), so every parser of
// outside input gets a short reproducible run in each test pass.
#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

// Links with a target that defines this entry point and ignores its return value, so a finding
// shows as an abort or crash. main loads the corpus into memory, passes each input on unchanged,
// then feeds the target what mutate builds. All random choices come from one generator state held
// in main, and mutate needs at least one corpus entry.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::string> read_corpus(const std::string& dir) {
  std::vector<std::string> inputs;
  DIR* d = opendir(dir.c_str());
  if (!d) return inputs;
  while (struct dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(dir + "/" + e->d_name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    inputs.push_back(s.str());
  }
  closedir(d);
  return inputs;
}

// The multiply and add wrap modulo 2^32. The low bits of such a generator repeat quickly, so only
// the top 24 are returned: state 0 becomes 12345 and yields 48.
uint32_t next_random(uint32_t* state) {
  *state = *state * 1103515245u + 12345u;
  return *state >> 8;
}

std::string mutate(const std::vector<std::string>& corpus, uint32_t* rng) {
  std::string s = corpus[next_random(rng) % corpus.size()];
  int edits = 1 + next_random(rng) % 8;
  for (int i = 0; i < edits; i++) {
    // pos is the index of an existing byte, or 0 once s is empty, so inserts stay valid but
    // in-place edits need their own empty check.
    size_t pos = s.empty() ? 0 : next_random(rng) % s.size();
    switch (next_random(rng) % 7) {
      case 0:
        if (!s.empty()) s[pos] = static_cast<char>(s[pos] ^ (1 << (next_random(rng) % 8)));
        break;
      case 1:
        s.insert(pos, 1, static_cast<char>(next_random(rng) % 256));
        break;
      case 2:
        if (!s.empty()) s.erase(pos, 1 + next_random(rng) % 16);
        break;
      case 3:
        s.resize(pos);
        break;
      case 4: {
        const std::string& other = corpus[next_random(rng) % corpus.size()];
        if (!other.empty()) {
          size_t from = next_random(rng) % other.size();
          s.insert(pos, other.substr(from, 1 + next_random(rng) % 64));
        }
        break;
      }
      case 5:
        // The literal lists eight bytes, NUL and 0xFF included, so % 8 never picks its terminator.
        s.insert(pos, std::string(1 + next_random(rng) % 300, static_cast<char>("<>/ \"=\0\xff"[next_random(rng) % 8])));
        break;
      default:
        if (!s.empty()) s[pos] = static_cast<char>(next_random(rng) % 256);
        break;
    }
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s corpus-dir [mutations]\n", argv[0]);
    return 2;
  }
  int mutations = argc > 2 ? atoi(argv[2]) : 1000;
  std::vector<std::string> corpus = read_corpus(argv[1]);
  // A missing or empty directory still gives one empty input, which keeps mutate from taking a
  // remainder by zero.
  if (corpus.empty()) corpus.push_back("");
  for (const std::string& input : corpus) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }
  uint32_t rng = 20261222;
  for (int i = 0; i < mutations; i++) {
    std::string input = mutate(corpus, &rng);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }
  printf("%zu corpus inputs, %d mutations\n", corpus.size(), mutations);
  return 0;
}
