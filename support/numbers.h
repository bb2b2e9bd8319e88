// Numeric helpers: a normal deviate, the start of the UTC day, a decaying
// average of work per day and a finiteness test.
#ifndef CORVANE_SUPPORT_NUMBERS_H_
#define CORVANE_SUPPORT_NUMBERS_H_

// A standard normal deviate from two rand() draws (Box-Muller). Every second
// call returns the partner value cached by the one before, without drawing.
// For one thread only.
double gaussian_random();

// wall_time() rounded down to a multiple of 86400: the start of the current
// day in UTC.
double day_start_time();

// Keeps avg as an exponentially decaying average of work per day with the
// given half-life (seconds), adding work done since avg_time. On the first
// update (avg_time 0) avg becomes work per day since start_time; when no
// time has passed since start_time the average is left as it is rather than
// made infinite. avg_time always becomes now.
void decayed_average_update(double now, double start_time, double work,
                            double half_life, double& avg, double& avg_time);

// 1 when the value is neither infinite nor NaN, else 0.
int is_finite_number(double value);

#endif  // CORVANE_SUPPORT_NUMBERS_H_
