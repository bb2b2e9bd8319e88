// Socket creation with close-on-exec set in the same call, so no child
// started between creating and marking it can inherit the descriptor.
#include "support/stream_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "support/error_codes.h"

int open_stream_socket(int& sock, int family) {
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    perror("socket");
    return ERR_SOCKET;
  }
  sock = fd;
  return 0;
}

int close_socket(int sock) { return close(sock); }
