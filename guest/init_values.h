// Looking up one value in the init data the wrapper put on the floppy: the
// six name=value lines of the short form, or the client's whole init data
// file in XML. The form is told once for the whole text, and a value is
// read only where that form keeps it, so text inside one value (a user name
// holding a line "TARVO_AUTHENTICATOR=...", project preferences holding an
// element <authenticator>) can never stand in for another.
#ifndef CORVANE_GUEST_INIT_VALUES_H_
#define CORVANE_GUEST_INIT_VALUES_H_

#include <string>

// In the short form (the six lines TARVO_USERNAME= .. TARVO_HOST_TOTAL_CREDIT=
// in their fixed order), the value of one of the six names: the rest of its
// line, except that the user name, which comes first, runs up to the
// authenticator's line whatever line ends it holds. In XML, the text of the
// element NAME directly inside the root element, or with NAME "a/b" of the
// element b directly inside a, entities decoded (numeric ones too) and
// CDATA taken as it is. Returns 0 with value set, or -1 when the name is not
// there.
int find_init_value(const std::string& text, const std::string& name, std::string& value);

// Replaces the five named entities and numeric ones (&#NN; and &#xHH;, as
// UTF-8) in text; anything else after an '&' stays as it is.
std::string decode_xml_entities(const std::string& text);

#endif  // CORVANE_GUEST_INIT_VALUES_H_
