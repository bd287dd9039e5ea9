#include "chromium/browser/url_parsing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "chromium/browser/detail/url_decoding.h"

namespace veldrin::chromium {
namespace {

using namespace std::string_literals;

struct DecodeCase {
  std::string text;
  std::string decoded;
};

const DecodeCase kDecodeCases[] = {
    {"/ui/a%20b.html", "/ui/a b.html"},
    {"%41+B", "A B"},
    {"a%2bb%2B", "a+b+"},  // an escaped plus is no blank
    {"%ff%FFx", "\xff\xffx"},
    {"%4z", "\x04"},  // leading digits only
    {"%z4", "\0"s},   // no digit at all reads 0
    {"x%zzy", "x\0y"s},
    {"%%41",
     "\0"s
     "1"},
    {"ab%", "ab"},  // fewer than two after "%": the rest is dropped
    {"ab%4", "ab"},
    {"ab%z", "ab"},
    {"%", ""},
    {"", ""},
};

TEST(DecodeUrlComponent, DecodesEscapesAndBlanks) {
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DecodeUrlComponent(c.text), c.decoded);
  }
}

TEST(DecodeUrlComponent, LongPathWithEscapesEverywhere) {
  std::string text, expected;
  for (int i = 0; i < 10000; ++i) {
    text += "a%2Fb";
    expected += "a/b";
  }
  text += "%4";
  EXPECT_EQ(DecodeUrlComponent(text), expected);
}

// The decoding as its rule reads, one character at a time.
std::string DecodeOneByOne(const std::string& text) {
  const auto digit = [](char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
  };
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i] == '+' ? ' ' : text[i];
      continue;
    }
    if (text.size() - i < 3) break;
    const int high = digit(text[i + 1]), low = digit(text[i + 2]);
    decoded += static_cast<char>(high < 0 ? 0 : low < 0 ? high : high * 16 + low);
    i += 2;
  }
  return decoded;
}

// A random text crowded with escapes (a random share of its bytes),
// digits and pluses.
std::string CrowdedText(std::mt19937& random, size_t length) {
  const char alphabet[] = "%%%%++0123456789abcdefABCDEFgz/ \x00\xff";
  const int escapeShare = static_cast<int>(random() % 100);
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    text += static_cast<int>(random() % 100) < escapeShare
                ? '%'
                : alphabet[random() % (sizeof alphabet - 1)];
  }
  return text;
}

// Random texts of every length up to a few blocks of the long-text path,
// crowded with escapes, digits and pluses, decode as the rule says.
TEST(DecodeUrlComponent, RandomTextsDecodeAsTheRuleReads) {
  std::mt19937 random(5);
  for (int round = 0; round < 20000; ++round) {
    const size_t length = round < 400 ? round : random() % 1000;
    const std::string text = CrowdedText(random, length);
    ASSERT_EQ(DecodeUrlComponent(text), DecodeOneByOne(text)) << text;
  }
}

// Both ways of taking long texts, where the machine has them, on texts
// crowded with escapes whose digits are "%" across block ends.
TEST(DecodeUrlComponent, EveryWayDecodesAsTheRuleReads) {
  for (const detail::UrlDecoding decoding :
       {detail::UrlDecoding::Sse2, detail::UrlDecoding::Ssse3, detail::UrlDecoding::Avx2}) {
    SCOPED_TRACE(static_cast<int>(decoding));
    if (!detail::CanDecodeWith(decoding)) continue;
    std::mt19937 random(9);
    for (int round = 0; round < 5000; ++round) {
      const size_t length = round < 200 ? round : random() % 700;
      const std::string text = CrowdedText(random, length);
      ASSERT_EQ(detail::DecodeUrlComponentWith(text, decoding), DecodeOneByOne(text)) << text;
    }
  }
}

// Texts of several pieces of the decoder's buffer, crowded with escapes
// whose digits are "%", so that escapes straddle the pieces' ends.
TEST(DecodeUrlComponent, TextsOfManyPiecesDecodeAsTheRuleReads) {
  for (const detail::UrlDecoding decoding :
       {detail::UrlDecoding::Sse2, detail::UrlDecoding::Ssse3, detail::UrlDecoding::Avx2}) {
    SCOPED_TRACE(static_cast<int>(decoding));
    if (!detail::CanDecodeWith(decoding)) continue;
    std::mt19937 random(17);
    for (int round = 0; round < 60; ++round) {
      const size_t length = 8000 + random() % 20000;
      const std::string text = CrowdedText(random, length);
      ASSERT_EQ(detail::DecodeUrlComponentWith(text, decoding), DecodeOneByOne(text)) << length;
    }
  }
}

// Every pair of bytes as an escape's digits, at every offset of a block,
// among plain bytes and pluses, decodes as the rule says in every way.
TEST(DecodeUrlComponent, EveryPairOfBytesAsDigitsDecodesAsTheRuleReads) {
  std::string text;
  for (int high = 0; high < 256; ++high) {
    for (int low = 0; low < 256; ++low) {
      text += '%';
      text += static_cast<char>(high);
      text += static_cast<char>(low);
      // Two or three bytes between escapes: each lands on every offset.
      text += (high + low) % 2 ? "+" : "a+";
      text += 'x';
    }
  }
  for (const detail::UrlDecoding decoding :
       {detail::UrlDecoding::Sse2, detail::UrlDecoding::Ssse3, detail::UrlDecoding::Avx2}) {
    SCOPED_TRACE(static_cast<int>(decoding));
    if (!detail::CanDecodeWith(decoding)) continue;
    EXPECT_EQ(detail::DecodeUrlComponentWith(text, decoding), DecodeOneByOne(text));
  }
}

struct SplitCase {
  std::string url;
  std::string path;
  std::string query;
};

const SplitCase kSplitCases[] = {
    {"http://veldrin/ui/index.html?a=1#top", "/ui/index.html", "a=1"},
    {"http://veldrin/r/x/y", "/r/x/y", ""},
    {"http://veldrin", "", ""},
    {"http://veldrin?x=1", "", "x=1"},
    {"http://veldrin/a?b?c=/d", "/a", "b?c=/d"},
    {"http://veldrin/a#f?x", "/a", ""},
    {"http://veldrin/?", "/", ""},
    {"/r/route/x?y", "/r/route/x", "y"},
    // Paths longer than a block of the search for their end.
    {"http://veldrin/a/long/path/of/many/folders/x.html?q=1#f",
     "/a/long/path/of/many/folders/x.html", "q=1"},
    {"http://veldrin/a/long/path/of/many/folders/x.html#f?x", "/a/long/path/of/many/folders/x.html",
     ""},
};

TEST(SplitUrl, TakesPathAndQueryWithoutHostOrFragment) {
  for (const SplitCase& c : kSplitCases) {
    SCOPED_TRACE(c.url);
    const UrlParts parts = SplitUrl(c.url);
    EXPECT_EQ(parts.path, c.path);
    EXPECT_EQ(parts.query, c.query);
  }
}

// Members as "name=value" with integers bare and strings quoted.
std::vector<std::string> Describe(const json::Node& query) {
  std::vector<std::string> members;
  for (const json::Node& member : query) {
    const std::string value = member.GetType() == json::JSON_NUMBER
                                  ? std::to_string(static_cast<long long>(member.As<double>()))
                                  : "'" + member.As<std::string>() + "'";
    members.push_back(member.GetName() + "=" + value);
  }
  return members;
}

struct QueryCase {
  std::string query;
  std::vector<std::string> members;
};

const QueryCase kQueryCases[] = {
    {"a=1&b=x&c=0&d=00&e=&f", {"a=1", "b='x'", "c=0", "d='00'", "e=''"}},
    {"f&g=1", {"g=1"}},
    {"n=12abc", {"n=12"}},
    {"n=-5", {"n=-5"}},
    {"n=%41+B", {"n='A B'"}},
    {"n=%2012", {"n=12"}},  // leading blanks, as atoi reads
    {"n=+7", {"n=7"}},
    {"n=-0", {"n='-0'"}},
    {"n=2147483647&m=-2147483648", {"n=2147483647", "m=-2147483648"}},
    {"n=2147483648&m=-2147483649&o=99999999999",
     {"n='2147483648'", "m='-2147483649'", "o='99999999999'"}},
    {"a=1&a=2&a=x", {"a=1", "a=2", "a='x'"}},
    {"&&a=1&", {"a=1"}},
    {"%61%3D=b%26c", {"a=='b&c'"}},  // decoded after splitting
    {"=1&a==b", {"=1", "a='=b'"}},
    // An escape cut by a separator drops the rest of its side only.
    {"a%=1&b%4=2&c=%4&d=x%&e%&f=1", {"a=1", "b=2", "c=''", "d='x'", "f=1"}},
    {"", {}},
};

TEST(ParseQueryString, OneMemberPerPairInOrder) {
  for (const QueryCase& c : kQueryCases) {
    SCOPED_TRACE(c.query);
    const json::Node query = ParseQueryString(c.query);
    EXPECT_EQ(query.GetType(), json::JSON_NODE);
    EXPECT_EQ(Describe(query), c.members);
  }
}

// Random values read as integers exactly where strtol reads a non-zero
// int (or the value is "0"), and as that int.
TEST(ParseQueryString, RandomValuesReadAsStrtolReadsThem) {
  const char alphabet[] = " \t\v+-0000123456789x.";
  std::mt19937 random(3);
  for (int round = 0; round < 20000; ++round) {
    std::string value;
    const size_t length = random() % 16;
    for (size_t i = 0; i < length; ++i) value += alphabet[random() % (sizeof alphabet - 1)];
    SCOPED_TRACE(value);
    const std::string decoded = DecodeOneByOne(value);
    errno = 0;
    char* end = nullptr;
    const long read = std::strtol(decoded.c_str(), &end, 10);
    const bool isInteger = decoded == "0" || (end != decoded.c_str() && errno != ERANGE &&
                                              read != 0 && read >= INT_MIN && read <= INT_MAX);
    const json::Node query = ParseQueryString("n=" + value);
    ASSERT_EQ(query.GetSize(), 1u);
    const json::Node& member = *query.begin();
    ASSERT_EQ(member.GetType(), isInteger ? json::JSON_NUMBER : json::JSON_STRING);
    if (isInteger) {
      EXPECT_EQ(member.As<double>(), static_cast<double>(read));
    } else {
      EXPECT_EQ(member.As<std::string>(), decoded);
    }
  }
}

// The query as its rule reads: split at every "&", then at the first
// "=", then each side decoded; integers as strtol reads them.
std::vector<std::string> DescribeSplitThenDecoded(const std::string& query) {
  std::vector<std::string> members;
  size_t start = 0;
  while (start < query.size()) {
    const size_t amp = std::min(query.find('&', start), query.size());
    const std::string piece = query.substr(start, amp - start);
    start = amp + 1;
    const size_t equals = piece.find('=');
    if (equals == std::string::npos) continue;
    const std::string value = DecodeOneByOne(piece.substr(equals + 1));
    errno = 0;
    char* end = nullptr;
    const long read = std::strtol(value.c_str(), &end, 10);
    const bool isInteger = value == "0" || (end != value.c_str() && errno != ERANGE && read != 0 &&
                                            read >= INT_MIN && read <= INT_MAX);
    members.push_back(DecodeOneByOne(piece.substr(0, equals)) + "=" +
                      (isInteger ? std::to_string(read) : "'" + value + "'"));
  }
  return members;
}

// Random queries crowded with separators, escapes cut by them, pluses and
// digits, with pieces short and longer than a block of the fast path.
TEST(ParseQueryString, RandomQueriesReadAsSplitThenDecoded) {
  const char alphabet[] = "%%%&&==++0123456789abcdefABzz-";
  std::mt19937 random(11);
  for (int round = 0; round < 20000; ++round) {
    const size_t length = random() % (round % 2 ? 24 : 200);
    std::string query;
    for (size_t i = 0; i < length; ++i) query += alphabet[random() % (sizeof alphabet - 1)];
    ASSERT_EQ(Describe(ParseQueryString(query)), DescribeSplitThenDecoded(query)) << query;
  }
}

// Queries of every short length, and of the lengths where short queries
// end, whose last pieces end in cut escapes, separators, pluses and digits,
// read as split then decoded.
TEST(ParseQueryString, EveryLengthReadsAsSplitThenDecoded) {
  const char alphabet[] = "%%%&&==++0123456789abcdefABzz-";
  std::mt19937 random(13);
  std::vector<size_t> lengths;
  for (size_t length = 0; length <= 48; ++length) lengths.push_back(length);
  for (size_t length = 232; length <= 248; ++length) lengths.push_back(length);
  for (const size_t length : lengths) {
    for (int round = 0; round < 400; ++round) {
      std::string query;
      // Some rounds are one long piece, so that its value crosses the end.
      const bool onePiece = round % 4 == 0;
      for (size_t i = 0; i < length; ++i) {
        const char c = alphabet[random() % (sizeof alphabet - 1)];
        query += onePiece && i > 0 && (c == '&' || c == '=') ? 'a' : c;
      }
      ASSERT_EQ(Describe(ParseQueryString(query)), DescribeSplitThenDecoded(query)) << query;
    }
  }
}

TEST(ParseQueryString, TenThousandPairs) {
  std::string text;
  for (int i = 0; i < 10000; ++i)
    text += "k" + std::to_string(i % 10) + "=" + std::to_string(i) + "&";
  const json::Node query = ParseQueryString(text);
  ASSERT_EQ(query.GetSize(), 10000u);
  const std::vector<std::string> members = Describe(query);
  EXPECT_EQ(members[1], "k1=1");
  EXPECT_EQ(members.back(), "k9=9999");
  // Look-ups by name find the first of a repeated name.
  EXPECT_EQ(query.Get<int>("k3", -1), 3);
}

TEST(ParseQueryString, TheWholeIntRangeReadsBackAsInt) {
  const json::Node query = ParseQueryString("max=2147483647&min=-2147483648&one=1");
  EXPECT_EQ(query.Get<int>("max", 0), INT_MAX);
  EXPECT_EQ(query.Get<int>("min", 0), INT_MIN);
  EXPECT_EQ(query.Get<int>("one", 0), 1);
}

}  // namespace
}  // namespace veldrin::chromium
