// A static object that exit() never destroys: seams read from the runtime's
// timer thread must still answer while the static destructors run.
#ifndef CORVANE_SUPPORT_UNDYING_H_
#define CORVANE_SUPPORT_UNDYING_H_

template <typename T>
union UNDYING {
  UNDYING() : value() {}
  ~UNDYING() {}
  T value;
};

#endif  // CORVANE_SUPPORT_UNDYING_H_
