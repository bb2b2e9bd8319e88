// The remote-desktop and port-forward information files of the slot
// directory, and the addresses handed to the client with them.
#ifndef CORVANE_DRIVER_PUBLISH_H_
#define CORVANE_DRIVER_PUBLISH_H_

class VBOX_MACHINE;
struct RUNTIME_PORT;

constexpr const char kRemoteDesktopFileName[] = "vbox_remote_desktop.xml";
constexpr const char kPortForwardFileName[] = "vbox_port_forward.xml";

// Only with a non-zero rd_host_port: writes vbox_remote_desktop.xml and
// hands "localhost:<port>" to the runtime (also when the file could not be
// written).
void publish_remote_desktop(const VBOX_MACHINE& vm, RUNTIME_PORT& runtime);

// Only when pf_guest_port and pf_host_port are both non-zero: writes
// vbox_port_forward.xml and hands "http://localhost:<host port>" to the
// runtime as the web graphics address.
void publish_port_forward(const VBOX_MACHINE& vm, RUNTIME_PORT& runtime);

#endif  // CORVANE_DRIVER_PUBLISH_H_
