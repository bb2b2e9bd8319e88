// TCP stream sockets for finding free local ports.
#ifndef CORVANE_SUPPORT_STREAM_SOCKET_H_
#define CORVANE_SUPPORT_STREAM_SOCKET_H_

// Creates a TCP stream socket of the address family (AF_INET, AF_INET6)
// with close-on-exec set, so VBoxManage children never hold the port, and
// stores its descriptor in sock. 0, or ERR_SOCKET (-153) after printing the
// system error with the prefix "socket"; sock is then untouched.
int open_stream_socket(int& sock, int family);

// Closes a descriptor from open_stream_socket; close()'s result.
int close_socket(int sock);

#endif  // CORVANE_SUPPORT_STREAM_SOCKET_H_
