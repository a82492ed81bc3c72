// Drawing a report page in millimetres on any paged device (the PDF writer in
// print mode, the preview's printer in preview mode), so both modes paint the
// same page. Barcodes and QR codes come from libzint's vector output.
#pragma once

#include <QPageLayout>
#include <QPageSize>
#include <QString>
#include <QVector>
#include <functional>

class QPainter;
class QPagedPaintDevice;

namespace frpt {

class Canvas {
public:
    Canvas(QPainter &painter, double dpiX, double dpiY);

    // Text in the box (x, y, w, h), in points; flags are Qt alignment and
    // wrap flags.
    void text(double x, double y, double w, double h, const QString &s, double pt,
              int flags = 0x0001 | 0x0080 /* AlignLeft | AlignVCenter */, bool bold = false);
    void line(double x1, double y1, double x2, double y2, double width = 0.2);
    void box(double x, double y, double w, double h, double width = 0.2);
    // Code 128 of the data stretched over the box; false when it cannot be
    // encoded (nothing drawn).
    bool code128(double x, double y, double w, double h, const QByteArray &data);
    // QR code of the data in a square of the given side.
    bool qr(double x, double y, double side, const QByteArray &data);

    QPainter &painter() { return m_p; }

private:
    bool symbol(int type, double x, double y, double w, double h, const QByteArray &data);
    double px(double mm) const { return mm * m_dpiX / 25.4; }
    double py(double mm) const { return mm * m_dpiY / 25.4; }

    QPainter &m_p;
    double m_dpiX, m_dpiY;
};

// A document: its page and one painting function per page.
struct Doc {
    QString name;  // 处方, 配药单, ...
    QPageSize pageSize = QPageSize(QPageSize::A5);
    QPageLayout::Orientation orientation = QPageLayout::Portrait;
    QVector<std::function<void(Canvas &)>> pages;
    QString formatCode;  // CFDGS0 of the prescription (printer choice of kind 1)
    QStringList facts;   // what the document shows, for the log
};

// Paints every page of the document on the device (its page layout is set
// first, without margins).
bool paintDoc(const Doc &doc, QPagedPaintDevice *device);

}  // namespace frpt
