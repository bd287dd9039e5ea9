#pragma once

#include <ostream>
#include <streambuf>
#include <string>

namespace veldrin::dm {

// While it lives, every non-empty line written to the stream starts with
// three more blanks. Indenters on one stream nest; each must be destroyed
// before the stream, innermost first.
class Indenter : public std::streambuf {
 public:
  explicit Indenter(std::ostream& stream);
  ~Indenter() override;

  Indenter(const Indenter&) = delete;
  Indenter& operator=(const Indenter&) = delete;

 protected:
  int_type overflow(int_type c) override;

 private:
  std::string indent_;
  std::streambuf* wrapped_;
  std::ostream* stream_;
  int_type last_;
};

}  // namespace veldrin::dm
