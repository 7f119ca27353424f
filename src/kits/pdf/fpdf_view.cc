// Over poppler-glib: a document is a PopplerDocument over the caller's bytes
// (wrapped without a copy), a page a PopplerPage, a bitmap a cairo image
// surface over the caller's buffer. Cairo's ARGB32 is B, G, R, A in memory
// on little-endian machines, so it draws straight into the buffer; its
// alpha is premultiplied, which opaque pages never show.
#include "kits/pdf/fpdf_view.h"

#include <cairo.h>
#include <poppler.h>

struct fpdf_document_t__ {
  PopplerDocument* document;
};

struct fpdf_page_t__ {
  PopplerPage* page;
};

struct fpdf_bitmap_t__ {
  cairo_surface_t* surface;
};

extern "C" {

void FPDF_InitLibrary() {}

void FPDF_DestroyLibrary() {}

FPDF_DOCUMENT FPDF_LoadMemDocument(const void* data, int size, FPDF_BYTESTRING password) {
  // The sign check has to precede the cast to gsize below, where a negative size would turn into
  // an enormous length.
  if (data == nullptr || size <= 0) return nullptr;
  // Records only the pointer and length, with no free function, so dropping the last reference
  // leaves the caller's memory alone.
  GBytes* bytes = g_bytes_new_static(data, static_cast<gsize>(size));
  GError* error = nullptr;
  PopplerDocument* document = poppler_document_new_from_bytes(bytes, password, &error);
  g_bytes_unref(bytes);  // the document keeps its own reference
  if (document == nullptr) {
    if (error != nullptr) g_error_free(error);
    return nullptr;
  }
  // The handle owns the one document reference obtained here, and FPDF_CloseDocument gives it
  // back.
  return new fpdf_document_t__{document};
}

int FPDF_GetPageCount(FPDF_DOCUMENT document) {
  if (document == nullptr) return 0;
  return poppler_document_get_n_pages(document->document);
}

FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT document, int index) {
  // The null test comes first because the count is 0 for a null document; with 3 pages, indexes 0
  // to 2 pass and 3 is refused.
  if (document == nullptr || index < 0 || index >= FPDF_GetPageCount(document)) return nullptr;
  PopplerPage* page = poppler_document_get_page(document->document, index);
  if (page == nullptr) return nullptr;
  return new fpdf_page_t__{page};
}

double FPDF_GetPageWidth(FPDF_PAGE page) {
  if (page == nullptr) return 0.0;
  // Poppler reports both dimensions in one call, so the unused one is simply dropped.
  double width = 0.0, height = 0.0;
  poppler_page_get_size(page->page, &width, &height);
  return width;
}

double FPDF_GetPageHeight(FPDF_PAGE page) {
  if (page == nullptr) return 0.0;
  double width = 0.0, height = 0.0;
  poppler_page_get_size(page->page, &width, &height);
  return height;
}

FPDF_BITMAP FPDFBitmap_CreateEx(int width, int height, int format, void* first_scan,
                                int stride) {
  // A width of 100 needs a stride of at least 400; 402 is long enough but refused, since cairo
  // wants rows aligned to 4 bytes.
  if (format != FPDFBitmap_BGRA || width <= 0 || height <= 0 || first_scan == nullptr ||
      stride < width * 4 || stride % 4 != 0)
    return nullptr;
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      static_cast<unsigned char*>(first_scan), CAIRO_FORMAT_ARGB32, width, height, stride);
  // Cairo reports failure through the status of the surface it returns, not through a null
  // pointer, and an error surface may still be destroyed.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  return new fpdf_bitmap_t__{surface};
}

void FPDF_RenderPageBitmap(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y,
                           int size_x, int size_y, int rotate, int flags) {
  if (bitmap == nullptr || page == nullptr || size_x <= 0 || size_y <= 0 || rotate != 0 ||
      flags != 0)
    return;
  double width = 0.0, height = 0.0;
  poppler_page_get_size(page->page, &width, &height);
  // Both values are divisors in the scale below.
  if (width <= 0.0 || height <= 0.0) return;
  // A new context for each call keeps the clip and transform set here from leaking into the next
  // drawing on the same bitmap.
  cairo_t* context = cairo_create(bitmap->surface);
  // Clipped before the transform is set, so the rectangle is in bitmap pixels; both the white fill
  // and the page content stay inside it.
  cairo_rectangle(context, start_x, start_y, size_x, size_y);
  cairo_clip(context);
  cairo_set_source_rgb(context, 1.0, 1.0, 1.0);
  cairo_paint(context);
  // Translating before scaling keeps the offset in pixels. For a page 612 wide drawn at start_x 10
  // with size_x 1224, the scale is 2 and x = 100 lands at 10 + 200 = 210; in the reverse order the
  // offset would double to 20.
  cairo_translate(context, start_x, start_y);
  cairo_scale(context, size_x / width, size_y / height);
  poppler_page_render(page->page, context);
  cairo_destroy(context);
  // Completes any pending drawing so that the caller can read the pixels straight from its buffer.
  cairo_surface_flush(bitmap->surface);
}

void FPDFBitmap_Destroy(FPDF_BITMAP bitmap) {
  if (bitmap == nullptr) return;
  // Releases only the surface; the pixel memory remains the caller's.
  cairo_surface_destroy(bitmap->surface);
  delete bitmap;
}

void FPDF_ClosePage(FPDF_PAGE page) {
  if (page == nullptr) return;
  // Gives back the reference taken in FPDF_LoadPage.
  g_object_unref(page->page);
  delete page;
}

void FPDF_CloseDocument(FPDF_DOCUMENT document) {
  if (document == nullptr) return;
  g_object_unref(document->document);
  delete document;
}

}  // extern "C"
