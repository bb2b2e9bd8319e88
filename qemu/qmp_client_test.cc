/*
 * Drives the client over a scripted channel, from the handshake through a reply, an error and an
 * event to a lost connection. Queued replies and the command hook feed the channel, and its record
 * shows the lines sent. The steps share one client, so order matters: the event raised by the
 * first command waits until next_event asks for it.
 */
#include "qemu/qmp_client.h"

#include <gtest/gtest.h>

#include "testlib/fake_qmp_channel.h"

namespace {

TEST(QmpClient, RepliesEventsAndErrors) {
  FAKE_QMP_CHANNEL fake;
  QMP_CLIENT qmp(fake);
  ASSERT_EQ(qmp.handshake(), 0);
  EXPECT_EQ(fake.sent, (std::vector<std::string>{"{\"execute\": \"qmp_capabilities\"}"}));
  fake.reply("query-status", {"{\"return\": {\"status\": \"running\", \"running\": true}}"});
  fake.on_command = [&](const std::string& c, const std::string&) {
    if (c == "query-status") fake.inbox.push_back("{\"timestamp\": {}, \"event\": \"STOP\"}");
  };
  std::string reply;
  ASSERT_EQ(qmp.execute("query-status", "", reply), 0);
  EXPECT_EQ(reply, "{\"status\": \"running\", \"running\": true}");
  EXPECT_EQ(json_string_member(reply, "status"), "running");
  fake.on_command = nullptr;
  fake.reply("set_link", {"{\"error\": {\"class\": \"DeviceNotFound\", \"desc\": \"Device 'nic9' not found\"}}"});
  EXPECT_EQ(qmp.execute("set_link", "{\"name\": \"nic9\", \"up\": false}", reply), QMP_ERROR);
  EXPECT_EQ(reply, "Device 'nic9' not found");
  EXPECT_EQ(fake.sent.back(), "{\"execute\": \"set_link\", \"arguments\": {\"name\": \"nic9\", \"up\": false}}");
  // The event that came before a reply is handed out later.
  std::string event;
  ASSERT_EQ(qmp.next_event(event, 0), 0);
  EXPECT_EQ(json_string_member(event, "event"), "STOP");
  // The single event was taken above, so an empty queue with a zero wait gives QMP_IO.
  EXPECT_EQ(qmp.next_event(event, 0), QMP_IO);
  fake.gone = true;
  EXPECT_EQ(qmp.execute("cont", "", reply), QMP_IO);
}

}  // namespace
