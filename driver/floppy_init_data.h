// The init data sent to the guest through the floppy channel once the VM
// is online: name=value lines, or the client's whole init_data.xml.
#ifndef CORVANE_DRIVER_FLOPPY_INIT_DATA_H_
#define CORVANE_DRIVER_FLOPPY_INIT_DATA_H_

#include <string>

struct APP_INIT_DATA;
struct VM_PORT;

// The six "TARVO_...=" lines, in their fixed order, for the guest.
std::string format_floppy_init_data(const APP_INIT_DATA& aid);

// Only with enable_floppyio: with enable_vorn_dataformat sends the six
// lines, otherwise the content of init_data.xml of the slot directory
// (after "can't write init_data.xml to floppy abstration device" and with
// an empty text when it cannot be read).
void write_floppy_init_data(const APP_INIT_DATA& aid, VM_PORT& vm);

#endif  // CORVANE_DRIVER_FLOPPY_INIT_DATA_H_
