#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace veldrin::phys {

// A fixed set of N bits stored in 64-bit words, bit i in word i / 64 at
// position i % 64. The standability fill combines whole words of several
// sets, which std::bitset cannot give.
template <size_t N>
class BitSet {
  static_assert(N > 0 && N % 64 == 0, "whole words only");

 public:
  using Word = uint64_t;
  static constexpr size_t kSize = N;
  static constexpr size_t kWordBits = 64;
  static constexpr size_t kWordCount = N / kWordBits;
  using Words = std::array<Word, kWordCount>;

  // Every position and word index is checked: std::out_of_range.
  bool Test(size_t pos) const { return (words_[WordOf(pos)] >> (pos % kWordBits)) & 1u; }
  void Set(size_t pos) { words_[WordOf(pos)] |= Bit(pos); }
  void Set(size_t pos, bool value) {
    const size_t word = WordOf(pos);
    words_[word] = value ? (words_[word] | Bit(pos)) : (words_[word] & ~Bit(pos));
  }
  void Reset(size_t pos) { words_[WordOf(pos)] &= ~Bit(pos); }

  void SetAll() { words_.fill(~Word(0)); }
  void ResetAll() { words_.fill(0); }

  bool Any() const {
    for (Word w : words_)
      if (w) return true;
    return false;
  }
  bool None() const { return !Any(); }
  size_t Count() const {
    size_t n = 0;
    for (Word w : words_) n += static_cast<size_t>(__builtin_popcountll(w));
    return n;
  }

  Word GetWord(size_t index) const { return words_[CheckedWord(index)]; }
  void SetWord(size_t index, Word value) { words_[CheckedWord(index)] = value; }
  // For loops over known word ranges.
  const Words& GetWords() const { return words_; }
  Words& GetWords() { return words_; }

  bool operator==(const BitSet& o) const { return words_ == o.words_; }
  bool operator!=(const BitSet& o) const { return !(*this == o); }

 private:
  static size_t WordOf(size_t pos) {
    if (pos >= N) throw std::out_of_range("invalid bitset<N> position");
    return pos / kWordBits;
  }
  static size_t CheckedWord(size_t index) {
    if (index >= kWordCount) throw std::out_of_range("invalid bitset<N> position");
    return index;
  }
  static Word Bit(size_t pos) { return Word(1) << (pos % kWordBits); }

  Words words_{};
};

}  // namespace veldrin::phys
