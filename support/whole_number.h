// Whole numbers from floating-point figures that come from outside (the
// command line, the init data, the preferences, a checkpoint file), which
// may hold anything a number can be written as.
#ifndef CORVANE_SUPPORT_WHOLE_NUMBER_H_
#define CORVANE_SUPPORT_WHOLE_NUMBER_H_

// value with its fraction cut off, as an int. A value beyond the int range
// is held at the range's ends, and one that is not a number gives 0,
// where a plain conversion would be undefined.
int whole_number(double value);

#endif  // CORVANE_SUPPORT_WHOLE_NUMBER_H_
