/*
 * These tests pin down what XmlDocument accepts and what its nodes report. A test hands text to
 * parse, takes root and walks from there through children, siblings and attributes, and a null
 * root is the sign that the text was refused. The cases cover prologs, entities, attribute lookup,
 * text nodes, named search and printing. The last three tests turn to broken input: malformed
 * texts, a length that stops short of the closing bracket, and a sample file cut at each length
 * and flipped bit by bit.
 */
#include "kiln3d/xml_document.h"

#include <gtest/gtest.h>

#include <string>

namespace Kiln3D {
namespace {

// Parses in its constructor, so a test can go straight to the root. The string is often a
// temporary that is gone once the constructor returns, so the nodes read afterwards must not
// depend on the caller's bytes.
struct Parsed {
  explicit Parsed(const std::string& text) { document.parse(text.data(), int32_t(text.size())); }
  XmlDocument document;
};

TEST(XmlDocument, ByteOrderMarkAndDeclarationAreSkipped) {
  const std::string body = "<Pipeline><Setup/></Pipeline>";
  // Each prefix must leave the same tree. The DOCTYPE one holds a '>' and nested brackets inside
  // its subset, so skipping to the first '>' would stop too early, and the declaration is also
  // tried in upper case.
  for (const std::string& prefix :
       {std::string(), std::string("\xEF\xBB\xBF"), std::string("<?XML version=\"1.0\"?>\n"),
        std::string("\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8'?>\r\n"),
        std::string("<!-- first --><!DOCTYPE p [<!ELEMENT p ANY> [x]]>\n<?pi data?>")}) {
    Parsed parsed(prefix + body);
    const XmlNode root = parsed.document.root();
    ASSERT_FALSE(root.isNull()) << prefix;
    EXPECT_EQ(root.name(), "Pipeline");
    EXPECT_EQ(root.firstChild(nullptr).name(), "Setup");
    EXPECT_TRUE(root.parent().isNull());
  }
}

TEST(XmlDocument, EntitiesAndCharacterReferences) {
  // Numeric references become UTF-8: &#233; is U+00E9, the bytes C3 A9, and &#x1F600; takes four
  // bytes. An unknown entity stays as written instead of failing the parse.
  Parsed parsed(
      "<a v='x&amp;y' w=\"&#x41;&#233;\" q='say \"hi\"' r=\"it's\" o='&unknown; "
      "&lt;&gt;&quot;&apos;'>"
      "&#x1F600;&amp;</a>");
  const XmlNode a = parsed.document.root();
  EXPECT_EQ(a.attribute("v", ""), "x&y");
  EXPECT_EQ(a.attribute("w", ""), "A\xC3\xA9");
  EXPECT_EQ(a.attribute("q", ""), "say \"hi\"");
  EXPECT_EQ(a.attribute("r", ""), "it's");
  EXPECT_EQ(a.attribute("o", ""), "&unknown; <>\"'");
  EXPECT_EQ(a.text(), "\xF0\x9F\x98\x80&");
}

TEST(XmlDocument, AttributeLookup) {
  Parsed parsed("<e lifeMax='' Rate='1' rate='2'/>");
  const XmlNode e = parsed.document.root();
  // A present but empty attribute yields its empty value; the fallback is for a missing name.
  EXPECT_EQ(e.attribute("lifeMax", "fallback"), "");
  EXPECT_EQ(e.attribute("lifeMin", "fallback"), "fallback");
  // Names differ by case, so this must pass over Rate='1', which comes first.
  EXPECT_EQ(e.attribute("rate", ""), "2");
  EXPECT_EQ(e.attribute(nullptr, ""), "");
  EXPECT_TRUE(e.hasAttribute("lifeMax"));
  EXPECT_FALSE(e.hasAttribute("RATE"));
  // The walk must keep document order and show both spellings of the name.
  std::string walked;
  for (XmlAttribute a = e.firstAttribute(); !a.isNull(); a = a.next())
    walked += a.name() + "=" + a.value() + ";";
  EXPECT_EQ(walked, "lifeMax=;Rate=1;rate=2;");
}

TEST(XmlDocument, ChildrenAndText) {
  struct Case {
    const char* text;
    const char* firstName;  // name of the first child of any kind
    const char* firstText;  // its text
    // The root's own text comes from a plain text child and passes over CDATA: in the CDATA row
    // the first child holds "<raw> &amp;" undecoded, while the root reports "after".
    const char* rootText;
  };
  // Blank text between tags makes no node, but text with any other character keeps its surrounding
  // spaces and newlines. A text node has an empty name, whereas a null firstName stands for no
  // child at all.
  const Case cases[] = {
      {"<a> <b/></a>", "b", "", ""},
      {"<a> x<b/></a>", "", " x", " x"},
      {"<a>\n  two  words \n<b/></a>", "", "\n  two  words \n", "\n  two  words \n"},
      {"<a><![CDATA[<raw> &amp;]]>after</a>", "", "<raw> &amp;", "after"},
      {"<Stage>text</Stage>", "", "text", "text"},
      {"<Stage></Stage>", nullptr, "", ""},
      {"<a><!-- c --><b/></a>", "b", "", ""},
  };
  for (const Case& c : cases) {
    Parsed parsed(c.text);
    const XmlNode root = parsed.document.root();
    ASSERT_FALSE(root.isNull()) << c.text;
    EXPECT_EQ(root.text(), c.rootText) << c.text;
    const XmlNode first = root.firstChild(nullptr);
    if (!c.firstName) {
      EXPECT_TRUE(first.isNull()) << c.text;
      continue;
    }
    ASSERT_FALSE(first.isNull()) << c.text;
    EXPECT_EQ(first.name(), c.firstName) << c.text;
    EXPECT_EQ(first.text(), c.firstText) << c.text;
    EXPECT_EQ(first.parent().name(), root.name());
  }
}

TEST(XmlDocument, NamedSearchIsCaseSensitive) {
  Parsed parsed("<r><stage n='0'/>t<Stage n='1'/><x/><Stage n='2'/></r>");
  // The search passes over the lower-case stage and the text node, so it lands on n='1'.
  const XmlNode first = parsed.document.root().firstChild("Stage");
  EXPECT_EQ(first.attribute("n", ""), "1");
  const XmlNode second = first.nextSibling("Stage");
  EXPECT_EQ(second.attribute("n", ""), "2");
  EXPECT_TRUE(second.nextSibling("Stage").isNull());
  EXPECT_EQ(first.nextSibling(nullptr).name(), "x");
  EXPECT_TRUE(parsed.document.root().firstChild("STAGE").isNull());
}

TEST(XmlDocument, PrintsASubtree) {
  Parsed parsed("<r><Attachment><x a='1' b=\"q&amp;\"><y/>hi</x></Attachment></r>");
  // printTo appends, so the existing content must survive. The subtree starts at indent zero
  // although it sits below r, and the ampersand is escaped again.
  std::string text = "kept:";
  parsed.document.root().firstChild("Attachment").printTo(text);
  EXPECT_EQ(text,
            "kept:<Attachment>\n\t<x a=\"1\" b=\"q&amp;\">\n\t\t<y/>\n\t\thi\n\t</x>\n"
            "</Attachment>\n");
}

TEST(XmlDocument, UnreadableTextHasANullRoot) {
  // One fault per text: nothing but blanks or prolog, unclosed tags, an unquoted value, a
  // reference above U+10FFFF, or text outside the root element.
  const char* cases[] = {
      "",
      "   ",
      "<!-- only a comment -->",
      "<?xml version='1.0'?>",
      "<a><b>",
      "<a b='1",
      "<a b=1/>",
      "<a>&#x110000;</a>",
      "<a></a",
      "text before <a/>",
      "<a/> text after",
      "<",
      "<![CDATA[x",
  };
  for (const char* text : cases) {
    Parsed parsed(text);
    EXPECT_TRUE(parsed.document.root().isNull()) << text;
  }
}

TEST(XmlDocument, DataNeedNoTerminator) {
  // The parse must stay inside the given bytes, even when the next byte in
  // memory would complete the element.
  const std::string text = "<a>b</a>";
  // The same document is parsed twice, so a refused parse must leave nothing behind that spoils
  // the next one.
  XmlDocument document;
  document.parse(text.data(), int32_t(text.size()) - 1);
  EXPECT_TRUE(document.root().isNull());
  document.parse(text.data(), int32_t(text.size()));
  EXPECT_EQ(document.root().text(), "b");
}

TEST(XmlDocument, EveryCutAndFlipOfAFileEnds) {
  const std::string file =
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<Pipeline>\n\t<Setup>\n\t\t<RenderTarget id=\"GBUF\" "
      "depthBuf=\"true\" numColBufs=\"4\" format=\"RGBA16F\" scale=\"1.0\"/>\n\t</Setup>\n"
      "\t<CommandQueue>\n\t\t<Stage id=\"Geometry\" link=\"m&amp;.json\"><![CDATA[x]]>"
      "<ClearTarget colBuf0=\"true\"/></Stage>\n\t</CommandQueue>\n</Pipeline>\n";
  // Each cut gets a new document. The 11 is the length of "</Pipeline>", so cuts that lose any
  // part of that tag must give a null root; longer ones are merely parsed.
  for (size_t cut = 0; cut <= file.size(); ++cut) {
    XmlDocument document;
    document.parse(file.data(), int32_t(cut));
    // A complete root needs the closing tag; a prefix without it is refused.
    if (cut < file.find("</Pipeline>") + 11) {
      EXPECT_TRUE(document.root().isNull()) << cut;
    }
  }
  // A flipped bit may still leave readable XML, so neither outcome is demanded. What counts is
  // that parsing and printing return, and that a root that was read prints something.
  for (size_t at = 0; at < file.size(); ++at) {
    for (unsigned bit = 0; bit < 8; ++bit) {
      std::string flipped = file;
      flipped[at] = char(flipped[at] ^ (1u << bit));
      XmlDocument document;
      document.parse(flipped.data(), int32_t(flipped.size()));
      const XmlNode root = document.root();
      if (!root.isNull()) {
        std::string printed;
        root.printTo(printed);
        EXPECT_FALSE(printed.empty());
      }
    }
  }
}

}  // namespace
}  // namespace Kiln3D
