// The PDF kit on small documents made here, and on bytes that are not PDF.
#include "kits/pdf/fpdf_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A one-page PDF of `width` x `height` units whose page is filled black.
std::string black_page_pdf(int width, int height) {
  std::string content = "0 0 0 rg 0 0 " + std::to_string(width) + " " + std::to_string(height) +
                        " re f\n";
  // The position in this list fixes the object number: objects[0] is written as object 1, so
  // references such as "4 0 R" depend on the order here.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) + " " +
          std::to_string(height) + "] /Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, because the xref table needs the byte where "N 0 obj"
    // begins. The first is 9, the length of the header line.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = pdf.size();
  // The table counts one entry more than there are objects, for the free entry 0 that heads it.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    std::string number = std::to_string(offset);
    // Each entry must be exactly 20 bytes, with the offset padded to ten digits: 9 becomes
    // "0000000009 00000 n " and a line break.
    pdf += std::string(10 - number.size(), '0') + number + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

TEST(FPDFViewTest, RendersAPageIntoCallerMemory) {
  FPDF_InitLibrary();
  std::string pdf = black_page_pdf(72, 36);
  FPDF_DOCUMENT document = FPDF_LoadMemDocument(pdf.data(), static_cast<int>(pdf.size()), nullptr);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(FPDF_GetPageCount(document), 1);
  // Page indexes start at 0, so 1 is already past the end of a one-page document.
  EXPECT_EQ(FPDF_LoadPage(document, 1), nullptr);
  FPDF_PAGE page = FPDF_LoadPage(document, 0);
  ASSERT_NE(page, nullptr);
  EXPECT_DOUBLE_EQ(FPDF_GetPageWidth(page), 72.0);
  EXPECT_DOUBLE_EQ(FPDF_GetPageHeight(page), 36.0);

  // A 20 x 10 bitmap in a wider buffer: the page fills it, the padding and
  // the guard byte after it stay untouched.
  const int stride = 128;
  // Each row has 20 x 4 = 80 bytes of pixels and 48 of padding. The fill 0x55 differs from both 0
  // and 255, so written and untouched bytes can be told apart.
  std::vector<unsigned char> buffer(stride * 10 + 1, 0x55);
  FPDF_BITMAP bitmap = FPDFBitmap_CreateEx(20, 10, FPDFBitmap_BGRA, buffer.data(), stride);
  ASSERT_NE(bitmap, nullptr);
  FPDF_RenderPageBitmap(bitmap, page, 0, 0, 20, 10, 0, 0);
  FPDFBitmap_Destroy(bitmap);
  for (int y = 0; y < 10; ++y) {
    const unsigned char* row = buffer.data() + y * stride;
    // Byte 40 is the start of pixel 10, in the middle of the row.
    EXPECT_EQ(row[4 * 10 + 0], 0);    // blue
    EXPECT_EQ(row[4 * 10 + 3], 255);  // opaque
    EXPECT_EQ(row[80], 0x55);         // past the bitmap's width
  }
  EXPECT_EQ(buffer.back(), 0x55);
  FPDF_ClosePage(page);
  FPDF_CloseDocument(document);
  FPDF_DestroyLibrary();
}

TEST(FPDFViewTest, RefusesWhatItCannotOpenOrDraw) {
  std::string pdf = black_page_pdf(72, 36);
  // The half file ends before the xref table and trailer; the last one has a header and an end
  // marker but no objects.
  const std::vector<std::string> broken = {"", "not a pdf at all", pdf.substr(0, pdf.size() / 2),
                                           "%PDF-1.4\n%%EOF\n"};
  for (const std::string& bytes : broken) {
    FPDF_DOCUMENT document =
        FPDF_LoadMemDocument(bytes.data(), static_cast<int>(bytes.size()), nullptr);
    // Either result is accepted here. For a document that does open, the loop asks only that
    // loading and closing its pages does not crash.
    if (document != nullptr) {
      // A damaged file may still open; its pages must then fail cleanly.
      for (int i = 0; i < FPDF_GetPageCount(document); ++i) FPDF_ClosePage(FPDF_LoadPage(document, i));
      FPDF_CloseDocument(document);
    }
    EXPECT_EQ(FPDF_GetPageCount(nullptr), 0);
  }
  unsigned char pixel[4];
  // Each call departs in one argument from a 1 x 1 BGRA bitmap on `pixel`: the format, then a
  // width of 2 that needs 8 bytes per row against a stride of 4, then the missing buffer.
  EXPECT_EQ(FPDFBitmap_CreateEx(1, 1, 3, pixel, 4), nullptr);
  EXPECT_EQ(FPDFBitmap_CreateEx(2, 1, FPDFBitmap_BGRA, pixel, 4), nullptr);
  EXPECT_EQ(FPDFBitmap_CreateEx(1, 1, FPDFBitmap_BGRA, nullptr, 4), nullptr);
  EXPECT_EQ(FPDF_LoadPage(nullptr, 0), nullptr);
  EXPECT_EQ(FPDF_GetPageWidth(nullptr), 0.0);
}

}  // namespace
