// Stream sockets: close-on-exec, a usable local bind, and the failure path.
#include "support/stream_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include <gtest/gtest.h>

#include "support/error_codes.h"

namespace {

// Checks that open_stream_socket gives a close-on-exec descriptor that can be bound on the
// loopback address, and that a failed call reports the error and leaves the caller's variable
// alone.
TEST(OpenStreamSocket, MarkedCloseOnExecAndBindsToAFreeLocalPort) {
  int sock = -1;
  ASSERT_EQ(0, open_stream_socket(sock, AF_INET));
  ASSERT_GE(sock, 0);
  EXPECT_TRUE(fcntl(sock, F_GETFD) & FD_CLOEXEC);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the kernel to choose a free port; getsockname below reads back which one it took.
  addr.sin_port = 0;
  ASSERT_EQ(0, bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
  socklen_t len = sizeof(addr);
  ASSERT_EQ(0, getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len));
  EXPECT_NE(0, ntohs(addr.sin_port));
  EXPECT_EQ(0, close_socket(sock));
}

TEST(OpenStreamSocket, UnknownFamilyPrintsAndLeavesTheOutputAlone) {
  // Neither a descriptor nor the -1 of a failed socket(), so any store to sock would show.
  int sock = -5;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ERR_SOCKET, open_stream_socket(sock, -1));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(-5, sock);
  EXPECT_EQ(0u, err.find("socket: ")) << err;
}

}  // namespace
