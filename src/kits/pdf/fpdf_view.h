// Our PDF rendering kit: the document, page and bitmap calls the PDF viewer
// workload makes, over poppler and cairo. Handles are opaque; every call
// runs on the thread that initialised the library.
#pragma once

#include <cstddef>

extern "C" {

typedef struct fpdf_document_t__* FPDF_DOCUMENT;
typedef struct fpdf_page_t__* FPDF_PAGE;
typedef struct fpdf_bitmap_t__* FPDF_BITMAP;
typedef const char* FPDF_BYTESTRING;

// Bitmap formats: only 4-byte B, G, R, A pixels exist here.
#define FPDFBitmap_BGRA 4

// Library set-up and tear-down; the calls in between need the first.
void FPDF_InitLibrary();
void FPDF_DestroyLibrary();

// A document over `size` bytes at `data`, read in place: they must stay
// valid until FPDF_CloseDocument. Null when the bytes are not a PDF this
// kit can open, or the password is wrong.
FPDF_DOCUMENT FPDF_LoadMemDocument(const void* data, int size, FPDF_BYTESTRING password);
// The number of pages; 0 for a null document.
int FPDF_GetPageCount(FPDF_DOCUMENT document);
// Page `index` (from 0); null for a null document or an index out of range.
FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT document, int index);
// The page size in PDF units (1/72 inch); 0 for a null page.
double FPDF_GetPageWidth(FPDF_PAGE page);
double FPDF_GetPageHeight(FPDF_PAGE page);

// A bitmap over caller memory: `stride` bytes per row, at least width * 4
// and a multiple of 4. It neither owns nor clears the buffer. Null for a
// format other than FPDFBitmap_BGRA, a size of 0 or less, or a null buffer.
FPDF_BITMAP FPDFBitmap_CreateEx(int width, int height, int format, void* first_scan,
                                int stride);
// Draws the page scaled to size_x x size_y at (start_x, start_y) of the
// bitmap: first the page's white paper (the document draws none of its
// own), then its content. Rotation and flags other than 0 are not
// supported and draw nothing.
void FPDF_RenderPageBitmap(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y,
                           int size_x, int size_y, int rotate, int flags);
void FPDFBitmap_Destroy(FPDF_BITMAP bitmap);

void FPDF_ClosePage(FPDF_PAGE page);
void FPDF_CloseDocument(FPDF_DOCUMENT document);

}  // extern "C"
