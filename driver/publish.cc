// Telling the client (and whoever reads the slot directory) where to reach
// the VM's screen and its forwarded port. The files are replaced whole, so a
// reader never sees half of one and a link left at the name is never
// followed.
#include "driver/publish.h"

#include <cstdio>

#include "driver/runtime_port.h"
#include "support/limits.h"
#include "support/slot_file.h"
#include "vbox/vbox_machine.h"

void publish_remote_desktop(const VBOX_MACHINE& vm, RUNTIME_PORT& runtime) {
  if (vm.rd_host_port == 0) return;
  char text[kStringSize];
  int n = snprintf(text, sizeof text,
                   "<remote_desktop>\n  <host_port>%d</host_port>\n</remote_desktop>\n",
                   vm.rd_host_port);
  replace_slot_file(kRemoteDesktopFileName, text, static_cast<size_t>(n), kSlotFileMode, false);
  char addr[kStringSize];
  snprintf(addr, sizeof addr, "localhost:%d", vm.rd_host_port);
  runtime.set_remote_desktop_addr(addr);
}

void publish_port_forward(const VBOX_MACHINE& vm, RUNTIME_PORT& runtime) {
  if (vm.pf_guest_port == 0 || vm.pf_host_port == 0) return;
  char text[kStringSize];
  int n = snprintf(text, sizeof text,
                   "<port_forwarding>\n  <rule>\n    <host_port>%d</host_port>\n"
                   "    <guest_port>%d</guest_port>\n  </rule>\n</port_forwarding>\n",
                   vm.pf_host_port, vm.pf_guest_port);
  replace_slot_file(kPortForwardFileName, text, static_cast<size_t>(n), kSlotFileMode, false);
  char url[kStringSize];
  snprintf(url, sizeof url, "http://localhost:%d", vm.pf_host_port);
  runtime.set_web_graphics_url(url);
}
