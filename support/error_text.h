// Texts for the system's error numbers (error_codes.h) and the HTTP statuses
// that travel with them.
#ifndef CORVANE_SUPPORT_ERROR_TEXT_H_
#define CORVANE_SUPPORT_ERROR_TEXT_H_

// The fixed text of a code: "Success" for 0, a text for each known negative
// code and for the HTTP statuses 404, 407, 416 and 500-504. Any other code
// gives "Error %d" formatted into a per-thread buffer that the next unknown
// code on the same thread overwrites. Never returns null.
const char* error_text(int code);

#endif  // CORVANE_SUPPORT_ERROR_TEXT_H_
