#include "veltrix/python/cmark_module.h"

#include <cmark-gfm.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/memory.h"

namespace {

// cmark does not check what a caller's allocator returns, so a failed
// allocation ends the process here, as cmark's own allocator does, instead
// of crashing on a null block later.
[[noreturn]] void out_of_memory() {
  std::fputs("_cmark: out of memory\n", stderr);
  std::abort();
}

void* heap_calloc(size_t count, size_t size) {
  // A zero-sized request may legitimately answer null; cmark wants a block.
  void* block = base::detail::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
  if (block == nullptr) out_of_memory();
  return block;
}

void* heap_realloc(void* block, size_t size) {
  void* resized = base::detail::realloc(block, size == 0 ? 1 : size);
  if (resized == nullptr) out_of_memory();
  return resized;
}

void heap_free(void* block) { base::free(block); }

cmark_mem g_heap = {heap_calloc, heap_realloc, heap_free};

constexpr int kTextWidth = 72;

PyObject* render(PyObject* args, bool plain_text) {
  const char* markdown;
  if (!PyArg_ParseTuple(args, "s", &markdown)) return nullptr;
  char* rendered;
  // `markdown` belongs to the argument, which the call keeps alive; nothing
  // below touches an interpreter object.
  Py_BEGIN_ALLOW_THREADS
  cmark_parser* parser = cmark_parser_new_with_mem(CMARK_OPT_DEFAULT, &g_heap);
  cmark_parser_feed(parser, markdown, std::strlen(markdown));
  cmark_node* document = cmark_parser_finish(parser);
  rendered = plain_text
                 ? cmark_render_plaintext_with_mem(document, CMARK_OPT_DEFAULT, kTextWidth, &g_heap)
                 : cmark_render_html_with_mem(document, CMARK_OPT_DEFAULT, nullptr, &g_heap);
  cmark_node_free(document);
  cmark_parser_free(parser);
  Py_END_ALLOW_THREADS
  PyObject* result = PyUnicode_FromString(rendered);
  g_heap.free(rendered);
  return result;
}

PyObject* render_html(PyObject*, PyObject* args) { return render(args, false); }

PyObject* render_text(PyObject*, PyObject* args) { return render(args, true); }

PyMethodDef g_methods[] = {
    {"render_html", render_html, METH_VARARGS, "Render Markdown to HTML"},
    {"render_text", render_text, METH_VARARGS, "Render Markdown to text"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef_Slot g_slots[] = {
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
    {0, nullptr},
};

PyModuleDef g_module = {
    PyModuleDef_HEAD_INIT, "_cmark", nullptr, 0, g_methods, g_slots, nullptr, nullptr, nullptr,
};

}  // namespace

extern "C" PyObject* PyInit__cmark(void) { return PyModuleDef_Init(&g_module); }
