// A QMP channel for tests: replies are scripted per command name, every
// line sent is recorded, and events can be queued to arrive before a reply.
#ifndef CORVANE_TESTLIB_FAKE_QMP_CHANNEL_H_
#define CORVANE_TESTLIB_FAKE_QMP_CHANNEL_H_

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "qemu/qmp_client.h"

struct FAKE_QMP_CHANNEL : QMP_CHANNEL {
  int send_line(const std::string& line) override {
    sent.push_back(line);
    if (gone) return -1;
    std::string command = json_string_member(line, "execute");
    commands.push_back(command);
    if (on_command) on_command(command, line);
    auto it = replies.find(command);
    if (it != replies.end() && !it->second.empty()) {
      inbox.push_back(it->second.front());
      // The last reply stays for every later call.
      if (it->second.size() > 1) it->second.pop_front();
    } else if (it == replies.end()) {
      inbox.push_back("{\"return\": {}}");
    }
    return 0;
  }
  int read_line(std::string& line, double) override {
    if (inbox.empty()) return -1;
    line = inbox.front();
    inbox.pop_front();
    return 0;
  }
  // Scripted answers of a command, in order; the last one repeats.
  void reply(const std::string& command, std::deque<std::string> lines) { replies[command] = std::move(lines); }

  std::map<std::string, std::deque<std::string>> replies;
  std::deque<std::string> inbox = {"{\"QMP\": {\"version\": {}, \"capabilities\": []}}"};
  std::vector<std::string> sent, commands;
  std::function<void(const std::string&, const std::string&)> on_command;
  bool gone = false;
};

#endif  // CORVANE_TESTLIB_FAKE_QMP_CHANNEL_H_
