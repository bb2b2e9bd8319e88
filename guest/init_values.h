// Looking up one value in the init data the wrapper put on the floppy: the
// six name=value lines of the short form, or the client's whole init data
// file in XML.
#ifndef CORVANE_GUEST_INIT_VALUES_H_
#define CORVANE_GUEST_INIT_VALUES_H_

#include <string>

// Finds a line "NAME=value" (the value runs to the end of the line), or else
// the text of the first <NAME> element, entities decoded. Returns 0 with
// value set, or -1 when the name is in neither form.
int find_init_value(const std::string& text, const std::string& name, std::string& value);

#endif  // CORVANE_GUEST_INIT_VALUES_H_
