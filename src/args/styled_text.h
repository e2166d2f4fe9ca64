// Text that is written either plain or with ANSI styles, decided only when it is
// written: whether a stream is a terminal is known to the writer, not the author.
#pragma once

#include <string>
#include <string_view>

namespace quillet::args {

enum class Style { Plain, Error, Heading, Literal };

class StyledText {
 public:
  void add(std::string_view text, Style style = Style::Plain);

  const std::string& plain() const { return plain_; }
  const std::string& ansi() const { return ansi_; }

 private:
  std::string plain_;
  std::string ansi_;
};

}  // namespace quillet::args
