/*
 * Checks the text rules for resource paths: splitting, the alias form module:alias, the relative
 * form file(...), and resolving a relative path against the file that mentions it. Tables fix the
 * meaning of the single cases. Random texts then compare the fast versions with a simpler
 * reference: the resolver that is built once per file with the function that resolves one path,
 * and the matchers with regular expressions. The messages of the resource exceptions are checked
 * here too.
 */
#include <gtest/gtest.h>

#include <regex>

#include "core/tests/random_texts.h"
#include "resources/exception.h"
#include "resources/resource_path.h"

namespace veldrin::res {
namespace {

using Parts = std::vector<std::string>;

TEST(SplitPath, DropsEmptyParts) {
  EXPECT_EQ(SplitPath("/brindlemoor//entities/x.json/"),
            (Parts{"brindlemoor", "entities", "x.json"}));
  EXPECT_EQ(SplitPath(""), Parts{});
  EXPECT_EQ(SplitPath("///"), Parts{});
  std::string module;
  Parts components;
  SplitModulePath("/m/a/b", module, components);
  EXPECT_EQ(module, "m");
  EXPECT_EQ(components, (Parts{"a", "b"}));
  // The outputs still hold m and its components from the call before, so this also shows that both
  // are overwritten when there is no module.
  SplitModulePath("/", module, components);
  EXPECT_EQ(module, "");
  EXPECT_EQ(components, Parts{});
}

// The first colon divides the text, so brindlemoor:a:b has the alias a:b. Both sides need at least
// one character, and a slash or backslash on either side rules the form out, which keeps it apart
// from paths.
TEST(PathForms, AliasForm) {
  struct Case {
    const char* path;
    bool matches;
    const char* module;
    const char* alias;
  };
  const Case cases[] = {
      {"brindlemoor:oak_tree", true, "brindlemoor", "oak_tree"},
      {"brindlemoor:a:b", true, "brindlemoor", "a:b"},
      {"brindlemoor:a.b", true, "brindlemoor", "a.b"},
      {"brindlemoor:a/b", false, "", ""},
      {"/brindlemoor:a", false, "", ""},
      {"a\\b:c", false, "", ""},
      {":a", false, "", ""},
      {"a:", false, "", ""},
      {"plain", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto form = MatchAliasForm(c.path);
    ASSERT_EQ(form.has_value(), c.matches);
    if (!form) continue;
    EXPECT_EQ(form->module, c.module);
    EXPECT_EQ(form->alias, c.alias);
  }
}

// The form has to cover the whole text: a word before it or a space after it is enough to refuse
// it. The inner part runs to the last bracket, so brackets inside are kept, and it may be empty
// but must not contain a line break.
TEST(PathForms, RelativeForm) {
  EXPECT_EQ(MatchRelativeForm("file(x.json)"), "x.json");
  EXPECT_EQ(MatchRelativeForm("file()"), "");
  EXPECT_EQ(MatchRelativeForm("file(a(b).json)"), "a(b).json");
  EXPECT_EQ(MatchRelativeForm("see file(x.json)"), std::nullopt);
  EXPECT_EQ(MatchRelativeForm("file(x.json) "), std::nullopt);
  EXPECT_EQ(MatchRelativeForm("file(x\n.json)"), std::nullopt);
  EXPECT_EQ(MatchRelativeForm("File(x)"), std::nullopt);
}

// A plain inner path replaces the last part of the base, so ../pine in oak/oak.json leads to
// trees/pine. With a leading slash it starts at the first part of the base, its module:
// /data/loot.json becomes /brindlemoor/data/loot.json. The base "." has no folder, so a plain path
// then starts at the top, but "." still counts as the first part, hence /./x.json.
TEST(ResolveRelativePath, FollowsTheReferencingFile) {
  struct Case {
    const char* inner;
    const char* base;
    const char* expected;
  };
  const Case cases[] = {
      {"oak_leaves.json", "brindlemoor/entities/trees/oak/oak.json",
       "/brindlemoor/entities/trees/oak/oak_leaves.json"},
      {"../pine", "brindlemoor/entities/trees/oak/oak.json", "/brindlemoor/entities/trees/pine"},
      {"/data/loot.json", "brindlemoor/entities/trees/oak/oak.json", "/brindlemoor/data/loot.json"},
      {"./x/./y.json", "brindlemoor/data/a.json", "/brindlemoor/data/x/y.json"},
      {"../x.json", "brindlemoor/manifest.json", "/x.json"},
      {"brindlemoor/x.json", ".", "/brindlemoor/x.json"},
      {"/x.json", ".", "/./x.json"},
      // Escapes beyond the mods stay visible, so they name no module.
      {"../../etc/passwd", "brindlemoor/manifest.json", "/../etc/passwd"},
      {"/../../other/x.json", "brindlemoor/data/a.json", "/../other/x.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inner);
    EXPECT_EQ(ResolveRelativePath(c.inner, c.base), c.expected);
  }
}

// One file's resolver gives what resolving each path on its own gives,
// over the parts that change the result: empty parts, ".", "..", a leading
// "/", and bases of no, one and several parts.
TEST(RelativePathResolver, ResolvesAsEachPathAlone) {
  const std::vector<std::string> bases = veldrin::testing::RandomTexts("", "a/.", 400, 7, 3);
  const std::vector<std::string> inners = veldrin::testing::RandomTexts("", "ab/.", 400, 8, 4);
  // Reused for each path without being emptied, so Resolve has to replace the old content and not
  // add to it.
  std::string resolved;
  for (const std::string& base : bases) {
    const RelativePathResolver resolver(base);
    for (const std::string& inner : inners) {
      SCOPED_TRACE(::testing::PrintToString(base) + " " + ::testing::PrintToString(inner));
      resolver.Resolve(inner, resolved);
      ASSERT_EQ(resolved, ResolveRelativePath(inner, base));
    }
  }
  // The doubled slash in the base must not count as a part of its own, or the result would contain
  // it or miss a folder.
  const RelativePathResolver resolver("brindlemoor//entities/tree.json");
  resolver.Resolve("models/tree.qb", resolved);
  EXPECT_EQ(resolved, "/brindlemoor/entities/models/tree.qb");
  resolver.Resolve("a/../b.qb", resolved);
  EXPECT_EQ(resolved, "/brindlemoor/entities/b.qb");
}

// These texts are compared literally because other tests and readers of the log see them in this
// form, including the final period that the exception adds itself.
TEST(ResourceExceptions, Messages) {
  EXPECT_STREQ(InvalidFilePath("a/b").what(), "invalid file path 'a/b'.");
  EXPECT_STREQ(InvalidAlias("m", "x").what(), "'m' has no alias named 'x' in the manifest.");
  EXPECT_STREQ(InvalidResourceException("m/a.json", "'type' field missing").what(),
               "invalid resource 'm/a.json'. 'type' field missing.");
}

// The patterns the hand-written matchers stand in for, on texts short enough
// for std::regex, drawn from the characters either pattern treats specially.
TEST(PathForms, AcceptWhatThePatternsAccept) {
  // The star is greedy, so the group reaches to the last closing bracket, and the dot does not
  // match line breaks. The matcher has to reproduce both. In the alias pattern the second part
  // excludes only slashes and backslashes, so colons and line breaks are allowed there.
  const std::regex filePattern(R"(^file\((.*)\)$)");
  const std::regex aliasPattern("^([^:\\\\/]+):([^\\\\/]+)$");
  auto texts = veldrin::testing::RandomTexts("file(", "a()\n\r\xB2", 5000, 6);
  for (std::string& text : veldrin::testing::RandomTexts("", "a:/\\\n(f)", 20000, 7, 2)) {
    texts.push_back(std::move(text));
  }
  // Each text goes through both matchers, whichever of the two sets it comes from.
  for (const std::string& text : texts) {
    SCOPED_TRACE(::testing::PrintToString(text));
    std::smatch match;
    const std::optional<std::string_view> inner = MatchRelativeForm(text);
    ASSERT_EQ(inner.has_value(), std::regex_search(text, match, filePattern));
    if (inner) {
      EXPECT_EQ(*inner, match[1].str());
    }
    const std::optional<AliasForm> alias = MatchAliasForm(text);
    // Overwrites match, so the inner part of the relative form has to be compared before this
    // search.
    ASSERT_EQ(alias.has_value(), std::regex_search(text, match, aliasPattern));
    if (!alias) continue;
    EXPECT_EQ(alias->module, match[1].str());
    EXPECT_EQ(alias->alias, match[2].str());
  }
}

}  // namespace
}  // namespace veldrin::res
