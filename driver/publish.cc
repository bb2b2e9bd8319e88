// Telling the client (and whoever reads the slot directory) where to reach
// the VM's screen and its forwarded port.
#include "driver/publish.h"

#include <cstdio>

#include "driver/runtime_port.h"
#include "support/file_open.h"
#include "support/limits.h"
#include "vbox/vbox_machine.h"

void publish_remote_desktop(const VBOX_MACHINE& vm, RUNTIME_PORT& runtime) {
  if (vm.rd_host_port == 0) return;
  FILE* f = open_file_retrying(kRemoteDesktopFileName, "w");
  if (f) {
    fprintf(f, "<remote_desktop>\n  <host_port>%d</host_port>\n</remote_desktop>\n",
            vm.rd_host_port);
    fclose(f);
  }
  char addr[kStringSize];
  snprintf(addr, sizeof addr, "localhost:%d", vm.rd_host_port);
  runtime.set_remote_desktop_addr(addr);
}

void publish_port_forward(const VBOX_MACHINE& vm, RUNTIME_PORT& runtime) {
  if (vm.pf_guest_port == 0 || vm.pf_host_port == 0) return;
  FILE* f = open_file_retrying(kPortForwardFileName, "w");
  if (f) {
    fprintf(f,
            "<port_forwarding>\n  <rule>\n    <host_port>%d</host_port>\n"
            "    <guest_port>%d</guest_port>\n  </rule>\n</port_forwarding>\n",
            vm.pf_host_port, vm.pf_guest_port);
    fclose(f);
  }
  char url[kStringSize];
  snprintf(url, sizeof url, "http://localhost:%d", vm.pf_host_port);
  runtime.set_web_graphics_url(url);
}
