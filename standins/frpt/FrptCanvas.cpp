/*
 * Draws report pages through QPainter. Canvas converts its coordinates to device pixels with px
 * and py, using the DPI it was given, and draws text, lines, boxes and zint barcodes in black.
 * paintDoc sets a margin-free page layout and opens one painter for the whole device. It then
 * calls each page function of the Doc in turn with a fresh Canvas, starting a new device page
 * before each page after the first.
 */
#include "FrptCanvas.h"

#include <QFont>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPen>
#include <zint.h>

namespace frpt {

namespace {

// The one CJK font of the build machines (fonts-wqy-microhei), so documents
// look the same wherever they are made.
const char *const kFontFamily = "WenQuanYi Micro Hei";

}  // namespace

Canvas::Canvas(QPainter &painter, double dpiX, double dpiY) : m_p(painter), m_dpiX(dpiX), m_dpiY(dpiY) {}

// The font, point size and weight are set anew on every call, so one text call's style never
// carries over into the next.
void Canvas::text(double x, double y, double w, double h, const QString &s, double pt, int flags, bool bold)
{
    QFont font(QString::fromLatin1(kFontFamily));
    font.setPointSizeF(pt);
    font.setBold(bold);
    m_p.setFont(font);
    m_p.setPen(Qt::black);
    m_p.drawText(QRectF(px(x), py(y), px(w), py(h)), flags, s);
}

void Canvas::line(double x1, double y1, double x2, double y2, double width)
{
    m_p.setPen(QPen(Qt::black, px(width)));
    m_p.drawLine(QPointF(px(x1), py(y1)), QPointF(px(x2), py(y2)));
}

void Canvas::box(double x, double y, double w, double h, double width)
{
    m_p.setPen(QPen(Qt::black, px(width)));
    m_p.setBrush(Qt::NoBrush);
    m_p.drawRect(QRectF(px(x), py(y), px(w), py(h)));
}

bool Canvas::code128(double x, double y, double w, double h, const QByteArray &data)
{
    return symbol(BARCODE_CODE128, x, y, w, h, data);
}

bool Canvas::qr(double x, double y, double side, const QByteArray &data)
{
    return symbol(BARCODE_QRCODE, x, y, side, side, data);
}

// zint encodes the data as raw bytes into vector rectangles. Results below ZINT_ERROR are only
// warnings and are still drawn. Each rectangle is scaled to fill w×h, stretching the symbol when
// the box and the symbol differ in shape.
bool Canvas::symbol(int type, double x, double y, double w, double h, const QByteArray &data)
{
    zint_symbol *sym = ZBarcode_Create();
    if (!sym)
        return false;
    sym->symbology = type;
    sym->input_mode = DATA_MODE;
    sym->show_hrt = 0;
    bool ok = false;
    if (ZBarcode_Encode_and_Buffer_Vector(sym, reinterpret_cast<const unsigned char *>(data.constData()), data.size(), 0)
            < ZINT_ERROR
        && sym->vector && sym->vector->width > 0 && sym->vector->height > 0) {
        const zint_vector *v = sym->vector;
        // The scale factors are independent: a box 200 px wide over a symbol 50 units wide gives
        // sx = 4.
        const double sx = px(w) / v->width, sy = py(h) / v->height;
        m_p.save();
        m_p.setPen(Qt::NoPen);
        for (const zint_vector_rect *r = v->rectangles; r; r = r->next) {
            // -1 is the foreground; 8 is white (the background of the paper)
            m_p.setBrush(r->colour == 8 ? Qt::white : Qt::black);
            m_p.drawRect(QRectF(px(x) + r->x * sx, py(y) + r->y * sy, r->width * sx, r->height * sy));
        }
        m_p.restore();
        ok = true;
    }
    ZBarcode_Delete(sym);
    return ok;
}

bool paintDoc(const Doc &doc, QPagedPaintDevice *device)
{
    // Zero margins put coordinate 0,0 at the paper's edge, so page functions position everything
    // themselves.
    device->setPageLayout(QPageLayout(doc.pageSize, doc.orientation, QMarginsF(0, 0, 0, 0)));
    QPainter painter;
    if (!painter.begin(device))
        return false;
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (int i = 0; i < doc.pages.size(); ++i) {
        if (i > 0 && !device->newPage())
            return false;
        // The canvas reads the device's logical DPI, so the same page function fits a printer or a
        // PDF alike.
        Canvas canvas(painter, device->logicalDpiX(), device->logicalDpiY());
        doc.pages.at(i)(canvas);
    }
    return painter.end();
}

}  // namespace frpt
