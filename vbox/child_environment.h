// The environment VBoxManage is started with: the program's own, passed on
// unchanged, except that LC_ALL is C. VirtualBox 7 translates its messages
// into the language LC_ALL, LC_MESSAGES or LANG selects, and the program
// reads several of those messages; LC_ALL outranks the other two, so the
// child always speaks the untranslated English. The program's own locale is
// left alone.
#ifndef CORVANE_VBOX_CHILD_ENVIRONMENT_H_
#define CORVANE_VBOX_CHILD_ENVIRONMENT_H_

#include <string>
#include <vector>

// parent is a null-terminated "NAME=value" array such as environ (null
// counts as empty). Returns its entries in order with every LC_ALL entry
// dropped and "LC_ALL=C" added at the end.
std::vector<std::string> child_environment(const char* const* parent);

#endif  // CORVANE_VBOX_CHILD_ENVIRONMENT_H_
