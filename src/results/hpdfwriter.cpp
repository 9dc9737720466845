// The libharu back end of the report: draws the primitives, checks the document, every image
// and the saved file.
#include <hpdf.h>

#include <map>
#include <string>

#include "results/pdfreport.h"

namespace {

constexpr char kFailed[] = "Failed to create PDF document";

// Owns the libharu document and frees it on every return path of WritePdfPages. Copying is deleted
// so two owners never free it twice.
class Document {
public:
    // With no error handler, libharu keeps its errors in the document, and they are checked once
    // before saving.
    Document() : m_pdf(HPDF_New(nullptr, nullptr)) {}
    ~Document() {
        if (m_pdf != nullptr) HPDF_Free(m_pdf);
    }
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    HPDF_Doc get() const { return m_pdf; }

private:
    HPDF_Doc m_pdf;
};

// Splits 0xRRGGBB into fractions from 0 to 1. For example, 0x336699 gives 0.2, 0.4 and 0.6.
void Fill(HPDF_Page page, int rgb) {
    HPDF_Page_SetRGBFill(page, ((rgb >> 16) & 0xFF) / 255.0f, ((rgb >> 8) & 0xFF) / 255.0f, (rgb & 0xFF) / 255.0f);
}

}  // namespace

// message is written only on failure, and false is returned. Any failure leaves no file written by
// this call.
bool WritePdfPages(const std::vector<PdfPage>& pages, const std::string& path, std::string* message) {
    Document doc;
    HPDF_Doc pdf = doc.get();
    if (pdf == nullptr) {
        *message = kFailed;
        return false;
    }
    // Keyed by the item's text, so an image named on several pages is loaded once and drawn again.
    std::map<std::string, HPDF_Image> images;
    for (const PdfPage& p : pages) {
        HPDF_Page page = HPDF_AddPage(pdf);
        if (page == nullptr) {
            *message = std::string(kFailed) + "\nno page could be added";
            return false;
        }
        // Every page is letter size, portrait.
        HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_LETTER, HPDF_PAGE_PORTRAIT);
        for (const PdfItem& i : p.items) {
            switch (i.kind) {
            case PdfItem::Text: {
                // Looked up by name for each text item. An unknown font name fails the whole
                // document.
                HPDF_Font font = HPDF_GetFont(pdf, i.font.c_str(), nullptr);
                if (font == nullptr) {
                    *message = std::string(kFailed) + "\nthe font " + i.font + " is missing";
                    return false;
                }
                HPDF_Page_BeginText(page);
                HPDF_Page_SetFontAndSize(page, font, static_cast<HPDF_REAL>(i.fontSize));
                HPDF_Page_TextOut(page, static_cast<HPDF_REAL>(i.x), static_cast<HPDF_REAL>(i.y), i.text.c_str());
                HPDF_Page_EndText(page);
                break;
            }
            case PdfItem::Line:
                HPDF_Page_SetLineWidth(page, static_cast<HPDF_REAL>(i.lineWidth));
                HPDF_Page_MoveTo(page, static_cast<HPDF_REAL>(i.x), static_cast<HPDF_REAL>(i.y));
                HPDF_Page_LineTo(page, static_cast<HPDF_REAL>(i.x2), static_cast<HPDF_REAL>(i.y2));
                HPDF_Page_Stroke(page);
                break;
            case PdfItem::FilledRect:
                Fill(page, i.rgb);
                HPDF_Page_Rectangle(page, static_cast<HPDF_REAL>(i.x), static_cast<HPDF_REAL>(i.y),
                                    static_cast<HPDF_REAL>(i.w), static_cast<HPDF_REAL>(i.h));
                HPDF_Page_Fill(page);
                // Restores a black fill, so the fill colour set for this rectangle is not left in
                // effect for the page's remaining items.
                Fill(page, 0);
                break;
            case PdfItem::Image: {
                HPDF_Image& image = images[i.text];
                // The pixels the caller kept are the file's: placed as they are, the document holds
                // the same image without the file being read and decoded again.
                if (image == nullptr)
                    image = i.pixels != nullptr
                                ? HPDF_LoadRawImageFromMem(pdf, i.pixels, static_cast<HPDF_UINT>(i.pixelWidth),
                                                           static_cast<HPDF_UINT>(i.pixelHeight), HPDF_CS_DEVICE_RGB, 8)
                                : HPDF_LoadPngImageFromFile(pdf, i.text.c_str());
                if (image == nullptr) {
                    *message = std::string(kFailed) + "\nthe graph image " + i.text + " could not be loaded";
                    return false;
                }
                HPDF_Page_DrawImage(page, image, static_cast<HPDF_REAL>(i.x), static_cast<HPDF_REAL>(i.y),
                                    static_cast<HPDF_REAL>(i.w), static_cast<HPDF_REAL>(i.h));
                break;
            }
            }
        }
    }
    // Catches errors from the drawing calls, none of which are checked one by one.
    if (HPDF_GetError(pdf) != HPDF_OK) {
        *message = std::string(kFailed) + "\nthe PDF library reported an error";
        return false;
    }
    // The file is written only after every page has been built without error.
    if (HPDF_SaveToFile(pdf, path.c_str()) != HPDF_OK) {
        *message = std::string(kFailed) + "\n" + path + " could not be written";
        return false;
    }
    return true;
}
