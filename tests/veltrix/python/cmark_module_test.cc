/*
 * Checks the _cmark module by running short Python snippets in the embedded interpreter and
 * comparing their answers with expected strings. render() hands a C++ string to the module through
 * the `handle` global of run(), so sample text needs no Python quoting. Sample files are held
 * against the output of the cmark-gfm tool, while fixed cases pin the wrapping, the plain
 * CommonMark syntax and the argument errors.
 */
#include <Python.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/fs/fat_test_util.h"
#include "interpreter_test_support.h"

namespace veltrix::python::testing {
namespace {

using base::fs::testing::find_tool;
using base::fs::testing::quote;

std::string read_host_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The module's rendering of `markdown` by `function`.
std::string render(const std::string& function, const std::string& markdown) {
  // The lock is held just while the Python string is made or dropped, since run() takes it for
  // itself. The reference made here stays ours until the DECREF after run(); the snippet's globals
  // hold their own.
  PyGILState_STATE gil = PyGILState_Ensure();
  PyObject* text = PyUnicode_FromStringAndSize(markdown.data(), static_cast<Py_ssize_t>(markdown.size()));
  PyGILState_Release(gil);
  std::string answer = run("result = _cmark." + function + "(handle)", text);
  gil = PyGILState_Ensure();
  Py_DECREF(text);
  PyGILState_Release(gil);
  return answer;
}

std::vector<std::filesystem::path> samples() {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(VELTRIX_MARKDOWN_SAMPLES)) {
    paths.push_back(entry.path());
  }
  // directory_iterator gives no fixed order, so sorting keeps the order of the comparisons stable.
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST(CmarkModule, RendersAsTheCommandLineToolDoes) {
  const std::string tool = find_tool("cmark-gfm");
  ASSERT_FALSE(tool.empty()) << "cmark-gfm is not installed: run scripts/install-deps";
  const std::vector<std::filesystem::path> paths = samples();
  // A nearly empty sample directory fails here instead of letting the loop pass with little
  // compared.
  ASSERT_GE(paths.size(), 3u);
  for (const std::filesystem::path& path : paths) {
    SCOPED_TRACE(path.filename().string());
    const std::string markdown = read_host_file(path);
    std::string html;
    std::string text;
    ASSERT_EQ(base::fs::testing::run(tool + " -t html " + quote(path.string()) + " 2>/dev/null", &html), 0);
    // render_text takes no width argument, so the tool is told the 72 columns that the module
    // wraps at.
    ASSERT_EQ(base::fs::testing::run(
                  tool + " -t plaintext --width 72 " + quote(path.string()) + " 2>/dev/null", &text),
              0);
    EXPECT_EQ(render("render_html", markdown), html);
    EXPECT_EQ(render("render_text", markdown), text);
  }
}

TEST(CmarkModule, TextWrapsAt72AndHtmlDoesNotWrap) {
  const std::string paragraph(
      "A paragraph that is much longer than seventy-two columns, so that the plain-text "
      "renderer has to wrap it at least twice before it ends.");
  const std::string text = render("render_text", paragraph);
  std::istringstream lines(text);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_LE(line.size(), 72u) << line;
  }
  // The 135 characters break once: 69 up to "the", because "plain-text" would reach column 80,
  // then the remaining 65.
  EXPECT_EQ(count, 2);
  EXPECT_EQ(render("render_html", paragraph), "<p>" + paragraph + "</p>\n");
}

TEST(CmarkModule, NoSyntaxExtension) {
  // Tables, strikethrough and bare links are extensions to CommonMark, so all three must come out
  // as ordinary text. The text renderer turns the soft line breaks into spaces, while HTML keeps
  // them.
  const std::string markdown = "| a | b |\n| - | - |\n| 1 | 2 |\n\n~~gone~~ https://example.invalid\n";
  const std::string html = render("render_html", markdown);
  EXPECT_EQ(html,
            "<p>| a | b |\n| - | - |\n| 1 | 2 |</p>\n<p>~~gone~~ https://example.invalid</p>\n");
  EXPECT_EQ(render("render_text", markdown),
            "| a | b | | - | - | | 1 | 2 |\n\n~~gone~~ https://example.invalid\n");
}

TEST(CmarkModule, ArgumentErrors) {
  struct Case {
    std::string code;
    std::string answer;
  };
  // An empty document answers an empty string, which run() keeps apart from "<no result>".
  const std::vector<Case> cases = {
      {"result = _cmark.render_html('before\\0after')", "ValueError: embedded null character"},
      {"result = _cmark.render_text('before\\0after')", "ValueError: embedded null character"},
      {"result = _cmark.render_html(b'bytes')", "TypeError: argument 1 must be str, not bytes"},
      {"result = _cmark.render_text()", "TypeError: function takes exactly 1 argument (0 given)"},
      {"result = _cmark.render_html('')", ""},
      {"result = (_cmark.render_html.__doc__, _cmark.render_text.__doc__)",
       "('Render Markdown to HTML', 'Render Markdown to text')"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.code), c.answer) << c.code;
}

}  // namespace
}  // namespace veltrix::python::testing
