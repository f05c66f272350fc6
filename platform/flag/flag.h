#pragma once

// Command-line flags: "-name value", "-name=value", the same with two
// dashes, and "-name" alone for a boolean. Parsing stops at the first
// argument that is not a flag, or after "--"; what remains is Args().
//
// "-h" and "-help", unless defined, ask for help: the usage text goes to
// Output() and Parse returns ErrHelp. Any other problem writes a message and
// the usage text to Output(). With ExitOnError, help ends the process with
// status 0, or 1 when the usage could not be written (PrintHelp), and a
// problem with status 2.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace platform::flag {

extern const Error ErrHelp;  // "flag: help requested"

enum class ErrorHandling { ContinueOnError, ExitOnError };

// Writes usage, the text that a help request asked for, to fd and gives the
// exit status for the request: 0 when all of it was written; 1 when it could
// not be (standard output on a full disk, say), after a line on standard
// error "NAME: write standard output: no space left on device" when fd is
// not standard error itself. Every program answers -h through it.
[[nodiscard]] int PrintHelp(int fd, std::string_view usage, std::string_view name);

class FlagSet {
 public:
  FlagSet(std::string name, ErrorHandling handling);
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Define a flag; the returned storage holds the default until Parse sets it,
  // and lives as long as the FlagSet. Defining a name twice is a programming
  // error and aborts.
  std::string* String(const std::string& name, std::string value, std::string usage);
  std::int64_t* Int(const std::string& name, std::int64_t value, std::string usage);
  bool* Bool(const std::string& name, bool value, std::string usage);

  // Replaces the usage text, which help and a parse error write to
  // Output(). The default one is "Usage of <name>:\n" and the flag listing.
  void SetUsage(std::function<std::string()> usage) { usage_ = std::move(usage); }
  // Where messages, the usage text and the listing go; standard error by
  // default. The programs keep that; the fuzz target of play's command line
  // sends them to /dev/null, and the tests read them back.
  void SetOutput(int fd) { output_ = fd; }
  int Output() const { return output_; }
  const std::string& Name() const { return name_; }

  // The listing of every flag, in name order, for a usage printer:
  //   "  -c string\n    \tpath to file (default \"x.ini\")\n"
  std::string Defaults() const;
  // Writes Defaults() to Output().
  void PrintDefaults() const;

  // Parses args, the arguments after the program name.
  [[nodiscard]] Error Parse(std::span<const std::string> args);
  // The arguments left after the flags.
  const std::vector<std::string>& Args() const { return args_; }
  // Whether the command line gave the flag a value, even its default one.
  // False for a name that is not defined.
  bool IsSet(const std::string& name) const;

 private:
  enum class Kind { String, Int, Bool };
  struct Flag {
    std::string name;
    std::string usage;
    Kind kind;
    std::string defaultText;  // the default as it is shown
    std::string* s = nullptr;
    std::int64_t* i = nullptr;
    bool* b = nullptr;
    bool given = false;  // a value came from the command line
  };

  Flag& define(const std::string& name, Kind kind, std::string usage, std::string defaultText);
  // Parses the flag at args_[0]; false with no error when no flag is left.
  [[nodiscard]] Result<bool> parseOne();
  [[nodiscard]] Error set(Flag& f, const std::string& value);
  [[nodiscard]] Error fail(std::string message);
  std::string usageText() const;
  [[nodiscard]] Error finish(Error err);

  std::string name_;
  ErrorHandling handling_;
  int output_;
  std::function<std::string()> usage_;
  int helpStatus_ = 0;  // PrintHelp's, after a help request
  std::map<std::string, Flag> flags_;
  std::deque<std::string> strings_;
  std::deque<std::int64_t> ints_;
  std::deque<bool> bools_;
  std::vector<std::string> args_;
};

}  // namespace platform::flag
