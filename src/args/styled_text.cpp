#include "args/styled_text.h"

namespace quillet::args {

namespace {

std::string_view escape_for(Style style) {
  switch (style) {
    case Style::Plain: return "";
    case Style::Error: return "\x1b[1;31m";
    case Style::Heading: return "\x1b[1;4m";
    case Style::Literal: return "\x1b[1m";
  }
  return "";
}

}  // namespace

void StyledText::add(std::string_view text, Style style) {
  plain_ += text;
  const std::string_view escape = escape_for(style);
  if (escape.empty() || text.empty()) {
    ansi_ += text;
    return;
  }
  ansi_ += escape;
  ansi_ += text;
  ansi_ += "\x1b[0m";
}

}  // namespace quillet::args
