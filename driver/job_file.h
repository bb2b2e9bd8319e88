// The job description vbox_job.xml in the slot directory: the per-job
// settings of the VM, read straight into the members of VBOX_MACHINE named
// after their tags.
#ifndef CORVANE_DRIVER_JOB_FILE_H_
#define CORVANE_DRIVER_JOB_FILE_H_

#include <cstddef>

class VBOX_MACHINE;
struct XML_READER;

// The logical name of the job description in the slot directory.
constexpr const char kJobFileName[] = "vbox_job.xml";
// The most of the job description read, in bytes (it is a few hundred).
constexpr size_t kJobFileMaxBytes = 1 << 20;

// Resolves the logical name vbox_job.xml, opens it and reads it with the
// reader form below. 0 on success; -108 (ERR_FOPEN) when the file cannot be
// opened, after "<prefix> can't open job file <path>" on standard error;
// otherwise the reader form's result. The caller ends the task on any
// non-zero result.
int parse_job_file(VBOX_MACHINE& vm);

// Reads one vbox_job document from xp into vm's job members; an element
// that is absent leaves its member as it was, repeated copy_to_shared and
// trickle_trigger_file elements append in file order, a repeated
// completion_trigger_file keeps the last. Text outside elements, unknown
// elements and elements whose value cannot be read are reported on
// standard error ("parse_job_file(): unexpected text ..." / "...
// unexpected tag ...") and otherwise ignored; an unknown element's text and
// end tag come back as later items and are reported too. 0 when the
// root's end tag was reached; -112 (ERR_XML_PARSE) when the root is not
// vbox_job or the input ends first. Members read before a failure keep
// their new values.
int parse_job_file(XML_READER& xp, VBOX_MACHINE& vm);

#endif  // CORVANE_DRIVER_JOB_FILE_H_
