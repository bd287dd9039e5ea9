/*
 * Takes the place of the stream's buffer and passes characters on one by one, indenting as lines
 * begin.
 */
#include "dm/indenter.h"

namespace veldrin::dm {

Indenter::Indenter(std::ostream& stream)
    : indent_("   "), wrapped_(stream.rdbuf()), stream_(&stream), last_('\n') {
  // No put area: every character comes through overflow.
  stream_->rdbuf(this);
}

Indenter::~Indenter() { stream_->rdbuf(wrapped_); }

Indenter::int_type Indenter::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  if (!wrapped_) return traits_type::eof();
  // Waiting for the line's first character keeps empty lines bare: "a\n\nb" indents only a and b.
  if (last_ == '\n' && c != '\n') {
    wrapped_->sputn(indent_.data(), static_cast<std::streamsize>(indent_.size()));
  }
  last_ = c;
  return wrapped_->sputc(traits_type::to_char_type(c));
}

}  // namespace veldrin::dm
