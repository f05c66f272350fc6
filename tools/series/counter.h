#pragma once

// The rule of a cumulative series' values, shared by prepare, which turns a
// counter that is reset now and then into one that keeps counting, and by
// the series checker, which tells where a file breaks it.
//
// A negative value is no reading: those before the first value of zero or
// more are dropped, later ones passed over and kept as they came. A reading
// below the reading before it is the counter starting again. Comparisons
// are ordered throughout: a NaN is not below zero, so as the first value it
// starts no leading run; nor is it at least zero, so it does not end one.

namespace series {

class CounterTrack {
 public:
  enum class Kind {
    Leading,  // before the first reading: dropped
    Gap,      // negative after it: passed over
    Reading,
    Restart,  // a reading below the one before it
  };
  struct Step {
    Kind kind;
    double last;  // for a Restart, the reading before it
  };

  // Places v, the next value of the series.
  Step Next(double v);

 private:
  bool started_ = false;  // a value was given
  bool reading_ = false;  // a reading was given
  double last_ = 0;       // the last reading
};

}  // namespace series
