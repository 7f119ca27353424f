#include "base/document/mustache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/asset_test_support.h"
#include "base/string_table.h"
#include "kvrx/raw_archive_writer.h"

namespace mustache {
namespace {

using namespace std::string_literals;
using ::testing::HasSubstr;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

Object* text(const std::string& value) { return new Value<std::string>(value); }

HashMap* map(std::vector<std::pair<std::string, Object*>> entries) {
  auto* result = new HashMap;
  for (auto& [key, value] : entries) result->set(key, value);
  return result;
}

Array* list(std::vector<Object*> values) {
  auto* result = new Array;
  for (Object* value : values) result->append(value);
  return result;
}

// One context for every row of the render table.
std::unique_ptr<HashMap> make_context() {
  return std::unique_ptr<HashMap>(map({
      {"name", text("World")},
      {"zero", new Value<int>(0)},
      {"obj", map({{"inner", text("in")}})},
      {"people", list({map({{"name", text("Ann")}}), map({{"name", text("Bob")}})})},
      {"empty", new Array},
      {"scalars", list({new Value<int>(1), new Value<int>(2)})},
      {"markup", text("<a href=\"x\">&'</a>")},
      {"a.b", text("dot")},
      {".", text("lone")},
      {"", text("blank")},
  }));
}

TEST(MustacheTest, RendersTemplates) {
  const struct {
    std::string tmpl;
    std::string expected;
    Escaping escaping = Escaping::kNone;
  } cases[] = {
      {"", ""},
      {"no tags at all", "no tags at all"},
      {"Hello {{ name }}!", "Hello World!"},
      {"[{{missing}}][{{obj}}][{{people}}]", "[][][]"},  // absent names, containers
      {"{{}}", "blank"},                                   // the empty name is a key too
      // Sections: a hash map is a scope; names it lacks come from outside.
      {"{{#obj}}{{inner}}/{{name}}{{/obj}}", "in/World"},
      {"{{#people}}<{{name}}>{{/people}}", "<Ann><Bob>"},
      {"{{#empty}}x{{/empty}}{{#missing}}y{{/missing}}", ""},
      {"{{#zero}}once{{/zero}}", "once"},
      {"{{^zero}}a{{/zero}}{{^empty}}b{{/empty}}{{^missing}}c{{/missing}}", "c"},
      // Indexed sections.
      {"{{#people[1]}}{{name}}{{/people[1]}}", "Bob"},
      {"{{#people[ 1 ]}}{{name}}{{/people}}", "Bob"},
      {"{{#people[-1]}}x{{/people}}{{#people[2]}}y{{/people}}", ""},
      {"{{#people[4294967297]}}{{name}}{{/people}}", ""},  // does not wrap to 1
      {"{{#name[0]}}x{{/name}}", ""},                       // not an array
      {"{{^people[1]}}inverted names keep brackets{{/x}}", "inverted names keep brackets"},
      // Close tags: any name closes the innermost section; a stray one is
      // dropped; an open section takes the rest of the text.
      {"{{#obj}}{{inner}}{{/other}}|{{inner}}", "in|"},
      {"{{/stray}}ok{{/}}", "ok"},
      {"{{#obj}}{{inner}} tail", "in tail"},
      {"{{#missing}} tail", ""},
      // Scalars of an array are skipped as scopes.
      {"{{#scalars}}[{{name}}]{{/scalars}}", "[World][World]"},
      // Names are whole keys: no comments, no dotted paths.
      {"{{!name}}", ""},
      {"{{a.b}} {{.}}", "dot lone"},
      {"{{$mustache_test_no_such_key}}", "mustache_test_no_such_key"},
      {"a\0{{name"s, "a"},  // the text ends at a NUL byte
      // Escaping.
      {"{{markup}}", "<a href=\"x\">&'</a>"},
      {"{{markup}}|{{{markup}}}", "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;|<a href=\"x\">&'</a>",
       Escaping::kHtml},
      {"{{{ name }}}", "World"},
      {"{{{{name}}}}", "}"},  // "{name" is not a key; one brace is left over
  };
  const std::unique_ptr<HashMap> context = make_context();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpl);
    EXPECT_EQ(render(c.tmpl, context.get(), c.escaping), c.expected);
  }
}

TEST(MustacheTest, RefusesUnclosedTags) {
  const std::unique_ptr<HashMap> context = make_context();
  for (const std::string tmpl : {"{{", "{{#", "{{>", "text {{name", "{{name}", "a }} {{b",
                                 "{{{name}}", "{{#obj}}{{/obj"}) {
    SCOPED_TRACE(tmpl);
    EXPECT_THROW(render(tmpl, context.get(), Escaping::kNone), std::length_error);
  }
}

TEST(MustacheTest, BoundsNesting) {
  std::string tmpl;
  for (int i = 0; i < kMaxNesting; ++i) tmpl += "{{#zero}}";
  tmpl += "deep";
  EXPECT_EQ(render(tmpl, make_context().get(), Escaping::kNone), "deep");
  EXPECT_THAT([&] { render("{{#zero}}" + tmpl, make_context().get(), Escaping::kNone); },
              ThrowsMessage<std::runtime_error>(HasSubstr("deeper than 100 levels")));
}

// Sections over lists multiply: n nested sections over a pair make 2^n
// passes, so a short template could render without end. A render takes at
// most kMaxScopes scopes (the context included) and refuses more.
TEST(MustacheTest, BoundsTheScopesOfOneRender) {
  HashMap context;
  auto* pair = new Array();
  pair->append(new Value<int>(1));
  pair->append(new Value<int>(2));
  context.set("pair", pair);
  const auto nested = [](int levels) {
    std::string tmpl;
    for (int i = 0; i < levels; ++i) tmpl += "{{#pair}}";
    return tmpl + "x";
  };
  // 2 + 4 + ... + 2^17 passes and the context: kMaxScopes - 1 scopes.
  static_assert(kMaxScopes == (1 << 18));
  EXPECT_EQ(render(nested(17), &context, Escaping::kNone).size(), size_t{1} << 17);
  EXPECT_THAT([&] { render(nested(19), &context, Escaping::kNone); },
              ThrowsMessage<std::runtime_error>(HasSubstr("more than 262144 scopes")));
}

TEST(MustacheTest, WritesScalarsWithDefaultStreamFormatting) {
  const struct {
    Object* value;
    const char* expected;
  } cases[] = {
      {new Value<double>(1e6), "1e+06"},
      {new Value<double>(1234567.0), "1.23457e+06"},
      {new Value<double>(123456.0), "123456"},
      {new Value<double>(2.5), "2.5"},
      {new Value<double>(0.0001), "0.0001"},
      {new Value<double>(0.00001), "1e-05"},
      {new Value<float>(0.1f), "0.1"},  // widened, then six digits
      {new Value<int>(-5), "-5"},
      {new Value<long>(-9000000000L), "-9000000000"},
      {new Value<std::string>("say \"hi\""), "say \"hi\""},
  };
  for (const auto& c : cases) {
    HashMap context;
    context.set("v", c.value);
    EXPECT_EQ(c.value->str(), c.expected);
    EXPECT_EQ(render("{{v}}", &context, Escaping::kNone), c.expected);
  }
}

TEST(MustacheTest, ShowsContainersAsText) {
  const std::unique_ptr<Array> array(list({new Value<int>(1), text("b"), nullptr, new Array}));
  EXPECT_EQ(array->str(), "[1,b,,[]]");
  // Byte-wise key order; every entry keeps its comma.
  const std::unique_ptr<HashMap> hash(map({{"\xc3\xa9", new Value<int>(3)},
                                           {"b", new Value<int>(2)},
                                           {"B", text("x")},
                                           {"ba", new HashMap}}));
  EXPECT_EQ(hash->str(), "{\"B\": x,\"b\": 2,\"ba\": {},\"\xc3\xa9\": 3,}");
}

// A scalar that counts its deletions.
class Counted : public detail::Value {
 public:
  explicit Counted(int* deletions) : deletions_(deletions) {}
  ~Counted() override { ++*deletions_; }
  std::string str() const override { return "counted"; }

 private:
  int* deletions_;
};

TEST(MustacheTest, ContainersOwnTheirValues) {
  int first = 0, second = 0, element = 0;
  {
    HashMap map;
    map.set("k", new Counted(&first));
    auto* kept = new Counted(&second);
    map.set("k", kept);
    EXPECT_EQ(first, 1);
    map.set("k", kept);  // the same value again stays
    EXPECT_EQ(second, 0);
    EXPECT_EQ(map.get("k"), kept);
    EXPECT_EQ(map.get("K"), nullptr);
    map.set("list", list({new Counted(&element), nullptr, new Counted(&element)}));
  }
  EXPECT_EQ(second, 1);
  EXPECT_EQ(element, 2);
}

// An archive of root-level files plus l10n/mustache_test.json.
std::string fixture_archive(const std::vector<std::pair<std::string, std::string>>& files) {
  kvrx::RawArchiveWriter w;
  const int32_t root = w.reserve();
  const int32_t l10n = w.reserve();
  std::vector<kvrx::RawRecord> records;
  for (const auto& [name, contents] : files) records.push_back({w.add_file(contents), name});
  w.set_directory(
      l10n, {{w.add_file(R"({"mustache_test_fish": "Fish & <i>chips</i>"})"), "mustache_test.json"}});
  records.push_back({l10n, "l10n"});
  w.set_directory(root, records);
  return w.finish();
}

class MustachePartialTest : public base::testing_support::ArchiveDirTest {
 protected:
  void SetUp() override {
    ArchiveDirTest::SetUp();
    std::vector<std::pair<std::string, std::string>> files = {
        {"row", "<{{name}}>"},
        {"open", "{{#obj}}{{inner}}"},  // its section ends with the partial
        {"self", "x{{>self}}"},
        {"ping", "{{>pong}}"},
        {"pong", "{{>ping}}"},
    };
    // chain1 includes chain2 ... includes chain17.
    for (int i = 1; i < 17; ++i)
      files.push_back({"chain" + std::to_string(i), "{{>chain" + std::to_string(i + 1) + "}}"});
    files.push_back({"chain17", "end"});
    put_archive("mustache.kvrx", fixture_archive(files));
    base::AssetManager::instance()->load_archive("mustache.kvrx");
  }

  std::string render_html(const std::string& tmpl) {
    return render(tmpl, context_.get(), Escaping::kHtml);
  }

  std::unique_ptr<HashMap> context_ = make_context();
};

TEST_F(MustachePartialTest, ExpandsPartials) {
  EXPECT_EQ(render_html("{{#people}}{{> row }}{{/people}}"), "<Ann><Bob>");
  EXPECT_EQ(render_html("{{>row}}{{>row}}"), "<World><World>");
  EXPECT_EQ(render_html("{{>open}}|{{inner}}"), "in|");
  // Sixteen partials deep is allowed.
  EXPECT_EQ(render_html("{{>chain2}}"), "end");
}

TEST_F(MustachePartialTest, RefusesMissingAndRecursivePartials) {
  const struct {
    const char* tmpl;
    const char* message;
  } cases[] = {
      {"{{>missing}}", "Unable to find asset \"missing\""},
      {"{{>self}}", "Partial \"self\" includes itself"},
      {"{{>ping}}", "Partial \"ping\" includes itself"},
      {"{{>chain1}}", "Partial \"chain17\" is nested deeper than 16 partials"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpl);
    EXPECT_THAT([&] { render_html(c.tmpl); },
                ThrowsMessage<std::runtime_error>(StrEq(c.message)));
  }
}

TEST_F(MustachePartialTest, WritesMessageTextsUnescaped) {
  ASSERT_TRUE(base::StringTable::instance()->load_language("l10n/mustache_test.json"));
  EXPECT_EQ(render_html("{{$ mustache_test_fish }}"), "Fish & <i>chips</i>");
}

}  // namespace
}  // namespace mustache
