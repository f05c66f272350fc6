#include "tools/series/cat_command.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <ctime>
#include <iterator>
#include <string_view>

#include "platform/text/quote.h"
#include "tools/series/output.h"

namespace series::internal {

namespace {

// An error line, after what out holds, so that the two streams keep their order on a terminal.
[[nodiscard]] platform::Error tell(platform::io::BufferedWriter& out, platform::io::Writer& errors,
                                   const std::string& line) {
  // A failed flush is what the caller gets, and the line is then not written; a failure of the
  // error stream itself is ignored.
  if (platform::Error err = out.Flush()) return err;
  (void)WriteText(errors, "series: " + line + "\n");
  return {};
}

[[nodiscard]] platform::Error printRecords(std::span<const Record> records,
                                           platform::io::BufferedWriter& out) {
  std::string line;
  for (const Record& r : records) {
    // AppendRecordLine only appends, so without this each line would repeat all the lines before
    // it.
    line.clear();
    AppendRecordLine(line, r);
    if (platform::Error err = WriteText(out, line)) return err;
  }
  return {};
}

// Prints one file, only its last `last` records when given (found from
// its size, so that a long file is never held); true when it was read whole.
[[nodiscard]] platform::Result<bool> catFile(const std::string& path,
                                             std::optional<std::size_t> last,
                                             platform::io::BufferedWriter& out,
                                             platform::io::Writer& errors) {
  auto [file, err] = SeriesFile::Open(path);
  if (err) return {false, tell(out, errors, err.Text())};
  const std::uint64_t records = file->Size() / RecordSize;
  if (last && *last < records) err = file->Skip(records - *last);
  for (;;) {
    if (err) return {false, tell(out, errors, err.Text())};
    auto [block, rerr] = file->Next();
    if (platform::Error perr = printRecords(block, out)) return {false, perr};
    if (block.empty() && !rerr) break;
    err = rerr;
  }
  if (file->TornBytes() == 0) return {true, {}};
  const std::string torn =
      fmt::format("{}: torn last record: {} bytes after {} whole records",
                  platform::text::QuoteUnprintable(path), file->TornBytes(), file->Records());
  return {false, tell(out, errors, torn)};
}

}  // namespace

void AppendRecordLine(std::string& out, const Record& r) {
  const std::time_t t = r.Time;
  fmt::format_to(std::back_inserter(out), "{:%Y-%m-%dT%H:%M:%SZ} {} {}\n", fmt::gmtime(t), r.Time,
                 r.Value);
}

int RunCat(std::span<const std::string> paths, std::optional<std::size_t> last,
           platform::io::BufferedWriter& out, platform::io::Writer& errors) {
  bool failed = false;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    platform::Error werr;
    if (paths.size() > 1)
      werr = WriteText(out, fmt::format("{}==> {} <==\n", i > 0 ? "\n" : "",
                                        platform::text::QuoteUnprintable(paths[i])));
    if (!werr) {
      auto [whole, err] = catFile(paths[i], last, out, errors);
      failed |= !whole;
      werr = err;
    }
    if (werr) {
      (void)WriteText(errors, fmt::format("series: {}\n", werr));
      return 1;
    }
  }
  if (platform::Error err = out.Flush()) {
    (void)WriteText(errors, fmt::format("series: {}\n", err));
    return 1;
  }
  return failed ? 1 : 0;
}

}  // namespace series::internal
